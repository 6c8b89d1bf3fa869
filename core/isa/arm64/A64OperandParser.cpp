/*
 * Turns the operand text of a typed line into typed operands. splitOperands cuts the list at its
 * outer commas, and parseOperand then tries brackets, register, condition, shift, extend, number
 * and finally the symbol resolver, so a symbol spelled like a built-in name is not looked up.
 * parseMemory handles brackets and calls parseOperand again for an index modifier. Text that fits
 * nothing throws a syntax error quoting it.
 */
#include "isa/arm64/A64OperandParser.h"

#include <array>
#include <charconv>

#include "isa/arm64/A64Form.h"
#include "isa/CodeAssembler.h"

namespace kx {
namespace {

struct NamedCode {
    std::string_view name;
    int code;
};

// Some codes have two spellings: "cs" and "hs" are 2, "cc" and "lo" are 3. As "nv" is absent,
// parseOperand passes it on to the symbol resolver.
constexpr std::array<NamedCode, 17> conditionCodes{{
    {"eq", 0}, {"ne", 1}, {"cs", 2}, {"hs", 2}, {"cc", 3}, {"lo", 3}, {"mi", 4}, {"pl", 5}, {"vs", 6},
    {"vc", 7}, {"hi", 8}, {"ls", 9}, {"ge", 10}, {"lt", 11}, {"gt", 12}, {"le", 13}, {"al", 14},
}};

// The first four codes are the positions in shiftNames of A64Operands.cpp, which the shift field
// indexes; "msl" lies beyond them.
constexpr std::array<NamedCode, 5> shiftCodes{{{"lsl", 0}, {"lsr", 1}, {"asr", 2}, {"ror", 3}, {"msl", 4}}};

// The codes are the values of the option field, in the same order as extendNames in
// A64Operands.cpp.
constexpr std::array<NamedCode, 8> extendCodes{{
    {"uxtb", 0}, {"uxth", 1}, {"uxtw", 2}, {"uxtx", 3}, {"sxtb", 4}, {"sxth", 5}, {"sxtw", 6}, {"sxtx", 7},
}};

template <std::size_t N> std::optional<int> lookUp(const std::array<NamedCode, N>& names, std::string_view name) {
    for (const NamedCode& entry : names)
        if (entry.name == name) return entry.code;
    return std::nullopt;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> blankSeparated(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) pieces.push_back(text.substr(start, i - start));
    }
    return pieces;
}

// The amount after a shift or extend name; a missing, malformed or negative one is a syntax error.
std::int64_t modifierAmount(std::string_view piece, std::string_view operand) {
    const std::optional<std::int64_t> amount = A64OperandParser::parseNumber(piece);
    if (!amount || *amount < 0) throw AssemblerError::syntax(std::string(operand));
    return *amount;
}

} // namespace

std::string_view A64OperandParser::trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Brackets shield their commas: "x0, [x1, #8]" gives "x0" and "[x1, #8]". Blank text gives an
// empty list rather than an error.
std::vector<std::string> A64OperandParser::splitOperands(std::string_view text) {
    std::vector<std::string> pieces;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[') ++depth;
        else if (text[i] == ']') --depth;
        else if (text[i] == ',' && depth == 0) {
            pieces.emplace_back(trimBlanks(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    // An empty last piece is kept when a comma came before it, so that "x0," reaches the
    // empty-piece check below and throws.
    const std::string_view last = trimBlanks(text.substr(start));
    if (!last.empty() || !pieces.empty()) pieces.emplace_back(last);
    if (depth != 0) throw AssemblerError::syntax(std::string(text));
    for (const std::string& piece : pieces)
        if (piece.empty()) throw AssemblerError::syntax(std::string(text));
    return pieces;
}

// Number 31 means either the stack pointer or the zero register, and the last two flags say which
// was typed. "x31" is therefore refused: 31 can be reached by name only.
std::optional<A64AsmRegister> A64OperandParser::parseRegister(std::string_view typed) {
    const std::string text = asciiLowercased(typed);
    if (text == "sp") return A64AsmRegister{31, true, true, false};
    if (text == "wsp") return A64AsmRegister{31, false, true, false};
    if (text == "xzr") return A64AsmRegister{31, true, false, true};
    if (text == "wzr") return A64AsmRegister{31, false, false, true};
    if (text == "fp") return A64AsmRegister{29, true, false, false};
    if (text == "lr") return A64AsmRegister{30, true, false, false};
    if (text.size() < 2 || (text[0] != 'x' && text[0] != 'w')) return std::nullopt;
    const std::string_view digits = std::string_view(text).substr(1);
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc{} || end != digits.data() + digits.size() || number < 0 || number > 30) return std::nullopt;
    // Only the canonical spelling: "x01" is not x1.
    if (std::to_string(number) != digits) return std::nullopt;
    return A64AsmRegister{number, text[0] == 'x', false, false};
}

std::optional<std::int64_t> A64OperandParser::parseNumber(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Parsing unsigned takes the full 64-bit range, and negation wraps: 16 after a minus becomes
    // 0xFFFFFFFFFFFFFFF0, which the cast reads as -16. Digits beyond 64 bits give nothing.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return static_cast<std::int64_t>(negative ? 0 - value : value);
}

std::optional<int> A64OperandParser::conditionCode(std::string_view name) {
    return lookUp(conditionCodes, asciiLowercased(name));
}

A64AsmOperand A64OperandParser::parseOperand(std::string_view text) const {
    if (text.starts_with('[')) return parseMemory(text);
    if (auto reg = parseRegister(text)) return {*reg};
    const std::string lower = asciiLowercased(text);
    if (auto code = lookUp(conditionCodes, lower)) return {A64AsmCondition{*code}};
    const std::vector<std::string_view> pieces = blankSeparated(lower);
    if (!pieces.empty() && pieces.size() <= 2) {
        if (auto kind = lookUp(shiftCodes, pieces[0])) {
            // A shift without an amount counts as 0, while an extend below keeps its amount empty,
            // so that "uxtw" and "uxtw #0" stay distinct.
            const std::int64_t amount = pieces.size() == 2 ? modifierAmount(pieces[1], text) : 0;
            return {A64AsmShift{std::string(pieces[0]), amount, *kind}};
        }
        if (auto kind = lookUp(extendCodes, pieces[0])) {
            std::optional<std::int64_t> amount;
            if (pieces.size() == 2) amount = modifierAmount(pieces[1], text);
            return {A64AsmExtend{*kind, amount}};
        }
    }
    if (auto number = parseNumber(lower)) return {A64AsmImmediate{*number, text.starts_with('#')}};
    // An empty std::function is skipped, since calling it would throw. The parser holds the
    // resolver by reference, so the resolver must outlive it.
    if (symbols_) {
        if (auto address = symbols_(std::string(text))) return {A64AsmTarget{*address}};
    }
    throw AssemblerError::syntax(std::string(text));
}

// Accepts shapes such as "[x0]", "[x0, #8]!" and "[x0, x1, lsl #3]".
A64AsmOperand A64OperandParser::parseMemory(std::string_view text) const {
    A64AsmMemory memory;
    std::string_view inner = text;
    if (inner.ends_with('!')) {
        memory.writeback = true;
        inner.remove_suffix(1);
    }
    // The length test comes first because front() and back() need text: a lone "!" leaves nothing
    // here.
    if (inner.size() < 2 || inner.front() != '[' || inner.back() != ']') throw AssemblerError::syntax(std::string(text));
    const std::vector<std::string> pieces = splitOperands(inner.substr(1, inner.size() - 2));
    if (pieces.empty()) throw AssemblerError::syntax(std::string(text));
    const std::optional<A64AsmRegister> base = parseRegister(pieces[0]);
    // The base is a 64-bit register or sp; a w register or xzr is refused.
    if (!base || !base->is64 || base->isZR) throw AssemblerError::syntax(std::string(text));
    memory.base = *base;
    memory.hasOffset = pieces.size() > 1;
    if (pieces.size() == 1) return {memory};
    // With sp as the second piece the test fails and control falls to the offset below, where
    // parseNumber refuses it.
    if (auto index = parseRegister(pieces[1]); index && !index->isSP) {
        if (pieces.size() > 3) throw AssemblerError::syntax(std::string(text));
        memory.index = index;
        // A bracketed modifier would nest addresses without bound; no instruction takes one.
        if (pieces.size() == 3 && pieces[2].starts_with('[')) throw AssemblerError::syntax(std::string(text));
        if (pieces.size() == 3) memory.modifier = std::make_shared<const A64AsmOperand>(parseOperand(pieces[2]));
        return {memory};
    }
    // A numeric offset must be the last piece: "[x0, #8, lsl #1]" has three pieces and throws.
    const std::optional<std::int64_t> offset = pieces.size() == 2 ? parseNumber(pieces[1]) : std::nullopt;
    if (!offset) throw AssemblerError::syntax(std::string(text));
    memory.immediate = *offset;
    return {memory};
}

} // namespace kx
