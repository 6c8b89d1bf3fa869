#pragma once

#include <array>
#include <cstdint>
#include <span>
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

    friend constexpr bool operator==(const X86OperandSlot&, const X86OperandSlot&) = default;
};

// One map entry. A named entry is an instruction; an unnamed one carries its
// kind in ops[0] and the index of the next map in ops[1]. Branches carry
// their kind, so that decoding never looks at the name for it.
struct X86RawInsn {
    const char* name = nullptr;
    std::array<std::uint8_t, 4> ops{};
    BranchKind branch = BranchKind::none;

    constexpr bool hasName() const { return name != nullptr; }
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

inline constexpr int x86OperandSlotCount = 141;
inline constexpr int x86GroupCount = 28;
inline constexpr int x86ModSplitCount = 9;
inline constexpr int x86LongModeReplacementCount = 40;

const std::array<X86OperandSlot, x86OperandSlotCount>& x86OperandSlots();
// Slot of an operand code; codes beyond the table give the empty slot.
const X86OperandSlot& x86OperandSlot(unsigned code);

const X86OpcodeMap& x86OneByteMap();
// Built once on first use from the one-byte map and the long-mode replacements.
const X86OpcodeMap& x86LongModeOneByteMap();
std::span<const std::pair<std::uint8_t, X86RawInsn>> x86LongModeReplacements();
// 90 with REX.B exchanges r8 with rAX instead of being a no-operation.
const X86RawInsn& x86XchgR8Entry();
// F3 90 is the spin-loop hint rather than a repeated no-operation.
const X86RawInsn& x86PauseEntry();

// Planes in order: no prefix, 66, F2, F3.
const std::array<X86OpcodeMap, 4>& x86ExtMaps();
// 0F 38, 66 0F 38, F2 0F 38, 0F 3A, 66 0F 3A.
const std::array<X86OpcodeMap, 5>& x86ThreeByteMaps();
const std::array<std::array<X86RawInsn, 8>, x86GroupCount>& x86GroupMaps();
const std::array<std::array<X86RawInsn, 9>, x86ModSplitCount>& x86ModSplitMaps();
const std::array<std::array<X86RawInsn, 8>, 8>& x87MemoryMaps();
const std::array<std::array<X87RegisterEntry, 8>, 8>& x87RegisterMaps();

} // namespace kx
