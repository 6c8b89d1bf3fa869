// The A64 assembler: candidates for typed lines, its errors, completions, hints and filler.

#include "isa/arm64/A64Assembler.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/ByteReaders.h"
#include "isa/arm64/A64InstructionSet.h"

#include "A64AssemblerTestSupport.h"

namespace kx {
namespace {

using test::wordOf;

// Keeps the order of the candidates, so a comparison with the result checks their order and number
// as well as their words.
std::vector<std::uint32_t> words(const std::vector<CodeAssembly>& candidates) {
    std::vector<std::uint32_t> out;
    for (const CodeAssembly& c : candidates) out.push_back(wordOf(c));
    return out;
}

// Knows two names. "x31" looks like a register but is none, which shows that such a name can still
// be a label, while "target" equals the address the branch rows assemble at and so gives a
// displacement of 0. Any other name is unknown.
A64SymbolResolver labels() {
    return [](const std::string& name) -> std::optional<std::uint64_t> {
        if (name == "x31") return 0x1010;
        if (name == "target") return 0x1000;
        return std::nullopt;
    };
}

// Each row gives a line, the address it is assembled at and the exact words expected, in order.
// Rows without words must raise an error instead, and they sit beside rows that just fit, so that
// both sides of a limit are checked.
TEST(A64AssemblerTest, GivesTheCandidatesOfEachOperandPattern) {
    struct Case {
        const char* line;
        std::uint64_t address;
        std::vector<std::uint32_t> words; // empty: noEncoding
    };
    // A row lists each encoding the text allows. "mov x0, #0" has four, since zero can be written
    // by MOVZ at any of its four 16-bit positions, and "add x0, x1, x2" has both the
    // shifted-register and the extended-register form. With "lsl #5" only the first remains, as an
    // extended register shifts by 4 at most. For branches, 0x8000ffc from 0x1000 is 0x7fffffc
    // bytes or 0x1ffffff words away, the largest forward reach of "b", and the next word,
    // 0x8001000, is already out of range.
    const Case cases[] = {
        {"nop", 0, {0xD503201F}},
        {"MOV X0, X1", 0, {0xAA0103E0}},
        {"  mov\tx0 ,x1  ", 0, {}}, // the tab belongs to the mnemonic
        {"mov x0, #0", 0, {0xD2800000, 0xD2A00000, 0xD2C00000, 0xD2E00000}},
        {"mov w0, #-1", 0, {0x12800000, 0x12A00000}},
        {"mov x0, #0x5555555555555555", 0, {0xB200F3E0}},
        {"mov x0, #0x10000", 0, {0xD2A00020, 0xB27003E0}},
        {"mov w0, #0x100000000", 0, {}},
        {"mov xzr, #0x10000", 0, {0xD2A0003F}}, // no ORR: its destination 31 is the stack pointer
        {"mov wsp, #0x18000", 0, {0x321107FF}}, // only ORR: register 31 is the zero register in MOVZ
        {"mov sp, #0x10000", 0, {0xB27003FF}},
        {"mov sp, #0x1234", 0, {}},
        {"mov sp, x1", 0, {0x9100003F}},
        {"mov sp, xzr", 0, {}},
        {"mov x0, w1", 0, {}},
        {"add x0, x1, x2", 0, {0x8B020020, 0x8B226020}},
        {"add x0, x1, x2, lsl #3", 0, {0x8B020C20, 0x8B226C20}},
        {"add x0, x1, x2, lsl #5", 0, {0x8B021420}},
        {"add sp, x1, x2", 0, {0x8B22603F}},
        {"add x0, x1, w2, uxtw", 0, {0x8B224020}},
        {"add x0, x1, x2, lsl #2, x3", 0, {}},
        {"add x0, x1, #1, lsl #12", 0, {0x91400420}},
        {"add x0, x1, #-1", 0, {}},
        {"add x0, xzr, #1", 0, {}},
        {"neg x0, x1", 0, {0xCB0103E0}},
        {"cmp x0, #1", 0, {0xF100041F}},
        {"cmp x0, #4096", 0, {}},
        // Register 31 is the zero register in the shifted-register forms, the stack pointer in the others.
        {"cmp xzr, x8", 0, {0xEB0803FF}},
        {"cmp wzr, w1", 0, {0x6B0103FF}},
        {"cmp wzr, w8, lsr #24", 0, {0x6B4863FF}},
        {"cmp xzr, xzr", 0, {0xEB1F03FF}},
        {"cmn xzr, x1", 0, {0xAB0103FF}},
        {"cmp xzr, #1", 0, {}},
        {"cmp sp, x1", 0, {0xEB2163FF}},
        {"add xzr, x1, x2", 0, {0x8B02003F}},
        {"sub wzr, w1, w2, asr #3", 0, {0x4B820C3F}},
        {"add xzr, x1, #1", 0, {}},
        {"add sp, xzr, x1", 0, {}},
        {"adds xzr, x1, #1", 0, {0xB100043F}},
        // The encoders' order, not sorted by text: MOVN ("movn w28, #0xffff", no "mov" alias in 32
        // bits), MOVZ and ORR all write 0xffff0000.
        {"mov w28, #-0x10000", 0, {0x129FFFFC, 0x52BFFFFC, 0x32103FFC}},
        {"mov w28, #0xffff0000", 0, {0x129FFFFC, 0x52BFFFFC, 0x32103FFC}},
        {"and x0, x1, #0x1234", 0, {}},
        {"and xzr, x1, #1", 0, {}},
        {"and w0, w1, #-2", 0, {0x121F7820}},
        {"tst x0, #1", 0, {0xF240001F}},
        {"bic x0, x1, #1", 0, {}},
        {"mvn x0, x1", 0, {0xAA2103E0}},
        {"lsl x0, x1, #64", 0, {}},
        {"lsl x0, x1, #0", 0, {0xD340FC20}},
        {"lsl x0, x1, #-1", 0, {}},
        {"cset x0, al", 0, {}},
        {"csel x0, x1, x2, al", 0, {0x9A82E020}},
        {"sxtw w0, w1", 0, {}},
        {"b 0x1000", 0x1000, {0x14000000}},
        {"b #0x1000", 0x1000, {0x14000400}}, // "#": an offset from the line's address
        {"bl #196", 0x1000, {0x94000031}},
        {"b.ls #196", 0x1000, {0x54000629}},
        {"b.ls #-4", 0x1000, {0x54FFFFE9}},
        {"adrp x0, #4096", 0x1800, {0xB0000000}}, // a page offset
        {"ret xzr", 0, {0xD65F03E0}},
        {"movk xzr, #0xab7e", 0, {0xF2956FDF}},
        {"movk wzr, #0x6b94, lsl #16", 0, {0x72AD729F}},
        {"movz xzr, #1", 0, {0xD280003F}},
        {"adr xzr, 0x10", 0, {0x1000009F}},
        {"add w5, wsp, w20, uxtx #1", 0, {0x0B3467E5}}, // a 32-bit operation extends a W register with every option
        {"subs w6, w18, w27, sxtx #4", 0, {0x6B3BF246}},
        {"add x0, x1, w2, uxtx", 0, {}},
        {"uxtb x0, w1", 0, {0x53001C20}}, // written to the W register, as there is no 64-bit uxtb
        {"b 0x1002", 0x1000, {}},
        {"b 0x8001000", 0x1000, {}},
        {"b 0x8000ffc", 0x1000, {0x15FFFFFF}},
        {"b 0x1000", 0xFFFFFFFFFFFFF000, {0x14000800}}, // the displacement wraps around
        {"b.eq 0x101000", 0x1000, {}},
        {"b.eq 0x100ffc", 0x1000, {0x547FFFE0}},
        {"b.eq 0x0", 0x100000, {0x54800000}},
        {"b.xx 0x1000", 0x1000, {}},
        {"b.cond 0x1000", 0x1000, {}},
        {"bl target", 0x1000, {0x94000000}},
        {"tbz x0, #63, target", 0x1000, {0xB6F80000}},
        {"tbz x0, #3, target", 0x1000, {0x36180000}},
        {"tbz w0, #32, target", 0x1000, {}},
        {"svc #0x10000", 0, {}},
        {"udf #0x10000", 0, {}},
        {"adrp x0, 0x1fff", 0x1800, {0x90000000}},
        {"adr w0, 0x1000", 0x1000, {}},
        {"ldr x0, [x1, #32760]", 0, {0xF97FFC20}},
        {"ldr x0, [x1, #32768]", 0, {}},
        {"ldr x0, [x1, x2, lsl #3]", 0, {0xF8627820}},
        {"ldr x0, [x1, x2, lsl #2]", 0, {}},
        {"ldr w0, [x1, w2, sxtw #2]", 0, {0xB862D820}},
        {"ldr x0, [x1, w2]", 0, {0xF8624820}},
        {"ldr x0, [x1, w2, uxtb]", 0, {}},
        {"ldr x0, [x1], #8", 0, {0xF8408420}},
        {"ldr x0, [x1, #8], #8", 0, {}},
        {"ldr x0, [x1, x2], #8", 0, {}},
        {"ldr x0, [x1, #-8]", 0, {0xF85F8020}},
        {"ldr x0, [x1, #3]", 0, {0xF8403020}},
        {"ldrb x0, [x1]", 0, {}},
        {"ldrsb x0, [x1]", 0, {0x39800020}},
        // A byte access keeps a written "#0" of its index: it is the S bit.
        {"ldrsb x19, [x6, x11, sxtx #0]", 0, {0x38ABF8D3}},
        {"ldrsb x19, [x6, x11, sxtx]", 0, {0x38ABE8D3}},
        {"ldrb w19, [x6, x11, lsl #0]", 0, {0x386B78D3}},
        {"ldrb w19, [x6, x11]", 0, {0x386B68D3}},
        {"strb w19, [x6, x27, lsl #0]", 0, {0x383B78D3}},
        {"ldrsb w19, [x6, w11, uxtw #0]", 0, {0x38EB58D3}},
        {"ldr w19, [x6, x11, lsl #0]", 0, {0xB86B68D3}},
        // Nine signed bits: 256 must not wrap around to -256.
        {"ldur x0, [x1, #256]", 0, {}},
        {"ldr x0, [x1, #-257]", 0, {}},
        {"ldr x0, [x1], #256", 0, {}},
        {"str w0, [x1, #256]!", 0, {}},
        {"ldr x0, [x1], #-256", 0, {0xF8500420}},
        {"ldp x0, x1, [sp, #-16]!", 0, {0xA9FF07E0}},
        {"ldp x0, x1, [sp, #12]", 0, {}},
        {"ldp x0, x1, [sp, #512]", 0, {}},
        {"ldp x0, w1, [sp]", 0, {}},
        {"ret w0", 0, {0xD65F0000}},
        {"nop x0", 0, {}},
    };
    // The resolver is needed by the rows that branch to "target"; the other rows use registers,
    // numbers and conditions only.
    const A64Assembler assembler(labels());
    for (const Case& c : cases) {
        // A result without an exception is a failure here, and the message names the first
        // candidate that was given.
        if (c.words.empty()) {
            try {
                const auto got = assembler.assemble(c.line, c.address);
                ADD_FAILURE() << c.line << " gave " << got.front().text;
            } catch (const AssemblerError& e) {
                // Only a space ends the mnemonic, so in the row with a tab the mnemonic is read as
                // "mov", the tab and "x0", which is unknown. The other empty rows are well-formed
                // lines that no encoder accepts, and those must end in noEncoding.
                EXPECT_EQ(e.kind(), c.words.empty() && std::string_view(c.line).find('\t') != std::string_view::npos
                                        ? AssemblerError::Kind::unknownMnemonic
                                        : AssemblerError::Kind::noEncoding)
                    << c.line;
            }
            continue;
        }
        // Comparing whole lists means that an additional candidate, a missing one or a changed
        // order fails the row, even if the first word is still right.
        EXPECT_EQ(words(assembler.assemble(c.line, c.address)), c.words) << c.line;
    }
}

// A candidate's text is rendered from its encoding and not copied from the input, so it may differ
// from the typed line in case, number format or alias.
TEST(A64AssemblerTest, CandidatesCarryTheirBytesAndTheDisassemblersText) {
    const A64Assembler assembler;
    const auto nop = assembler.assemble("nop", 0);
    ASSERT_EQ(nop.size(), 1u);
    // The word 0xD503201F is stored with its lowest byte first, hence 1F 20 03 D5.
    EXPECT_EQ(nop[0], (CodeAssembly{Bytes{0x1F, 0x20, 0x03, 0xD5}, "nop"}));
    // The typed capitals become lower case and the decimal immediate is shown in hexadecimal.
    EXPECT_EQ(assembler.assemble("CMP X0, #1", 0)[0].text, "cmp x0, #0x1");
    // The instruction stores the distance 0x1000, so the address given to assemble() must also
    // reach the rendering for the text to show the target 0x2000.
    EXPECT_EQ(assembler.assemble("b.eq 0x2000", 0x1000)[0].text, "b.eq 0x2000");
    EXPECT_EQ(assembler.assemble("mov x0, #0", 0).size(), 4u);
}

// A case-sensitive resolver must see the name exactly as typed, not lower-cased.
TEST(A64AssemblerTest, SymbolResolverGetsTheNameAsTyped) {
    // Records each name the resolver is asked for. The resolver holds it by reference, so it is
    // declared first and outlives the assembler.
    std::vector<std::string> asked;
    const A64Assembler assembler([&asked](const std::string& name) -> std::optional<std::uint64_t> {
        asked.push_back(name);
        if (name == "_NSLog") return 0x2000;
        return std::nullopt;
    });
    // From 0x1000 to 0x2000 is 0x1000 bytes or 0x400 words, which gives 0x94000400. The mnemonic
    // is in capitals to show that it is matched without regard to case while the name is passed on
    // unchanged.
    EXPECT_EQ(words(assembler.assemble("BL _NSLog", 0x1000)), std::vector<std::uint32_t>{0x94000400});
    // Also pins the number of calls: the name is looked up once, with no second try in another
    // spelling.
    EXPECT_EQ(asked, std::vector<std::string>{"_NSLog"});
    try {
        assembler.assemble("bl _nslog", 0x1000);
        ADD_FAILURE() << "a differently spelled name was found";
    } catch (const AssemblerError& e) {
        // An unresolved name is a syntax error that carries the name as typed and points at the
        // operand that holds it. Operands count from 0.
        EXPECT_EQ(e, AssemblerError::syntax("_nslog").atOperand(0));
    }
    // Registers, conditions and numbers never reach the resolver, in any case.
    asked.clear();
    // The list is emptied first, so anything found in it below comes from these two lines. Both
    // are in capitals, including the "0X" prefix, so that a case-sensitive check for registers or
    // numbers would show up as a question to the resolver.
    assembler.assemble("CSEL X0, X1, XZR, EQ", 0);
    assembler.assemble("LDR X0, [SP, #0X10]", 0);
    EXPECT_TRUE(asked.empty());
}

// Pins which error wins when a line has several, the text it carries and the operand it names. A
// full comparison of the errors is used because all three are part of what a caller sees.
TEST(A64AssemblerTest, RaisesTheFirstErrorWithTheTextItConcerns) {
    struct Case {
        const char* line;
        AssemblerError error;
    };
    // The rows follow the order of the checks. The mnemonic comes first, so "FOO [" reports the
    // mnemonic and not the open bracket. Next comes splitting the operands, whose errors carry the
    // whole operand text and no index, as in "mov x0, label, [x1". Then each operand is read, so
    // "mov x1, x2, x3, y" complains about "y" at operand 3 although mov never takes four operands.
    // Only a line that passes all this can end in noEncoding.
    const Case cases[] = {
        {"", AssemblerError::empty()},
        {" \t ", AssemblerError::empty()},
        {"foo x0", AssemblerError::unknownMnemonic("foo")},
        {"FOO [", AssemblerError::unknownMnemonic("foo")},
        {"mov\tx0, x1", AssemblerError::unknownMnemonic("mov\tx0,")},
        {"add x0, x1,", AssemblerError::syntax("x0, x1,")},
        {"add x0,, x1", AssemblerError::syntax("x0,, x1")},
        {"ldr x0, [x1", AssemblerError::syntax("x0, [x1")},
        {"ldr x0, x1]", AssemblerError::syntax("x0, x1]")},
        {"ldr x0, [w1]", AssemblerError::syntax("[w1]").atOperand(1)},
        {"ldr x0, [xzr]", AssemblerError::syntax("[xzr]").atOperand(1)},
        {"ldr x0, []", AssemblerError::syntax("[]").atOperand(1)},
        {"ldr x0, [x1, #8, x2]", AssemblerError::syntax("[x1, #8, x2]").atOperand(1)},
        {"ldr x0, [x1, x2, lsl #3, x4]", AssemblerError::syntax("[x1, x2, lsl #3, x4]").atOperand(1)},
        {"ldr x0, [x1, sp]", AssemblerError::syntax("[x1, sp]").atOperand(1)},
        {"ldr x0, [x1,, x2]", AssemblerError::syntax("x1,, x2").atOperand(1)},
        {"ldr x0, [x1]!!", AssemblerError::syntax("[x1]!!").atOperand(1)},
        {"add x0, x1, lsl #-1", AssemblerError::syntax("lsl #-1").atOperand(2)},
        {"add x0, x1, x2, uxtw x", AssemblerError::syntax("uxtw x").atOperand(3)},
        {"mov x0, x31", AssemblerError::syntax("x31").atOperand(1)},
        {"mov x0, x01", AssemblerError::syntax("x01").atOperand(1)},
        {"mov x0, #--5", AssemblerError::syntax("#--5").atOperand(1)},
        {"mov x0, #0x10000000000000000", AssemblerError::syntax("#0x10000000000000000").atOperand(1)},
        {"mov x0, label, [x1", AssemblerError::syntax("x0, label, [x1")},
        {"mov x0, label", AssemblerError::syntax("label").atOperand(1)},
        {"MOV X0, Label", AssemblerError::syntax("Label").atOperand(1)},
        {"ldr x0, [x1, x2, [x3, x4, [x5]]]", AssemblerError::syntax("[x1, x2, [x3, x4, [x5]]]").atOperand(1)},
        {"mov x1, x2, x3, y", AssemblerError::syntax("y").atOperand(3)},
        {"b.xx 0x1000", AssemblerError::noEncoding()},
        {"add x0", AssemblerError::noEncoding()},
        {"cbz 0x1000", AssemblerError::noEncoding().atOperand(0)},
        {"br sp", AssemblerError::noEncoding().atOperand(0)},
    };
    // Has no resolver, so every name that is not a register, number or other known word is a
    // syntax error, as the rows with "label" and "x31" expect.
    const A64Assembler assembler;
    for (const Case& c : cases) {
        try {
            const auto got = assembler.assemble(c.line, 0x1000);
            ADD_FAILURE() << c.line << " gave " << got.front().text;
        } catch (const AssemblerError& e) {
            // Prints -1 for an error without an operand, which no real index can be.
            EXPECT_EQ(e, c.error) << c.line << ": kind " << int(e.kind()) << " '" << e.carried() << "' at operand "
                                    << e.operand().value_or(-1);
        }
    }
    // With a resolver that knows it, a name spelled like no register is an address.
    EXPECT_EQ(words(A64Assembler(labels()).assemble("b x31", 0x1000)), std::vector<std::uint32_t>{0x14000004});
}

// Calls the parser's functions directly, because a number misread here would otherwise show only
// as a wrong or missing encoding of some instruction.
TEST(A64AssemblerTest, ReadsNumbersAndRegistersStrictly) {
    // Values are 64-bit patterns, so 0xffffffffffffffff is accepted and reads as -1, while
    // 18446744073709551616, one more than the largest pattern, is refused and not wrapped to 0.
    // The sign belongs after the "#", so "#-0x10" is a number and "-#5" is not. Hexadecimal digits
    // need the "0x" prefix, which is why "1f" fails.
    const std::pair<const char*, std::optional<std::int64_t>> numbers[] = {
        {"#0x10", 16}, {"0x10", 16}, {"16", 16}, {"#16", 16}, {"#-0x10", -16}, {"0xffffffffffffffff", -1},
        {"+5", 5}, {"0x+5", 5}, {"-5", -5}, {"--5", std::nullopt}, {"-#5", std::nullopt}, {"", std::nullopt},
        {"#", std::nullopt}, {"0x", std::nullopt}, {"18446744073709551616", std::nullopt}, {"1f", std::nullopt},
    };
    for (const auto& [text, value] : numbers) EXPECT_EQ(A64OperandParser::parseNumber(text), value) << text;

    // The fields are the number, whether it is a 64-bit register, whether it is the stack pointer
    // and whether it is the zero register. The last two are needed because both have number 31 and
    // the encoders must tell them apart. A number has to be written in its one plain form, so
    // "x01" and "x+1" are refused, and "x31" is no register at all.
    const std::pair<const char*, std::optional<A64AsmRegister>> registers[] = {
        {"x0", A64AsmRegister{0, true, false, false}},   {"w30", A64AsmRegister{30, false, false, false}},
        {"sp", A64AsmRegister{31, true, true, false}},   {"wsp", A64AsmRegister{31, false, true, false}},
        {"xzr", A64AsmRegister{31, true, false, true}},  {"wzr", A64AsmRegister{31, false, false, true}},
        {"fp", A64AsmRegister{29, true, false, false}},  {"LR", A64AsmRegister{30, true, false, false}},
        {"x31", std::nullopt}, {"x01", std::nullopt}, {"x+1", std::nullopt}, {"x-1", std::nullopt},
        {"x", std::nullopt},   {"r0", std::nullopt},
    };
    for (const auto& [text, reg] : registers) EXPECT_EQ(A64OperandParser::parseRegister(text), reg) << text;
}

// Covers what an editor asks for while a line is typed, and the bytes used to fill a gap.
TEST(A64AssemblerTest, CompletesHintsAndFills) {
    const A64Assembler assembler;
    // The prefix matches without regard to case, and the results come in alphabetical order.
    EXPECT_EQ(assembler.completions("C"), (std::vector<std::string>{"cbnz", "cbz", "cinc", "cmn", "cmp", "csel", "cset",
                                                                     "csetm", "csinc", "csinv", "csneg"}));
    const auto all = assembler.completions("");
    // The count and the position checked next change with every mnemonic added or removed, so both
    // must be updated together with the table. It is an ASSERT because the next check indexes the
    // list.
    ASSERT_EQ(all.size(), 80u);
    EXPECT_EQ(all[72], "svc");
    EXPECT_TRUE(assembler.completions("x").empty());
    EXPECT_EQ(assembler.syntaxHints("LDR"),
              (std::vector<std::string>{"xt, [xn{, #imm}]", "xt, [xn, xm{, lsl #n}]", "xt, label"}));
    // The hint is listed under "b.cond", the name that stands for all conditional branches in the
    // mnemonic list. A real spelling such as "b.eq" finds none.
    EXPECT_EQ(assembler.syntaxHints("b.cond"), std::vector<std::string>{"label"});
    EXPECT_TRUE(assembler.syntaxHints("NOP").empty());
    EXPECT_TRUE(assembler.syntaxHints("b.eq").empty());
    EXPECT_TRUE(assembler.syntaxHints("madd").empty());
    // The filler consists of whole instructions, so a gap below 4 bytes, or a negative one, gives
    // nothing. For 10 bytes it returns two nops, 8 bytes in all, and leaves the other 2 to the
    // caller.
    EXPECT_TRUE(assembler.nopFill(3).empty());
    EXPECT_TRUE(assembler.nopFill(-8).empty());
    EXPECT_EQ(assembler.nopFill(10), (Bytes{0x1F, 0x20, 0x03, 0xD5, 0x1F, 0x20, 0x03, 0xD5}));
}

// Lines put together from pieces of the grammar and stray characters: each either gives
// candidates that decode to themselves or raises an assembler error, never anything else.
TEST(A64AssemblerTest, RandomLinesAssembleOrRaiseAnAssemblerError) {
    // Mixes complete operands with broken ones and with values at or just past a limit, such as
    // "#63" and "#64", so that lines fail at every stage from splitting to encoding.
    const std::vector<std::string> pieces = {
        "x0", "w1", "sp", "wsp", "xzr", "wzr", "x30", "fp", "lr", "x31", "#0", "#-1", "#4095", "#0x10000", "0x1000",
        "-8", "#63", "#64", "lsl #12", "lsl", "asr #3", "ror #63", "uxtw", "sxtx #3", "uxtb #5", "eq", "al", "nv",
        "[x1]", "[sp, #16]!", "[x1, x2, lsl #3]", "[x1, w2, sxtw]", "[x1", "x2]", "[]", "!", ",", "#", "0x", "label",
        "[x1, #-300]", "#0xffffffffffffffff", "msl #8", "lsl #-1",
    };
    const std::vector<std::string>& mnemonics = A64Assembler::mnemonics();
    // Spellings the mnemonic list does not hold: real conditions in place of "b.cond", an unknown
    // word, no mnemonic at all, and "ldursw", which the disassembler prints but the assembler does
    // not list.
    const std::vector<std::string> extra = {"b.eq", "b.al", "b.nv", "B.LT", "foo", "", "ldursw"};
    const A64Assembler assembler(labels());
    // The fixed seed repeats the same lines in every run. The engine is used with "%" and without
    // a distribution, so the lines are also the same in every standard library.
    std::mt19937 random(32);
    std::size_t assembled = 0;
    for (int i = 0; i < 20000; ++i) {
        // One draw covers both lists: indexes below the size of the mnemonic list choose from it
        // and the rest fall into the additional spellings.
        const std::size_t pick = random() % (mnemonics.size() + extra.size());
        std::string line = pick < mnemonics.size() ? mnemonics[pick] : extra[pick - mnemonics.size()];
        const int count = int(random() % 5);
        // Joins zero to four pieces, with a space after the mnemonic and commas after that. A
        // piece may hold a comma or a lone bracket itself, so the number of operands can differ
        // from the count.
        for (int k = 0; k < count; ++k) line += (k ? ", " : " ") + pieces[random() % pieces.size()];
        try {
            // Addresses run from 0x1000 to 0x10fc in steps of 4, as an instruction's address must
            // be aligned to a word.
            for (const CodeAssembly& c : assembler.assemble(line, 0x1000 + 4 * (random() % 64))) {
                // Stops the test at once, because the next step reads the four bytes as a word.
                ASSERT_EQ(c.bytes.size(), 4u) << line;
                const auto decoded = A64InstructionSet::decode(wordOf(c));
                ASSERT_TRUE(decoded) << line;
                EXPECT_FALSE(c.text.empty()) << line;
            }
            // Reached only if the line raised nothing. An AssemblerError is an accepted outcome
            // and is swallowed below, while any other exception leaves the test and fails it.
            ++assembled;
        } catch (const AssemblerError&) {
        }
    }
    // Random lines are mostly refused, so the limit is low against 20000 tries. It only makes sure
    // that the checks on candidates above have really run.
    EXPECT_GT(assembled, 100u) << "the generator should reach the encoders";

    // Deeply nested brackets end in an error, not in a stack overflow.
    std::string nested = "ldr x0, ";
    // The brackets are balanced, 100000 opened here and closed below around one "[x1]", so the
    // line cannot be refused merely for an unclosed bracket and the depth itself is put to the
    // test.
    for (int i = 0; i < 100000; ++i) nested += "[x1, x2, ";
    nested += "[x1]" + std::string(100000, ']');
    EXPECT_THROW(assembler.assemble(nested, 0), AssemblerError);
}

} // namespace
} // namespace kx
