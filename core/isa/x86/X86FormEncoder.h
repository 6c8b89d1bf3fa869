#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "foundation/Bytes.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86FormIndex.h"
#include "isa/x86/X86ParsedInstruction.h"

namespace kx {

// Encodes one parsed line in one form of the index, in every way the
// instruction set allows; the caller verifies each result by decoding it.
struct X86FormEncoder {
    struct ImmTail { std::int64_t value = 0; int count = 0; };
    struct RelTail { std::int64_t target = 0; int count = 0; bool cutTo16 = false; };
    struct FarTail { std::uint64_t segment = 0; std::uint64_t offset = 0; int count = 0; };
    struct MoffsTail { std::uint64_t address = 0; int count = 0; };
    using Tail = std::variant<ImmTail, RelTail, FarTail, MoffsTail>;

    struct State {
        int opsize = 4;
        int addrsize = 4;
        bool opsizePrefix = false;
        bool addrPrefix = false;
        bool rexW = false, rexR = false, rexX = false, rexB = false;
        bool needsRex = false, forbidsRex = false;
        std::optional<int> mod, reg, rm;
        std::optional<std::uint8_t> sib;
        Bytes disp;
        std::optional<std::uint64_t> ripTarget; // disp is written once the length is known
        std::vector<Tail> tail;
        std::optional<int> segment;
    };

    struct EncodedMemory {
        int mod = 0;
        int rm = 0;
        std::optional<std::uint8_t> sib;
        Bytes disp;
        bool rexX = false;
        bool rexB = false;
        std::optional<std::uint64_t> ripTarget{};
    };

    X86AddressMode mode = X86AddressMode::protected32;
    std::optional<std::uint64_t> codeSegment;
    const X86Form& form;
    const X86ParsedInstruction& parsed;
    std::uint64_t address = 0;
    // Fallbacks the assembler asks for when nothing else encodes the line: an
    // absolute address at the other address size (67), which reaches what the
    // mode's own cannot ([80000000h] in 64-bit code, [12345h] in 16-bit code),
    // and ds prefixes that move a short branch one byte further each.
    bool absoluteAtOtherAddressSize = false;
    int shortBranchPadding = 0;

    std::vector<Bytes> encodeInForm(int opsize, int addrsize) const;
    std::vector<State> encodeSlotOperand(const X86OperandSlot& slot, const X86ParsedOperand& operand, const State& state) const;
    std::vector<State> encodeMemoryOperand(const X86Mem& mem, const State& state) const;
    static std::vector<EncodedMemory> memoryEncodings(const X86Mem& mem, const State& state, X86AddressMode mode);
    std::optional<Bytes> finishEncoding(const State& state) const;
};

// Bytes of a size letter under an operand size and 66 prefix.
int x86LetterBytes(char letter, int opsize, bool opsizePrefix);
// Whether an operand of the slot type is held in a ModRM byte.
bool x86SlotNeedsModRM(X86OperandType type);
// The address size without a 67 prefix, in bytes.
int x86DefaultAddressSize(X86AddressMode mode);

} // namespace kx
