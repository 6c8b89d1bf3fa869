/*
 * Checks KnownBits, a value paired with a mask of the bits that are known, in its text form, its
 * cutting to a width and its join.
 */
#include "analysis/KnownBits.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(KnownBitsTest, ByteTextShowsOnlyFullyKnownBytes) {
    struct Case {
        KnownBits bits;
        int count;
        const char* text;
    };
    const Case cases[] = {
        {{0x12, 0xFF}, 2, "??12"},
        {{0x12, 0xF0}, 2, "????"},
        {{0x12, 0xFF}, 0, ""},
        {KnownBits::exact(0x0123456789ABCDEF), 8, "0123456789ABCDEF"},
        {KnownBits::exact(0xAB), 9, "??00000000000000AB"},
        {{0xFF00, 0xFF00}, 2, "FF??"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bits.byteText(c.count), c.text) << c.text;
}

TEST(KnownBitsTest, TruncationAndFullKnowledgeFollowTheWidth) {
    const KnownBits v{0xFFFF, 0x00FF};
    // Widths 0 and 64 are the edges: shifting a 64-bit value by 64 is undefined in C++, so a mask
    // built by shifting needs care there.
    EXPECT_EQ(v.truncated(0), (KnownBits{0, 0}));
    EXPECT_EQ(v.truncated(8), (KnownBits{0xFF, 0xFF}));
    EXPECT_EQ(v.truncated(64), v);
    EXPECT_TRUE(v.isFullyKnown(0));
    EXPECT_TRUE(v.isFullyKnown(8));
    // Bit 8 is the first unknown one, so a width of 9 fails where 8 passes.
    EXPECT_FALSE(v.isFullyKnown(9));
    EXPECT_FALSE((KnownBits{0, ~std::uint64_t(0) >> 1}).isFullyKnown(64));
    EXPECT_TRUE(KnownBits::exact(7).isFullyKnown(64));
}

TEST(KnownBitsTest, JoinKeepsTheBitsBothSidesAgreeOn) {
    // 5 and 4 differ in bit 0, which leaves the mask 0xE and the value 4.
    EXPECT_EQ(KnownBits::join({5, 0xF}, {4, 0xF}), (KnownBits{4, 0xE}));
    EXPECT_EQ(KnownBits::join(KnownBits::exact(0x10), KnownBits::exact(0x30)), (KnownBits{0x10, ~std::uint64_t(0x20)}));
    // Meaningless value bits outside the known mask never leak into the result.
    EXPECT_EQ(KnownBits::join({0xFF, 0x0F}, {0xFF, 0xFF}), (KnownBits{0x0F, 0x0F}));
}

} // namespace
} // namespace kx
