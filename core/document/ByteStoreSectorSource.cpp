/*
 * Serves sector reads from the held snapshot, whose offsets are signed: an offset above the int64
 * maximum gives nothing, as past the end, because the cast would turn it negative.
 */
#include "document/ByteStoreSectorSource.h"

#include <limits>

namespace kx {

Bytes ByteStoreSectorSource::read(std::uint64_t offset, std::int64_t count) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return snapshot_.read(static_cast<std::int64_t>(offset), count);
}

std::size_t ByteStoreSectorSource::readInto(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return snapshot_.readInto(static_cast<std::int64_t>(offset), out);
}

} // namespace kx
