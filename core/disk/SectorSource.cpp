/*
 * Turns sector-based reads and reads into a caller's buffer into calls of the virtual read(), so a
 * source that implements that one gets both.
 */
#include "disk/SectorSource.h"

#include "foundation/CheckedMath.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kx {

std::size_t SectorSource::readInto(std::uint64_t offset, std::span<std::uint8_t> out) {
    // read() takes a signed count, so a span size above INT64_MAX is capped before the cast.
    const auto count = std::min<std::uint64_t>(out.size(), std::numeric_limits<std::int64_t>::max());
    const Bytes bytes = read(offset, static_cast<std::int64_t>(count));
    const std::size_t n = std::min(bytes.size(), out.size());
    if (n > 0) std::memcpy(out.data(), bytes.data(), n);
    return n;
}

Bytes SectorSource::readSector(std::uint64_t sector) { return readSectors(sector, 1); }

Bytes SectorSource::readSectors(std::uint64_t firstSector, std::int64_t count) {
    auto size = static_cast<std::uint64_t>(sectorSize());
    if (count < 1) return {};
    auto offset = checkedMul(firstSector, size);
    auto length = checkedMul(static_cast<std::uint64_t>(count), size);
    // With 512-byte sectors, sector 2^55 would start at byte 2^64, so its product fails and the
    // result is empty.
    if (!offset || !length || *length > static_cast<std::uint64_t>(INT64_MAX)) return {};
    return read(*offset, static_cast<std::int64_t>(*length));
}

} // namespace kx
