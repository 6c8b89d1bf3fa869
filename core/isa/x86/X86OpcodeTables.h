#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "isa/BranchKind.h"

namespace kx {

// How an operand is encoded (addressing method of the opcode-map notation).
enum class X86OperandType : std::uint8_t {
    type0, typeA, typeC, typeD, typeE, typeG, typeIs, typeI, typeIx, typeJ,
    typeM, typeMR, typeO, typeP, typePR, typeQ, typeR, typeRx, typeRXx, typeS,
    typeSx, typeT, typeV, typeVx, typeVR, typeW, typeF, typeFx, typeIi, typeRxM,
};

struct X86OperandSlot {
    X86OperandType type = X86OperandType::type0;
    std::uint8_t extra = 0;
    std::uint8_t info = 0;
    char size = '0';

    static constexpr std::uint8_t default64 = 128;
    static constexpr std::uint8_t forcesES = 64;
    static constexpr std::uint8_t farPointer = 32; // the memory holds a far branch target
    // With default64: in 64-bit code the operand size is 64 whatever 66 says
    // (the descriptor-table registers).
    static constexpr std::uint8_t fixed64 = 16;
    // On a first slot: at operand size 16 the processor leaves the result undefined (bswap).
    static constexpr std::uint8_t undefinedAt16 = 8;

    friend constexpr bool operator==(const X86OperandSlot&, const X86OperandSlot&) = default;
};

// The mnemonics a table name offers, found once when the tables are built so
// that decoding picks one by index instead of reading the name again. The
// choice follows the name's marker: none (one name), "|" (the first), "*"
// (by address size), "?" and "&" (by operand size), "%" and "^" (by operand
// size, the default size first). Each pick is a piece of the name.
struct X86MnemonicPicks {
    enum Rule : std::uint8_t { first, byAddressSize, byOperandSize, byOperandSizeDefaultFirst };
    std::array<std::uint8_t, 4> offset{};
    std::array<std::uint8_t, 4> length{};
    Rule rule = first;
    bool showsOperandSize = false; // "^": the sized name is for the text only

    // Index of the pick; the indexes are 0 for 16, 1 for 32, 2 for 64 bits.
    constexpr int index(int sizeIndex, int addressIndex, int defaultSizeIndex) const {
        switch (rule) {
        case first: return 0;
        case byAddressSize: return addressIndex;
        case byOperandSize: return sizeIndex;
        case byOperandSizeDefaultFirst: return sizeIndex == defaultSizeIndex ? 0 : sizeIndex + 1;
        }
        return 0;
    }

    static constexpr X86MnemonicPicks of(const char* name) {
        X86MnemonicPicks p;
        if (!name) return p;
        std::size_t size = 0;
        while (name[size]) ++size;
        std::size_t at = name[0] == '~' ? 1 : 0;
        if (size - at > 255) throw "table name too long";
        const auto set = [&](int i, std::size_t from, std::size_t to) {
            p.offset[std::size_t(i)] = std::uint8_t(from);
            p.length[std::size_t(i)] = std::uint8_t(to - from);
        };
        if (at == size) return p;
        const char marker = name[at];
        if (marker != '|' && marker != '?' && marker != '&' && marker != '*' && marker != '%' && marker != '^') {
            for (int i = 0; i < 4; ++i) set(i, at, size);
            return p;
        }
        p.rule = marker == '|' ? first : marker == '*' ? byAddressSize
               : (marker == '%' || marker == '^') ? byOperandSizeDefaultFirst : byOperandSize;
        p.showsOperandSize = marker == '^';
        ++at;
        // Alternatives in order, blanks at either end trimmed; an index past the list
        // takes the last alternative as written.
        const auto blank = [](char c) { return c == ' ' || c == '\t'; };
        int i = 0;
        for (; i < 4; ++i) {
            std::size_t bar = at;
            while (bar < size && name[bar] != '|') ++bar;
            std::size_t from = at, to = bar;
            while (from < to && blank(name[from])) ++from;
            while (to > from && blank(name[to - 1])) --to;
            set(i, from, to);
            if (bar == size) {
                for (int rest = i + 1; rest < 4; ++rest) set(rest, at, size);
                break;
            }
            at = bar + 1;
        }
        return p;
    }
};

// One map entry. A named entry is an instruction; an unnamed one carries its
// kind in ops[0] and the index of the next map in ops[1]. Branches carry
// their kind, so that decoding never looks at the name for it.
struct X86RawInsn {
    const char* name = nullptr;
    std::array<std::uint8_t, 4> ops{};
    BranchKind branch = BranchKind::none;
    X86MnemonicPicks picks{};

    constexpr bool hasName() const { return name != nullptr; }
    // The mnemonic for operand, address and default operand size indexes (see X86MnemonicPicks).
    std::string_view mnemonic(int sizeIndex, int addressIndex, int defaultSizeIndex) const {
        const auto i = std::size_t(picks.index(sizeIndex, addressIndex, defaultSizeIndex)) & 3u;
        return name ? std::string_view(name + picks.offset[i], picks.length[i]) : std::string_view();
    }
    constexpr std::uint8_t kind() const { return ops[0]; }
    constexpr std::uint8_t next() const { return ops[1]; }
};

enum X86EntryKind : std::uint8_t {
    kindInvalid = 0, kindEscape = 1, kindNextByte = 2, kindGroup = 3, kindModSplit = 4, kindX87 = 5,
};

// An x87 register-map entry: one instruction for every ModRM.rm, or a list by rm.
struct X87RegisterEntry {
    bool isList = false;
    X86RawInsn single{};
    std::array<X86RawInsn, 8> list{};
};

using X86OpcodeMap = std::array<X86RawInsn, 256>;

inline constexpr int x86OperandSlotCount = 150;
inline constexpr int x86GroupCount = 28;
inline constexpr int x86ModSplitCount = 9;
inline constexpr int x86LongModeReplacementCount = 40;

// in, out, ins and outs (one-byte map): a port moves at most 32 bits, and the
// processor ignores REX.W on them.
constexpr bool x86IsPortTransfer(std::uint8_t opcode) {
    return (opcode >= 0x6C && opcode <= 0x6F) || (opcode >= 0xE4 && opcode <= 0xE7) || (opcode >= 0xEC && opcode <= 0xEF);
}

// The tables, made at compile time. The decoder reads them for every
// instruction: the accessors below are inline, without a call each.
extern const std::array<X86OperandSlot, x86OperandSlotCount> x86OperandSlotTable;
extern const X86OpcodeMap x86OneByteTable;
extern const X86OpcodeMap x86LongModeOneByteTable;
extern const std::array<std::pair<std::uint8_t, X86RawInsn>, x86LongModeReplacementCount> x86LongModeReplacementTable;
extern const X86RawInsn x86XchgR8Insn;
extern const X86RawInsn x86PauseInsn;
extern const std::array<X86OpcodeMap, 4> x86ExtTables;
extern const std::array<X86OpcodeMap, 5> x86ThreeByteTables;
extern const std::array<std::array<X86RawInsn, 8>, x86GroupCount> x86GroupTables;
extern const std::array<std::array<X86RawInsn, 9>, x86ModSplitCount> x86ModSplitTables;
extern const std::array<std::array<X86RawInsn, 8>, 8> x87MemoryTables;
extern const std::array<std::array<X87RegisterEntry, 8>, 8> x87RegisterTables;
inline constexpr X86OperandSlot x86EmptyOperandSlot{};

inline const std::array<X86OperandSlot, x86OperandSlotCount>& x86OperandSlots() { return x86OperandSlotTable; }
// Slot of an operand code; codes beyond the table give the empty slot.
inline const X86OperandSlot& x86OperandSlot(unsigned code) {
    return code < x86OperandSlotTable.size() ? x86OperandSlotTable[code] : x86EmptyOperandSlot;
}

inline const X86OpcodeMap& x86OneByteMap() { return x86OneByteTable; }
// The one-byte map with the long-mode replacements.
inline const X86OpcodeMap& x86LongModeOneByteMap() { return x86LongModeOneByteTable; }
inline std::span<const std::pair<std::uint8_t, X86RawInsn>> x86LongModeReplacements() { return x86LongModeReplacementTable; }
// 90 with REX.B exchanges r8 with rAX instead of being a no-operation.
inline const X86RawInsn& x86XchgR8Entry() { return x86XchgR8Insn; }
// F3 90 is the spin-loop hint rather than a repeated no-operation.
inline const X86RawInsn& x86PauseEntry() { return x86PauseInsn; }

// Planes in order: no prefix, 66, F2, F3.
inline const std::array<X86OpcodeMap, 4>& x86ExtMaps() { return x86ExtTables; }
// 0F 38, 66 0F 38, F2 0F 38, 0F 3A, 66 0F 3A.
inline const std::array<X86OpcodeMap, 5>& x86ThreeByteMaps() { return x86ThreeByteTables; }
inline const std::array<std::array<X86RawInsn, 8>, x86GroupCount>& x86GroupMaps() { return x86GroupTables; }
inline const std::array<std::array<X86RawInsn, 9>, x86ModSplitCount>& x86ModSplitMaps() { return x86ModSplitTables; }
inline const std::array<std::array<X86RawInsn, 8>, 8>& x87MemoryMaps() { return x87MemoryTables; }
inline const std::array<std::array<X87RegisterEntry, 8>, 8>& x87RegisterMaps() { return x87RegisterTables; }

} // namespace kx
