#include "partitions/ImageSectorSize.h"

#include "foundation/ByteReaders.h"
#include "partitions/GPTHeader.h"
#include "partitions/MasterBootRecord.h"

#include <algorithm>
#include <array>
#include <zlib.h>

namespace kx {

namespace {

constexpr int kSmallSector = 512;
constexpr int kLargeSector = 4096;
constexpr std::uint32_t kMinimumHeaderSize = 92;
constexpr std::int64_t kHeaderCRCOffset = 16;
// Where an ext2/3/4 superblock keeps its magic, from the volume start.
constexpr std::uint64_t kExtMagicOffset = 1080;
constexpr std::uint16_t kExtMagic = 0xEF53;
constexpr std::uint32_t kMiB = 1 << 20;

// A GPT header at lba of that sector size: its signature, a size that fits
// the sector, a CRC that holds and lba as its own.
bool soundHeaderAt(SectorSource& source, int sectorSize, std::uint64_t lba) {
    const auto at = lba * static_cast<std::uint64_t>(sectorSize);
    if (at / static_cast<std::uint64_t>(sectorSize) != lba) return false;
    Bytes sector = source.read(at, sectorSize);
    if (sector.size() != static_cast<std::size_t>(sectorSize)) return false;
    const GPTHeader header = GPTHeader::parse(sector);
    if (!header.signatureValid || header.headerSize < kMinimumHeaderSize ||
        header.headerSize > static_cast<std::uint32_t>(sectorSize) || header.currentLBA != lba)
        return false;
    std::fill_n(sector.begin() + kHeaderCRCOffset, 4, 0);
    return crc32(0, sector.data(), header.headerSize) == header.headerCRC32;
}

// The backup GPT header in the last sector of that size.
bool soundBackupHeader(SectorSource& source, int sectorSize) {
    const std::uint64_t sectors = source.totalByteCount() / static_cast<std::uint64_t>(sectorSize);
    return sectors > 2 && soundHeaderAt(source, sectorSize, sectors - 1);
}

// A volume begins at the offset: a boot sector's 55 AA, or an ext superblock.
bool volumeAt(SectorSource& source, std::uint64_t offset) {
    const Bytes head = source.read(offset, static_cast<std::int64_t>(kExtMagicOffset + 2));
    if (head.size() < kExtMagicOffset + 2) return false;
    return (head[510] == 0x55 && head[511] == 0xAA) || readUInt16LE(head, kExtMagicOffset) == kExtMagic;
}

// What a signed MBR's partitions say of the sector size: 4096 when they all
// fit the disk in 4096-byte sectors and, read in 512-byte sectors, none
// begins with a volume, while in 4096-byte sectors one does, or together
// they reach into the last eighth of the disk (which in 512-byte sectors
// they never could), or they all start on the MiB boundaries that the
// partitioning tools keep only when counted in 4096-byte sectors.
bool partitionsSpeakForLargeSectors(SectorSource& source, const std::array<MBRPartitionEntry, 4>& entries) {
    const std::uint64_t total = source.totalByteCount();
    bool anyVolumeLarge = false, anyVolumeSmall = false, anyPartition = false;
    bool alignedLarge = true, alignedSmall = true;
    std::uint64_t reach = 0;
    for (const auto& e : entries) {
        if (e.typeByte == kMBRTypeEmpty || e.sectorCount == 0) continue;
        anyPartition = true;
        const std::uint64_t end = (std::uint64_t{e.startLBA} + e.sectorCount) * kLargeSector;
        if (end > total) return false;
        reach = std::max(reach, end);
        alignedLarge = alignedLarge && e.startLBA % (kMiB / kLargeSector) == 0;
        alignedSmall = alignedSmall && e.startLBA % (kMiB / kSmallSector) == 0;
        if (e.typeByte == kMBRTypeExtended || e.typeByte == kMBRTypeExtendedLBA) continue;
        anyVolumeLarge = anyVolumeLarge || volumeAt(source, std::uint64_t{e.startLBA} * kLargeSector);
        anyVolumeSmall = anyVolumeSmall || volumeAt(source, std::uint64_t{e.startLBA} * kSmallSector);
    }
    return anyPartition && !anyVolumeSmall &&
           (anyVolumeLarge || reach > total - total / 8 || (alignedLarge && !alignedSmall));
}

} // namespace

int imageSectorSize(SectorSource& source) {
    const MasterBootRecord record = MasterBootRecord::parse(source.read(0, kSmallSector));
    const auto& entries = record.entries;
    const bool protective = std::any_of(entries.begin(), entries.end(),
                                        [](const MBRPartitionEntry& e) { return e.typeByte == kMBRTypeGPTProtective; });
    const bool partitions =
        std::any_of(entries.begin(), entries.end(), [](const MBRPartitionEntry& e) { return e.typeByte != 0; });
    // Partitions of a signed MBR without a protective entry count in their own sectors.
    const bool plainMBR = record.hasValidBootSignature && partitions && !protective;

    if (soundHeaderAt(source, kSmallSector, 1)) return kSmallSector;
    if (soundHeaderAt(source, kLargeSector, 1))
        return plainMBR && !partitionsSpeakForLargeSectors(source, entries) ? kSmallSector : kLargeSector;
    // No primary: the backup at the disk's last sector tells as well.
    if (!plainMBR) {
        if (soundBackupHeader(source, kSmallSector)) return kSmallSector;
        if (soundBackupHeader(source, kLargeSector)) return kLargeSector;
        return kSmallSector;
    }
    return partitionsSpeakForLargeSectors(source, entries) ? kLargeSector : kSmallSector;
}

} // namespace kx
