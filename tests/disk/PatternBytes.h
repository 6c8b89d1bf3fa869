#pragma once

#include "foundation/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace kx::test {

// Bytes whose value tells their position, so misplaced reads show.
inline Bytes patternBytes(std::size_t count, std::uint8_t seed = 0) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed + i / 251) & 0xff);
    return bytes;
}

// count bytes from an offset, to compare with what a source read there.
inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

} // namespace kx::test
