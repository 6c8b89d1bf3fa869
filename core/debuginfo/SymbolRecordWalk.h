#pragma once

#include "foundation/ByteReader.h"

#include <cstdint>

namespace kx {

// Walks CodeView symbol records in [start, limit): a u16 length (not counting
// itself), then a u16 kind. Calls handle(kind, offset of the length field)
// for each record; a length below 2 or past the limit ends the walk, and so
// does a handler that answers false.
template <typename Handler>
void walkSymbolRecords(ByteView data, std::int64_t start, std::int64_t limit, Handler&& handle) {
    std::int64_t offset = start;
    while (offset + 4 <= limit) {
        ByteReader header(data, offset);
        const std::uint16_t length = header.readU16();
        const std::uint16_t kind = header.readU16();
        const std::int64_t end = offset + 2 + length;
        if (length < 2 || end > limit) return;
        if (!handle(kind, offset)) return;
        offset = end;
    }
}

} // namespace kx
