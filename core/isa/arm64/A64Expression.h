#pragma once

// Prefix expressions of the alias conditions, and their three-valued evaluation over an
// instruction word and the fields of its encoding.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kx {

struct A64Field;

struct A64Value {
    enum class Kind { bits, pattern, integer, boolean, symbol, unknown };
    Kind kind = Kind::unknown;
    std::uint64_t value = 0;    // bits, pattern; boolean as 0/1
    std::uint64_t mask = 0;     // pattern: known positions
    int width = 0;              // bits, pattern
    std::int64_t integer = 0;
    // symbol: the name after "Sys_", in storage that outlives the evaluation (the expression's
    // text or the system tables), so that values copy no string
    std::string_view text;

    static A64Value bits(std::uint64_t value, int width) { return {Kind::bits, value, 0, width, 0, {}}; }
    static A64Value pattern(std::uint64_t value, std::uint64_t mask, int width) {
        return {Kind::pattern, value, mask, width, 0, {}};
    }
    static A64Value makeInteger(std::int64_t v) { return {Kind::integer, 0, 0, 0, v, {}}; }
    static A64Value boolean(bool b) { return {Kind::boolean, b ? 1u : 0u, 0, 0, 0, {}}; }
    static A64Value symbol(std::string_view name) { return {Kind::symbol, 0, 0, 0, 0, name}; }
    static A64Value unknown() { return {}; }

    bool isTrue() const { return kind == Kind::boolean && value == 1; }
    // Three-valued equality: nothing when undetermined.
    static std::optional<bool> compare(const A64Value& a, const A64Value& b);
};

class A64Expression {
public:
    enum class Kind { literal, number, flagValue, identifier, operation, call };

    static A64Expression flag(bool value);
    // One expression from the cursor on; nothing at the end of input or for "nil".
    static std::optional<A64Expression> parse(std::string_view text, std::size_t& position);
    // A whole column: an empty or "nil" column means true.
    static A64Expression parseColumn(std::string_view text);

    A64Value evaluate(std::uint32_t word, const std::vector<A64Field>& fields) const;
    // Binds the identifiers to positions in these fields (which must stay in place), so that
    // evaluating over them needs no name comparison.
    void resolveFields(const std::vector<A64Field>& fields);

    // Bits of the word that must hold for the expression to be true, read from its comparisons
    // of fields with literals joined by "&&"; a quick test before evaluating. Fields are found
    // by name in these fields.
    void requiredBits(const std::vector<A64Field>& fields, std::uint32_t& mask, std::uint32_t& value) const;
    // Whether those bits are the whole expression (true, or comparisons of fields with literals
    // joined by "&&"), so that testing them decides it without evaluating.
    bool isRequiredBitsOnly(const std::vector<A64Field>& fields) const;

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::int64_t number() const { return number_; }
    const std::vector<A64Expression>& arguments() const { return arguments_; }

private:
    friend class A64FieldPredicate; // compiles field tests from the parsed tree
    static std::optional<A64Expression> parseAt(std::string_view text, std::size_t& position, int depth);
    // The word's bit positions that a field or a concatenation of fields reads, lowest first.
    bool bitPositions(const std::vector<A64Field>& fields, std::vector<int>& positions) const;
    A64Value evaluateOperation(std::uint32_t word, const std::vector<A64Field>& fields) const;
    A64Value evaluateCall(std::uint32_t word, const std::vector<A64Field>& fields) const;

    // The operator or function named by text_, found once when parsing.
    enum class Operator : std::uint8_t {
        other, logicalAnd, logicalOr, logicalNot, equal, notEqual, in, set, less, greater, greaterEqual, plus,
        concatenate, index,
        isFeatureImplemented, uInt, bitCount, isZero, isOnes, sysOp, bfxPreferred, moveWidePreferred,
        sveMoveMaskPreferred,
    };
    static Operator operatorOf(Kind kind, std::string_view name);

    Kind kind_ = Kind::flagValue;
    Operator operator_ = Operator::other;
    std::string text_;
    std::int64_t number_ = 0;
    bool flag_ = true;
    bool isSystemSymbol_ = false; // an identifier "Sys_..." that stands for itself
    std::uint64_t literalValue_ = 0;
    std::uint64_t literalMask_ = 0; // the literal's positions of a fixed value
    int literalWidth_ = -1;         // -1: longer than 64 bits
    std::vector<A64Expression> arguments_;
    const std::vector<A64Field>* resolvedFields_ = nullptr;
    int fieldIndex_ = -1;
};

} // namespace kx
