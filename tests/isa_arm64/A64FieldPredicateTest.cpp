#include "isa/arm64/A64FieldPredicate.h"
#include "isa/arm64/A64Form.h"
#include "isa/arm64/A64InstructionSet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "A64AssemblerTestSupport.h"

namespace kx {
namespace {

// Compiled tests against the expression tree over every value of small fields placed from bit 0
// (with random bits above them), and which expressions compile at all.
TEST(A64FieldPredicateTest, CompiledTestsAgreeWithTheTreeOnEveryFieldValue) {
    struct Case {
        const char* text;
        bool compiles;
    };
    const Case cases[] = {
        {"(== Rn '11111')", true},
        {"(!= Rn '11111')", true},
        {"(== Rn '1x1x1')", true},         // a pattern
        {"(== Rn '1')", true},             // widths are not compared: a number
        {"(== Rn '')", true},
        {"(IN cond (set '111x' '0000'))", true},
        {"(IN cond (set))", true},
        {"(u! (IN cond (set '111x')))", true},
        {"(&& (&& (== Rm '11111') (== Rn '11111')) (u! (IN cond (set '111x'))))", true},
        {"(|| (== Rn '00000') (call IsOnes cond))", true},
        {"(u! (&& (call IsZero Rm) (!= cond '00')))", true},
        {"(&& (call IsFeatureImplemented FEAT_LSE) (== Rn '11111'))", true},
        {"true", true},
        {"false", true},
        {"(== Zz '1')", false},            // no such field: undetermined
        {"(== Rn 31)", false},             // a number, not a literal
        {"(== Rn Rm)", false},
        {"(&& (== Rn '11111') (== Rm '11111') (== cond '0000'))", false}, // a third operand
        {"(u! (== Rn '1') (== Rm '1'))", false},
        {"(== (+ Rn 1) Rm)", false},
        {"(== (call BitCount Rn) 1)", false},
        {"(IN cond (list '1101'))", false},
        {"(IN cond (set Rn))", false},
        {"(call IsZero Rn Rm)", false},
        {"(call MoveWidePreferred Rn Rm cond Rn)", false},
    };
    const std::vector<A64Field> fields = {{"Rn", 0, 5}, {"Rm", 5, 5}, {"cond", 10, 4}};
    std::mt19937 random(95);
    for (const Case& c : cases) {
        A64Expression expression = A64Expression::parseColumn(c.text);
        expression.resolveFields(fields);
        const std::optional<A64FieldPredicate> predicate = A64FieldPredicate::of(expression, fields);
        EXPECT_EQ(predicate.has_value(), c.compiles) << c.text;
        if (!predicate) continue;
        int differences = 0;
        for (std::uint32_t low = 0; low < (1u << 14); ++low) {
            const std::uint32_t word = low | (std::uint32_t(random()) << 14);
            differences += predicate->holds(word) != expression.evaluate(word, fields).isTrue();
        }
        EXPECT_EQ(differences, 0) << c.text;
    }
    // Not resolved against these fields: left to the tree, which looks names up.
    const A64Expression unresolved = A64Expression::parseColumn("(== Rn '11111')");
    EXPECT_FALSE(A64FieldPredicate::of(unresolved, fields));
    // Bounded: a chain longer than the steps allowed is left to the tree.
    std::string chain = "(== Rn '00001')";
    for (int i = 0; i < 20; ++i) chain = "(&& " + chain + " (== Rm '00010'))";
    A64Expression chained = A64Expression::parseColumn(chain);
    chained.resolveFields(fields);
    EXPECT_FALSE(A64FieldPredicate::of(chained, fields));
}

// Every alias of the shared table whose condition or preference compiled chooses as the tree
// would, on words sampled inside its instruction.
TEST(A64FieldPredicateTest, EveryCompiledAliasTestAgreesWithItsExpression) {
    const A64InstructionSet::Table& table = A64InstructionSet::table();
    std::mt19937 random(0xA11A5);
    std::size_t compiled = 0, aliases = 0, differences = 0;
    std::ostringstream report;
    for (const auto& form : table.forms) {
        for (const A64Form* alias : form->aliases) {
            ++aliases;
            compiled += alias->conditionTest.has_value();
            for (int i = 0; i < 256; ++i) {
                const std::uint32_t word = test::formWord(*form, random);
                const auto differs = [&](const std::optional<A64FieldPredicate>& t, const A64Expression& e) {
                    return t && t->holds(word) != e.evaluate(word, form->fields).isTrue();
                };
                if ((differs(alias->conditionTest, alias->condition) || differs(alias->preferredTest, alias->preferred)) &&
                    ++differences <= 20)
                    report << form->name << " -> " << alias->name << " " << std::hex << word << "\n";
            }
        }
    }
    std::printf("%zu of %zu alias conditions compiled\n", compiled, aliases);
    EXPECT_GT(compiled, aliases / 2);
    EXPECT_EQ(differences, 0u) << report.str();
}

} // namespace
} // namespace kx
