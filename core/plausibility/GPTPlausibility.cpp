/*
 * Checks a GPT header, the backup header it points to and the partition entries it describes. The
 * main check takes a parsed header but rereads its sector for the CRC, records field findings
 * relative to the header, and then passes its accumulator to the backup check. Last it reads the
 * entry array and tests each used entry against the usable range and the entries before it. A
 * backup header can also be checked in place of a damaged primary, which changes the expected
 * position of its array and skips the partner check. Size and count limits are tested before an
 * array is read.
 */
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "plausibility/PlausibilityChecks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace kx {

namespace {

constexpr std::uint32_t kGPTRevision1 = 0x00010000;
// The defined header fields end at byte 92, so a smaller size would leave some of them out of the
// CRC.
constexpr std::uint32_t kMinHeaderSize = 92;
// Together the two caps limit an entry array to 4096 × 4096 bytes, 16 MiB held in memory at once.
constexpr std::uint32_t kMaxCheckedEntrySize = 4096;
constexpr std::uint32_t kMaxCheckedEntryCount = 4096;
constexpr std::uint32_t kLargeEntryCount = 1024;
constexpr std::int64_t kHeaderCRCOffset = 16;

// The header CRC over headerSize bytes with the CRC field zeroed. The
// caller has made sure that the sector holds headerSize bytes.
std::uint32_t headerCRC(ByteView sector, std::uint32_t headerSize) {
    // The stored CRC was computed with its own four bytes, 16 to 19, as zero. A copy is changed
    // because the sector is a read-only view.
    Bytes copy(sector.begin(), sector.begin() + headerSize);
    std::fill_n(copy.begin() + kHeaderCRCOffset, 4, 0);
    return computeCRC32(copy);
}

// headerSize bytes lie in the sector that was read and within one sector.
bool headerSizeFits(std::uint32_t headerSize, std::size_t bytesRead, std::uint64_t sectorSize) {
    // The lower limit also keeps the CRC field inside the copy that headerCRC makes; the upper
    // ones keep that copy inside the bytes read.
    return headerSize >= kMinHeaderSize && headerSize <= sectorSize && headerSize <= bytesRead;
}

// The entry array of a header: count × size bytes at its LBA, when the
// values are in the range that is read at all; nothing otherwise.
std::optional<Bytes> readEntryArray(SectorSource& source, std::uint64_t lba, std::uint32_t count, std::uint32_t size,
                                    std::uint64_t sectorSize) {
    // An LBA whose byte offset does not fit in 64 bits gives no array rather than a wrapped
    // offset.
    const auto offset = checkedMul(lba, sectorSize);
    if (!offset) return std::nullopt;
    const auto length = static_cast<std::int64_t>(count) * size;  // both capped at 4096
    Bytes bytes = source.read(*offset, length);
    // A short read is still returned, so callers compare the size with count × size before they
    // trust a CRC over it.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

// Whether the entry array of a header lies outside the usable sectors, on
// the header's side of them: between LBA 2 and the first usable sector for
// the primary, between the last usable sector and the header for a backup
// at headerLBA.
bool entryArrayBesideUsableArea(const GPTHeader& h, std::uint64_t sectorSize, std::optional<std::uint64_t> backupLBA) {
    // With 128 entries of 128 bytes this is 16384 bytes, or 32 sectors of 512. An array at LBA 2
    // then ends before LBA 34, which may be the first usable sector. An empty array is counted as
    // one sector.
    const std::uint64_t bytes = std::uint64_t{h.numberOfPartitionEntries} * h.partitionEntrySize;
    const std::uint64_t sectors = std::max<std::uint64_t>((bytes + sectorSize - 1) / sectorSize, 1);
    const auto end = checkedAdd(h.partitionEntriesStartLBA, sectors);
    if (!end) return false;
    if (!backupLBA) return h.partitionEntriesStartLBA >= 2 && *end <= h.firstUsableLBA;
    // The end is exclusive, so the array may reach right up to the header: 32 sectors from LBA 967
    // end at 999, where the header may stand.
    return h.partitionEntriesStartLBA > h.lastUsableLBA && *end <= *backupLBA;
}

// Sets no lower limit on the entry size; both callers test for 128 and a power of two first.
bool entryArrayIsReadable(std::uint32_t count, std::uint32_t size, std::uint64_t lba, std::uint64_t diskSectors) {
    return size <= kMaxCheckedEntrySize && count >= 1 && count <= kMaxCheckedEntryCount && lba < diskSectors;
}

} // namespace

// The base is the byte offset the header was read from and startSector the LBA it must name as its
// own. A value in damagedPrimaryLBA marks the header as a backup used in place of its primary; the
// LBA itself is not used.
PlausibilityFindings checkGPTPlausibility(SectorSource& source, std::uint64_t base, std::uint64_t startSector,
                                          const GPTHeader& p, std::optional<std::uint64_t> damagedPrimaryLBA) {
    using enum PlausibilitySeverity;
    // The lower limit of 1 keeps the divisions by the sector size defined.
    const auto sectorSize = static_cast<std::uint64_t>(std::max(source.sectorSize(), 1));
    const std::uint64_t diskSectors = source.totalByteCount() / sectorSize;
    const Bytes sector = source.read(base, static_cast<std::int64_t>(sectorSize));
    // From here on the sector holds at least 92 bytes, which the fixed slice at byte 56 needs.
    if (sector.size() < kMinHeaderSize) return {};
    PlausibilityAccumulator acc{{}, base};

    // A backup shown in place of its primary lies behind the usable sectors
    // and has no intact partner to compare with.
    const bool isStandIn = damagedPrimaryLBA.has_value();
    if (!p.signatureValid) acc.record(0, invalid, "plaus_gpt_signature");
    else if (isStandIn) acc.record(0, suspicious, "plaus_gpt_backup_in_use");
    if (p.revision != kGPTRevision1) acc.record(8, suspicious, "plaus_gpt_revision");
    // A size past what was read cannot be checksummed; it is reported like
    // one past the sector.
    if (!headerSizeFits(p.headerSize, sector.size(), sectorSize)) acc.record(12, invalid, "plaus_gpt_header_size");
    else if (headerCRC(sector, p.headerSize) != p.headerCRC32) acc.record(16, invalid, "plaus_gpt_header_crc");
    if (p.reserved != 0) acc.record(20, suspicious, "plaus_gpt_reserved");
    if (p.currentLBA != startSector) acc.record(24, invalid, "plaus_gpt_current_lba");
    if (p.backupLBA >= diskSectors) acc.record(32, invalid, "plaus_gpt_backup_beyond");
    else if (p.currentLBA == 1 && p.backupLBA != diskSectors - 1) acc.record(32, suspicious, "plaus_gpt_backup_not_last");
    // A primary lies before the usable sectors and a backup behind them, so this order is not
    // asked of a backup in use.
    if (!isStandIn && p.currentLBA >= p.firstUsableLBA) acc.record(40, invalid, "plaus_gpt_first_usable");
    if (p.lastUsableLBA < p.firstUsableLBA) acc.record(48, invalid, "plaus_gpt_last_before_first");
    else if (p.lastUsableLBA >= diskSectors) acc.record(48, invalid, "plaus_gpt_last_beyond");
    if (allZeroBytes(ByteView(sector).subspan(56, 16))) acc.record(56, suspicious, "plaus_apfs_uuid_zero");
    if (p.partitionEntriesStartLBA < 2 || p.partitionEntriesStartLBA >= diskSectors)
        acc.record(72, invalid, "plaus_gpt_entries_lba");
    else if (!entryArrayBesideUsableArea(p, sectorSize, isStandIn ? std::optional(startSector) : std::nullopt))
        acc.record(72, invalid, "plaus_gpt_entries_in_usable_area");
    if (p.numberOfPartitionEntries == 0) acc.record(80, invalid, "plaus_gpt_entry_count_zero");
    else if (p.numberOfPartitionEntries > kLargeEntryCount) acc.record(80, suspicious, "plaus_gpt_entry_count_large");
    // Entry sizes are 128, 256, 512 and so on. The result is kept because it also decides below
    // whether the array is read.
    const bool badEntrySize = p.partitionEntrySize < 128 || !std::has_single_bit(p.partitionEntrySize);
    if (badEntrySize) acc.record(84, invalid, "plaus_gpt_entry_size");

    // A header that names itself as its backup has no second copy to compare, and an LBA past the
    // disk was reported above.
    if (!isStandIn && p.backupLBA != p.currentLBA && p.backupLBA < diskSectors)
        checkGPTBackupPlausibility(acc, source, p, diskSectors);

    const std::uint32_t count = p.numberOfPartitionEntries;
    const std::uint32_t size = p.partitionEntrySize;
    // A count above 4096 ends the check here, so neither the table CRC nor the entries are looked
    // at.
    if (badEntrySize || !entryArrayIsReadable(count, size, p.partitionEntriesStartLBA, diskSectors))
        return std::move(acc.findings);
    const auto array = readEntryArray(source, p.partitionEntriesStartLBA, count, size, sectorSize);
    if (!array) return std::move(acc.findings);
    // The CRC covers the whole array, so it is compared when all of it was read. After a short
    // read the entries that did arrive are still checked.
    if (array->size() == static_cast<std::size_t>(count) * size && computeCRC32(*array) != p.partitionEntriesCRC32)
        acc.record(88, invalid, "plaus_gpt_table_crc");

    // The array's offset fits: it was read.
    const std::uint64_t arrayOffset = p.partitionEntriesStartLBA * sectorSize;
    // Keeps the absolute offset of an entry's first-LBA field, so that a later entry that overlaps
    // it can mark the earlier one too.
    struct Range {
        std::uint64_t startField, first, last;
    };
    std::vector<Range> remembered;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t local = static_cast<std::size_t>(i) * size;
        // Byte 48 is the end of the last-LBA field. Later entries lie further on, so the loop can
        // stop at the first that does not fit.
        if (local + 48 > array->size()) break;
        const ByteView entry = ByteView(*array).subspan(local);
        // An all-zero type GUID marks an unused entry.
        if (allZeroBytes(entry.first(16))) continue;
        const std::uint64_t a = arrayOffset + local;
        const std::uint64_t first = readUInt64LE(entry, 32);
        const std::uint64_t last = readUInt64LE(entry, 40);
        if (allZeroBytes(entry.subspan(16, 16))) recordPlausibilityFinding(acc, a + 16, suspicious, "plaus_apfs_uuid_zero");
        // A reversed range is not remembered, as the overlap test needs first <= last on both
        // sides.
        if (last < first) {
            recordPlausibilityFinding(acc, a + 40, invalid, "plaus_gpt_end_before_start");
            continue;
        }
        if (first < p.firstUsableLBA) recordPlausibilityFinding(acc, a + 32, invalid, "plaus_gpt_entry_before_usable");
        if (last > p.lastUsableLBA) recordPlausibilityFinding(acc, a + 40, invalid, "plaus_gpt_entry_after_usable");
        for (const Range& other : remembered) {
            // Both ends are inclusive: 34 to 100 overlaps 100 to 200 but not 101 to 200. Each
            // overlapping pair marks both entries.
            if (first <= other.last && other.first <= last) {
                recordPlausibilityFinding(acc, a + 32, invalid, "plaus_mbr_overlap");
                recordPlausibilityFinding(acc, other.startField, invalid, "plaus_mbr_overlap");
            }
        }
        remembered.push_back({a + 32, first, last});
    }
    return std::move(acc.findings);
}

// Reads the header at p.backupLBA and compares it with the primary p. Every finding is placed at
// the backup header's first byte, in absolute offsets, and the key tells what is wrong. Without
// the signature or a usable header size it stops after one finding, since the other fields would
// mean little.
void checkGPTBackupPlausibility(PlausibilityAccumulator& acc, SectorSource& source, const GPTHeader& p,
                                std::uint64_t diskSectors) {
    using enum PlausibilitySeverity;
    const auto sectorSize = static_cast<std::uint64_t>(std::max(source.sectorSize(), 1));
    const auto backupOffset = checkedMul(p.backupLBA, sectorSize);
    if (!backupOffset) return;
    const std::uint64_t b = *backupOffset;
    const Bytes sector = source.read(b, static_cast<std::int64_t>(sectorSize));
    if (sector.size() < kMinHeaderSize || std::memcmp(sector.data(), "EFI PART", 8) != 0) {
        recordPlausibilityFinding(acc, b, invalid, "plaus_gpt_backup_missing");
        return;
    }
    const GPTHeader h = GPTHeader::parse(sector);
    // No CRC can be computed over a size that does not fit, so this counts as a failed CRC.
    if (!headerSizeFits(h.headerSize, sector.size(), sectorSize)) {
        recordPlausibilityFinding(acc, b, invalid, "plaus_gpt_backup_crc");
        return;
    }
    if (headerCRC(sector, h.headerSize) != h.headerCRC32) recordPlausibilityFinding(acc, b, invalid, "plaus_gpt_backup_crc");
    // The two headers must name each other: the backup gives its own position as p.backupLBA and
    // its partner as p.currentLBA.
    if (h.currentLBA != p.backupLBA) recordPlausibilityFinding(acc, b, invalid, "plaus_gpt_backup_current");
    if (h.backupLBA != p.currentLBA) recordPlausibilityFinding(acc, b, invalid, "plaus_gpt_backup_points_elsewhere");
    const bool sizeOK = h.partitionEntrySize >= 128 && std::has_single_bit(h.partitionEntrySize);
    if (h.revision != kGPTRevision1) recordPlausibilityFinding(acc, b, suspicious, "plaus_gpt_backup_revision");
    // The header checks of the primary, each said of the backup.
    if (h.lastUsableLBA < h.firstUsableLBA || h.lastUsableLBA >= diskSectors)
        recordPlausibilityFinding(acc, b, invalid, "plaus_gpt_backup_usable");
    if (h.numberOfPartitionEntries == 0 || !sizeOK)
        recordPlausibilityFinding(acc, b, invalid, "plaus_gpt_backup_entries");
    // The upper limit is the LBA the backup was read from, not the one it claims, which may be
    // wrong.
    if (h.partitionEntriesStartLBA < 2 || h.partitionEntriesStartLBA >= diskSectors ||
        !entryArrayBesideUsableArea(h, sectorSize, p.backupLBA))
        recordPlausibilityFinding(acc, b, invalid, "plaus_gpt_backup_entries_lba");
    if (sizeOK && entryArrayIsReadable(h.numberOfPartitionEntries, h.partitionEntrySize, h.partitionEntriesStartLBA,
                                       diskSectors)) {
        const auto array = readEntryArray(source, h.partitionEntriesStartLBA, h.numberOfPartitionEntries,
                                          h.partitionEntrySize, sectorSize);
        if (array && array->size() == static_cast<std::size_t>(h.numberOfPartitionEntries) * h.partitionEntrySize &&
            computeCRC32(*array) != h.partitionEntriesCRC32)
            recordPlausibilityFinding(acc, b, invalid, "plaus_gpt_backup_table_crc");
    }
    // Own position, partner position, array start and header CRC are left out, because they differ
    // between two sound copies. The array CRC stands in for comparing the entries themselves. A
    // difference does not show which copy is right, so it is suspicious rather than invalid.
    if (h.diskGUID != p.diskGUID || h.firstUsableLBA != p.firstUsableLBA || h.lastUsableLBA != p.lastUsableLBA ||
        h.numberOfPartitionEntries != p.numberOfPartitionEntries || h.partitionEntrySize != p.partitionEntrySize ||
        h.partitionEntriesCRC32 != p.partitionEntriesCRC32 || h.revision != p.revision || h.headerSize != p.headerSize)
        recordPlausibilityFinding(acc, b, suspicious, "plaus_gpt_backup_differs");
}

} // namespace kx
