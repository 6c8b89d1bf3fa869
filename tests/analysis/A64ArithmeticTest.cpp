/*
 * Checks arithmetic on 64-bit and 32-bit values of which perhaps only some bits are known.
 * Expected results are written as pairs of value and known mask, where a mask bit of 0 means the
 * bit could be either. The cases centre on the edges: carries, truncation to the width, unknown
 * sign bits, division by zero and overflow.
 */
#include "analysis/A64Arithmetic.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using A = A64Arithmetic;
constexpr std::uint64_t ones = ~std::uint64_t(0);
// Only bit 63 is set, the pattern of the lowest signed 64-bit number.
constexpr std::uint64_t minI64 = std::uint64_t(1) << 63;

// The flags stand in the order N, Z, C, V. Subtraction is written as a + ~b + 1, so carry set
// means no borrow. 0x7FFFFFFF + 1 in 32 bits turns the sign over without a carry out, which gives
// N and V but not C.
TEST(A64ArithmeticTest, AddWithCarryGivesTheFourFlags) {
    struct Case {
        std::uint64_t a, b;
        int carry, width;
        std::uint64_t result;
        A64Flags flags;
    } cases[] = {
        {0xFFFFFFFF, 1, 0, 32, 0, A64Flags::known(false, true, true, false)},
        {0x7FFFFFFF, 1, 0, 32, 0x80000000, A64Flags::known(true, false, false, true)},
        {5, ~std::uint64_t(5), 1, 64, 0, A64Flags::known(false, true, true, false)}, // 5 - 5
        {3, ~std::uint64_t(5), 1, 64, ones - 1, A64Flags::known(true, false, false, false)}, // 3 - 5 borrows
        {ones, 0, 1, 64, 0, A64Flags::known(false, true, true, false)},
        {minI64, minI64, 0, 64, 0, A64Flags::known(false, true, true, true)},
        // Operands wider than the width count only in their low bits.
        {0x1FFFFFFFF, 0x100000001, 0, 32, 0, A64Flags::known(false, true, true, false)},
    };
    for (const Case& c : cases) {
        const A::Sum s = A::addWithCarry(c.a, c.b, c.carry, c.width);
        EXPECT_EQ(s.result, c.result) << std::hex << c.a << " + " << c.b;
        EXPECT_EQ(s.flags, c.flags) << std::hex << c.a << " + " << c.b;
    }
}

TEST(A64ArithmeticTest, LogicalFlagsFollowTheKnownBits) {
    EXPECT_EQ(A::logicalFlags(KnownBits::exact(0), 64), A64Flags::known(false, true, false, false));
    // Only bit 31 is known, and it is 1. That is enough to settle N as true and Z as false; C and
    // V are clear after a logical operation.
    EXPECT_EQ(A::logicalFlags({0x80000000, 0x80000000}, 32), (A64Flags{true, false, false, false}));
    // A known 1 decides Z; an unknown bit with no known 1 leaves it open.
    EXPECT_EQ(A::logicalFlags({0, 0xFF}, 64), (A64Flags{std::nullopt, std::nullopt, false, false}));
}

// An empty KnownBits knows nothing, yet lsl by 4 brings in four zeros, hence the mask 0xF. An asr
// brings in copies of the sign, so it adds knowledge only when the sign is known: bit 63 shifted
// by 60 lands on bit 3, and bits 3 to 63 are then known ones.
TEST(A64ArithmeticTest, ShiftsKeepWhatTheyCanKnow) {
    struct Case {
        KnownBits in;
        A64Shift kind;
        int amount, width;
        KnownBits out;
    } cases[] = {
        {{}, A64Shift::lsl, 4, 64, {0, 0xF}},
        {{}, A64Shift::lsr, 60, 64, {0, ~std::uint64_t(0xF)}},
        {{}, A64Shift::asr, 60, 64, {}},
        {{minI64, minI64}, A64Shift::asr, 60, 64, {~std::uint64_t(0x7), ~std::uint64_t(0x7)}},
        {KnownBits::exact(0x1234), A64Shift::lsl, 64, 64, KnownBits::exact(0x1234)}, // amount modulo the width
        {KnownBits::exact(0x80000001), A64Shift::ror, 1, 32, {0xC0000000, 0xFFFFFFFF}},
        {KnownBits::exact(0x80000000), A64Shift::asr, 4, 32, {0xF8000000, 0xFFFFFFFF}},
        {KnownBits::exact(0xFFFFFFFFF), A64Shift::lsl, 0, 32, {0xFFFFFFFF, 0xFFFFFFFF}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(A::knownShift(c.in, c.kind, c.amount, c.width), c.out) << int(c.kind) << " by " << c.amount;
}

TEST(A64ArithmeticTest, ExtendCopiesAKnownSignBit) {
    EXPECT_EQ(A::knownExtend({0x80, 0xFF}, 8, true, 64), (KnownBits{~std::uint64_t(0x7F), ones}));
    // Bit 7 is the sign of the byte and is unknown here, so its copies are unknown too and only
    // the low seven bits stay known.
    EXPECT_EQ(A::knownExtend({0, 0x7F}, 8, true, 64), (KnownBits{0, 0x7F}));
    EXPECT_EQ(A::knownExtend({0x1FF, 0x1FF}, 8, false, 32), (KnownBits{0xFF, 0xFFFFFFFF}));
    EXPECT_EQ(A::knownExtend({0x80, 0xFF}, 8, true, 32), (KnownBits{0xFFFFFF80, 0xFFFFFFFF}));
}

TEST(A64ArithmeticTest, LogicalOperationsOnPartlyKnownValues) {
    // A known 0 settles an AND and a known 1 settles an OR whatever the other side holds. So
    // unknown AND 0xFF has its upper 56 bits known as zero, and unknown OR 0xFF has its low 8
    // known as one.
    EXPECT_EQ(A::knownLogical(0, {}, KnownBits::exact(0xFF)), (KnownBits{0, ~std::uint64_t(0xFF)}));
    EXPECT_EQ(A::knownLogical(1, {}, KnownBits::exact(0xFF)), (KnownBits{0xFF, 0xFF}));
    EXPECT_EQ(A::knownLogical(2, {0x0F, 0xFF}, KnownBits::exact(0xFF)), (KnownBits{0xF0, 0xFF}));
    // Selector 3 gives AND as well: bits 4 to 7 are unknown on the left but known 0 on the right,
    // so they come out known.
    EXPECT_EQ(A::knownLogical(3, {0x0F, 0x0F}, {0x0F, 0xFF}), (KnownBits{0x0F, 0xFF}));
}

TEST(A64ArithmeticTest, BitfieldMoves) {
    // The arguments after the name are the source, the old destination, immr, imms and the width.
    const KnownBits v = KnownBits::exact(0x123456789ABCDEF0);
    EXPECT_EQ(A::knownBitfieldMove("UBFM", v, {}, 4, 63, 64), KnownBits::exact(0x123456789ABCDEF0 >> 4)); // LSR #4
    // The field is bits 0 to 7 and its top bit is set, so ones fill everything above it.
    EXPECT_EQ(A::knownBitfieldMove("SBFM", KnownBits::exact(0x80), {}, 0, 7, 64), KnownBits::exact(~std::uint64_t(0x7F)));
    // LSL #8 as UBFM immr 56, imms 55.
    EXPECT_EQ(A::knownBitfieldMove("UBFM", v, {}, 56, 55, 64), KnownBits::exact(0x3456789ABCDEF000));
    // BFI x0, x1, #8, #4 keeps the destination outside the field.
    EXPECT_EQ(A::knownBitfieldMove("BFM", KnownBits::exact(0xA), KnownBits::exact(0xFFFF), 56, 3, 64),
              KnownBits::exact(0xFAFF));
    // An unknown source field stays unknown; UBFM zeroes the rest.
    EXPECT_EQ(A::knownBitfieldMove("UBFM", {}, {}, 4, 11, 64), (KnownBits{0, ~std::uint64_t(0xFF)}));
}

TEST(A64ArithmeticTest, MultiplyAndDivideEdges) {
    // Zero times anything is zero, so the product is known although one factor is not.
    EXPECT_EQ(A::knownMultiply({}, KnownBits::exact(0), 64), KnownBits::exact(0));
    EXPECT_EQ(A::knownMultiply(KnownBits::exact(0), {}, 64), KnownBits::exact(0));
    // All ones is -1, and -1 times 3 is -3, which is ones - 2 as a bit pattern.
    EXPECT_EQ(A::knownMultiply(KnownBits::exact(ones), KnownBits::exact(3), 64), KnownBits::exact(ones - 2));
    EXPECT_EQ(A::knownMultiply({}, KnownBits::exact(3), 64), KnownBits{});
    // The product is 2^32, whose low 32 bits are all zero.
    EXPECT_EQ(A::knownMultiply(KnownBits::exact(0x10000), KnownBits::exact(0x10000), 32), KnownBits::exact(0));
    // The quotient 2^63 does not fit a signed 64-bit number and wraps back to the dividend. The
    // same division on C++ signed integers is undefined, so it cannot simply be handed to the /
    // operator.
    EXPECT_EQ(A::knownDivide(minI64, ones, true, 64), minI64);
    EXPECT_EQ(A::knownDivide(0x80000000, 0xFFFFFFFF, true, 32), 0x80000000u);
    // ARM64 division by zero yields 0 and does not trap.
    EXPECT_EQ(A::knownDivide(7, 0, false, 64), 0u);
    EXPECT_EQ(A::knownDivide(std::uint64_t(-7), 2, true, 64), std::uint64_t(-3)); // rounds toward zero
    EXPECT_EQ(A::knownDivide(std::uint64_t(-7), 2, false, 64), std::uint64_t(-7) / 2);
    EXPECT_EQ(A::knownAddSub(KnownBits::exact(1), {}, false, 64), KnownBits{});
    // 0 - 1 wraps within 32 bits, and the upper half of the result is known to be zero.
    EXPECT_EQ(A::knownAddSub(KnownBits::exact(0), KnownBits::exact(1), true, 32), KnownBits::exact(0xFFFFFFFF));
}

} // namespace
} // namespace kx
