#include "disk/SectorSource.h"

#include "foundation/CheckedMath.h"

namespace kx {

Bytes SectorSource::readSector(std::uint64_t sector) { return readSectors(sector, 1); }

Bytes SectorSource::readSectors(std::uint64_t firstSector, std::int64_t count) {
    auto size = static_cast<std::uint64_t>(sectorSize());
    if (count < 1) return {};
    auto offset = checkedMul(firstSector, size);
    auto length = checkedMul(static_cast<std::uint64_t>(count), size);
    if (!offset || !length || *length > static_cast<std::uint64_t>(INT64_MAX)) return {};
    return read(*offset, static_cast<std::int64_t>(*length));
}

} // namespace kx
