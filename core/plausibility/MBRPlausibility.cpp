#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "partitions/MBRPartitionTree.h"
#include "partitions/MasterBootRecord.h"
#include "partitions/PartitionTypeCatalog.h"
#include "plausibility/PlausibilityChecks.h"

#include <algorithm>
#include <vector>

namespace kx {

namespace {

constexpr std::uint8_t kStatusInactive = 0x00;
constexpr std::uint8_t kStatusBootable = 0x80;
constexpr std::uint64_t kMaxEntrySectorCount = 0xFFFFFFFF;
constexpr std::uint64_t kLogicalDriveEntry = MasterBootRecord::kFirstEntryOffset;
constexpr std::uint64_t kLinkEntry = MasterBootRecord::kFirstEntryOffset + MasterBootRecord::kEntrySize;

bool overlaps(const std::pair<std::uint64_t, std::uint64_t>& a, const std::pair<std::uint64_t, std::uint64_t>& b) {
    return a.first <= b.second && b.first <= a.second;
}

// The EBR at ebrLBA against the other EBRs of its chain: its logical drive
// sharing sectors with another's, and its link leading into the sectors of a
// drive met up to it, where no EBR can be.
void checkLogicalDrivesOfChain(PlausibilityAccumulator& acc, ByteView record, std::uint64_t ebrLBA,
                               std::uint64_t extendedStart, SectorSource& source) {
    using enum PlausibilitySeverity;
    const std::int64_t sectorSize = std::max(source.sectorSize(), 1);
    auto links = walkExtendedBootRecordChain(extendedStart, extendedStart, source, sectorSize);
    auto self = std::find_if(links.begin(), links.end(), [&](const auto& link) { return link.lba == ebrLBA; });
    // An EBR off the chain from the extended start is judged with the EBRs from it on.
    if (self == links.end()) {
        links = walkExtendedBootRecordChain(extendedStart, ebrLBA, source, sectorSize);
        self = links.begin();
    }
    if (self == links.end()) return;
    self->record = MasterBootRecord::parse(record);
    if (const auto drive = self->logicalDriveSectors())
        for (auto other = links.begin(); other != links.end(); ++other) {
            const auto otherDrive = other->logicalDriveSectors();
            if (other != self && otherDrive && overlaps(*drive, *otherDrive)) {
                acc.record(kLogicalDriveEntry + 8, invalid, "plaus_ebr_logical_overlap");
                break;
            }
        }
    if (!isExtendedPartitionType(readUInt8(record, kLinkEntry + 4))) return;
    const auto next = checkedAdd<std::uint64_t>(extendedStart, readUInt32LE(record, kLinkEntry + 8));
    if (!next) return;
    for (auto link = links.begin(); link != self + 1; ++link) {
        const auto drive = link->logicalDriveSectors();
        if (drive && overlaps(*drive, {*next, *next})) {
            acc.record(kLinkEntry + 8, invalid, "plaus_ebr_link_into_logical");
            return;
        }
    }
}

} // namespace

PlausibilityFindings checkMBRPlausibility(ByteView record, std::uint64_t base, bool isExtendedBootRecord,
                                          std::uint64_t diskSectorCount) {
    PlausibilityAccumulator acc{{}, base};
    if (record.size() < 512) return {};
    using enum PlausibilitySeverity;
    if (!hasBootSignature(record)) acc.record(510, invalid, "plaus_mbr_signature");
    if (!isExtendedBootRecord && readUInt16LE(record, 444) != 0) acc.record(444, suspicious, "plaus_mbr_reserved_not_null");

    struct Range {
        std::uint64_t entryOffset, first, last;
    };
    std::vector<Range> remembered;
    // A hybrid MBR lists partitions beside the protective entry, which then
    // covers only the GPT's own sectors: its size is checked when it is alone.
    int usedEntries = 0;
    for (int i = 0; i < MasterBootRecord::kEntryCount; ++i)
        if (readUInt8(record, MasterBootRecord::kFirstEntryOffset + MasterBootRecord::kEntrySize * i + 4) != kMBRTypeEmpty)
            ++usedEntries;
    int bootable = 0;
    int extended = 0;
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
        if (status == kStatusBootable && ++bootable > 1) acc.record(e, suspicious, "plaus_mbr_multiple_bootable");
        if (!isKnownMBRPartitionType(type))
            acc.record(e + 4, suspicious, "plaus_mbr_unknown_type");
        if (!isExtendedBootRecord && isExtendedPartitionType(type) && ++extended > 1)
            acc.record(e + 4, suspicious, "plaus_mbr_extra_extended");
        if (type == kMBRTypeGPTProtective) {
            // A protective entry covers the disk after the MBR, or as much of
            // it as 32 bits hold; all ones is accepted on any disk.
            const std::uint64_t expected = std::min(diskSectorCount - std::min<std::uint64_t>(diskSectorCount, 1),
                                                    kMaxEntrySectorCount);
            if (!isExtendedBootRecord && usedEntries == 1 && count != kMaxEntrySectorCount && count != expected)
                acc.record(e + 12, suspicious, "plaus_mbr_protective_size");
            continue;
        }
        if (count == 0) {
            acc.record(e + 12, invalid, "plaus_mbr_zero_sectors");
            continue;
        }
        if (!isExtendedBootRecord) {
            if (start == 0) acc.record(e + 8, invalid, "plaus_mbr_start_zero");
            if (start >= diskSectorCount) acc.record(e + 8, invalid, "plaus_mbr_start_beyond_disk");
            else if (start + count > diskSectorCount) acc.record(e + 12, invalid, "plaus_mbr_beyond_disk_end");
        }
        // The link entry of an EBR is no partition; an extended entry of the
        // MBR is, and no primary may share its sectors.
        if (isExtendedBootRecord && isExtendedPartitionType(type)) continue;
        // Both values are 32-bit, so the 64-bit end cannot wrap.
        const Range range{e, start, start + count - 1};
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

void checkExtendedBootRecordChain(PlausibilityAccumulator& acc, ByteView record, std::uint64_t ebrLBA,
                                  const DiskPartitionNodeKind::ExtendedBootRecordSector& ebr,
                                  std::uint64_t diskSectorCount, SectorSource& source) {
    using enum PlausibilitySeverity;
    using ChainEnd = DiskPartitionNodeKind::ChainEnd;
    if (record.size() < 512) return;
    // Links count from the extended partition's start, which a chain shown
    // without its MBR does not know.
    if (ebr.extendedSectorCount != 0) checkLogicalDrivesOfChain(acc, record, ebrLBA, ebr.extendedStartLBA, source);
    const std::uint64_t extendedStart = ebr.extendedStartLBA;
    const std::uint8_t driveType = readUInt8(record, kLogicalDriveEntry + 4);
    const std::uint64_t driveStart = readUInt32LE(record, kLogicalDriveEntry + 8);
    const std::uint64_t driveCount = readUInt32LE(record, kLogicalDriveEntry + 12);
    // A chain shown without its MBR knows no extended partition.
    if (ebr.extendedSectorCount != 0 && driveType != kMBRTypeEmpty && !isExtendedPartitionType(driveType) &&
        driveCount != 0) {
        const std::uint64_t extendedLast = extendedStart + ebr.extendedSectorCount - 1;  // 32-bit values
        const auto first = checkedAdd(ebrLBA, driveStart);
        if (!first || *first < extendedStart || *first > extendedLast)
            acc.record(kLogicalDriveEntry + 8, invalid, "plaus_ebr_logical_outside_extended");
        else if (*first + driveCount - 1 > extendedLast)
            acc.record(kLogicalDriveEntry + 12, invalid, "plaus_ebr_logical_outside_extended");
    }
    if (!isExtendedPartitionType(readUInt8(record, kLinkEntry + 4))) return;
    const std::uint64_t next = extendedStart + readUInt32LE(record, kLinkEntry + 8);
    if (next >= diskSectorCount) acc.record(kLinkEntry + 8, invalid, "plaus_ebr_link_beyond_disk");
    switch (ebr.chainEnd) {
    case ChainEnd::none: break;
    case ChainEnd::linkLoops: acc.record(kLinkEntry + 8, invalid, "plaus_ebr_link_loop"); break;
    case ChainEnd::linkUnreadable: acc.record(kLinkEntry + 8, invalid, "plaus_ebr_link_broken"); break;
    case ChainEnd::tooLong: acc.record(kLinkEntry + 8, invalid, "plaus_ebr_chain_too_long"); break;
    }
}

} // namespace kx
