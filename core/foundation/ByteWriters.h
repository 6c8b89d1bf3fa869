#pragma once

#include "foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kx {

// The count low bytes of value, least significant first; bytes past the
// eighth are zero.
inline Bytes littleEndianBytes(std::uint64_t value, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count && i < sizeof value; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// Every byte of an integer, least significant first.
template <typename T>
    requires std::is_integral_v<T>
Bytes littleEndianBytes(T value) {
    return littleEndianBytes(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), sizeof(T));
}

} // namespace kx
