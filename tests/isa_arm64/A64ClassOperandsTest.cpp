#include "isa/arm64/A64ClassOperands.h"
#include "isa/arm64/A64Disassembler.h"

#include <gtest/gtest.h>

#include <optional>

namespace kx {
namespace {

std::string textOf(std::uint32_t word) {
    const Bytes bytes = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                         static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    return A64Disassembler().instruction(bytes, 0, 0x1000).text();
}

TEST(A64ClassOperandsTest, RendersOperandsNamedByClass) {
    struct Case {
        std::uint32_t word;
        const char* text;
    };
    const Case cases[] = {
        {0x4E221C20, "and v0.16b, v1.16b, v2.16b"},
        {0x1E602820, "fadd d0, d1, d0"},
        {0x04200000, "add z0.b, z0.b, z0.b"},
        {0x0416A020, "abs z0.b, p0/m, z1.b"},
        {0xA040A000, "ld1h { z0.h - z3.h }, pn8/z, [x0]"},         // a multiple-of-four list as a range
        {0xE550E000, "st3w { z0.s - z2.s }, p0, [x0]"},             // three consecutive: a range
        {0xE550E01F, "st3w { z31.s, z0.s, z1.s }, p0, [x0]"},       // wrapping past z31: listed
        {0xE530E000, "st2w { z0.s, z1.s }, p0, [x0]"},
        {0x25A075FF, "pext { p15.s, p0.s }, pn15[1]"},              // predicate pairs wrap after p15
        {0x4F000400, "movi v0.4s, #0x0"},                           // shift by 0 left out
        {0x0F046400, "movi v0.2s, #0x80, lsl #24"},
        {0x2F03D7E1, "mvni v1.2s, #0x7f, msl #16"},
        {0x0F088400, "shrn v0.8b, v0.8h, #8"},                      // narrowing: at most the result size
        {0x4FF8F36C, "bfmlalt v12.4s, v27.8h, v8.h[3]"},            // H:L:M with H lowest in the word
        {0x4D4072D8, "ld3 { v24.h, v25.h, v26.h }[6], [x22]"},      // Q:S:size with Q highest
        {0x44FA941B, "umlalt z27.d, z0.s, z10.s[2]"},               // SVE i2h:i2l
        {0x0420E000, "cntb x0, pow2"},                              // multiplier 1 left out
        {0x0420E3E0, "cntb x0"},                                    // and the pattern all with it
        {0x04F1FA3F, "sqdecd xzr, #17, mul #2"},
        {0xE5895579, "str z25, [x11, #0x4d, mul vl]"},                // imm9 split in two fields
        {0xC04C43F0, "movt x16, zt0[32]"},
        {0xC0480001, "zero { zt0 }"},
        {0x1E601000, "fmov d0, #2.00000000"},
        {0x1E3F1000, "fmov s0, #-1.50000000"},
        {0x59300EFE, "rcwscasp x16, x17, x30, xzr, [x23]"},
        {0xD50B7423, "dc zva, x3"},
        {0xD508871F, "tlbi vmalle1"},                               // an operation on everything: no register
        {0xD5088701, "tlbi vmalle1, x1"},                           // ... unless one other than xzr is given
        {0xD53BD040, "mrs x0, tpidr_el0"},
        {0xD5200000, "mrs x0, s0_0_c0_c0_0"},
        {0xF9800000, "prfm pldl1keep, [x0]"},
        {0xD50330BF, "dmb #0"},
        {0xD5033BBF, "dmb ish"},
        {0xC0080013, "zero {za0.d, za1.d, za4.d}"},
        {0xC0080055, "zero {za0.h}"},
        {0x1E438000, "ucvtf d0, w0, #32"},
    };
    for (const Case& c : cases) EXPECT_EQ(textOf(c.word), c.text) << std::hex << c.word;
}

// Elements of 4 and 2 bits repeat into bytes: those logical immediates are shown with ".b".
TEST(A64ClassOperandsTest, ShowsSveLogicalImmediatesOfShortElementsAsBytes) {
    struct Case {
        std::uint32_t word;
        const char* text;
    };
    const Case cases[] = {
        {0x05C00700, "dupm z0.b, #0x11"},        // imms 111000: 4-bit elements
        {0x05C00780, "dupm z0.b, #0x55"},        // imms 111100: 2-bit elements
        {0x05800700, "and z0.b, z0.b, #0x11"},
        {0x05C00600, "dupm z0.b, #0x1"},         // imms 110000: bytes
        {0x05C00400, "dupm z0.h, #0x1"},
        {0x05C00000, "dupm z0.s, #0x1"},
        {0x05C20000, "dupm z0.d, #0x1"},
    };
    for (const Case& c : cases) EXPECT_EQ(textOf(c.word), c.text) << std::hex << c.word;

    struct Size {
        std::uint32_t n, imms;
        std::optional<char> letter;
    };
    const Size sizes[] = {
        {1, 0b000000, 'd'}, {0, 0b011111, 's'}, {0, 0b101111, 'h'}, {0, 0b110111, 'b'},
        {0, 0b111011, 'b'}, {0, 0b111101, 'b'}, {0, 0b111110, std::nullopt}, {0, 0b111111, std::nullopt},
    };
    for (const Size& s : sizes) EXPECT_EQ(logicalImmediateElementLetter(s.n, s.imms), s.letter) << s.imms;
}

TEST(A64ClassOperandsTest, FindsTheClassOfAnOperandRule) {
    EXPECT_EQ(operandClassOf("op_ZPR64_Zd", "<Zd>"), "ZPR64");
    EXPECT_EQ(operandClassOf("op_FPR16__Vdn", "<_Vdn>"), "FPR16");
    EXPECT_EQ(operandClassOf("op_MatrixIndexGPR32Op12_15_Rv", "<Rv>"), "MatrixIndexGPR32Op12_15");
    EXPECT_EQ(operandClassOf("Xd", "<Xd>"), std::nullopt);
    EXPECT_EQ(operandClassOf("op_ZPR64_Zd", "<Zn>"), std::nullopt);
}

} // namespace
} // namespace kx
