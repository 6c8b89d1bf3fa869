#pragma once

// Writes a decoded word as assembler text from the template of its alias (else of its form),
// asking the operand renderers for every operand and leaving out optional groups that hold
// their default values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "isa/arm64/A64Form.h"
#include "isa/arm64/A64Line.h"
#include "isa/arm64/A64Rules.h"

namespace kx {

struct A64RenderStep;

struct A64OperandText {
    std::string text;
    bool isDefault = false;
};

// What an operand renderer answers for a text it could write.
inline std::optional<A64OperandText> a64OperandAnswer(std::string text, bool isDefault = false) {
    return A64OperandText{std::move(text), isDefault};
}

struct A64RenderContext {
    std::uint32_t word = 0;
    const A64Form* form = nullptr;
    const A64Form* alias = nullptr;
    std::uint64_t address = 0;
    bool optionalOffset = false;
    A64Line* line = nullptr; // the caller's line, written in place
    const A64Rules::Table* rules = nullptr;
    int ruleDepth = 0; // rules being rendered inside one another, bounded against cycles
    // Rule nesting bound; the generated rules nest a few levels deep.
    static constexpr int maxRuleDepth = 32;

    static std::optional<std::string> render(std::uint64_t address, std::uint32_t word, const A64Form& form,
                                             const A64Form* alias);
    static std::optional<std::string> render(std::uint64_t address, std::uint32_t word, const A64Form& form,
                                             const A64Form* alias, const A64Rules::Table& rules);
    // Appends the text to a line the caller keeps, so that a listing allocates nothing per
    // instruction; on failure the line is left as it was.
    static bool render(std::uint64_t address, std::uint32_t word, const A64Form& form, const A64Form* alias,
                       const A64Rules::Table& rules, std::string& out);
    static bool render(std::uint64_t address, std::uint32_t word, const A64Form& form, const A64Form* alias,
                       const A64Rules::Table& rules, A64Line& out);

    bool renderSymbols(const std::vector<A64Symbol>& symbols);
    // Walks steps of a form's resolved template (A64RenderProgram).
    bool run(const std::vector<A64RenderStep>& steps);
    bool renderRule(std::string_view name);
    bool renderRule(const A64Symbol& symbol);
    std::optional<A64OperandText> renderOperand(std::string_view symbol) const;
    const std::vector<A64Symbol>* chooseAlternative(const A64Rule& choice, std::string_view ruleName) const;
    // True, false, or nothing when an operand in it cannot be written.
    std::optional<bool> alternativeIsDefault(const std::vector<A64Symbol>& symbols, int depth = 0) const;
    bool isSilentAlternative(const std::vector<A64Symbol>& symbols, int depth = 0) const;

    // symbol, when given, may carry the operand the entry displays, found in advance.
    bool renderEntry(std::string_view name, const A64RuleEntry& entry, const A64Symbol* symbol = nullptr);
    // The form whose template and operands are written: the alias when there is one.
    const A64Form& shown() const { return alias ? *alias : *form; }
};

} // namespace kx
