/*
 * Rendering appends to the caller's line. SYS words that name a system operation are written
 * first; the rest go through the shown form's compiled steps when these were made against the same
 * rule table, else through its template symbols, rule by rule. Both ways share the context's word,
 * line and optionalOffset flag, and answer false at the first part that cannot be written. They
 * leave partial text behind, which the outermost render cuts off again. After success that render
 * trims blanks at both ends and lowers the case where the steps do not promise it.
 */
#include "isa/arm64/A64RenderContext.h"

#include <charconv>
#include <cstring>

#include "isa/arm64/A64ClassOperands.h"
#include "isa/arm64/A64Operands.h"
#include "isa/arm64/A64RenderProgram.h"

namespace kx {

namespace {

// Empty text is not a number, so an offset rule that wrote nothing stays empty instead of becoming
// a zero.
bool isDecimal(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Decimal text from mark on, as from an offset rule, becomes hexadecimal.
void hexadecimalFrom(A64Line& text, std::size_t mark) {
    // Text with anything but digits in it, such as "x3" or "#16", is left alone. The view looks
    // into the line itself, so the value has to be read before the truncation below.
    const std::string_view digits = text.view(mark);
    if (!isDecimal(digits)) return;
    std::uint64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    text.truncate(mark);
    text += a64HexText(value);
}

// ASCII lower case eight characters at a time: the upper-case letters of each byte found with
// carries that stay inside the byte.
void lowercaseAscii(char* text, std::size_t length) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high = ones * 0x80;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text + i, 8);
        const std::uint64_t low7 = x & ~high;
        // Adding 0x3F sets a byte's top bit from 'A' on: 0x41 + 0x3F = 0x80, while '@' gives 0x7F.
        // The largest sum, 0x7F + 0x3F = 0xBE, still fits the byte, so no carry reaches the next
        // one.
        const std::uint64_t atLeastA = low7 + ones * (0x80 - 'A');
        // The same test for characters past 'Z': 0x5A + 0x25 = 0x7F leaves the top bit clear, '['
        // gives 0x80.
        const std::uint64_t aboveZ = low7 + ones * (0x7F - 'Z');
        // Leaves 0x80 in each byte that holds an upper-case letter. The ~x term drops bytes of
        // 0x80 and above, whose low seven bits may look like a letter.
        const std::uint64_t upper = atLeastA & ~aboveZ & ~x & high;
        // 0x80 shifted right by two is 0x20, the bit between the cases. Upper-case letters have it
        // clear, so 'A' 0x41 becomes 'a' 0x61, and other bytes are unchanged.
        x |= upper >> 2;
        std::memcpy(text + i, &x, 8);
    }
    // The last seven characters or fewer, one at a time.
    for (; i < length; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

} // namespace

std::optional<std::string> A64RenderContext::render(std::uint64_t address, std::uint32_t word, const A64Form& form,
                                                    const A64Form* alias) {
    return render(address, word, form, alias, A64Rules::table());
}

// An empty optional means the word could not be written; partial text is never handed out.
std::optional<std::string> A64RenderContext::render(std::uint64_t address, std::uint32_t word, const A64Form& form,
                                                    const A64Form* alias, const A64Rules::Table& rules) {
    std::string text;
    if (!render(address, word, form, alias, rules, text)) return std::nullopt;
    return text;
}

bool A64RenderContext::render(std::uint64_t address, std::uint32_t word, const A64Form& form, const A64Form* alias,
                              const A64Rules::Table& rules, std::string& out) {
    A64Line line(out);
    const bool rendered = render(address, word, form, alias, rules, line);
    line.finish();
    return rendered;
}

bool A64RenderContext::render(std::uint64_t address, std::uint32_t word, const A64Form& form, const A64Form* alias,
                              const A64Rules::Table& rules, A64Line& out) {
    // The line may already hold text. Failure cuts back to this point, and trimming and lowering
    // begin here, so what came before is untouched.
    const std::size_t start = out.size();
    // Only the SYS and SYSP forms name operations of their own.
    if (std::optional<std::string> system = form.name.starts_with("SYS") ? renderSystemAlias(word, form) : std::nullopt) {
        // This text is taken as it comes, without the trimming and lowering below. When the
        // renderer has no name for the word, the form's template is used as for other forms.
        out += *system;
        return true;
    }
    A64RenderContext context;
    context.word = word;
    context.form = &form;
    context.alias = alias;
    context.address = address;
    context.rules = &rules;
    context.line = &out;
    const A64Form& shown = context.shown();
    // The steps point to entries of the table they were compiled against, so they serve only a
    // caller with that same table, compared by address. With another table the symbols are walked
    // instead.
    const bool resolved = shown.renderProgram && shown.renderProgram->rules == &rules;
    const bool rendered = resolved ? context.run(shown.renderProgram->steps) : context.renderSymbols(shown.templateSymbols);
    if (!rendered) {
        out.truncate(start);
        return false;
    }
    // Lower case, without the blanks and tabs at either end.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    char* text = out.data();
    std::size_t end = out.size();
    while (end > start && blank(text[end - 1])) --end;
    std::size_t first = start;
    while (first < end && blank(text[first])) ++first;
    // The two ranges may overlap, hence memmove. With start 4, first 6 and end 10, four characters
    // move down to 4 and the line then ends at 8.
    if (first > start) std::memmove(text + start, text + first, end - first);
    out.truncate(end - (first - start));
    if (!resolved || !shown.renderProgram->writesLowerCase) lowercaseAscii(out.data() + start, out.size() - start);
    return true;
}

// Stops at the first rule that fails and leaves what was already appended; the outermost render
// removes it.
bool A64RenderContext::renderSymbols(const std::vector<A64Symbol>& symbols) {
    A64Line& text = *line;
    for (const A64Symbol& s : symbols) {
        if (s.kind == A64Symbol::Kind::literal) {
            text += s.text;
        } else if (!renderRule(s)) {
            return false;
        }
    }
    return true;
}

// Calls itself for the step lists inside a step. It needs no depth count, since the compiler put a
// fail step wherever rules nest deeper than maxRuleDepth.
bool A64RenderContext::run(const std::vector<A64RenderStep>& steps) {
    A64Line& text = *line;
    for (const A64RenderStep& step : steps) {
        switch (step.kind) {
        case A64RenderStep::Kind::literal:
            if (step.isShort)
                text.appendShort(step.shortText.data(), step.shortLength);
            else
                text += step.branches->text;
            break;
        case A64RenderStep::Kind::generalRegister:
            appendGeneralRegister(step.generalRegister, word, text);
            break;
        case A64RenderStep::Kind::operand:
            if (!appendOperand(*step.operand, *this, text)) return false;
            break;
        case A64RenderStep::Kind::classOperand:
            // Whether the class renderer answers is known only with a word at hand, so the
            // fallback steps are kept beside it and chosen here.
            if (const std::optional<A64OperandText> operand =
                    renderClassOperand(step.branches->entry->operandClass, step.branches->entry->display, *this)) {
                text += operand->text;
            } else if (!run(step.branches->body)) {
                return false;
            }
            break;
        case A64RenderStep::Kind::hexOffset: {
            // Only the text written after this mark is converted, not digits that stood in the
            // line before.
            const std::size_t mark = text.size();
            if (!run(step.branches->body)) return false;
            hexadecimalFrom(text, mark);
            break;
        }
        case A64RenderStep::Kind::choice: {
            const bool saved = optionalOffset;
            // Set before the probes are asked, because the operand renderers receive this context
            // and can see the flag. An inner choice can turn it on but not off, so it holds for
            // everything nested in this one.
            if (step.setsOptionalOffset) optionalOffset = true;
            // Every probe is asked: one that cannot be written fails the choice.
            bool allDefault = true;
            bool written = true;
            const A64RenderBranches& choice = *step.branches;
            // The first non-default operand does not end the loop. With no probes at all,
            // allDefault stays true and the silent steps run.
            for (const A64Operand* probe : choice.probes) {
                const std::optional<bool> isDefault = operandIsDefault(*probe, *this);
                if (!isDefault) {
                    written = false;
                    break;
                }
                allDefault = allDefault && *isDefault;
            }
            written = written && run(allDefault ? choice.silent : choice.other);
            // Put back before the failure return too, so that the flag never leaks out of the
            // choice.
            optionalOffset = saved;
            if (!written) return false;
            break;
        }
        case A64RenderStep::Kind::fail:
            return false;
        }
    }
    return true;
}

// Nothing is returned both when the shown form has no such operand and when the operand cannot be
// written; alternativeIsDefault treats the two alike.
std::optional<A64OperandText> A64RenderContext::renderOperand(std::string_view symbol) const {
    const A64Operand* operand = shown().operand(symbol);
    if (!operand) return std::nullopt;
    return dispatchOperand(*operand, *this);
}

// Without a symbol there is no operand found in advance, so renderEntry searches the shown form
// for the entry's display.
bool A64RenderContext::renderRule(std::string_view name) {
    if (!rules) return false;
    const auto found = rules->find(name);
    return found != rules->end() && renderEntry(name, found->second);
}

bool A64RenderContext::renderRule(const A64Symbol& symbol) {
    if (!rules) return false;
    const A64RuleEntry* entry = A64Rules::entry(*rules, symbol);
    return entry && renderEntry(symbol.text, *entry, &symbol);
}

// The order decides what is written: operand class, then an operand of the shown form, then
// hexadecimal offset, literal display and at last the rule's own body. The compiler in
// A64RenderProgram.cpp follows the same order, and a change to one needs the same change in the
// other, or the two ways write different text.
bool A64RenderContext::renderEntry(std::string_view name, const A64RuleEntry& entry, const A64Symbol* symbol) {
    // A rule that reaches itself ends here as a failure. Depths 0 to 32 pass and 33 is refused.
    if (ruleDepth > maxRuleDepth) return false;
    A64Line& text = *line;
    const A64Rule& rule = entry.rule;
    if (!entry.operandClass.empty()) {
        if (const std::optional<A64OperandText> operand = renderClassOperand(entry.operandClass, entry.display, *this)) {
            text += operand->text;
            return true;
        }
    }
    // A template symbol of the shown form knows its operand when it was resolved against these rules.
    const bool known = symbol && symbol->displayForm == &shown() && symbol->resolvedIn == rules;
    // For a known symbol a null operand is already the answer and is not searched for again.
    const A64Operand* found = known ? symbol->displayOperand : entry.display.empty() ? nullptr : shown().operand(entry.display);
    if (found) return appendOperand(*found, *this, text);
    // Counts this rule for as long as its body is being rendered. The destructor takes the count
    // back on every return below, failures included.
    struct DepthGuard {
        int& d;
        explicit DepthGuard(int& depthRef) : d(depthRef) { ++d; }
        ~DepthGuard() { --d; }
    } guard(ruleDepth);
    if (entry.hexOffset) {
        // Rendered in place; a failure fails the whole rendering, which drops the text.
        const std::size_t mark = text.size();
        if (!renderSymbols(rule.symbols)) return false;
        hexadecimalFrom(text, mark);
        return true;
    }
    if (entry.literalDisplay) {
        text += entry.display;
        return true;
    }
    switch (rule.kind) {
    case A64Rule::Kind::token:
        // One blank after the mnemonic whatever the table writes.
        if (entry.isSpace)
            text += ' ';
        else
            text += rule.text;
        return true;
    case A64Rule::Kind::sequence:
        return renderSymbols(rule.symbols);
    case A64Rule::Kind::choice: {
        const bool saved = optionalOffset;
        // The flag has to be set before chooseAlternative, which renders operands to learn whether
        // they hold their defaults.
        if (entry.isOptionalOffset) optionalOffset = true;
        const std::vector<A64Symbol>* chosen = chooseAlternative(rule, name);
        const bool ok = chosen && renderSymbols(*chosen);
        optionalOffset = saved;
        return ok;
    }
    }
    return false;
}

// A choice can be decided only between one silent alternative and exactly one that writes
// something. With alternatives {} and {shift}, a default shift picks the empty one and any other
// value picks {shift}. Null, which fails the rule, stands for any other split and for an operand
// that cannot be written.
const std::vector<A64Symbol>* A64RenderContext::chooseAlternative(const A64Rule& choice, std::string_view) const {
    if (choice.partitioned) {
        if (choice.silentAlternative < 0 || choice.otherAlternative < 0) return nullptr;
        const std::optional<bool> isDefault = alternativeIsDefault(choice.alternatives[std::size_t(choice.otherAlternative)]);
        if (!isDefault) return nullptr;
        return &choice.alternatives[std::size_t(*isDefault ? choice.silentAlternative : choice.otherAlternative)];
    }
    // For a choice not yet partitioned, the same split as in A64Rules::parse: the first silent
    // alternative counts, and a second one that writes something makes the choice undecidable.
    const std::vector<A64Symbol>* silent = nullptr;
    const std::vector<A64Symbol>* other = nullptr;
    int others = 0;
    for (const auto& alternative : choice.alternatives) {
        if (isSilentAlternative(alternative)) {
            if (!silent) silent = &alternative;
        } else {
            other = &alternative;
            ++others;
        }
    }
    if (!silent || others != 1) return nullptr;
    const std::optional<bool> isDefault = alternativeIsDefault(*other);
    if (!isDefault) return nullptr;
    return *isDefault ? silent : other;
}

// An empty list is silent, and so are sequences that come down to nothing. A literal, a token, a
// displayed entry, an inner choice or an unknown rule is not, nor is nesting past the bound. It
// reads only the rules, so it can be called on a context without form or word.
bool A64RenderContext::isSilentAlternative(const std::vector<A64Symbol>& symbols, int depth) const {
    if (depth > maxRuleDepth) return false;
    for (const A64Symbol& s : symbols) {
        if (s.kind != A64Symbol::Kind::rule) return false;
        const A64RuleEntry* found = A64Rules::entry(*rules, s);
        if (!found) return false;
        const A64RuleEntry& entry = *found;
        if (!entry.display.empty() || entry.rule.kind != A64Rule::Kind::sequence) return false;
        if (!isSilentAlternative(entry.rule.symbols, depth + 1)) return false;
    }
    return true;
}

// Literals, tokens and unknown rules have no say, so a list without operands counts as default.
// Two operands, one default and one not, give false, and the group is written.
std::optional<bool> A64RenderContext::alternativeIsDefault(const std::vector<A64Symbol>& symbols, int depth) const {
    if (depth > maxRuleDepth) return std::nullopt;
    bool result = true;
    for (const A64Symbol& s : symbols) {
        if (s.kind != A64Symbol::Kind::rule) continue;
        const A64RuleEntry* found = A64Rules::entry(*rules, s);
        if (!found) continue;
        const A64RuleEntry& entry = *found;
        // A displayed operand answers for its whole rule; the symbols below it are not looked at.
        if (entry.display.starts_with('<')) {
            const std::optional<A64OperandText> operand = renderOperand(entry.display);
            if (!operand) return std::nullopt;
            // The loop goes on after a false, since a later operand that cannot be written must
            // still turn the answer into nothing.
            result = result && operand->isDefault;
            continue;
        }
        switch (entry.rule.kind) {
        case A64Rule::Kind::token:
            break;
        case A64Rule::Kind::sequence: {
            const std::optional<bool> inner = alternativeIsDefault(entry.rule.symbols, depth + 1);
            if (!inner) return std::nullopt;
            result = result && *inner;
            break;
        }
        case A64Rule::Kind::choice:
            for (const auto& alternative : entry.rule.alternatives) {
                // For an inner choice every alternative that writes something has to hold its
                // defaults, not just the one that would be picked.
                if (isSilentAlternative(alternative, depth + 1)) continue;
                const std::optional<bool> inner = alternativeIsDefault(alternative, depth + 1);
                if (!inner) return std::nullopt;
                result = result && *inner;
            }
            break;
        }
    }
    return result;
}

} // namespace kx
