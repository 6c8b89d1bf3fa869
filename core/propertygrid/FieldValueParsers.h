#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kx {

// Removes horizontal white space (spaces, tabs, other Unicode blanks) at both
// ends; line breaks stay.
std::string_view trimHorizontalWhitespace(std::string_view text);

// Removes a leading "0x" or "0X".
std::string_view dropHexPrefix(std::string_view text);

// Unicode scalars of UTF-8 text; nothing for malformed text.
std::optional<std::u32string> decodeUTF8(std::string_view text);
// UTF-16 code units of UTF-8 text; nothing for malformed text.
std::optional<std::u16string> utf16Units(std::string_view text);

// Whole-text integer reading: an optional sign, then at least one digit of the
// radix and nothing else; the value must fit T ("-0" is fine for unsigned).
template <typename T>
std::optional<T> parseIntegerText(std::string_view text, int radix) {
    static_assert(std::is_integral_v<T>);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    // Magnitude limit: for signed types the negative side holds one more.
    uint64_t limit = std::is_signed_v<T> ? (negative ? uint64_t(std::numeric_limits<T>::max()) + 1
                                                     : uint64_t(std::numeric_limits<T>::max()))
                                         : (negative ? 0 : uint64_t(std::numeric_limits<T>::max()));
    uint64_t magnitude = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (digit >= radix)
            return std::nullopt;
        if (uint64_t(digit) > limit || magnitude > (limit - uint64_t(digit)) / uint64_t(radix))
            return std::nullopt;
        magnitude = magnitude * uint64_t(radix) + uint64_t(digit);
    }
    if (!negative)
        return T(Wide(magnitude));
    if constexpr (std::is_signed_v<T>)
        return T(magnitude == uint64_t(std::numeric_limits<T>::max()) + 1 ? std::numeric_limits<T>::min()
                                                                         : -Wide(magnitude));
    else
        return T(0);
}

// Exactly byteCount bytes from hex text, padded with zeros on the left.
std::optional<Bytes> parseHexBytes(std::string_view text, std::size_t byteCount);
// Pairs of hex digits, no prefix and no blanks; empty text gives no bytes.
std::optional<Bytes> parseHexPairs(std::string_view text);
// 16 bytes in the mixed-endian order GUIDs are stored in.
std::optional<Bytes> parseGUIDText(std::string_view text);
// 16 bytes in text order.
std::optional<Bytes> parseUUIDText(std::string_view text);
std::optional<bool> parseBoolText(std::string_view text);

} // namespace kx
