/*
 * Checks how a 32-bit word is matched to an instruction form and to one of its aliases. Known
 * words pin down expected results, a walk over the decision tree compares each leaf with the forms
 * its path allows, and sampled words compare the tree's answer with a linear scan. The tree tests
 * read the table that table() returns. The last two tests parse small tables from text instead, so
 * that the rules for ties and for choosing an alias show in isolation.
 */
#include "isa/arm64/A64InstructionSet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kx {
namespace {

const A64InstructionSet::Table& table() { return A64InstructionSet::table(); }

TEST(A64DecoderTest, DecodesWordsToEncodingsAndAliases) {
    // A null alias expects the word to decode to its form with no alias chosen; the comparison
    // below writes that as "-" on both sides.
    struct Case {
        std::uint32_t word;
        const char* form;
        const char* alias;
    };
    const Case cases[] = {
        {0x910003E0, "ADDXri", "MOV"},     // mov x0, sp
        {0xAA0103E0, "ORRXrs", "MOV"},     // mov x0, x1
        {0x7200001F, "ANDSWri", "TST"},
        {0x53007C20, "UBFMWri", "LSR"},
        {0x93407C20, "SBFMXri", "SXTW"},
        {0x8B020020, "ADDXrs", "ADD"},     // add x0, x1, x2: the spelling without a shift
        {0x8B020C20, "ADDXrs", nullptr},   // add x0, x1, x2, lsl #3
        {0xD65F03C0, "RET", "RET"},        // the bare form for x30
        {0xD65F0020, "RET", nullptr},
        {0xF9400020, "LDRXui", "LDR"},     // offset 0 has its own spelling
        {0xF9400420, "LDRXui", nullptr},
        {0x00000000, "UDF", nullptr},
        {0xD50B7A20, "SYSxt", nullptr},
    };
    for (const Case& c : cases) {
        const auto d = A64InstructionSet::decode(c.word);
        ASSERT_TRUE(d) << std::hex << c.word;
        EXPECT_EQ(d->form->name, c.form) << std::hex << c.word;
        EXPECT_EQ(d->alias ? d->alias->name : std::string("-"), c.alias ? c.alias : "-") << std::hex << c.word;
    }
    for (std::uint32_t unallocated : {0x00010000u, 0xFFFFFFFFu}) EXPECT_FALSE(A64InstructionSet::decode(unallocated));
}

// Every leaf must hold, in table order, exactly the forms that agree with the bits tested on
// its path: then the tree finds what a scan over all forms finds, for every one of the 2^32 words.
TEST(A64DecoderTest, EveryLeafHoldsEveryFormItsPathAllows) {
    const auto& t = table();
    const auto& tree = t.tree;
    ASSERT_FALSE(tree.nodes.empty());
    std::vector<std::int32_t> instructions;
    // Indices are gathered in ascending order, so the expected lists below come out in table order
    // too.
    for (std::size_t i = 0; i < t.forms.size(); ++i)
        if (t.forms[i]->kind == A64Form::Kind::instruction) instructions.push_back(static_cast<std::int32_t>(i));
    // A node still to visit, with the bits tested on the way to it (mask) and the values they had
    // (value).
    struct Item {
        std::int32_t node;
        std::uint32_t mask, value;
        int depth;
    };
    std::vector<Item> stack = {{0, 0, 0, 0}};
    std::size_t leaves = 0;
    int maxDepth = 0;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const auto& node = tree.nodes[static_cast<std::size_t>(item.node)];
        // In an inner node, zero and one are the indices of the children. In a leaf, bit is
        // negative, zero is the start of its run in tree.leaves and one is the length of that run.
        if (node.bit >= 0) {
            const std::uint32_t b = 1u << node.bit;
            ASSERT_FALSE(item.mask & b) << "bit tested twice";
            // Children must come after their parent, so the walk cannot loop and is sure to end.
            ASSERT_GT(node.zero, item.node);
            ASSERT_GT(node.one, item.node);
            stack.push_back({node.zero, item.mask | b, item.value, item.depth + 1});
            stack.push_back({node.one, item.mask | b, item.value | b, item.depth + 1});
            continue;
        }
        ++leaves;
        maxDepth = std::max(maxDepth, item.depth);
        std::vector<std::int32_t> expected;
        for (std::int32_t i : instructions) {
            const auto index = static_cast<std::size_t>(i);
            // A form is ruled out only by a bit that it fixes and the path tested with the other
            // value. With mask FF000000 and value AA000000, a path where bit 31 is 1 keeps the
            // form and one where bit 30 is 1 drops it. A form that leaves the tested bit open
            // belongs under both children.
            if (((t.masks[index] & item.mask) & (t.values[index] ^ item.value)) == 0) expected.push_back(i);
        }
        const std::vector<std::int32_t> actual(tree.leaves.begin() + node.zero, tree.leaves.begin() + node.zero + node.one);
        ASSERT_EQ(actual, expected) << "leaf at path mask " << std::hex << item.mask << " value " << item.value;
    }
    EXPECT_GT(leaves, 1000u);
    // No path tests a bit twice, so a word's 32 bits bound the depth.
    EXPECT_LE(maxDepth, 32);
}

// The sample is checked in four interleaved parts, so that they spread over
// the program's shards.
class A64TreeSampleTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(A64TreeSampleTest, TreeAgreesWithLinearScanOnSampledWords) {
    const auto& t = table();
    // The fixed seed gives every part the same list of words; otherwise the interleaved parts
    // would not add up to one sample.
    std::mt19937 random(20261216);
    std::vector<std::uint32_t> words;
    for (int i = 0; i < 200000; ++i) words.push_back(static_cast<std::uint32_t>(random()));
    // Words inside each form, with its open bits random.
    for (std::size_t i = 0; i < t.forms.size(); ++i)
        if (t.forms[i]->kind == A64Form::Kind::instruction)
            for (int k = 0; k < 4; ++k)
                words.push_back((static_cast<std::uint32_t>(random()) & ~t.masks[i]) | t.values[i]);
    // Must equal the end of the range in the instantiation below: part p checks words p, p + 4, p
    // + 8 and so on, so a mismatch would skip words or check some twice.
    constexpr std::size_t parts = 4;
    std::size_t checked = 0, decoded = 0;
    for (std::size_t at = GetParam(); at < words.size(); at += parts) {
        const std::uint32_t word = words[at];
        ++checked;
        const auto tree = t.decode(word);
        const auto scan = t.linearScan(word);
        ASSERT_EQ(tree.has_value(), scan.has_value()) << std::hex << word;
        if (!tree) continue;
        ++decoded;
        // A sampled word may also match a heavier form than the one it was made from, so the tree
        // is held to the scan's answer and not to that form.
        ASSERT_EQ(tree->form, t.forms[static_cast<std::size_t>(*scan)].get()) << std::hex << word;
    }
    // Keeps the test from passing on words that both sides merely reject.
    EXPECT_GT(decoded, checked / 4);
}

INSTANTIATE_TEST_SUITE_P(Parts, A64TreeSampleTest, ::testing::Range<std::size_t>(0, 4));

TEST(A64DecoderTest, HeavierFormWinsAndTiesGoToTableOrder) {
    // Builds one tab-separated table line for an instruction form without fields; mask and value
    // are hexadecimal.
    auto line = [](const std::string& name, const std::string& mask, const std::string& value) {
        return "I\t" + name + "\t" + mask + "\t" + value + "\t\t\tL:" + name + "\ttrue\ttrue\t-1\tf\n";
    };
    // Four forms force a split; the 29-bit form wins over the 27-bit one in either order.
    std::string text = line("WIDE", "FFFFFFE0", "12345660") + line("NARROW", "FFFFFFF8", "12345660") +
                       line("SAME_A", "FF000000", "AA000000") + line("SAME_B", "00FF0000", "00BB0000") +
                       line("OTHER", "FFFF0000", "55550000");
    auto t = A64InstructionSet::Table::parse(text);
    EXPECT_EQ(t->decode(0x12345661)->form->name, "NARROW");
    // The word matches both SAME_A by its top byte and SAME_B by the next one. Each fixes eight
    // bits, so the earlier line wins, and swapping the lines below swaps the result.
    EXPECT_EQ(t->decode(0xAABB0000)->form->name, "SAME_A");
    text = line("SAME_B", "00FF0000", "00BB0000") + line("SAME_A", "FF000000", "AA000000") +
           line("NARROW", "FFFFFFF8", "12345660") + line("WIDE", "FFFFFFE0", "12345660") +
           line("OTHER", "FFFF0000", "55550000");
    t = A64InstructionSet::Table::parse(text);
    EXPECT_EQ(t->decode(0x12345661)->form->name, "NARROW");
    EXPECT_EQ(t->decode(0xAABB0000)->form->name, "SAME_B");
    EXPECT_GT(t->tree.nodes.size(), 1u);
}

TEST(A64DecoderTest, LastPreferredAliasWins) {
    std::string text = "I\tBASE\tFF000000\t11000000\tRd:0:5,Rn:5:5\t\tL:BASE\ttrue\ttrue\t-1\tf\n";
    text += "A\tFIRST\t00000000\t00000000\t\t\tL:FIRST\t(== Rd '00001')\ttrue\t0\tf\n";
    // Matches whenever FIRST does, but its false column must keep it from being chosen although it
    // comes later.
    text += "A\tSECOND\t00000000\t00000000\t\t\tL:SECOND\t(== Rd '00001')\tfalse\t0\tf\n";
    text += "A\tTHIRD\t00000000\t00000000\t\t\tL:THIRD\t(== Rd '00001')\t(== Rn '00000')\t0\tf\n";
    // Ra is not a field of BASE, so this condition must not hold; as the last line, it would
    // otherwise win over THIRD.
    text += "A\tUNKNOWN\t00000000\t00000000\t\t\tL:UNKNOWN\t(== Ra '00001')\ttrue\t0\tf\n";
    const auto t = A64InstructionSet::Table::parse(text);
    // Rd is bits 0 to 4 and Rn bits 5 to 9. Here Rd is 1 and Rn 0, so FIRST and THIRD both qualify
    // and the later wins. In 0x11000021 Rn is 1, which leaves FIRST; in 0x11000002 Rd is 2, which
    // leaves no alias.
    EXPECT_EQ(t->decode(0x11000001)->alias->name, "THIRD");
    EXPECT_EQ(t->decode(0x11000021)->alias->name, "FIRST");
    EXPECT_EQ(t->decode(0x11000002)->alias, nullptr);
}

} // namespace
} // namespace kx
