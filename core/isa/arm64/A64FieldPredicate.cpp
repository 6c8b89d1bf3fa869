/*
 * Turns a condition tree into a flat list of postfix steps and replays that list over an
 * instruction word with a small stack of truths. The compilation walks the tree recursively and
 * gives up at the first part that it cannot express. Field positions and literal values are copied
 * into the steps, so evaluation needs neither the tree nor the field list. The limit on steps,
 * enforced at the one place that appends them, also bounds the evaluation stack.
 */
#include "isa/arm64/A64FieldPredicate.h"

#include <array>

#include "isa/arm64/A64Form.h"

namespace kx {

std::optional<A64FieldPredicate> A64FieldPredicate::of(const A64Expression& expression,
                                                       const std::vector<A64Field>& fields) {
    A64FieldPredicate predicate;
    if (!predicate.compile(expression, fields)) return std::nullopt;
    return predicate;
}

// A step adds at most one truth to the stack, so capping the list at maxSteps keeps holds within
// its fixed array. Steps must be added through here.
bool A64FieldPredicate::push(Step step) {
    if (steps_.size() >= maxSteps) return false;
    steps_.push_back(step);
    return true;
}

// Emits the operands' steps before their operator's, so each successful call leaves one more truth
// on the stack. A failed call can leave steps behind in steps_, so the predicate must then be
// dropped, as of does.
bool A64FieldPredicate::compile(const A64Expression& e, const std::vector<A64Field>& fields) {
    using Kind = A64Expression::Kind;
    using Operator = A64Expression::Operator;
    // A field as evaluate reads it: an identifier resolved against these fields.
    const auto field = [&](const A64Expression& a) -> const A64Field* {
        // The fields are compared by address, since fieldIndex_ has a meaning only in the vector
        // it was resolved against; an equal copy is refused.
        if (a.kind_ != Kind::identifier || a.isSystemSymbol_ || a.resolvedFields_ != &fields || a.fieldIndex_ < 0)
            return nullptr;
        const A64Field& f = fields[static_cast<std::size_t>(a.fieldIndex_)];
        // These bounds also make the narrowing of lsb and width to eight bits lossless.
        return f.lsb >= 0 && f.lsb <= 32 && f.width >= 0 && f.width <= 32 ? &f : nullptr;
    };
    const auto matches = [&](const A64Field& f, std::uint64_t value, std::uint64_t mask) {
        Step step;
        step.kind = Step::Kind::fieldMatches;
        step.lsb = static_cast<std::uint8_t>(f.lsb);
        step.width = static_cast<std::uint8_t>(f.width);
        step.value = value;
        step.mask = mask;
        return push(step);
    };
    // A literal without 'x' positions compares as a number, one with them as a pattern.
    const auto matchesLiteral = [&](const A64Field& f, const A64Expression& literal) {
        if (literal.kind_ != Kind::literal || literal.literalWidth_ < 0) return false;
        const int width = literal.literalWidth_;
        // With every position fixed the mask becomes all ones, so field bits above the literal's
        // width count too: a 5-bit field 0b10101 does not match '0101', though its low four bits
        // agree. With '1x0' the mask stays 0b101, and a field of 0b110 matches. Width 64 is
        // separate because a shift by 64 is undefined.
        const bool whole = literal.literalMask_ == (width == 64 ? ~0ull : (1ull << width) - 1);
        return matches(f, literal.literalValue_, whole ? ~0ull : literal.literalMask_);
    };
    const auto constant = [&](bool flag) {
        Step step;
        step.flag = flag;
        return push(step);
    };
    const auto apply = [&](Step::Kind kind) {
        Step step;
        step.kind = kind;
        return push(step);
    };
    const std::vector<A64Expression>& args = e.arguments_;
    switch (e.kind_) {
    case Kind::flagValue:
        return constant(e.flag_);
    case Kind::call:
        // The feature's name is not looked at: each feature counts as implemented.
        if (e.operator_ == Operator::isFeatureImplemented) return constant(true);
        if ((e.operator_ == Operator::isZero || e.operator_ == Operator::isOnes) && args.size() == 1) {
            const A64Field* f = field(args[0]);
            if (!f) return false;
            // A 3-bit field gives 0b111 here, the value IsOnes compares with.
            const std::uint64_t ones = f->width >= 64 ? ~0ull : (1ull << f->width) - 1;
            return matches(*f, e.operator_ == Operator::isZero ? 0 : ones, ~0ull);
        }
        return false;
    case Kind::operation:
        break;
    default:
        return false;
    }
    switch (e.operator_) {
    case Operator::logicalAnd:
    case Operator::logicalOr:
        return args.size() == 2 && compile(args[0], fields) && compile(args[1], fields) &&
               apply(e.operator_ == Operator::logicalAnd ? Step::Kind::logicalAnd : Step::Kind::logicalOr);
    case Operator::logicalNot:
        return args.size() == 1 && compile(args[0], fields) && apply(Step::Kind::logicalNot);
    case Operator::equal:
    case Operator::notEqual: {
        // The field must be the left operand; a literal on the left makes the whole compilation
        // fail.
        const A64Field* f = args.size() == 2 ? field(args[0]) : nullptr;
        if (!f || !matchesLiteral(*f, args[1])) return false;
        return e.operator_ == Operator::equal || apply(Step::Kind::logicalNot);
    }
    case Operator::in: {
        // The field against each literal of the set, or'ed; an empty set is false.
        const A64Field* f = args.size() == 2 ? field(args[0]) : nullptr;
        const A64Expression& set = args.back();
        if (!f || set.kind_ != Kind::operation || set.operator_ != Operator::set) return false;
        if (set.arguments_.empty()) return constant(false);
        // From the second literal on, each test is followed at once by its "or", so the set needs
        // two stack places at most. A set of n literals takes 2n - 1 steps: 16 give 31 and still
        // fit, 17 would need 33 and are refused.
        for (std::size_t i = 0; i < set.arguments_.size(); ++i)
            if (!matchesLiteral(*f, set.arguments_[i]) || (i > 0 && !apply(Step::Kind::logicalOr))) return false;
        return true;
    }
    default:
        return false;
    }
}

// Runs every step without short-circuit. For "a && !b" the steps are a, b, not, and: the depth
// goes 1, 2, 2, 1, and the answer is left in stack[0].
bool A64FieldPredicate::holds(std::uint32_t word) const {
    std::array<bool, maxSteps> stack{};
    std::size_t depth = 0;
    for (const Step& step : steps_) {
        switch (step.kind) {
        case Step::Kind::constant: stack[depth++] = step.flag; break;
        case Step::Kind::fieldMatches:
            stack[depth++] = ((extractBits(word, step.lsb, step.width) ^ step.value) & step.mask) == 0;
            break;
        case Step::Kind::logicalAnd:
            --depth;
            stack[depth - 1] = stack[depth - 1] && stack[depth];
            break;
        case Step::Kind::logicalOr:
            --depth;
            stack[depth - 1] = stack[depth - 1] || stack[depth];
            break;
        case Step::Kind::logicalNot: stack[depth - 1] = !stack[depth - 1]; break;
        }
    }
    // An empty step list ends at depth 0 and gives false.
    return depth == 1 && stack[0];
}

} // namespace kx
