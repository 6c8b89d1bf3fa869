// Words built from forms of the encoding table, and bit-mask immediates against the set of
// every encodable mask built independently: each run of ones, rotated, repeated.

#include "isa/arm64/A64FormEncoder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace kx {
namespace {

TEST(A64FormEncoderTest, GivesAWordOnlyWhenTheDecoderReadsItBackThroughTheSameForm) {
    struct Case {
        const char* form;
        A64FieldValues fields;
        std::optional<std::uint32_t> word;
        const char* why;
    };
    const Case cases[] = {
        {"ADDXri", {{"Rd", 0}, {"Rn", 1}, {"imm12", 4095}, {"sh", 0}}, 0x913FFC20, "add x0, x1, #0xfff"},
        {"ADDXri", {{"Rd", 0}, {"Rn", 1}, {"imm12", 4096}, {"sh", 0}}, std::nullopt, "imm12 overflows"},
        {"ADDXri", {{"Rd", 0}, {"Rn", 1}, {"imm6", 0}}, std::nullopt, "a field the form does not have"},
        {"B", {{"imm26", -1}}, 0x17FFFFFF, "signed field"},
        {"B", {{"imm26", -(1 << 25)}}, 0x16000000, "lowest displacement"},
        {"B", {{"imm26", -(1 << 25) - 1}}, std::nullopt, "below the signed range"},
        {"MOVZXi", {{"Rd", 0}, {"imm16", -1}, {"hw", 0}}, std::nullopt, "negative value in an unsigned field"},
        {"TBZW", {{"Rt", 0}, {"b5", 1}, {"b40", 0}, {"imm14", 0}}, std::nullopt, "b5 is a fixed bit of the W form"},
        {"TBZX", {{"Rt", 0}, {"b5", 1}, {"b40", 0}, {"imm14", 0}}, 0xB6000000, "tbz x0, #32"},
        // An X-register extend belongs to the form of its own; the general form must not give it.
        {"ADDXrx", {{"Rd", 0}, {"Rn", 1}, {"Rm", 2}, {"option", 3}, {"imm3", 0}}, std::nullopt, "uxtx via the W form"},
        {"ADDXrx64", {{"Rd", 0}, {"Rn", 1}, {"Rm", 2}, {"option", 3}, {"imm3", 0}}, 0x8B226020, "add x0, x1, x2, uxtx"},
        {"STRBBroW", {{"Rt", 0}, {"Rn", 1}, {"Rm", 2}, {"option", 3}, {"S", 0}}, std::nullopt, "X index via the W form"},
        {"STRBBroX", {{"Rt", 0}, {"Rn", 1}, {"Rm", 2}, {"option", 3}, {"S", 0}}, 0x38226820, "strb w0, [x1, x2]"},
        // N is fixed in the 32-bit form; immr of 32 does not fit its five bits.
        {"UBFMWri", {{"Rd", 0}, {"Rn", 1}, {"immr", 32}, {"imms", 31}}, std::nullopt, "immr beyond a 32-bit field"},
    };
    for (const Case& c : cases) {
        const A64Form* form = A64FormEncoder::form(c.form);
        ASSERT_NE(form, nullptr) << c.form;
        EXPECT_EQ(A64FormEncoder::encodeForm(*form, c.fields), c.word) << c.form << ": " << c.why;
    }
    EXPECT_EQ(A64FormEncoder::form("NOSUCHFORM"), nullptr);
    EXPECT_EQ(A64FormEncoder::encodeWithForms({"ADDXrx", "NOSUCHFORM", "ADDXrx64"},
                                              {{"Rd", 0}, {"Rn", 1}, {"Rm", 2}, {"option", 3}, {"imm3", 0}}),
              std::vector<std::uint32_t>{0x8B226020});
}

// Every bit mask of a width: a run of 1 to e-1 ones in an element of e bits, rotated right by
// 0 to e-1, repeated across the width.
std::set<std::uint64_t> encodableMasks(int width) {
    std::set<std::uint64_t> masks;
    for (int element = 2; element <= width; element *= 2) {
        const std::uint64_t elementMask = element == 64 ? ~0ull : (1ull << element) - 1;
        for (int ones = 1; ones < element; ++ones) {
            const std::uint64_t run = (1ull << ones) - 1;
            for (int rotation = 0; rotation < element; ++rotation) {
                const std::uint64_t rotated =
                    rotation == 0 ? run : ((run >> rotation) | (run << (element - rotation))) & elementMask;
                std::uint64_t value = 0;
                for (int at = 0; at < width; at += element) value |= rotated << at;
                masks.insert(value);
            }
        }
    }
    return masks;
}

TEST(A64FormEncoderTest, FindsEveryEncodableLogicalImmediateAndRefusesEveryOther) {
    for (const int width : {32, 64}) {
        const std::set<std::uint64_t> masks = encodableMasks(width);
        for (const std::uint64_t value : masks) {
            const auto fields = A64FormEncoder::logicalImmediate(value, width);
            ASSERT_TRUE(fields) << std::hex << value << " at " << std::dec << width;
            // Canonical: the rotation lies inside the element, N only for 64-bit elements.
            EXPECT_EQ(decodeBitMasks(std::uint32_t(fields->n), std::uint32_t(fields->imms), std::uint32_t(fields->immr), width),
                      value)
                << std::hex << value;
            EXPECT_LT(fields->immr, width);
        }
        // Near misses of every mask (one bit flipped) and random values.
        const std::uint64_t widthMask = width == 64 ? ~0ull : 0xFFFFFFFFull;
        std::mt19937_64 random(width);
        std::size_t refused = 0;
        const auto expectRefusedUnlessMask = [&](std::uint64_t value) {
            if (masks.count(value)) return;
            ++refused;
            EXPECT_FALSE(A64FormEncoder::logicalImmediate(value, width)) << std::hex << value << " at " << std::dec << width;
        };
        for (const std::uint64_t value : masks) expectRefusedUnlessMask(value ^ (1ull << (value % width)));
        for (int i = 0; i < 20000; ++i) expectRefusedUnlessMask(random() & widthMask);
        for (const std::uint64_t value : {std::uint64_t{0}, widthMask}) expectRefusedUnlessMask(value);
        EXPECT_GT(refused, 20000u);
    }
    EXPECT_FALSE(A64FormEncoder::logicalImmediate(0x1FFFFFFFFull, 32)) << "above 32 bits";
}

TEST(A64FormEncoderTest, LogicalImmediateFieldsMatchTheArchitecturesExamples) {
    struct Case {
        std::uint64_t value;
        int width;
        std::optional<A64LogicalImmediate> fields;
    };
    const Case cases[] = {
        {0x5555555555555555, 64, A64LogicalImmediate{0, 0, 60}},
        {0xFF, 32, A64LogicalImmediate{0, 0, 7}},
        {0xFFFF0000, 32, A64LogicalImmediate{0, 16, 15}},
        {0xFFFFFFFF00000000, 64, A64LogicalImmediate{1, 32, 31}},
        {1, 64, A64LogicalImmediate{1, 0, 0}},
        {0x1234, 64, std::nullopt},
        {0, 64, std::nullopt},
        {0xFFFFFFFF, 32, std::nullopt},
        {0xFFFFFFFFFFFFFFFF, 64, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(A64FormEncoder::logicalImmediate(c.value, c.width), c.fields) << std::hex << c.value;
}

} // namespace
} // namespace kx
