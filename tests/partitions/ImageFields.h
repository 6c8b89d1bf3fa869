#pragma once

// The sector and the little-endian fields of disk images written byte by
// byte in memory.
#include "foundation/Bytes.h"

#include <cstdint>

namespace kx::test {

inline constexpr std::uint64_t kSector = 512;

inline void putUInt32(Bytes& b, std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void putUInt64(Bytes& b, std::uint64_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace kx::test
