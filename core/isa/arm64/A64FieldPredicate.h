#pragma once

// An alias condition made of field tests alone (a field against a literal or a set of them,
// IsZero and IsOnes of a field, and &&, || and u! over them), compiled when the table is read
// into steps over the word, so that choosing an alias costs a few operations per test instead
// of an evaluation of the expression tree. Such an expression is always determined, so its
// truth is the tree's.

#include <cstdint>
#include <optional>
#include <vector>

#include "isa/arm64/A64Expression.h"

namespace kx {

struct A64Field;

class A64FieldPredicate {
public:
    // Nothing when a part of the expression is no such test, when it reads fields other than
    // these (those it was resolved against), or when it is longer than maxSteps.
    static std::optional<A64FieldPredicate> of(const A64Expression& expression, const std::vector<A64Field>& fields);
    // Whether evaluating the expression over the word and the fields gives true.
    bool holds(std::uint32_t word) const;

    static constexpr std::size_t maxSteps = 32;

private:
    struct Step {
        enum class Kind : std::uint8_t { constant, fieldMatches, logicalAnd, logicalOr, logicalNot };
        Kind kind = Kind::constant;
        bool flag = false; // constant: its value
        std::uint8_t lsb = 0;
        std::uint8_t width = 0;
        std::uint64_t value = 0; // fieldMatches: ((field ^ value) & mask) == 0
        std::uint64_t mask = 0;
    };
    // In postfix order: a test pushes its truth, an operator takes its operands' off.
    std::vector<Step> steps_;

    bool compile(const A64Expression& e, const std::vector<A64Field>& fields);
    bool push(Step step);
};

} // namespace kx
