#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace kx {

// Arithmetic on offsets and sizes that come from hostile input: every
// helper answers nothing instead of wrapping around.

template <typename T>
std::optional<T> checkedAdd(T a, T b) {
    T result;
    if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
    return result;
}

template <typename T>
std::optional<T> checkedMul(T a, T b) {
    T result;
    if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
    return result;
}

// The product, or the largest value where it would wrap: for sizes that are
// checked against the source's size afterwards.
inline std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b) {
    return checkedMul(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

// True when [offset, offset + count) lies inside [0, size).
// Written as count <= size - offset so that nothing can wrap.
constexpr bool rangeFits(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
    return offset <= size && count <= size - offset;
}

// Signed variant for readers whose offsets come as signed 64-bit numbers.
constexpr bool rangeFits(std::int64_t offset, std::int64_t count, std::uint64_t size) {
    if (offset < 0 || count < 0) return false;
    return rangeFits(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(count), size);
}

} // namespace kx
