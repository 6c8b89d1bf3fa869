/*
 * Checks an exFAT boot sector field by field, then the 24-sector area that holds the boot region
 * and its backup. The sector check collects findings in an accumulator that starts at the volume's
 * base. When the sector size is in range and the volume can hold both regions, it hands that same
 * accumulator to the region check, which reads the area afresh from the source. Findings of both
 * steps therefore come back in one list. Sizes that depend on the sector shift are tested after
 * the shift itself has passed.
 */
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "plausibility/PlausibilityChecks.h"

#include <algorithm>
#include <cstring>

namespace kx {

namespace {

constexpr const char* kExFATName = "EXFAT   ";
// Two regions of 12 sectors each: the main one in sectors 0 to 11 with its checksum in sector 11,
// the backup in sectors 12 to 23.
constexpr int kBootRegionSectors = 24;
constexpr int kChecksumSector = 11;
constexpr int kBackupRegionStart = 12;
// Bytes of sector 0 that change without the checksum or the backup: volume
// flags and percent in use.
constexpr std::size_t kVolatileBytes[] = {106, 107, 112};

// The name takes bytes 3 to 10, so 11 bytes must be present before memcmp may read them.
bool hasExFATName(ByteView sector) { return sector.size() >= 11 && std::memcmp(sector.data() + 3, kExFATName, 8) == 0; }

} // namespace

// A view shorter than 512 bytes gives an empty list, which means not checked rather than passed.
// The fixed field offsets below rely on that size.
PlausibilityFindings checkExFATPlausibility(ByteView s, SectorSource& source, std::uint64_t base,
                                            std::uint64_t startSector, std::uint64_t volumeBytes) {
    using enum PlausibilitySeverity;
    if (s.size() < 512) return {};
    PlausibilityAccumulator acc{{}, base};
    if (readUInt8(s, 0) != 0xEB) acc.record(0, suspicious, "plaus_vbr_jump");
    if (!hasExFATName(s)) acc.record(3, invalid, "plaus_exfat_name");
    // On FAT volumes these bytes hold the BIOS parameter block; exFAT keeps them zero so that a
    // FAT driver does not take the volume for its own.
    if (std::any_of(s.begin() + 11, s.begin() + 64, [](std::uint8_t b) { return b != 0; }))
        acc.record(11, invalid, "plaus_exfat_must_be_zero");
    const std::uint64_t partitionOffset = readUInt64LE(s, 64);
    // Zero means that the volume does not state its position, so it is not compared.
    if (partitionOffset != 0 && partitionOffset != startSector) acc.record(64, suspicious, "plaus_exfat_partition_offset");

    const std::uint64_t volumeLength = readUInt64LE(s, 72);
    const std::uint64_t fatOffset = readUInt32LE(s, 80);
    const std::uint64_t fatLength = readUInt32LE(s, 84);
    const std::uint64_t heapOffset = readUInt32LE(s, 88);
    const std::uint64_t clusterCount = readUInt32LE(s, 92);
    const std::uint64_t rootCluster = readUInt32LE(s, 96);
    const unsigned sectorShift = readUInt8(s, 108);
    const unsigned clusterShift = readUInt8(s, 109);
    const std::uint64_t fatCount = readUInt8(s, 110);

    // Shifts 9 to 12 stand for sectors of 512 to 4096 bytes. The byte can hold up to 255, and
    // shifting a 64-bit value by 64 or more is undefined, so nothing below shifts by it untested.
    const bool sectorShiftOK = sectorShift >= 9 && sectorShift <= 12;
    if (!sectorShiftOK) acc.record(108, invalid, "plaus_exfat_sector_shift");
    else if (sectorShift + clusterShift > 25) acc.record(109, invalid, "plaus_exfat_cluster_shift");
    if (sectorShiftOK) {
        const std::uint64_t sectorBytes = 1ULL << sectorShift;
        // The smallest volume is 1 MiB: 2048 sectors of 512 bytes, or 256 sectors of 4096 bytes.
        if (volumeLength < (1ULL << 20) / sectorBytes) acc.record(72, invalid, "plaus_exfat_volume_too_small");
        else if (auto bytes = checkedMul(volumeLength, sectorBytes); !bytes || *bytes > volumeBytes)
            acc.record(72, invalid, "plaus_vbr_total_beyond_partition");
        // A 32-bit count shifted by at most 16 and a 32-bit offset stay far below 2^64.
        if (sectorShift + clusterShift <= 25 && volumeLength < heapOffset + (clusterCount << clusterShift))
            acc.record(92, invalid, "plaus_exfat_heap_beyond_volume");
    }
    // Sectors 0 to 23 belong to the two boot regions, so the FAT can start at sector 24 at the
    // earliest.
    if (fatOffset <= 23) acc.record(80, invalid, "plaus_exfat_fat_offset");
    // A FAT count of 0 is taken as 1 here, and the count gets its own finding below. With offset
    // 128, length 1024 and two FATs the end is 128 + 2048 = 2176, which overlaps a heap at 2048.
    if (fatLength == 0) acc.record(84, invalid, "plaus_fat_zero_fat_size");
    else if (fatOffset + fatLength * std::max<std::uint64_t>(fatCount, 1) > heapOffset)
        acc.record(84, invalid, "plaus_exfat_fat_overlaps_heap");
    // This counts one FAT whatever the FAT count says, so an overlap by the first FAT alone marks
    // the heap offset as well as the FAT length.
    if (fatOffset + fatLength > heapOffset) acc.record(88, invalid, "plaus_exfat_heap_offset");
    if (clusterCount == 0) acc.record(92, invalid, "plaus_exfat_cluster_count_zero");
    // Clusters are numbered from 2, so 100 clusters have the numbers 2 to 101.
    if (rootCluster < 2 || rootCluster > clusterCount + 1) acc.record(96, invalid, "plaus_exfat_root_cluster");
    const std::uint16_t revision = readUInt16LE(s, 104);
    if (revision < 0x0100) acc.record(104, invalid, "plaus_exfat_revision");
    else if (revision != 0x0100) acc.record(104, suspicious, "plaus_exfat_revision_unusual");
    if (readUInt16LE(s, 106) & 0x0006) acc.record(106, suspicious, "plaus_exfat_dirty_or_failure");
    if (fatCount != 1 && fatCount != 2) acc.record(110, invalid, "plaus_exfat_fat_count");
    const std::uint8_t percent = readUInt8(s, 112);
    // 0xFF says that the percentage is not known.
    if (percent > 100 && percent != 0xFF) acc.record(112, invalid, "plaus_exfat_percent");
    if (!hasBootSignature(s)) acc.record(510, invalid, "plaus_vbr_signature");
    if (sectorShiftOK && volumeBytes >= kBootRegionSectors * (1ULL << sectorShift))
        checkExFATBackupRegion(acc, source, 1ULL << sectorShift);
    // A member of a local object is not moved implicitly on return; without std::move the list
    // would be copied.
    return std::move(acc.findings);
}

// Expects acc.baseOffset to be the first byte of the main region. An unusual sector size or a
// short read ends the check without a finding.
void checkExFATBackupRegion(PlausibilityAccumulator& acc, SectorSource& source, std::uint64_t sectorSize) {
    using enum PlausibilitySeverity;
    if (sectorSize < 512 || sectorSize > 4096) return;
    const std::uint64_t regionBytes = kBootRegionSectors * sectorSize;
    const Bytes region = source.read(acc.baseOffset, static_cast<std::int64_t>(regionBytes));
    if (region.size() != regionBytes) return;

    std::uint32_t checksum = 0;
    // Rotates the sum right by one bit and adds the next byte, wrapping at 32 bits: a sum of 3 and
    // a byte of 0 give 0x80000001. Sectors 0 to 10 are covered. The index counts from the region's
    // start, so the volatile bytes are skipped in sector 0 alone.
    for (std::size_t i = 0; i < kChecksumSector * sectorSize; ++i) {
        if (std::find(std::begin(kVolatileBytes), std::end(kVolatileBytes), i) != std::end(kVolatileBytes)) continue;
        checksum = ((checksum & 1) ? 0x80000000u : 0) + (checksum >> 1) + region[i];
    }
    const ByteView checksumSector = ByteView(region).subspan(kChecksumSector * sectorSize, sectorSize);
    // The checksum sector repeats the same value in each 32-bit word, 128 times in a 512-byte
    // sector. The first mismatch settles it, so one finding is recorded at most.
    for (std::size_t word = 0; word < sectorSize / 4; ++word) {
        if (readUInt32LE(checksumSector, static_cast<std::int64_t>(word * 4)) != checksum) {
            acc.record(kChecksumSector * sectorSize, invalid, "plaus_exfat_boot_checksum");
            break;
        }
    }

    const ByteView backup = ByteView(region).subspan(kBackupRegionStart * sectorSize);
    if (!hasExFATName(backup)) {
        acc.record(kBackupRegionStart * sectorSize, invalid, "plaus_exfat_backup_missing");
        return;
    }
    // The volatile bytes are zeroed in copies of both halves, since they may differ in a sound
    // volume. The comparison takes in the checksum sectors too.
    Bytes mainRegion(region.begin(), region.begin() + static_cast<std::ptrdiff_t>(kBackupRegionStart * sectorSize));
    Bytes backupRegion(backup.begin(), backup.end());
    for (std::size_t i : kVolatileBytes) mainRegion[i] = backupRegion[i] = 0;
    if (mainRegion != backupRegion) acc.record(kBackupRegionStart * sectorSize, suspicious, "plaus_exfat_backup_differs");
}

} // namespace kx
