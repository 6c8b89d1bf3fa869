#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/KnownBits.h"

namespace kx {

// The four condition flags; an absent flag is unknown.
struct A64Flags {
    std::optional<bool> n, z, c, v;

    static A64Flags known(bool n, bool z, bool c, bool v) { return {n, z, c, v}; }
    // Each flag kept where both sides know the same value.
    A64Flags join(const A64Flags& other) const;
    // Whether the 4-bit condition code holds: nothing when the known flags do not decide it.
    std::optional<bool> conditionHolds(int cond) const;
    friend bool operator==(const A64Flags&, const A64Flags&) = default;
};

enum class A64Shift { lsl = 0, lsr = 1, asr = 2, ror = 3 };

// Known-bits arithmetic at an operation width of 1 to 64 bits. Every result keeps value zero
// where known is zero, and all arithmetic wraps.
struct A64Arithmetic {
    struct Sum {
        std::uint64_t result = 0;
        A64Flags flags;
    };

    static std::uint64_t bitMask(int width) { return KnownBits::widthMask(width); }
    // The processor's AddWithCarry of fully known operands.
    static Sum addWithCarry(std::uint64_t a, std::uint64_t b, int carry, int width);
    static A64Flags logicalFlags(KnownBits bits, int width);
    static KnownBits knownNot(KnownBits bits, int width);
    static KnownBits knownShift(KnownBits bits, A64Shift kind, int amount, int width);
    static KnownBits knownExtend(KnownBits bits, int from, bool isSigned, int to);
    // opc 0 AND, 1 ORR, 2 EOR, 3 ANDS.
    static KnownBits knownLogical(int opc, KnownBits a, KnownBits b);
    // mnemonic "UBFM", "SBFM", anything else is BFM.
    static KnownBits knownBitfieldMove(std::string_view mnemonic, KnownBits source, KnownBits destination, int immr,
                                       int imms, int width);
    static KnownBits knownAddSub(KnownBits a, KnownBits b, bool subtract, int width);
    static std::uint64_t knownDivide(std::uint64_t n, std::uint64_t m, bool isSigned, int width);
    static KnownBits knownMultiply(KnownBits a, KnownBits b, int width);
};

} // namespace kx
