#pragma once

#include "executables/ExecutableField.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// A number as the file stores it: where it lies and, when all its bytes are
// in the data, its value. Parsers keep these in their records so that the
// field tree can show each value at its place without reading again.
struct StoredNumber {
    std::int64_t offset = 0;
    int width = 0;
    std::optional<std::uint64_t> value;

    std::uint64_t valueOrZero() const { return value.value_or(0); }
    bool operator==(const StoredNumber&) const = default;
};

// "0x" and upper-case hexadecimal of the number, or the missing text;
// " (note)" appended when given. The field has an offset only when the value
// was read.
ExecutableField numberField(std::string name, const StoredNumber& number,
                            std::optional<std::string> note = std::nullopt,
                            std::optional<std::int64_t> target = std::nullopt);
// The number in decimal, or the missing text.
ExecutableField decimalField(std::string name, const StoredNumber& number);

} // namespace kx
