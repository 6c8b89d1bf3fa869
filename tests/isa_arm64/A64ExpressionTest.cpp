/*
 * Checks how prefix expressions over named bit fields are parsed and how they evaluate against an
 * instruction word. The table test packs field values into a word with evaluate, which also parses
 * the text, and truthOf turns the result into true, false or no answer, so an undetermined
 * condition cannot pass for a false one. The other tests call the parser directly or give fields
 * at chosen positions, to look at node kinds, masks and widths that a truth value would hide. The
 * tests share no state and can run in any order.
 */
#include "isa/arm64/A64Expression.h"
#include "isa/arm64/A64Form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kx {
namespace {

// Evaluates over fields placed one after the other from bit 0 with the given values.
A64Value evaluate(const std::string& text, const std::vector<std::pair<std::string, std::pair<int, std::uint32_t>>>& fields) {
    std::vector<A64Field> list;
    std::uint32_t word = 0;
    int lsb = 0;
    for (const auto& [name, wv] : fields) {
        list.push_back({name, lsb, wv.first});
        // The value is not cut to its width, so a case must give one that fits, or it spills into
        // the next field. The order of the list sets the positions: sf 0 (1 bit), opc 2 (2 bits),
        // imms 6 and immr 3 (6 bits each) give 2 << 1 | 6 << 3 | 3 << 9 = 1588.
        word |= wv.second << lsb;
        lsb += wv.first;
    }
    return A64Expression::parseColumn(text).evaluate(word, list);
}

std::optional<bool> truthOf(const A64Value& v) {
    // A result that is bits, a pattern or undetermined gives nullopt, which compares unequal to
    // false in the cases below.
    if (v.kind != A64Value::Kind::boolean) return std::nullopt;
    return v.value == 1;
}

TEST(A64ExpressionTest, EvaluatesThreeValued) {
    using F = std::vector<std::pair<std::string, std::pair<int, std::uint32_t>>>;
    struct Case {
        const char* text;
        F fields;
        std::optional<bool> result;
    };
    // Rows with the same text differ in their field values and sit on both sides of a boundary:
    // '111x' takes 14 (1110) and 15 (1111) but not 13 (1101), and BitCount is 1 for tsz 4 (00100)
    // but 2 for tsz 5 (00101). A nullopt row expects the evaluator to give no verdict, as for a
    // missing field, a bit index beyond the field or an operator it does not evaluate, such as <=.
    const Case cases[] = {
        {"(== Rn '11111')", {{"Rn", {5, 31}}}, true},
        {"(== Rn '11111')", {{"Rn", {5, 30}}}, false},
        {"(== Rn '11111')", {{"Rd", {5, 31}}}, std::nullopt},
        {"(IN cond (set '111x'))", {{"cond", {4, 14}}}, true},
        {"(IN cond (set '111x'))", {{"cond", {4, 15}}}, true},
        {"(IN cond (set '111x'))", {{"cond", {4, 13}}}, false},
        {"(IN cond (set))", {{"cond", {4, 13}}}, false},
        {"(IN cond (list '1101'))", {{"cond", {4, 13}}}, std::nullopt},
        {"(&& (call IsFeatureImplemented FEAT_LSE) (&& (== A '0') (== Rt '11111')))", {{"A", {1, 0}}, {"Rt", {5, 31}}}, true},
        {"(&& (call IsFeatureImplemented FEAT_LSE) (&& (== A '0') (== Rt '11111')))", {{"A", {1, 1}}, {"Rt", {5, 31}}}, false},
        {"(== (call BitCount (:: imm2 tsz)) 1)", {{"tsz", {5, 4}}, {"imm2", {2, 0}}}, true},
        {"(== (call BitCount (:: imm2 tsz)) 1)", {{"tsz", {5, 5}}, {"imm2", {2, 0}}}, false},
        {"", {}, true},
        {"nil", {}, true},
        {"(== sf 5)", {{"sf", {3, 5}}}, true},   // widths are not compared
        {"(&& (== Rn '11111') (== Zz '1'))", {{"Rn", {5, 30}}}, false},   // false dominates unknown
        {"(|| (== Rn '11110') (== Zz '1'))", {{"Rn", {5, 30}}}, true},
        {"(|| (== Rn '11111') (== Zz '1'))", {{"Rn", {5, 30}}}, std::nullopt},
        {"(u! (== Rn '11111'))", {{"Rn", {5, 30}}}, true},
        {"(!= Rd Rn)", {{"Rd", {5, 3}}, {"Rn", {5, 3}}}, false},
        {"(< (call UInt imms) (call UInt immr))", {{"imms", {6, 3}}, {"immr", {6, 4}}}, true},
        {"(>= (+ imms 1) 4)", {{"imms", {6, 3}}}, true},
        {"(== (idx opc 1) '1')", {{"opc", {2, 2}}}, true},
        {"(== (idx opc 2) '1')", {{"opc", {2, 2}}}, std::nullopt},
        {"(call IsZero imm16)", {{"imm16", {16, 0}}}, true},
        {"(call IsOnes imm16)", {{"imm16", {16, 0xFFFF}}}, true},
        {"(call SysLOp op1 CRn)", {{"op1", {3, 0}}, {"CRn", {4, 0}}}, std::nullopt},
        {"(== Sys_DC Sysl_GICR)", {}, std::nullopt},
        {"(<= imms 3)", {{"imms", {6, 3}}}, std::nullopt},
        {"(== Rn '11111'", {{"Rn", {5, 31}}}, true},   // unterminated list ends at the end
        {"(call BFXPreferred sf (idx opc 1) imms immr)", {{"sf", {1, 0}}, {"opc", {2, 2}}, {"imms", {6, 6}}, {"immr", {6, 3}}}, true},
        {"(call BFXPreferred sf (idx opc 1) imms immr)", {{"sf", {1, 0}}, {"opc", {2, 2}}, {"imms", {6, 31}}, {"immr", {6, 3}}}, false},
        {"(call BFXPreferred sf (idx opc 1) imms immr)", {{"sf", {1, 1}}, {"opc", {2, 0}}, {"imms", {6, 31}}, {"immr", {6, 0}}}, false},
        {"(call MoveWidePreferred sf N imms immr)", {{"sf", {1, 0}}, {"N", {1, 0}}, {"imms", {6, 0}}, {"immr", {6, 4}}}, true},
        {"(call MoveWidePreferred sf N imms immr)", {{"sf", {1, 0}}, {"N", {1, 0}}, {"imms", {6, 3}}, {"immr", {6, 1}}}, false},
        {"(call MoveWidePreferred sf N imms immr)", {{"sf", {1, 1}}, {"N", {1, 0}}, {"imms", {6, 0}}, {"immr", {6, 0}}}, false},
        {"(call SVEMoveMaskPreferred imm13)", {{"imm13", {13, 0x1000 | 6}}}, false},   // 0x7f fits one DUP
        {"(call SVEMoveMaskPreferred imm13)", {{"imm13", {13, 0x1000 | 8}}}, true},    // 0x1ff does not
        {"(call SVEMoveMaskPreferred imm13)", {{"imm13", {13, 0x1000 | (56 << 6) | 6}}}, false},   // 0x7f00: DUP with LSL #8
        {"(call SVEMoveMaskPreferred imm13)", {{"imm13", {13, 63}}}, std::nullopt},   // reserved
    };
    for (const Case& c : cases) EXPECT_EQ(truthOf(evaluate(c.text, c.fields)), c.result) << c.text;
}

TEST(A64ExpressionTest, ParsesTheForms) {
    // Parsing starts at pos, so it goes back to 0 before each new text.
    std::size_t pos = 0;
    const auto e = A64Expression::parse("(call UInt imms) trailing", pos);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), A64Expression::Kind::call);
    EXPECT_EQ(e->text(), "UInt");
    ASSERT_EQ(e->arguments().size(), 1u);
    pos = 0;
    const auto op = A64Expression::parse("(call '1' x)", pos);   // no leading identifier: an operation
    ASSERT_TRUE(op);
    EXPECT_EQ(op->kind(), A64Expression::Kind::operation);
    EXPECT_EQ(op->text(), "call");
    pos = 0;
    // The minus sign belongs to the number here and does not start an operation.
    EXPECT_EQ(A64Expression::parse("-12", pos)->number(), -12);
    pos = 0;
    EXPECT_FALSE(A64Expression::parse("   ", pos));
    const A64Value literal = A64Expression::parseColumn("'1x0'").evaluate(0, {});
    EXPECT_EQ(literal.kind, A64Value::Kind::pattern);
    // The mask has a 1 for each bit the literal fixes: '1x0' fixes bits 2 and 0, and the x clears
    // bit 1.
    EXPECT_EQ(literal.mask, 0b101u);
    // Both fields start at bit 0, so they overlap; the width of the result comes from the declared
    // widths, 2 + 5 = 7, not from where the bits lie in the word.
    const A64Value concat = A64Expression::parseColumn("(:: a b)").evaluate(0b0010, {{"a", 0, 2}, {"b", 0, 5}});
    ASSERT_EQ(concat.kind, A64Value::Kind::bits);
    EXPECT_EQ(concat.width, 7);
}

TEST(A64ExpressionTest, SysOpNamesTheOperationKind) {
    // DC CVAC is op1 3, CRn 7, CRm 10, op2 1.
    const std::vector<A64Field> fields = {{"op1", 16, 3}, {"CRm", 8, 4}, {"op2", 5, 3}};
    // CRn is no field of this list: the expressions give it as the literal '0111', so only op1,
    // CRm and op2 have to be placed in the word.
    const std::uint32_t dcCvac = 3u << 16 | 10u << 8 | 1u << 5;
    const A64Expression isDc = A64Expression::parseColumn("(== (call SysOp op1 '0111' CRm op2) Sys_DC)");
    EXPECT_TRUE(isDc.evaluate(dcCvac, fields).isTrue());
    const A64Expression isSys = A64Expression::parseColumn("(== (call SysOp op1 '0111' CRm op2) Sys_SYS)");
    EXPECT_TRUE(isSys.evaluate(7u << 16 | 15u << 8 | 7u << 5, fields).isTrue());
    // isTrue is false for an undetermined result as well, so this line shows that the word does
    // not count as DC, not that the comparison was decided.
    EXPECT_FALSE(isDc.evaluate(7u << 16 | 15u << 8 | 7u << 5, fields).isTrue());
}

TEST(A64ExpressionTest, DeepNestingStaysBounded) {
    std::string text;
    // Gives 100,000 open lists and no closing bracket, 400,000 characters in all. A parser or
    // evaluator that recursed once per level without a limit could exhaust the stack here, so
    // returning at all is the main thing tested.
    for (int i = 0; i < 100000; ++i) text += "(u! ";
    const A64Value v = A64Expression::parseColumn(text).evaluate(0, {});
    EXPECT_NE(v.kind, A64Value::Kind::boolean);
}

} // namespace
} // namespace kx
