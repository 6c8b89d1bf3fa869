#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kx {

// Register classes in the order of the register cases of X86Operand.
enum class X86RegisterClass { gpr, seg, cr, dr, tr, mmx, xmm, st };

struct X86Reg {
    X86RegisterClass cls = X86RegisterClass::gpr;
    int index = 0;
    int size = 0;            // bytes; 0 for control, debug, test, MMX and x87 registers
    bool needsRex = false;   // spl, bpl, sil, dil
    bool forbidsRex = false; // ah, ch, dh, bh

    friend bool operator==(const X86Reg&, const X86Reg&) = default;
};

struct X86Mem {
    std::optional<X86Reg> base;
    std::optional<X86Reg> index;
    int scale = 1;
    std::int64_t disp = 0;
    bool explicitDisp = false;
    bool rip = false;
    // The address a rip-relative operand reaches, when the assembler fixed it:
    // then the displacement is whatever reaches it from the end of the encoding.
    std::optional<std::uint64_t> target;
    std::optional<int> segment;
    std::optional<int> size;

    friend bool operator==(const X86Mem&, const X86Mem&) = default;
};

struct X86FarPointer {
    std::uint64_t segment = 0;
    std::uint64_t offset = 0;
    friend bool operator==(const X86FarPointer&, const X86FarPointer&) = default;
};

// A register, a memory reference, an immediate (or target, or data value), a far pointer.
using X86ParsedOperand = std::variant<X86Reg, X86Mem, std::int64_t, X86FarPointer>;

struct X86ParsedInstruction {
    bool lock = false;
    std::optional<std::uint8_t> rep;
    std::string mnemonic; // as typed, lower-cased
    std::vector<X86ParsedOperand> operands;
    bool wantsShort = false;
    bool wantsNear = false;
    bool wantsFar = false;
    // Prefixes for implicit operands: an "addr16"/"addr32" word, a segment word
    // ("fs maskmovq"), or what an explicit string form ("movs ... es:[di], ... cs:[si]") names.
    std::optional<int> addressSize;
    std::optional<int> segmentPrefix;

    friend bool operator==(const X86ParsedInstruction&, const X86ParsedInstruction&) = default;
};

} // namespace kx
