#pragma once

// Builds instruction words from forms of the embedded encoding table: the form's fixed bits
// plus named field values. A word is given only when the decoder, reading it back, picks the
// same form and finds every field unchanged, so the table stays the only source of bit layouts.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "isa/arm64/A64Form.h"

namespace kx {

// Field name (as the table spells it) and value; the order carries no meaning.
using A64FieldValues = std::vector<std::pair<std::string_view, std::int64_t>>;

struct A64LogicalImmediate {
    int n = 0;
    int immr = 0;
    int imms = 0;

    friend bool operator==(const A64LogicalImmediate&, const A64LogicalImmediate&) = default;
};

class A64FormEncoder {
public:
    // The instruction form of that table name ("ADDXri"); nothing for alias lines or unknown names.
    static const A64Form* form(std::string_view name);
    static std::optional<std::uint32_t> encodeForm(const A64Form& form, const A64FieldValues& fields);
    // encodeForm through each named form in order; the words that succeed, in that order.
    static std::vector<std::uint32_t> encodeWithForms(std::initializer_list<std::string_view> names,
                                                      const A64FieldValues& fields);
    // The fields of a bit-mask immediate of a 32- or 64-bit operation, the canonical encoding
    // (the rotation below the element size); nothing when the value is not such a mask.
    static std::optional<A64LogicalImmediate> logicalImmediate(std::uint64_t value, int width);
};

} // namespace kx
