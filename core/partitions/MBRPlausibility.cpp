/*
 * Tests an MBR or EBR sector for values that a sound partition table would not hold and notes each
 * with its offset in the record. After the signature and the reserved bytes, one pass over the
 * four entries checks status, type, start and count. Each data partition is then compared with
 * those remembered from earlier entries.
 */
#include "foundation/ByteReaders.h"
#include "partitions/MasterBootRecord.h"
#include "partitions/PartitionTypeCatalog.h"
#include "partitions/PlausibilityChecks.h"

#include <vector>

namespace kx {

namespace {

constexpr std::uint8_t kStatusInactive = 0x00;
constexpr std::uint8_t kStatusBootable = 0x80;

} // namespace

PlausibilityFindings checkMBRPlausibility(ByteView record, std::uint64_t base, bool isExtendedBootRecord,
                                          std::uint64_t diskSectorCount) {
    PlausibilityAccumulator acc{{}, base};
    // A short buffer gives no findings at all, which means not checked; the fixed offsets below
    // rely on the full 512 bytes.
    if (record.size() < 512) return {};
    using enum PlausibilitySeverity;
    if (!hasBootSignature(record)) acc.record(510, invalid, "plaus_mbr_signature");
    if (!isExtendedBootRecord && readUInt16LE(record, 444) != 0) acc.record(444, suspicious, "plaus_mbr_reserved_not_null");

    struct Range {
        std::uint64_t entryOffset, first, last;
    };
    std::vector<Range> remembered;
    int bootable = 0;
    for (int i = 0; i < MasterBootRecord::kEntryCount; ++i) {
        const std::uint64_t e = static_cast<std::uint64_t>(MasterBootRecord::kFirstEntryOffset + MasterBootRecord::kEntrySize * i);
        const std::uint8_t status = readUInt8(record, static_cast<std::int64_t>(e));
        const std::uint8_t type = readUInt8(record, static_cast<std::int64_t>(e + 4));
        const std::uint64_t start = readUInt32LE(record, static_cast<std::int64_t>(e + 8));
        const std::uint64_t count = readUInt32LE(record, static_cast<std::int64_t>(e + 12));
        if (status != kStatusInactive && status != kStatusBootable) acc.record(e, invalid, "plaus_mbr_status_byte");
        if (type == kMBRTypeEmpty) {
            if (start != 0 || count != 0) acc.record(e + 4, suspicious, "plaus_mbr_empty_type_with_data");
            continue;
        }
        // The count rises only for used entries, and the first bootable one is not reported, just
        // those after it.
        if (status == kStatusBootable && ++bootable > 1) acc.record(e, suspicious, "plaus_mbr_multiple_bootable");
        if (!isKnownMBRPartitionType(type))
            acc.record(e + 4, suspicious, "plaus_mbr_unknown_type");
        // The entry that shields a GPT skips the size, disk end and overlap tests, so a count of
        // 0xFFFFFFFF on a smaller disk is not reported.
        if (type == kMBRTypeGPTProtective) continue;
        if (count == 0) {
            acc.record(e + 12, invalid, "plaus_mbr_zero_sectors");
            continue;
        }
        // Starts in an EBR are relative, so only those of an MBR can be held against the disk. On
        // a disk of 3000 sectors, start 2048 with count 1000 ends at 3048 and is reported at its
        // count.
        if (!isExtendedBootRecord) {
            if (start == 0) acc.record(e + 8, invalid, "plaus_mbr_start_zero");
            if (start >= diskSectorCount) acc.record(e + 8, invalid, "plaus_mbr_start_beyond_disk");
            else if (start + count > diskSectorCount) acc.record(e + 12, invalid, "plaus_mbr_beyond_disk_end");
        }
        // In an EBR the link counts from another base than the drive, so comparing the two ranges
        // would mean nothing.
        if (isExtendedPartitionType(type)) continue;
        // Both values are 32-bit, so the 64-bit end cannot wrap.
        const Range range{e, start, start + count - 1};
        // Both ends are inclusive: 100 to 199 and 200 to 299 only touch, while 100 to 200 and 200
        // to 299 overlap. Both entries are reported.
        for (const Range& other : remembered) {
            if (range.first <= other.last && other.first <= range.last) {
                acc.record(e + 8, invalid, "plaus_mbr_overlap");
                acc.record(other.entryOffset + 8, invalid, "plaus_mbr_overlap");
            }
        }
        remembered.push_back(range);
    }
    return std::move(acc.findings);
}

} // namespace kx
