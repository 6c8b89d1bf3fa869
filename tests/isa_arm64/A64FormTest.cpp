/*
 * Tests the lower layers of the decoder from the bottom up: bit extraction and sign extension,
 * bit-mask immediates, operand templates, and the parser that turns tab-separated text into a
 * table of forms. The parser tests build small tables with line and then decode words through
 * them, so that field positions, alias links and conditions are checked together. The last test
 * damages pieces of the real table and runs them through parsing, decoding and rendering, where
 * bounded output matters and not the text itself.
 */
#include "isa/arm64/A64EmbeddedTables.h"
#include "isa/arm64/A64Form.h"
#include "isa/arm64/A64InstructionSet.h"
#include "isa/arm64/A64RenderContext.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kx {
namespace {

TEST(A64FormTest, ExtractsBitsAndSignExtends) {
    EXPECT_EQ(extractBits(0xD65F03C0, 5, 5), 30u);   // RET's Rn
    // Shifting a 32-bit value by 32 is undefined in C++, so a field that starts past the word
    // needs a case of its own; a width of 32, as in the next line, has the same problem when its
    // mask is built.
    EXPECT_EQ(extractBits(0xD65F03C0, 32, 7), 0u);
    EXPECT_EQ(extractBits(0xD65F03C0, 0, 32), 0xD65F03C0u);
    // Four bits are asked for but only bit 31 is left, so the result is that one bit.
    EXPECT_EQ(extractBits(0xFFFFFFFF, 31, 4), 1u);
    EXPECT_EQ(signExtend(0x7F, 7), -1);
    // The sign is the top bit of the given width: bit 6 is clear in 0x3F, so it stays 63, while
    // 0x7F has it set and becomes 127 - 128 = -1.
    EXPECT_EQ(signExtend(0x3F, 7), 63);
    EXPECT_EQ(signExtend(0x2000000, 26), -0x2000000);
    EXPECT_EQ(signExtend(0xFFFF, 0), 0);
}

TEST(A64FormTest, DecodesBitMasks) {
    struct Case {
        std::uint32_t n, imms, immr;
        int size;
        std::optional<std::uint64_t> mask;
    };
    // For {0, 0x07, 0, 32} the inverted imms is 111000, whose top bit 5 gives 32-bit elements, and
    // the low bits 7 mean a run of 8 ones: 0xFF. In {0, 0, 4, 32} a single one is rotated right by
    // 4, from bit 0 to bit 28.
    const Case cases[] = {
        {1, 0, 0, 64, 0x1},
        {1, 1, 1, 64, 0x8000000000000001},    // two ones rotated right by one
        {0, 0x3C, 0, 64, 0x5555555555555555},  // 2-bit elements "01"
        {0, 0x3C, 0, 32, 0x55555555},
        {0, 0, 4, 32, 0x10000000},
        {0, 0x07, 0, 32, 0xFF},
        {0, 63, 5, 64, std::nullopt},          // reserved: N 0, imms all ones
        {1, 63, 0, 64, std::nullopt},          // all ones element
        {1, 0, 0, 32, std::nullopt},           // 64-bit element in a 32-bit operation
        {0, 0x3E, 0, 64, std::nullopt},        // s = esize - 1 for 2-bit elements
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeBitMasks(c.n, c.imms, c.immr, c.size), c.mask) << c.n << " " << c.imms << " " << c.immr;
}

TEST(A64FormTest, ParsesTemplatesAndMnemonics) {
    A64Form form;
    form.templateSymbols = A64Symbol::parseTemplate("L:B L:. R:cond R:SPACE R:label");
    // The mnemonic joins the leading L entries in lower case and stops at the first R entry, so
    // "B" and "." become "b.".
    EXPECT_EQ(form.mnemonic(), "b.");
    form.templateSymbols = A64Symbol::parseTemplate("  L:MOV R:SPACE  L:%5B ");
    ASSERT_EQ(form.templateSymbols.size(), 3u);
    EXPECT_EQ(form.mnemonic(), "mov");
    EXPECT_EQ(form.templateSymbols[2].text, "[");
    form.templateSymbols = A64Symbol::parseTemplate("R:Xd L:%zz");
    // The template opens with an R entry, so there is no leading literal to take a mnemonic from.
    EXPECT_EQ(form.mnemonic(), "");
    EXPECT_EQ(form.templateSymbols[1].text, "%zz");   // invalid escape stays as written
}

// Gives one table line of eleven tab-separated columns with the sixth left empty. It has no line
// break at its end, so that a test can append a twelfth column or leave the last line open.
std::string line(const std::string& kind, const std::string& name, const std::string& mask, const std::string& value,
                 const std::string& fields, const std::string& aliasOf, const std::string& condition = "true") {
    return kind + "\t" + name + "\t" + mask + "\t" + value + "\t" + fields + "\t\tL:" + name + "\t" + condition +
           "\ttrue\t" + aliasOf + "\tfam";
}

TEST(A64FormTest, TableParserSkipsMalformedLinesAndKeepsIndexes) {
    std::string text;
    text += line("I", "NOP", "FFFFFFFF", "D503201F", "", "-1") + "\n";
    text += "I\tSHORT\tFFFFFFFF\t00000000\t\t\t\ttrue\ttrue\t-1\n";            // 10 columns
    text += line("I", "LONG", "FFFFFFFF", "00000000", "", "-1") + "\textra\n";  // 12 columns
    text += line("I", "BADMASK", "XYZ", "00000000", "", "-1") + "\n";
    // One line holds several edge cases: a mask with a plus sign and lower-case digits is read,
    // "broken:3" lacks a part and is dropped while its neighbours stay, and the blank line after
    // it adds no form.
    text += line("I", "ADD", "+ff000000", "11000000", "sh:22:1,broken:3,imm12:10:12,Rd:0:5", "-1") + "\n\n";
    text += line("A", "MOV", "00000000", "00000000", "", "1", "(== imm12 '000000000000')") + "\n";
    text += line("A", "LOOSE", "00000000", "00000000", "", "-1") + "\n";
    // Index 9 does not exist and the line has no line break; the form is still kept, but it
    // becomes an alias of nothing, like LOOSE with -1.
    text += line("A", "AHEAD", "00000000", "00000000", "", "9");
    const auto table = A64InstructionSet::Table::parse(text);
    ASSERT_EQ(table->forms.size(), 5u);
    EXPECT_EQ(table->forms[1]->name, "ADD");
    EXPECT_EQ(table->forms[1]->mask, 0xFF000000u);
    ASSERT_EQ(table->forms[1]->fields.size(), 3u);
    EXPECT_EQ(table->forms[1]->fields[1].name, "imm12");
    // A weight is the number of one bits in the mask, so an exact encoding such as NOP weighs 32.
    EXPECT_EQ(table->weights[0], 32);
    EXPECT_EQ(table->weights[1], 8);
    EXPECT_EQ(table->weights[2], 0);
    ASSERT_EQ(table->forms[1]->aliases.size(), 1u);   // alias-of counts accepted lines only
    EXPECT_EQ(table->forms[1]->aliases[0]->name, "MOV");
    EXPECT_TRUE(table->forms[0]->aliases.empty());
    EXPECT_EQ(table->forms[4]->name, "AHEAD");
    const auto decoded = table->decode(0x11000000);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->form->name, "ADD");
    ASSERT_TRUE(decoded->alias);
    EXPECT_EQ(decoded->alias->name, "MOV");
    // Bit 10 is the lowest bit of imm12, so imm12 is 1 here, the condition of MOV fails and the
    // plain ADD remains.
    EXPECT_EQ(table->decode(0x11000400)->alias, nullptr);
    // The alias lines have mask 0 and value 0, which would match this word and any other; decoding
    // must therefore look at instruction forms alone.
    EXPECT_FALSE(table->decode(0x12000000));
}

TEST(A64FormTest, EmptyTableDecodesNothing) {
    const auto table = A64InstructionSet::Table::parse("");
    EXPECT_FALSE(table->decode(0));
    EXPECT_FALSE(table->decode(0xD503201F));
}

// Seeded byte mutations of the real table's lines: parsing, decoding and rendering stay in
// bounds whatever the columns hold.
TEST(A64FormTest, SurvivesMutatedTables) {
    const std::string_view text = a64EncodingText();
    std::mt19937 random(30);
    for (int round = 0; round < 100; ++round) {
        // Needs a table text longer than 200,000 characters: the subtraction is unsigned and would
        // wrap for a shorter one, and an equal length would divide by zero. The piece may begin in
        // the middle of a line.
        const std::size_t start = random() % (text.size() - 200000);
        std::string piece(text.substr(start, 200000));
        for (int k = 0; k < 2000; ++k) {
            const char replacements[] = {'\t', '\n', ' ', '(', ')', ':', ',', '+', '=', '9', 'F', '-', '%', '\''};
            // The replacements are the characters that separate or structure columns, fields,
            // numbers and expressions, so a change tends to shift or break a part and not just
            // alter a name.
            piece[random() % piece.size()] = replacements[random() % sizeof replacements];
        }
        const auto table = A64InstructionSet::Table::parse(piece);
        for (int k = 0; k < 200; ++k) {
            const std::uint32_t word = static_cast<std::uint32_t>(random());
            const auto decoded = table->decode(word);
            if (!decoded) continue;
            const auto rendered = A64RenderContext::render(0, word, *decoded->form, decoded->alias);
            // Rendering may give no text, which counts as empty here; the limit catches output
            // that grows without bound.
            EXPECT_LT(rendered.value_or(std::string()).size(), 4096u);
        }
    }
}

} // namespace
} // namespace kx
