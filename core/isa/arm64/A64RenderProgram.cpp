/*
 * Turns a form's template into a tree of steps before any word is known, following the order in
 * which A64RenderContext::renderEntry tries things. What depends on the word, such as class
 * operands and the side of a choice, is kept as branches for A64RenderContext::run to pick from.
 * Literals are joined while the tree grows and packed into their steps only when it is complete.
 * The steps keep plain pointers to the form's operands and the table's entries, so both must
 * outlive the program and stay in place.
 */
#include "isa/arm64/A64RenderProgram.h"

#include <algorithm>

#include "isa/arm64/A64RenderContext.h"

namespace kx {
namespace {

using Steps = std::vector<A64RenderStep>;

// The same bound as in rendering by rules, so that a nest too deep for one is too deep for the
// other.
constexpr int maxRuleDepth = A64RenderContext::maxRuleDepth;

// Serves one form and one rule table for the length of a single compile. Its methods append to the
// list they are given, and writesLowerCase_ goes from true to false at the first part that may
// write capitals, never back.
class Compiler {
public:
    Compiler(const A64Form& shown, const A64Rules::Table& rules) : shown_(shown), rules_(rules) {
        probeContext_.rules = &rules;
    }

    void symbols(const std::vector<A64Symbol>& list, Steps& out, int depth) const {
        for (const A64Symbol& s : list) {
            if (s.kind == A64Symbol::Kind::literal) {
                literal(s.text, out);
                continue;
            }
            const A64RuleEntry* entry = A64Rules::entry(rules_, s);
            if (!entry) {
                // An unknown rule does not stop the compile. Its fail step takes effect only when
                // run reaches it, so one inside a branch that is not taken does no harm.
                fail(out);
                continue;
            }
            rule(*entry, &s, out, depth);
        }
    }

    bool writesLowerCase() const { return writesLowerCase_; }

private:
    // Neighbouring literals become one step: "add" followed by " " is stored as "add ". Only the
    // last step of the same list is extended, and its text must still be in branches, which is why
    // packing waits until the end. Lowering the joined text again changes nothing in the part
    // already lowered.
    static void literal(const std::string& text, Steps& out) {
        if (out.empty() || out.back().kind != A64RenderStep::Kind::literal)
            out.push_back(withBranches(A64RenderStep::Kind::literal));
        std::string& joined = out.back().branches->text;
        joined += text;
        asciiLowercase(joined);
    }

    // A step is a fail step by default.
    static void fail(Steps& out) { out.push_back(A64RenderStep{}); }

    static A64RenderStep withBranches(A64RenderStep::Kind kind) {
        A64RenderStep step;
        step.kind = kind;
        step.branches = std::make_unique<A64RenderBranches>();
        return step;
    }

    void rule(const A64RuleEntry& entry, const A64Symbol* symbol, Steps& out, int depth) const {
        if (depth > maxRuleDepth) return fail(out);
        if (!entry.operandClass.empty()) {
            writesLowerCase_ = false;
            A64RenderStep step = withBranches(A64RenderStep::Kind::classOperand);
            step.branches->entry = &entry;
            // The fallback goes into the step's own body, not into out, since it may run only when
            // the class renderer has no answer.
            afterClass(entry, symbol, step.branches->body, depth);
            out.push_back(std::move(step));
            return;
        }
        afterClass(entry, symbol, out, depth);
    }

    // What a rule writes when it is no class operand, or its class renderer answers nothing.
    void afterClass(const A64RuleEntry& entry, const A64Symbol* symbol, Steps& out, int depth) const {
        const bool known = symbol && symbol->displayForm == &shown_ && symbol->resolvedIn == &rules_;
        const A64Operand* found = known ? symbol->displayOperand : entry.display.empty() ? nullptr : shown_.operand(entry.display);
        if (found) {
            // An operand that was not resolved, or is neither a general register nor directly
            // writable, is not known to give lower case, so the finished text must still be
            // lowered.
            if (!found->resolved || (!found->generalRegister.letter && found->direct.kind == A64DirectOperand::Kind::none))
                writesLowerCase_ = false;
            A64RenderStep step;
            step.kind =
                found->generalRegister.letter ? A64RenderStep::Kind::generalRegister : A64RenderStep::Kind::operand;
            step.generalRegister = found->generalRegister;
            step.operand = found;
            out.push_back(std::move(step));
            return;
        }
        const A64Rule& r = entry.rule;
        if (entry.hexOffset) {
            A64RenderStep step = withBranches(A64RenderStep::Kind::hexOffset);
            // A separate list lets run mark where the offset's text starts and convert that part
            // alone.
            symbols(r.symbols, step.branches->body, depth + 1);
            out.push_back(std::move(step));
            return;
        }
        if (entry.literalDisplay) return literal(entry.display, out);
        switch (r.kind) {
        case A64Rule::Kind::token:
            return literal(entry.isSpace ? std::string(" ") : r.text, out);
        case A64Rule::Kind::sequence:
            return symbols(r.symbols, out, depth + 1);
        case A64Rule::Kind::choice:
            return choice(entry, out, depth);
        }
        fail(out);
    }

    // Splits the alternatives as chooseAlternative does, but once for the form. A choice that
    // cannot be split, or lacks an operand it has to ask, becomes a single fail step.
    void choice(const A64RuleEntry& entry, Steps& out, int depth) const {
        const A64Rule& r = entry.rule;
        int silent = -1, other = -1;
        if (r.partitioned) {
            silent = r.silentAlternative;
            other = r.otherAlternative;
        } else {
            int others = 0;
            for (std::size_t i = 0; i < r.alternatives.size(); ++i) {
                if (probeContext_.isSilentAlternative(r.alternatives[i])) {
                    if (silent < 0) silent = static_cast<int>(i);
                } else {
                    other = static_cast<int>(i);
                    ++others;
                }
            }
            // With two or more alternatives that write something, or none, no default test could
            // pick one.
            if (others != 1) other = -1;
        }
        if (silent < 0 || other < 0) return fail(out);
        A64RenderStep step = withBranches(A64RenderStep::Kind::choice);
        step.setsOptionalOffset = entry.isOptionalOffset;
        // Probes come from the writing alternative only, as its operands decide between the two.
        // On failure the half-built step is dropped, and out gets just the fail step.
        if (!probes(r.alternatives[std::size_t(other)], step.branches->probes, 0)) return fail(out);
        symbols(r.alternatives[std::size_t(silent)], step.branches->silent, depth + 1);
        symbols(r.alternatives[std::size_t(other)], step.branches->other, depth + 1);
        out.push_back(std::move(step));
    }

    // The operands whose default flags decide an alternative, in the order they are asked;
    // false when one of them is missing, which fails the choice whatever the word.
    bool probes(const std::vector<A64Symbol>& list, std::vector<const A64Operand*>& out, int depth) const {
        // Gathers the operands that alternativeIsDefault would ask, by the same walk, so the two
        // have to change together. Nesting past the bound is a failure here as it is there.
        if (depth > maxRuleDepth) return false;
        for (const A64Symbol& s : list) {
            if (s.kind != A64Symbol::Kind::rule) continue;
            const A64RuleEntry* entry = A64Rules::entry(rules_, s);
            if (!entry) continue;
            if (entry->display.starts_with('<')) {
                const A64Operand* operand = shown_.operand(entry->display);
                if (!operand) return false;
                out.push_back(operand);
                continue;
            }
            switch (entry->rule.kind) {
            case A64Rule::Kind::token:
                break;
            case A64Rule::Kind::sequence:
                if (!probes(entry->rule.symbols, out, depth + 1)) return false;
                break;
            case A64Rule::Kind::choice:
                for (const auto& alternative : entry->rule.alternatives) {
                    if (probeContext_.isSilentAlternative(alternative, depth + 1)) continue;
                    if (!probes(alternative, out, depth + 1)) return false;
                }
                break;
            }
        }
        return true;
    }

    const A64Form& shown_;
    const A64Rules::Table& rules_;
    A64RenderContext probeContext_; // only its rules: which alternatives are silent
    // Mutable because the compiling methods are const and still have to record this.
    mutable bool writesLowerCase_ = true;
};

// Literals that fit are copied into their padded form once they are whole.
void padShortLiterals(Steps& steps) {
    // Runs once over the finished tree, inner lists included. A text that just fills shortText
    // still counts as short, and its branches are freed; a longer one keeps its text there.
    for (A64RenderStep& step : steps) {
        if (step.kind == A64RenderStep::Kind::literal && step.branches->text.size() <= step.shortText.size()) {
            const std::string& text = step.branches->text;
            step.isShort = true;
            step.shortLength = static_cast<std::uint8_t>(text.size());
            std::copy(text.begin(), text.end(), step.shortText.begin());
            step.branches.reset();
            continue;
        }
        if (step.branches) {
            padShortLiterals(step.branches->body);
            padShortLiterals(step.branches->silent);
            padShortLiterals(step.branches->other);
        }
    }
}

} // namespace

std::shared_ptr<const A64RenderProgram> A64RenderProgram::compile(const A64Form& shown, const A64Rules::Table& rules) {
    auto program = std::make_shared<A64RenderProgram>();
    // The address render compares before it trusts these steps with a caller's table.
    program->rules = &rules;
    const Compiler compiler(shown, rules);
    compiler.symbols(shown.templateSymbols, program->steps, 0);
    padShortLiterals(program->steps);
    // Read only after the whole template is compiled, since any step may have cleared it.
    program->writesLowerCase = compiler.writesLowerCase();
    return program;
}

} // namespace kx
