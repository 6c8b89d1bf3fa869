#pragma once

// A form's template resolved once against a rule table into steps that only append: literals
// joined, rules looked up, operands found, the alternatives of each choice and the operands
// whose default flags pick one. Rendering a word then walks these steps instead of the rules.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "isa/arm64/A64Line.h"
#include "isa/arm64/A64Rules.h"

namespace kx {

struct A64RenderBranches;

// Kept small, with what only some kinds need behind one pointer, so that a form's steps lie
// close together: most are short literals and operands.
struct A64RenderStep {
    enum class Kind : std::uint8_t {
        literal,      // shortText when isShort, else branches->text
        generalRegister, // generalRegister, operand's register copied into the step
        operand,      // operand
        classOperand, // the renderer of branches->entry's operand class; branches->body when it answers nothing
        hexOffset,    // branches->body, whose decimal text turns hexadecimal
        choice,       // branches->silent when every probe holds its default, else branches->other
        fail,         // the template cannot be written
    };
    Kind kind = Kind::fail;
    bool setsOptionalOffset = false; // choice
    // A literal of at most A64Line::shortPiece characters, padded, for a copy in one move.
    bool isShort = false;
    std::uint8_t shortLength = 0;
    std::array<char, A64Line::shortPiece> shortText{};
    A64RegisterOperand generalRegister{};
    const A64Operand* operand = nullptr;
    std::unique_ptr<A64RenderBranches> branches;
};

struct A64RenderBranches {
    std::string text; // a literal's while the template is resolved, and a long one's after
    const A64RuleEntry* entry = nullptr;
    std::vector<A64RenderStep> body;
    std::vector<A64RenderStep> silent;
    std::vector<A64RenderStep> other;
    std::vector<const A64Operand*> probes;
};

struct A64RenderProgram {
    std::vector<A64RenderStep> steps;
    const A64Rules::Table* rules = nullptr; // the table it was resolved against
    // Literals are kept in lower case; when every operand is a general register or written
    // in place, which write lower case too, the text needs no lowering after rendering.
    bool writesLowerCase = true;

    // The template of a form (an alias's own for an alias) against a rule table whose entries
    // stay in place.
    static std::shared_ptr<const A64RenderProgram> compile(const A64Form& shown, const A64Rules::Table& rules);
};

} // namespace kx
