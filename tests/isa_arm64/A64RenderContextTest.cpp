#include "isa/arm64/A64Operands.h"
#include "isa/arm64/A64RenderContext.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "isa/arm64/A64Disassembler.h"
#include "isa/arm64/A64InstructionSet.h"
#include "isa/arm64/A64RenderProgram.h"

#include "A64AssemblerTestSupport.h"

namespace kx {
namespace {

const A64Rules::Table& rules() {
    static const A64Rules::Table table = A64Rules::parse(
        "SPACE\tT\t\t%20%20\n"
        "COMMA\tT\t\t,%20\n"
        "UInteger\tT\t\t\n"
        "hash\tC\t#\tL:# | -\n"
        "OPT_SPACE\tC\t%20\tR:SPACE | -\n"
        "Xd\tR\t<Xd>\tL:X R:UInteger\n"
        "Xn\tR\t<Xn>\tL:X R:UInteger\n"
        "imm\tR\t<imm>\tR:UInteger\n"
        "shift\tR\t<shift>\tL:LSL\n"
        "shift_default\tR\t\t\n"
        "optional_shift\tC\t\tR:shift_default | R:COMMA R:shift\n"
        "T__3\tC\t<T>\tL:B | L:H\n"
        "offs1__6\tR\t<offs1>\tL:1 L:2\n"
        "tail\tR\t\tR:OPT_SPACE\n");
    return table;
}

A64Form form(const std::string& templateText, std::vector<A64Operand> operands) {
    A64Form f;
    f.name = "TEST";
    f.family = "addsub_imm";
    f.fields = {{"sh", 22, 2}, {"imm12", 10, 12}, {"Rn", 5, 5}, {"Rd", 0, 5}};
    f.operands = std::move(operands);
    f.templateSymbols = A64Symbol::parseTemplate(templateText);
    return f;
}

std::optional<std::string> render(const A64Form& f, std::uint32_t word) {
    return A64RenderContext::render(0, word, f, nullptr, rules());
}

TEST(A64RenderContextTest, WritesTemplatesThroughTheRules) {
    const std::vector<A64Operand> ops = {{"<Xd>", {"Rd"}}, {"<Xn>", {"Rn"}}, {"<imm>", {"imm12"}}, {"<shift>", {"sh"}}};
    const A64Form add = form("L:ADD R:SPACE R:Xd R:COMMA R:Xn R:COMMA R:hash R:imm R:optional_shift", ops);
    EXPECT_EQ(render(add, 0x00000441), "add x1, x2, #0x1");
    EXPECT_EQ(render(add, 0x00400441), "add x1, x2, #0x1, lsl #12");
    EXPECT_EQ(render(add, 0x00800441), std::nullopt);   // sh 2 is unallocated
    EXPECT_EQ(render(form("L:NOP", {}), 0), "nop");
    EXPECT_EQ(render(form("L:A R:OPT_SPACE L:B", {}), 0), "a b");
    EXPECT_EQ(render(form("L:X R:tail R:tail", {}), 0), "x");        // trailing blanks go
    EXPECT_EQ(render(form("L:P R:offs1__6", {}), 0), "p0xc");          // "12" is decimal: written in hex
    EXPECT_EQ(render(form("L:Q R:T__3", ops), 0), std::nullopt);     // two alternatives that write something
    EXPECT_EQ(render(form("L:Q R:missing", ops), 0), std::nullopt);
    EXPECT_EQ(render(form("R:Xd", {{"<Xd>", {"Rz"}}}), 0), std::nullopt);
    EXPECT_EQ(render(form("", {}), 0), "");
}

TEST(A64RenderContextTest, NamesGeneralRegisters) {
    A64Form f;
    f.fields = {{"Rs", 16, 5}, {"Rt", 0, 5}, {"Rn", 5, 5}};
    struct Case {
        const char* symbol;
        const char* field;
        std::uint32_t word;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"<Xn|SP>", "Rn", 31u << 5, "sp"}, {"<Wn|WSP>", "Rn", 31u << 5, "wsp"}, {"<Xn>", "Rn", 31u << 5, "xzr"},
        {"<Wd>", "Rt", 31, "wzr"},         {"<Dd>", "Rt", 31, "d31"},           {"<X(s+1)>", "Rs", 4u << 16, "x5"},
        {"<Xt+1>", "Rt", 30, "xzr"},       {"<Qt>", "Rt", 7, "q7"},             {"<Xz>", "Rt", 1, std::nullopt},
        {"<Vt>", "Rt", 1, std::nullopt},   {"<Xt>", "Ra", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = renderGeneralRegister(c.symbol, {c.field}, c.word, f);
        EXPECT_EQ(got ? std::optional<std::string>(got->text) : std::nullopt, c.text) << c.symbol;
    }
}

// The shared table's forms write their templates through steps resolved once; any other rule
// table (here a copy of the shared one) reads the templates rule by rule. Both must write the
// same text for every form and alias, with each field at 0, 1, all ones or a random value; and
// the branch targets and operands from the fields found when the table was built are those
// found by name.
TEST(A64RenderContextTest, ResolvedTemplatesAndTargetsAreWhatTheRulesGive) {
    const A64InstructionSet::Table& table = A64InstructionSet::table();
    const A64Rules::Table copy = A64Rules::table();
    std::mt19937 random(0x5EED);
    std::vector<std::uint32_t> words;
    for (int i = 0; i < 100000; ++i) words.push_back(std::uint32_t(random()));
    for (const auto& form : table.forms) {
        ASSERT_TRUE(form->renderProgram && form->renderProgram->rules == &A64Rules::table()) << form->name;
        if (form->kind != A64Form::Kind::instruction) continue;
        for (int i = 0; i < 64; ++i) words.push_back(test::formWord(*form, random));
    }
    std::size_t rendered = 0, differences = 0;
    std::ostringstream report;
    for (std::uint32_t word : words) {
        const std::optional<A64Decoded> decoded = table.decode(word);
        if (!decoded) continue;
        const std::uint64_t address = 0xFFFFFFFFFFFF0000ull + 4 * (word & 0x3FFF);
        const auto resolved = A64RenderContext::render(address, word, *decoded->form, decoded->alias);
        const auto byRules = A64RenderContext::render(address, word, *decoded->form, decoded->alias, copy);
        if (resolved) ++rendered;
        if (resolved != byRules && ++differences <= 20)
            report << std::hex << word << ": " << resolved.value_or("(none)") << " | " << byRules.value_or("(none)") << "\n";
        // The same holds for the branch target, from fields found once against fields found by name.
        const A64FlowClass& flowClass = (decoded->alias ? *decoded->alias : *decoded->form).flowClass;
        const auto target = A64Disassembler::flow(word, *decoded->form, decoded->alias, address).target;
        const auto byName =
            flowClass.hasLabel ? labelTarget(flowClass.labelFields, word, *decoded->form, address) : std::nullopt;
        if (target != byName && ++differences <= 20) report << std::hex << word << ": target differs\n";
        // And each operand written from the places found when the table was built writes the
        // text, and holds the default, that the renderers give by its name.
        A64RenderContext context;
        context.word = word;
        context.form = decoded->form;
        context.alias = decoded->alias;
        context.address = address;
        context.rules = &A64Rules::table();
        for (const A64Operand& operand : context.shown().operands) {
            const auto placed = dispatchOperand(operand, context);
            const auto named = dispatchOperand(operand.symbol, operand.fields, context);
            const auto text = [](const std::optional<A64OperandText>& t) { return t ? t->text : std::string("(none)"); };
            if ((text(placed) != text(named) || (placed && placed->isDefault != named->isDefault)) && ++differences <= 20)
                report << std::hex << word << " " << operand.symbol << ": " << text(placed) << " | " << text(named) << "\n";
        }
    }
    EXPECT_GT(rendered, 200000u);
    EXPECT_EQ(differences, 0u) << report.str();
}

} // namespace
} // namespace kx
