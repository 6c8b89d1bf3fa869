#include "partitions/ImageSectorSize.h"

#include "partitions/GPTHeader.h"
#include "partitions/MasterBootRecord.h"

#include <algorithm>
#include <zlib.h>

namespace kx {

namespace {

constexpr int kSmallSector = 512;
constexpr int kLargeSector = 4096;
constexpr std::uint32_t kMinimumHeaderSize = 92;
constexpr std::int64_t kHeaderCRCOffset = 16;

// A GPT header in the second sector of that size: its signature, a size
// that fits the sector, a CRC that holds and LBA 1 as its own.
bool soundHeaderInSecondSector(SectorSource& source, int sectorSize) {
    Bytes sector = source.read(static_cast<std::uint64_t>(sectorSize), sectorSize);
    if (sector.size() != static_cast<std::size_t>(sectorSize)) return false;
    const GPTHeader header = GPTHeader::parse(sector);
    if (!header.signatureValid || header.headerSize < kMinimumHeaderSize ||
        header.headerSize > static_cast<std::uint32_t>(sectorSize) || header.currentLBA != 1)
        return false;
    std::fill_n(sector.begin() + kHeaderCRCOffset, 4, 0);
    return crc32(0, sector.data(), header.headerSize) == header.headerCRC32;
}

} // namespace

int imageSectorSize(SectorSource& source) {
    if (soundHeaderInSecondSector(source, kSmallSector) || !soundHeaderInSecondSector(source, kLargeSector))
        return kSmallSector;
    // Partitions of a signed MBR without a protective entry count in 512-byte sectors.
    const MasterBootRecord record = MasterBootRecord::parse(source.read(0, kSmallSector));
    const auto& entries = record.entries;
    const bool protective = std::any_of(entries.begin(), entries.end(),
                                        [](const MBRPartitionEntry& e) { return e.typeByte == kMBRTypeGPTProtective; });
    const bool partitions =
        std::any_of(entries.begin(), entries.end(), [](const MBRPartitionEntry& e) { return e.typeByte != 0; });
    if (record.hasValidBootSignature && partitions && !protective) return kSmallSector;
    return kLargeSector;
}

} // namespace kx
