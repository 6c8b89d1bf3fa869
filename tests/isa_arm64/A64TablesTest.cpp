// Invariants of the committed A64 tables that the generator must keep.

#include "isa/arm64/A64EmbeddedTables.h"
#include "isa/arm64/A64InstructionSet.h"
#include "isa/arm64/A64TextLines.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kx {
namespace {

// One line of the rule text, reduced to what the graph checks need: references holds the names of
// the rules it uses, without the "R:" prefix.
struct RuleLine {
    std::string kind;
    std::string display;
    std::vector<std::string> references;
};

// Splits the rule text by itself instead of going through A64Rules, so a malformed or repeated
// line shows up as a test failure. A bad line is reported and skipped, because ASSERT macros
// cannot be used in a function that returns a value.
std::map<std::string, RuleLine> ruleLines() {
    std::map<std::string, RuleLine> rules;
    for (std::string_view line : splitDropEmpty(a64RuleText(), '\n')) {
        const auto columns = splitKeepEmpty(line, '\t');
        EXPECT_EQ(columns.size(), 4u) << line;
        if (columns.size() != 4) continue;
        RuleLine rule{std::string(columns[1]), std::string(columns[2]), {}};
        // The last column of a T rule is literal text, so nothing in it counts as a reference. For
        // other kinds, "R:COMMA R:shift" yields COMMA and shift, while "L:" pieces, "|" and "-"
        // are passed over.
        if (rule.kind != "T") {
            for (std::string_view piece : splitDropEmpty(columns[3], ' '))
                if (piece.starts_with("R:")) rule.references.emplace_back(piece.substr(2));
        }
        // emplace keeps the first rule of a repeated name, so the later checks see that one.
        EXPECT_TRUE(rules.emplace(std::string(columns[0]), rule).second) << "duplicate rule " << columns[0];
    }
    return rules;
}

TEST(A64TablesTest, EncodingLinesAreWellFormed) {
    std::size_t lines = 0, instructions = 0;
    for (std::string_view line : splitDropEmpty(a64EncodingText(), '\n')) {
        ++lines;
        const auto columns = splitKeepEmpty(line, '\t');
        ASSERT_EQ(columns.size(), 11u) << line;
        if (columns[0] == "I") ++instructions;
    }
    const auto& t = A64InstructionSet::table();
    EXPECT_EQ(t.forms.size(), lines);   // the parser accepts every line
    EXPECT_GT(instructions, 6500u);
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (std::size_t i = 0; i < t.forms.size(); ++i) {
        const A64Form& form = *t.forms[i];
        // An alias carries no mask of its own; its operands are checked below, through the
        // instruction that lists it.
        if (form.kind == A64Form::Kind::alias) {
            EXPECT_EQ(form.mask, 0u) << form.name;
            continue;
        }
        // A value bit outside the mask could never equal a masked word, so such a form would be
        // unmatchable.
        EXPECT_EQ(form.value & ~form.mask, 0u) << form.name;
        std::set<std::string> names;
        for (const A64Field& f : form.fields) {
            // A field must end inside the 32-bit word: lsb 22 with width 2 ends at 24.
            EXPECT_LE(f.lsb + f.width, 32) << form.name << " " << f.name;
            EXPECT_TRUE(names.insert(f.name).second) << form.name << " repeats field " << f.name;
        }
        for (const A64Operand& o : form.operands)
            for (const std::string& f : o.fields) EXPECT_TRUE(form.field(f)) << form.name << " " << o.symbol << " " << f;
        for (const A64Form* alias : form.aliases) {
            EXPECT_EQ(alias->family, form.family) << alias->name;
            // Alias operands are looked up in the fields of the instruction, not of the alias, so
            // each alias must fit every instruction that lists it.
            for (const A64Operand& o : alias->operands)
                for (const std::string& f : o.fields) EXPECT_TRUE(form.field(f)) << alias->name << " of " << form.name;
        }
    }
}

TEST(A64TablesTest, EveryRuleReferenceResolvesAndTheGraphIsAcyclic) {
    const auto rules = ruleLines();
    for (const auto& form : A64InstructionSet::table().forms)
        for (const A64Symbol& s : form->templateSymbols) {
            if (s.kind != A64Symbol::Kind::rule) continue;
            EXPECT_TRUE(rules.count(s.text)) << form->name << " names " << s.text;
        }
    for (const auto& [name, rule] : rules)
        for (const std::string& r : rule.references) EXPECT_TRUE(rules.count(r)) << name << " names " << r;
    // Depth-first search with colours: a grey rule reached again closes a cycle.
    std::map<std::string, int> colour;
    // Each entry is a rule on the current path and the index of its next reference to follow. The
    // explicit stack keeps long chains from deepening the call stack.
    std::vector<std::pair<std::string, std::size_t>> stack;
    for (const auto& [start, ignored] : rules) {
        // A missing colour reads as 0, unvisited; 1 is grey, still on the stack, and 2 is
        // finished.
        if (colour[start]) continue;
        stack.push_back({start, 0});
        colour[start] = 1;
        while (!stack.empty()) {
            auto& [name, next] = stack.back();
            const auto& refs = rules.at(name).references;
            if (next == refs.size()) {
                colour[name] = 2;
                stack.pop_back();
                continue;
            }
            // The index moves on before any push, since push_back may reallocate the stack and
            // leave name and next dangling. r stays valid because it refers into the rules map.
            const std::string& r = refs[next++];
            // An unknown name was already reported above, and following it would make rules.at
            // throw.
            if (!rules.count(r)) continue;
            // With A naming B and B naming A, B finds A still grey and the test ends. A finished
            // rule reached again is just shared, and is not walked twice.
            ASSERT_NE(colour[r], 1) << "cycle through " << r;
            if (!colour[r]) {
                colour[r] = 1;
                stack.push_back({r, 0});
            }
        }
    }
}

// Gathers the names used anywhere in the table, aliases included, and checks fixed lists against
// them. One use is enough, so a failure means that the name has vanished from all forms, as after
// a rename in the tables.
TEST(A64TablesTest, NamesTheCodeTestsExist) {
    std::set<std::string> families, fields, symbols;
    for (const auto& form : A64InstructionSet::table().forms) {
        families.insert(form->family);
        for (const A64Field& f : form->fields) fields.insert(f.name);
        for (const A64Operand& o : form->operands) symbols.insert(o.symbol);
    }
    for (const char* family : {"branch_imm", "condbranch", "compbranch", "testbranch", "branch_reg", "exception",
                               "log_imm", "addsub_imm", "addsub_ext", "ldst_regoff", "ldst_pos", "ldstpair_off",
                               "ldsttags", "systeminstrs", "syspairinstrs", "barriers", "pcreladdr"})
        EXPECT_TRUE(families.count(family)) << family;
    for (const char* field : {"imm12", "sh", "N", "imms", "immr", "immhi", "immlo", "imm26", "imm19", "imm14", "hw",
                              "imm16", "b5", "b40", "option", "S", "size", "opc", "imm7", "imm9", "imm3", "imm6",
                              "imm5", "cond", "nzcv", "shift", "Rd", "Rn", "Rm", "Rt", "Rt2"})
        EXPECT_TRUE(fields.count(field)) << field;
    for (const char* symbol : {"<Xd>", "<Xn|SP>", "<Wd|WSP>", "<Wn>", "<Xt>", "<Xt2>", "<Qt>", "<Dd>", "<imm>",
                               "<simm>", "<pimm>", "<shift>", "<amount>", "<extend>", "<label>", "<cond>", "<nzcv>",
                               "<immr>", "<imms>", "<lsb>"})
        EXPECT_TRUE(symbols.count(symbol)) << symbol;
    const auto rules = ruleLines();
    for (const char* rule : {"SPACE", "COMMA", "hash", "OPT_SPACE", "UInteger", "SInteger", "Real"})
        EXPECT_TRUE(rules.count(rule)) << rule;
}

} // namespace
} // namespace kx
