#include "isa/arm64/A64Disassembler.h"
#include "isa/arm64/A64Operands.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <string>
#include <vector>

namespace kx {
namespace {

Bytes wordBytes(std::uint32_t word) {
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16),
            static_cast<std::uint8_t>(word >> 24)};
}

A64DecodedInstruction one(std::uint32_t word, std::uint64_t address = 0x1000) {
    const Bytes bytes = wordBytes(word);
    return A64Disassembler().instruction(bytes, 0, address);
}

TEST(A64DisassemblerTest, RendersGeneralOperands) {
    struct Case {
        std::uint32_t word;
        std::uint64_t address;
        const char* text;
    };
    const Case cases[] = {
        {0xD503201F, 0x1000, "nop"},
        {0x910003E0, 0x1000, "mov x0, sp"},
        {0xAA0103E0, 0x1000, "mov x0, x1"},
        {0x8B020020, 0x1000, "add x0, x1, x2"},
        {0x8B420C20, 0x1000, "add x0, x1, x2, lsr #3"},
        {0x91400420, 0x1000, "add x0, x1, #0x1, lsl #12"},
        {0x91000420, 0x1000, "add x0, x1, #0x1"},
        {0x8B2263E0, 0x1000, "add x0, sp, x2"},                 // uxtx by 0 next to sp: no extend
        {0x8B2243E0, 0x1000, "add x0, sp, w2, uxtw"},
        {0x8B2267E0, 0x1000, "add x0, sp, x2, lsl #1"},
        {0xF8617820, 0x1000, "ldr x0, [x1, x1, lsl #3]"},
        {0xF8616820, 0x1000, "ldr x0, [x1, x1]"},
        {0xF8614820, 0x1000, "ldr x0, [x1, w1, uxtw]"},
        {0xF8400C20, 0x1000, "ldr x0, [x1, #0x0]!"},
        {0xF9400420, 0x1000, "ldr x0, [x1, #0x8]"},
        {0xF9400020, 0x1000, "ldr x0, [x1]"},
        {0xA9BF7BFD, 0x1000, "stp x29, x30, [sp, #-0x10]!"},
        {0xA97F8420, 0x1000, "ldp x0, x1, [x1, #-0x8]"},        // imm7 0x7f
        {0xAD008420, 0x1000, "stp q0, q1, [x1, #0x10]"},
        {0xD65F03C0, 0x1000, "ret"},
        {0xD65F0020, 0x1000, "ret x1"},
        {0x94000000, 0x1000, "bl 0x1000"},
        {0x17FFFFFF, 0x1000, "b 0xffc"},
        {0x54000040, 0x1000, "b.eq 0x1008"},
        {0xB6180020, 0x1000, "tbz x0, #0x23, 0x1004"},
        {0xB0000000, 0x4ABC, "adrp x0, 0x5000"},
        {0x30000000, 0x4ABC, "adr x0, 0x4abd"},
        {0xB2410400, 0x1000, "orr x0, x0, #0x8000000000000001"},
        {0x92410420, 0x1000, "and x0, x1, #0x8000000000000001"},
        {0x7A440804, 0x1000, "ccmp w0, #0x4, #0x4, eq"},
        {0xD4200000, 0x1000, "brk #0"},
        {0xD4200020, 0x1000, "brk #0x1"},
        {0x93C30C20, 0x1000, "extr x0, x1, x3, #0x3"},
        {0x53037C20, 0x1000, "lsr w0, w1, #3"},
        {0x00000000, 0x1000, "udf #0x0"},
        {0xFFFFFFFF, 0x1000, ".inst 0xffffffff"},
    };
    for (const Case& c : cases) EXPECT_EQ(one(c.word, c.address).text(), c.text) << std::hex << c.word;
}

// Words whose text follows what llvm-mc 16 and GNU objdump write: aliases, words that once listed
// as ".inst", and unallocated words that must not list as instructions.
TEST(A64DisassemblerTest, WritesTheReferenceText) {
    struct Case {
        std::uint32_t word;
        const char* text;
    };
    const Case cases[] = {
        {0xD3401C02, "ubfx x2, x0, #0, #8"}, // a 64-bit UBFM is never uxtb/uxth/uxtw
        {0xD3403C20, "ubfx x0, x1, #0, #16"},
        {0xD3407C20, "ubfx x0, x1, #0, #32"},
        {0xB27AE7E0, "orr x0, xzr, #0xffffffffffffffc0"}, // MOVN could write it, so it stays orr
        {0x321A67E0, "orr w0, wzr, #0xffffffc0"},
        {0x321C6FE0, "orr w0, wzr, #0xfffffff0"},
        {0x323A67F6, "orr w22, wzr, #0xffffffc0"},
        {0xD503245F, "bti c"},
        {0xD503249F, "bti j"},
        {0xD50324DF, "bti jc"},
        {0x05282000, "mov z0.d, d0"}, // DUP (indexed) at index 0: the source as a scalar
        {0x05212000, "mov z0.b, b0"},
        {0x05222000, "mov z0.h, h0"},
        {0x05242000, "mov z0.s, s0"},
        {0x05302000, "mov z0.q, q0"},
        {0x25804000, "mov p0.b, p0.b"},
        {0x25C04000, "movs p0.b, p0.b"},
        {0xE1000003, "ldr za[w12, 3], [x0, #0x3, mul vl]"}, // ZA fill keeps its offset
        {0xE1002025, "ldr za[w13, 5], [x1, #0x5, mul vl]"},
        {0xE1000000, "ldr za[w12, 0], [x0]"},
        {0xD50B7380, "cfp rctx, x0"},
        {0xD50B73A0, "dvp rctx, x0"},
        {0xD50B73E0, "cpp rctx, x0"},
        {0xD50B73C0, "cosp rctx, x0"},
        {0xD54C8444, "tlbip ripas2e1, x4, x5"}, // the pair form
        {0xD509729F, "brb iall"},
        {0x4CDFA001, "ld1 { v1.16b, v2.16b }, [x0], #32"}, // post-index by the transfer size
        {0x4CDF7040, "ld1 { v0.16b }, [x2], #16"},
        {0x4DDF8001, "ld1 { v1.s }[2], [x0], #4"},
        {0x4C9F8C02, "st2 { v2.2d, v3.2d }, [x0], #32"},
        {0xD50342DF, "msr daifset, #0x2"}, // PSTATE immediates
        {0xD503415F, "msr dit, #0x1"},
        {0xF8AAC93A, "rprfm #34, x10, [x9]"},
        {0xD548001F, "sysp #0x0, c0, c0, #0x0"}, // the XZR pair is left out
        {0x05632420, "extq z0.b, z0.b, z1.b, #0x3"},
        {0xBA0A86E9, "rmif x23, #0x15, #0x9"},
        {0x91A725A8, "addg x8, x13, #0x270, #0x9"},
        {0xD1A725A8, "subg x8, x13, #0x270, #0x9"},
        {0xD503427F, "smstop sm"},
        {0xD500459F, "msr pan, #0x5"},
        {0xD5074FDF, "msr s0_7_c4_c15_6, xzr"}, // no PSTATE field: MSR to a system register
        {0xD5180785, "msr s3_0_c0_c7_4, x5"}, // a read-only register is not written by name
        {0xD5380785, "mrs x5, id_aa64mmfr4_el1"},
        {0xD5101085, "msr oslar_el1, x5"},         // a write-only one is not read by name
        {0xD5301085, "mrs x5, s2_0_c1_c0_4"},
        {0xD5330505, "mrs x5, dbgdtrrx_el0"},      // one encoding, a name for each direction
        {0xD5130505, "msr dbgdtrtx_el0, x5"},
        {0xD51BD045, "msr tpidr_el0, x5"},
        {0x25F8C000, "mov z0.d, #0x0"},            // DUP of zero is mov, not fmov #0.0
        {0x2578C001, "mov z1.h, #0x0"},
        {0x25B8C002, "mov z2.s, #0x0"},
        {0x72D9E640, ".inst 0x72d9e640"}, // unallocated: hw 2 in a 32-bit MOVK
        {0x4A699800, ".inst 0x4a699800"}, // unallocated: shift 38 of a 32-bit register
        {0x2BDC9C00, ".inst 0x2bdc9c00"}, // unallocated: ROR in add and subtract
        {0x2B20F800, ".inst 0x2b20f800"}, // unallocated: an extend shifted by more than 4
    };
    for (const Case& c : cases) EXPECT_EQ(one(c.word).text(), c.text) << std::hex << c.word;
}

TEST(A64DisassemblerTest, ClassifiesFlow) {
    struct Case {
        std::uint32_t word;
        BranchKind kind;
        bool indirect;
        std::optional<std::uint64_t> target;
        std::optional<std::uint64_t> referenced;
    };
    const Case cases[] = {
        {0xD503201F, BranchKind::none, false, std::nullopt, std::nullopt},
        {0x94000000, BranchKind::call, false, 0x1000, std::nullopt},
        {0x14000002, BranchKind::jump, false, 0x1008, std::nullopt},
        {0xD65F03C0, BranchKind::ret, false, std::nullopt, std::nullopt},
        {0xD61F0000, BranchKind::jump, true, std::nullopt, std::nullopt},
        {0xD63F0000, BranchKind::call, true, std::nullopt, std::nullopt},
        {0xD69F03E0, BranchKind::ret, false, std::nullopt, std::nullopt},   // eret
        {0xD6BF03E0, BranchKind::none, false, std::nullopt, std::nullopt},  // drps
        {0x54000041, BranchKind::jcc, false, 0x1008, std::nullopt},
        {0xB4000040, BranchKind::jcc, false, 0x1008, std::nullopt},         // cbz
        {0x90000020, BranchKind::none, false, std::nullopt, 0x5000},
        {0x58000040, BranchKind::none, false, std::nullopt, 0x1008},        // literal load
    };
    for (const Case& c : cases) {
        const auto entry = one(c.word);
        EXPECT_EQ(entry.branchKind(), c.kind) << std::hex << c.word;
        EXPECT_EQ(entry.isIndirectBranch(), c.indirect) << std::hex << c.word;
        EXPECT_EQ(entry.directTarget(), c.target) << std::hex << c.word;
        EXPECT_EQ(entry.referencedAddress(), c.referenced) << std::hex << c.word;
    }
    const auto bl = one(0x94000000);
    EXPECT_EQ(bl.targetOperandText(), "0x1000");
    EXPECT_EQ(one(0x54000040).mnemonic(), "b.eq");
}

TEST(A64DisassemblerTest, ListsWordsAndTails) {
    // nop, b.eq, an undecodable word, a two-byte tail.
    const Bytes bytes = {0x1F, 0x20, 0x03, 0xD5, 0x40, 0x00, 0x00, 0x54, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xAB};
    const auto list = A64Disassembler().disassemble(bytes, 0x2000);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].text(), "nop");
    EXPECT_EQ(list[1].text(), "b.eq 0x200c");
    EXPECT_EQ(list.branchKind(1), BranchKind::jcc);
    EXPECT_EQ(list[2].text(), ".inst 0xffffffff");
    EXPECT_EQ(list.length(2), 4u);
    EXPECT_EQ(list[3].text(), ".byte 0x01, 0xab");
    EXPECT_EQ(list[3].mnemonic(), ".byte");
    EXPECT_EQ(list.address(3), 0x200Cu);
    EXPECT_EQ(list.length(3), 2u);
    EXPECT_FALSE(list[3].decoded());
    // An entry made again from the listing is the instruction decoded on its own.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto alone = A64Disassembler().instruction(bytes, i * 4, 0x2000 + i * 4);
        EXPECT_EQ(list[i].text(), alone.text()) << i;
        EXPECT_EQ(list[i].mnemonic(), alone.mnemonic()) << i;
        EXPECT_EQ(list[i].directTarget(), alone.directTarget()) << i;
        EXPECT_TRUE(std::ranges::equal(list[i].bytes(), list.bytes(i))) << i;
    }
    const Bytes three = {1, 2, 3};
    const auto tail = A64Disassembler().disassemble(three, 0);
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0].bytes().size(), 3u);
    EXPECT_TRUE(A64Disassembler().disassemble(Bytes{}, 0).empty());
    const auto inst = one(0xFFFFFFFF);
    EXPECT_EQ(inst.mnemonic(), ".inst");
    EXPECT_FALSE(inst.decoded());
}

TEST(A64DisassemblerTest, WritesHexNumbers) {
    EXPECT_EQ(a64HexText(0), "0x0");
    EXPECT_EQ(a64HexText(0xABCDEF), "0xabcdef");
    EXPECT_EQ(signedHexText(-1), "-0x1");
    EXPECT_EQ(signedHexText(INT64_MIN), "-0x8000000000000000");
    EXPECT_EQ(signedHexText(16), "0x10");
}

// A listing writes its numbers digit by digit in place; a branch to its own address shows every
// digit count and digit against the text the library's conversion gives.
TEST(A64DisassemblerTest, WritesTargetsOfEveryLengthAsTheConversionDoes) {
    std::mt19937_64 random(95);
    int differences = 0;
    for (int i = 0; i < 4000; ++i) {
        const int digits = 1 + i % 16;
        const std::uint64_t high = digits == 16 ? ~0ull : (1ull << (4 * digits)) - 1;
        const std::uint64_t address = (random() & high) & ~std::uint64_t{3};
        const std::string text = A64Disassembler::wordInstruction(0x14000000, address).text(); // b .
        if (text != "b " + a64HexText(address) && ++differences <= 10)
            ADD_FAILURE() << text << " at " << a64HexText(address);
    }
    EXPECT_EQ(differences, 0);
}

} // namespace
} // namespace kx
