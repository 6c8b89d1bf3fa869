/*
 * Parses prefix conditions in parentheses, such as (== size '1x'), into trees and evaluates them
 * against the fields of a 32-bit instruction word. parseAt builds the nodes and settles their
 * operators once; evaluate then walks the tree through evaluateOperation and evaluateCall. A
 * result that cannot be settled is an unknown value, kept apart from false. resolveFields may be
 * run first to replace name lookups by indexes. requiredBits and isRequiredBitsOnly read plain
 * equalities as a mask and value, for matching a word without evaluation.
 */
#include "isa/arm64/A64Expression.h"

#include <array>
#include <bit>
#include <charconv>

#include "isa/arm64/A64Form.h"
#include "isa/arm64/A64SystemData.h"

namespace kx {

namespace {

// Recursion bound of the parser: the table's expressions nest a few levels deep.
constexpr int maxDepth = 64;

void skipBlanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
}

// Reads up to a space or parenthesis and leaves that character unread. The result is empty when a
// parenthesis comes first.
std::string_view readWord(std::string_view text, std::size_t& pos) {
    skipBlanks(text, pos);
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '(' && text[pos] != ')') ++pos;
    return text.substr(start, pos - start);
}

// The whole word must be a number: 12x fails and becomes an identifier in parseAt. A leading plus
// is dropped because from_chars does not accept one; a number beyond 64 bits gives nothing.
std::optional<std::int64_t> parseDecimal(std::string_view word) {
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

bool isNumeric(const A64Value& v) { return v.kind == A64Value::Kind::bits || v.kind == A64Value::Kind::integer; }

// Bits count as unsigned, except that a 64-bit value with its top bit set turns negative here.
std::int64_t numericValue(const A64Value& v) {
    return v.kind == A64Value::Kind::integer ? v.integer : static_cast<std::int64_t>(v.value);
}

// Three-valued logic: nothing is undetermined.
std::optional<bool> truth(const A64Value& v) {
    if (v.kind != A64Value::Kind::boolean) return std::nullopt;
    return v.value == 1;
}

// Says no when imms is below immr, when the field ends at the register's top bit, or when it
// starts at bit 0 and has the width of a plain extension. With sf 1, immr 0 and imms 7 the answer
// is no for uns 0 but yes for uns 1.
bool bfxPreferred(std::uint64_t sf, std::uint64_t uns, std::uint64_t imms, std::uint64_t immr) {
    if (imms < immr) return false;
    if ((sf == 1 && imms == 63) || (sf == 0 && imms == 31)) return false;
    if (immr == 0) {
        if (sf == 0 && (imms == 7 || imms == 15)) return false;
        if (sf == 1 && uns == 0 && (imms == 7 || imms == 15 || imms == 31)) return false;
    }
    return true;
}

// Whether the bitmask immediate could be written by one MOVZ or MOVN instead: the value (or its
// inverse within the register) is one 16-bit chunk at a multiple of 16. The pseudocode's test on
// imms and immr misses rotated runs such as 0xffffffffffffffc0, which MOVN writes.
bool moveWidePreferred(std::uint64_t sf, std::uint64_t immN, std::uint64_t imms, std::uint64_t immr) {
    const int width = sf == 1 ? 64 : 32;
    if (sf == 0 && immN != 0) return false;
    const std::optional<std::uint64_t> value = decodeBitMasks(static_cast<std::uint32_t>(immN), static_cast<std::uint32_t>(imms),
                                                              static_cast<std::uint32_t>(immr), width);
    if (!value) return false;
    // Limits the inverse to the register: in the 32-bit case ~value also sets the upper half,
    // which would make the chunk test fail.
    const std::uint64_t all = width == 64 ? ~std::uint64_t{0} : 0xFFFFFFFFull;
    // Tries each 16-bit position. 0x00FF0000 passes at shift 16; 0x0001FFFE reaches into two
    // chunks, and so does its 32-bit inverse 0xFFFE0001, so neither instruction could write it.
    const auto oneChunk = [&](std::uint64_t v) {
        for (int shift = 0; shift < width; shift += 16)
            if ((v & ~(std::uint64_t{0xFFFF} << shift)) == 0) return true;
        return false;
    };
    return oneChunk(*value) || oneChunk(~*value & all);
}

// True when the repeated element is no signed 8-bit number, neither plain nor shifted left by 8. A
// mask that does not decode gives unknown rather than false.
A64Value sveMoveMaskPreferred(std::uint64_t imm13) {
    const auto n = static_cast<std::uint32_t>(imm13 >> 12 & 1);
    const auto imms = static_cast<std::uint32_t>(imm13 & 63);
    const auto immr = static_cast<std::uint32_t>(imm13 >> 6 & 63);
    const std::optional<std::uint64_t> mask = decodeBitMasks(n, imms, immr, 64);
    if (!mask) return A64Value::unknown();
    // With n 0 the highest zero bit of imms gives the element size: imms 110011 inverts to 001100,
    // bit_width is 4 and the size 1 << 3 = 8. The shift needs such a zero bit, so the mask check
    // must stay ahead of it.
    const int esize = n == 1 ? 64 : 1 << (std::bit_width(~imms & 63u) - 1);
    const std::int64_t e = signExtend(*mask, esize);
    if (e >= -128 && e <= 127) return A64Value::boolean(false);
    // A nonzero low byte rules out the shifted form, as with 0x00FF in a 16-bit element.
    if (esize < 16 || (e & 0xFF) != 0) return A64Value::boolean(true);
    // 0x7F00 in a 16-bit element gives 127, which fits, so the result is false; 0xFF0000 in a
    // 32-bit element gives 0xFF00 and the result is true.
    const std::int64_t shifted = e >> 8;
    return A64Value::boolean(!(shifted >= -128 && shifted <= 127));
}

} // namespace

// An empty result means undetermined, as for an unknown side, two patterns, or kinds that do not
// go together. Numbers compare by value alone, so bits of different widths can be equal.
std::optional<bool> A64Value::compare(const A64Value& a, const A64Value& b) {
    if (a.kind == Kind::unknown || b.kind == Kind::unknown) return std::nullopt;
    switch (b.kind) {
    case Kind::pattern:
        // Only positions set in the mask count: 111 against 1x1 differs at the open position
        // alone, 010 & 101 is 0, and the two are equal.
        if (a.kind == Kind::bits) return ((a.value ^ b.value) & b.mask) == 0;
        return std::nullopt;
    case Kind::integer:
        if (isNumeric(a)) return numericValue(a) == b.integer;
        return std::nullopt;
    case Kind::boolean:
        if (a.kind == Kind::boolean) return a.value == b.value;
        return std::nullopt;
    case Kind::symbol:
        if (a.kind == Kind::symbol) return a.text == b.text;
        return std::nullopt;
    case Kind::bits:
        if (a.kind == Kind::pattern) return ((a.value ^ b.value) & a.mask) == 0;
        if (isNumeric(a)) return numericValue(a) == static_cast<std::int64_t>(b.value);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

A64Expression A64Expression::flag(bool value) {
    A64Expression e;
    e.kind_ = Kind::flagValue;
    e.flag_ = value;
    return e;
}

std::optional<A64Expression> A64Expression::parse(std::string_view text, std::size_t& position) {
    return parseAt(text, position, 0);
}

// Text that yields no expression, such as an empty column or nil, counts as true and so sets no
// condition. Text after the first expression is ignored.
A64Expression A64Expression::parseColumn(std::string_view text) {
    std::size_t pos = 0;
    return parse(text, pos).value_or(flag(true));
}

std::optional<A64Expression> A64Expression::parseAt(std::string_view text, std::size_t& pos, int depth) {
    skipBlanks(text, pos);
    if (pos >= text.size() || depth > maxDepth) return std::nullopt;
    A64Expression e;
    if (text[pos] == '(') {
        ++pos;
        const std::string name(readWord(text, pos));
        std::vector<A64Expression> args;
        skipBlanks(text, pos);
        while (pos < text.size() && text[pos] != ')') {
            const std::size_t before = pos;
            std::optional<A64Expression> arg = parseAt(text, pos, depth + 1);
            // An argument that cannot be read, nil among them, ends the list; the node keeps the
            // arguments read so far.
            if (!arg) break;
            args.push_back(std::move(*arg));
            skipBlanks(text, pos);
            if (pos == before) break;
        }
        // Steps over the closing parenthesis. Text that ends without one still yields a node.
        if (pos < text.size()) ++pos;
        // (call UInt imm) becomes a call named UInt with the argument imm. A call without a plain
        // name in front stays an operation, which operatorOf maps to other.
        if (name == "call" && !args.empty() && args.front().kind_ == Kind::identifier) {
            e.kind_ = Kind::call;
            // The name has to be copied before erase removes the element it comes from.
            e.text_ = args.front().text_;
            args.erase(args.begin());
        } else {
            e.kind_ = Kind::operation;
            e.text_ = name;
        }
        e.operator_ = operatorOf(e.kind_, e.text_);
        e.arguments_ = std::move(args);
        return e;
    }
    const std::string_view word = readWord(text, pos);
    if (word.starts_with('\'')) {
        std::string_view inner = word;
        while (inner.starts_with('\'')) inner.remove_prefix(1);
        while (inner.ends_with('\'')) inner.remove_suffix(1);
        e.kind_ = Kind::literal;
        e.text_ = std::string(inner);
        // The bits of the literal, read once: 'x' and other letters are positions of any value.
        if (inner.size() <= 64) {
            for (char c : inner) {
                // The first character ends up as the highest bit: 1x0 gives value 100, mask 101
                // and width 3.
                e.literalValue_ <<= 1;
                e.literalMask_ <<= 1;
                if (c == '0' || c == '1') {
                    e.literalMask_ |= 1;
                    e.literalValue_ |= c == '1' ? 1 : 0;
                }
            }
            e.literalWidth_ = static_cast<int>(inner.size());
        }
    } else if (word == "true" || word == "false") {
        e.kind_ = Kind::flagValue;
        e.flag_ = word == "true";
    } else if (word == "nil") {
        return std::nullopt;
    } else if (const std::optional<std::int64_t> n = parseDecimal(word)) {
        e.kind_ = Kind::number;
        e.number_ = *n;
    } else {
        e.kind_ = Kind::identifier;
        e.text_ = std::string(word);
        // Names with this prefix stand for symbols, not fields; evaluate cuts off its four
        // characters.
        e.isSystemSymbol_ = word.starts_with("Sys_");
    }
    return e;
}

// Operations and called functions have separate tables, so a function name counts only after call.
// A name that is not found gives other, which evaluates to unknown.
A64Expression::Operator A64Expression::operatorOf(Kind kind, std::string_view name) {
    static constexpr std::pair<std::string_view, Operator> operations[] = {
        {"&&", Operator::logicalAnd}, {"||", Operator::logicalOr}, {"u!", Operator::logicalNot},
        {"==", Operator::equal}, {"!=", Operator::notEqual}, {"IN", Operator::in}, {"set", Operator::set},
        {"<", Operator::less}, {">", Operator::greater}, {">=", Operator::greaterEqual}, {"+", Operator::plus},
        {"::", Operator::concatenate}, {"idx", Operator::index}};
    static constexpr std::pair<std::string_view, Operator> calls[] = {
        {"IsFeatureImplemented", Operator::isFeatureImplemented}, {"UInt", Operator::uInt},
        {"BitCount", Operator::bitCount}, {"IsZero", Operator::isZero}, {"IsOnes", Operator::isOnes},
        {"SysOp", Operator::sysOp}, {"BFXPreferred", Operator::bfxPreferred},
        {"MoveWidePreferred", Operator::moveWidePreferred}, {"SVEMoveMaskPreferred", Operator::sveMoveMaskPreferred}};
    if (kind == Kind::operation)
        for (const auto& [text, op] : operations)
            if (name == text) return op;
    if (kind == Kind::call)
        for (const auto& [text, op] : calls)
            if (name == text) return op;
    return Operator::other;
}

A64Value A64Expression::evaluate(std::uint32_t word, const std::vector<A64Field>& fields) const {
    switch (kind_) {
    case Kind::literal:
        if (literalWidth_ < 0) return A64Value::unknown();
        // With each position fixed the literal is plain bits: 101 has mask 7, equal to (1 << 3) -
        // 1, while 1x1 has mask 5 and stays a pattern. Width 64 is set apart because shifting by
        // 64 is undefined.
        if (literalMask_ == (literalWidth_ == 64 ? ~0ull : (1ull << literalWidth_) - 1))
            return A64Value::bits(literalValue_, literalWidth_);
        return A64Value::pattern(literalValue_, literalMask_, literalWidth_);
    case Kind::number:
        return A64Value::makeInteger(number_);
    case Kind::flagValue:
        return A64Value::boolean(flag_);
    case Kind::identifier:
        if (isSystemSymbol_) return A64Value::symbol(std::string_view(text_).substr(4));
        // The stored index holds only for the very vector given to resolveFields; with another one
        // the field is looked up by name.
        if (resolvedFields_ == &fields) {
            if (fieldIndex_ < 0) return A64Value::unknown();
            const A64Field& f = fields[static_cast<std::size_t>(fieldIndex_)];
            return A64Value::bits(extractBits(word, f.lsb, f.width), f.width);
        }
        for (const A64Field& f : fields)
            if (f.name == text_) return A64Value::bits(extractBits(word, f.lsb, f.width), f.width);
        return A64Value::unknown();
    case Kind::operation:
        return evaluateOperation(word, fields);
    case Kind::call:
        return evaluateCall(word, fields);
    }
    return A64Value::unknown();
}

// Remembers the vector's address and the first field with the name, the one a lookup would find
// too. Fields must keep their places in that vector afterwards, as evaluate uses the index without
// comparing names. An index of -1 records that no field has the name.
void A64Expression::resolveFields(const std::vector<A64Field>& fields) {
    for (A64Expression& a : arguments_) a.resolveFields(fields);
    if (kind_ != Kind::identifier) return;
    resolvedFields_ = &fields;
    fieldIndex_ = -1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == text_) {
            fieldIndex_ = static_cast<int>(i);
            break;
        }
    }
}

A64Value A64Expression::evaluateOperation(std::uint32_t word, const std::vector<A64Field>& fields) const {
    const auto arg = [&](std::size_t i) {
        return i < arguments_.size() ? arguments_[i].evaluate(word, fields) : A64Value::unknown();
    };
    switch (operator_) {
    case Operator::logicalAnd:
    case Operator::logicalOr: {
        const std::optional<bool> a = truth(arg(0));
        const std::optional<bool> b = truth(arg(1));
        const bool dominant = operator_ == Operator::logicalOr;
        // One side can settle the result alone: false for an and, true for an or, even with the
        // other side unknown. An empty optional equals neither, so unknown && true stays unknown.
        if (a == dominant || b == dominant) return A64Value::boolean(dominant);
        if (!a || !b) return A64Value::unknown();
        return A64Value::boolean(!dominant);
    }
    case Operator::logicalNot: {
        const std::optional<bool> a = truth(arg(0));
        return a ? A64Value::boolean(!*a) : A64Value::unknown();
    }
    case Operator::equal:
    case Operator::notEqual: {
        const std::optional<bool> eq = A64Value::compare(arg(0), arg(1));
        if (!eq) return A64Value::unknown();
        return A64Value::boolean(operator_ == Operator::equal ? *eq : !*eq);
    }
    case Operator::in: {
        if (arguments_.empty()) return A64Value::unknown();
        const A64Expression& set = arguments_.back();
        // The elements are compared one by one here, because a set node has no value of its own
        // and evaluates to unknown.
        if (set.kind_ != Kind::operation || set.operator_ != Operator::set) return A64Value::unknown();
        const A64Value subject = arg(0);
        bool undetermined = false;
        for (const A64Expression& element : set.arguments_) {
            const std::optional<bool> eq = A64Value::compare(subject, element.evaluate(word, fields));
            if (eq == true) return A64Value::boolean(true);
            if (!eq) undetermined = true;
        }
        // A match anywhere wins; without one, a single undetermined element is enough to keep the
        // answer from being false.
        return undetermined ? A64Value::unknown() : A64Value::boolean(false);
    }
    case Operator::less:
    case Operator::greater:
    case Operator::greaterEqual:
    case Operator::plus: {
        const A64Value a = arg(0), b = arg(1);
        if (!isNumeric(a) || !isNumeric(b)) return A64Value::unknown();
        const std::int64_t x = numericValue(a), y = numericValue(b);
        if (operator_ == Operator::less) return A64Value::boolean(x < y);
        if (operator_ == Operator::greater) return A64Value::boolean(x > y);
        if (operator_ == Operator::greaterEqual) return A64Value::boolean(x >= y);
        // Added as unsigned, so an overflow wraps instead of being undefined.
        return A64Value::makeInteger(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(y)));
    }
    case Operator::concatenate: {
        const A64Value a = arg(0), b = arg(1);
        if (a.kind != A64Value::Kind::bits || b.kind != A64Value::Kind::bits || a.width + b.width > 64)
            return A64Value::unknown();
        // The first operand goes above the second: 10 and 011 give 2 << 3 | 3 = 19 in five bits. A
        // shift by 64 would be undefined, hence the test.
        const std::uint64_t high = b.width >= 64 ? 0 : a.value << b.width;
        return A64Value::bits(high | b.value, a.width + b.width);
    }
    case Operator::index: {
        const A64Value a = arg(0), b = arg(1);
        if (a.kind != A64Value::Kind::bits || !isNumeric(b)) return A64Value::unknown();
        const std::int64_t index = numericValue(b);
        // Bit 0 is the lowest: for 100, index 2 gives 1, while index 3 is out of range and
        // unknown.
        if (index < 0 || index >= a.width) return A64Value::unknown();
        return A64Value::bits(a.value >> index & 1, 1);
    }
    default:
        return A64Value::unknown();
    }
}

A64Value A64Expression::evaluateCall(std::uint32_t word, const std::vector<A64Field>& fields) const {
    // Features count as present whatever the argument, which is not even evaluated.
    if (operator_ == Operator::isFeatureImplemented) return A64Value::boolean(true);
    // Every function takes at most four arguments.
    std::array<A64Value, 4> args;
    const std::size_t count = arguments_.size();
    if (count > args.size()) return A64Value::unknown();
    for (std::size_t i = 0; i < count; ++i) args[i] = arguments_[i].evaluate(word, fields);
    // The functions that use this need an exact number of arguments, each with its bits fixed;
    // patterns and integers are refused.
    const auto allBits = [&](std::size_t wanted) {
        if (count != wanted) return false;
        for (std::size_t i = 0; i < count; ++i)
            if (args[i].kind != A64Value::Kind::bits) return false;
        return true;
    };
    switch (operator_) {
    case Operator::uInt:
        if (count == 0 || !isNumeric(args[0])) return A64Value::unknown();
        return A64Value::makeInteger(numericValue(args[0]));
    case Operator::bitCount:
    case Operator::isZero:
    case Operator::isOnes: {
        if (count == 0 || args[0].kind != A64Value::Kind::bits) return A64Value::unknown();
        const A64Value& a = args[0];
        if (operator_ == Operator::bitCount) return A64Value::makeInteger(std::popcount(a.value));
        if (operator_ == Operator::isZero) return A64Value::boolean(a.value == 0);
        const std::uint64_t ones = a.width >= 64 ? ~0ull : (1ull << a.width) - 1;
        return A64Value::boolean(a.value == ones);
    }
    case Operator::sysOp: {
        if (!allBits(4)) return A64Value::unknown();
        // Four bits are set aside for each argument, so 3, 7, 4, 1 give the key 0x3741.
        const std::uint32_t key = static_cast<std::uint32_t>(args[0].value << 12 | args[1].value << 8 |
                                                             args[2].value << 4 | args[3].value);
        const auto& operations = A64SystemData::tables().operations;
        const auto found = operations.find(key);
        // An unlisted operation still gets a symbol, so comparing it with a different symbol comes
        // out false rather than undetermined.
        return A64Value::symbol(found == operations.end() ? std::string_view("SYS") : std::string_view(found->second.kind));
    }
    case Operator::bfxPreferred:
        if (!allBits(4)) return A64Value::unknown();
        return A64Value::boolean(bfxPreferred(args[0].value, args[1].value, args[2].value, args[3].value));
    case Operator::moveWidePreferred:
        if (!allBits(4)) return A64Value::unknown();
        return A64Value::boolean(moveWidePreferred(args[0].value, args[1].value, args[2].value, args[3].value));
    case Operator::sveMoveMaskPreferred:
        if (!allBits(1)) return A64Value::unknown();
        return sveMoveMaskPreferred(args[0].value);
    default:
        return A64Value::unknown();
    }
}

// Appends the word's bit numbers, lowest first, so that entry i belongs to literal bit i. A low
// part at bits 5 and 6 joined to a high part at bit 10 gives 5, 6, 10. After a false result the
// list may be partly filled and must not be used.
bool A64Expression::bitPositions(const std::vector<A64Field>& fields, std::vector<int>& positions) const {
    if (kind_ == Kind::identifier) {
        for (const A64Field& f : fields) {
            if (f.name != text_) continue;
            for (int bit = 0; bit < f.width; ++bit) positions.push_back(f.lsb + bit);
            return true;
        }
        return false;
    }
    // (:: a b): b holds the low bits.
    if (kind_ != Kind::operation || operator_ != Operator::concatenate || arguments_.size() != 2) return false;
    return arguments_[1].bitPositions(fields, positions) && arguments_[0].bitPositions(fields, positions);
}

// Adds the bits that the condition forces to mask and value, keeping the mask bits already there.
// Parts it cannot express are passed over, so a word that fits the mask may still fail the
// condition; isRequiredBitsOnly tells whether that can happen.
void A64Expression::requiredBits(const std::vector<A64Field>& fields, std::uint32_t& mask, std::uint32_t& value) const {
    if (kind_ != Kind::operation || arguments_.size() != 2) return;
    if (operator_ == Operator::logicalAnd) {
        arguments_[0].requiredBits(fields, mask, value);
        arguments_[1].requiredBits(fields, mask, value);
        return;
    }
    const A64Expression& literal = arguments_[1];
    if (operator_ != Operator::equal || literal.kind_ != Kind::literal || literal.literalWidth_ < 0) return;
    std::vector<int> positions;
    if (!arguments_[0].bitPositions(fields, positions) || positions.size() != std::size_t(literal.literalWidth_)) return;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Open positions force nothing. For 1x on bits 22 and 23, entry 0 is skipped and entry 1
        // sets bit 23, so mask and value both gain 0x800000.
        if (!(literal.literalMask_ >> i & 1) || positions[i] < 0 || positions[i] > 31) continue;
        const std::uint32_t bit = std::uint32_t{1} << positions[i];
        mask |= bit;
        value = (literal.literalValue_ >> i & 1) ? value | bit : value & ~bit;
    }
}

// Accepts the shapes that requiredBits turns into mask bits in full, so the two must change
// together. A true flag demands nothing and passes; a false one leaves no trace in the mask and
// does not.
bool A64Expression::isRequiredBitsOnly(const std::vector<A64Field>& fields) const {
    if (kind_ == Kind::flagValue) return flag_;
    if (kind_ != Kind::operation || arguments_.size() != 2) return false;
    if (operator_ == Operator::logicalAnd) return arguments_[0].isRequiredBitsOnly(fields) && arguments_[1].isRequiredBitsOnly(fields);
    const A64Expression& literal = arguments_[1];
    if (operator_ != Operator::equal || literal.kind_ != Kind::literal || literal.literalWidth_ < 0) return false;
    std::vector<int> positions;
    if (!arguments_[0].bitPositions(fields, positions) || positions.size() != std::size_t(literal.literalWidth_)) return false;
    // requiredBits leaves out positions beyond the word, so with one of them the mask would not
    // cover the whole condition.
    for (const int position : positions)
        if (position < 0 || position > 31) return false;
    return true;
}

} // namespace kx
