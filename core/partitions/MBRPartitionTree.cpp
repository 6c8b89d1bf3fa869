/*
 * Turns the entries of a partition table into tree nodes and follows the linked EBRs that hold the
 * logical drives. mbrPartitionNodes makes a volume node for a used primary entry and hands an
 * extended one to extendedBootRecordChain. That function first has walkExtendedBootRecordChain
 * collect the links in a flat list, then probes their drives in chain order and last nests the
 * nodes from the end backwards. The walk leaves its stop reason in the last link, and the nesting
 * moves it into that EBR's node. One running number for logical drives is passed through the
 * chains of a record.
 */
#include "partitions/MBRPartitionTree.h"

#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"
#include "partitions/PartitionDiagnostic.h"
#include "partitions/PartitionVolumeNodes.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

namespace kx {

namespace {

constexpr const char* kExtendedBootRecordTitle = "Extended Boot Record";
// The start LBA field of an EBR's second entry, the link to the next EBR.
constexpr std::uint64_t kEBRLinkStartField = MasterBootRecord::kFirstEntryOffset + MasterBootRecord::kEntrySize + 8;

// The chain ends at link, the EBR at position (from 0), whose link points on.
void stopEBRChain(ExtendedBootRecordLink& link, std::int64_t position, DiskPartitionNodeKind::ChainEnd end, const char* kind,
                  std::int64_t sectorSize) {
    link.chainEnd = end;
    // The field lies 446 + 16 + 8 = 470 bytes into the EBR: for LBA 2048 in 512-byte sectors that
    // is byte 1048576 + 470 = 1049046. When the offset does not fit in 64 bits, the diagnostic is
    // kept without one.
    const auto ebr = sectorByteOffset(link.lba, sectorSize);
    link.stop = partitionDiagnostic(kind, "partition_structure_ebr", position,
                                    ebr ? checkedAdd(*ebr, kEBRLinkStartField) : std::nullopt, 4);
}

// Goes by the type byte alone, so a drive with a sector count of 0 still gets a node and a number;
// logicalDriveSectors tests the count itself.
bool isUsedLogicalDrive(std::uint8_t type) { return type != kMBRTypeEmpty && !isExtendedPartitionType(type); }

bool hasUsedEntry(const MasterBootRecord& record) {
    return std::any_of(record.entries.begin(), record.entries.end(),
                       [](const MBRPartitionEntry& e) { return e.typeByte != kMBRTypeEmpty; });
}

} // namespace

std::vector<DiskPartitionNode> mbrPartitionNodes(const MasterBootRecord& record, SectorSource& source,
                                                 std::int64_t sectorSize, std::vector<LocatedDiagnostic>* diagnostics,
                                                 std::uint64_t recordByteOffset) {
    std::vector<DiskPartitionNode> nodes;
    // Numbers 1 to 4 belong to the four primary slots, used or not, so logical drives start at 5.
    // A second extended entry goes on where the first one's chain ended.
    std::int64_t nextLogicalDrive = 5;
    for (std::size_t slot = 0; slot < record.entries.size(); ++slot) {
        const MBRPartitionEntry& entry = record.entries[slot];
        if (entry.typeByte == kMBRTypeEmpty) continue;
        if (isExtendedPartitionType(entry.typeByte)) {
            // The start is passed twice: as the base that links count from, and as the place of
            // the first EBR, which is the extended partition's first sector.
            auto [chain, next] =
                extendedBootRecordChain(entry.startLBA, entry.sectorCount, entry.startLBA, nextLogicalDrive,
                                        source, sectorSize);
            // An empty chain has no EBR node that could carry the reason, so it is reported
            // against the start field of the entry itself: for slot 1 that is 446 + 16 + 8 = 470
            // bytes into the record.
            if (chain.empty() && diagnostics) {
                const std::uint64_t field = MasterBootRecord::kFirstEntryOffset + slot * MasterBootRecord::kEntrySize + 8;
                diagnostics->push_back(partitionDiagnostic("partition_ebr_first_unreadable", "partition_structure_mbr",
                                                           static_cast<std::int64_t>(slot),
                                                           checkedAdd(recordByteOffset, field), 4));
            }
            for (auto& node : chain) nodes.push_back(std::move(node));
            nextLogicalDrive = next;
            continue;
        }
        // Numbered by slot, not by count of used entries: with slots 0 and 2 in use the titles are
        // Partition 1 and Partition 3.
        const auto number = static_cast<std::int64_t>(slot + 1);
        nodes.push_back(makeVolumeNode("Partition " + std::to_string(number), entry.startLBA, entry.sectorCount, entry,
                                       std::nullopt, number, source, sectorSize));
    }
    return nodes;
}

std::vector<ExtendedBootRecordLink> walkExtendedBootRecordChain(std::uint64_t extendedStartLBA, std::uint64_t ebrLBA,
                                                                SectorSource& source, std::int64_t sectorSize) {
    using ChainEnd = DiskPartitionNodeKind::ChainEnd;
    // Walked as a loop, so a chain that links back to itself or runs on
    // without end can neither hang nor grow the stack.
    std::vector<ExtendedBootRecordLink> links;
    std::set<std::uint64_t> visited;
    std::optional<std::uint64_t> lba = ebrLBA;
    // The last EBR read, from 0; the chain stops only after one was read.
    const auto position = [&links] { return static_cast<std::int64_t>(links.size()) - 1; };
    while (lba) {
        // Tested before the length limit, so a full chain whose last link points back counts as a
        // loop, not as too long. It also comes before the read, so no EBR is listed twice.
        if (!links.empty() && visited.count(*lba)) {
            stopEBRChain(links.back(), position(), ChainEnd::linkLoops, "partition_ebr_link_loops", sectorSize);
            break;
        }
        if (links.size() == kMaxExtendedBootRecords) {
            stopEBRChain(links.back(), position(), ChainEnd::tooLong, "partition_ebr_chain_too_long", sectorSize);
            break;
        }
        visited.insert(*lba);
        ExtendedBootRecordLink link;
        link.lba = *lba;
        const Bytes sector = source.readSector(*lba);
        // An empty sector parses to entries of type 0 without a signature, so a failed read ends
        // in the same test as a blank sector.
        link.record = MasterBootRecord::parse(sector);
        // An EBR without 55 AA still lists its entries (its check flags the
        // signature); a sector without either holds no EBR at all.
        if (!link.record.hasValidBootSignature && !hasUsedEntry(link.record)) {
            // Without a link before it there is nowhere to note the reason; the empty list itself
            // tells the caller that the first EBR failed.
            if (!links.empty())
                stopEBRChain(links.back(), position(), ChainEnd::linkUnreadable,
                             sector.empty() ? "partition_ebr_link_outside_disk" : "partition_ebr_link_no_record",
                             sectorSize);
            break;
        }
        // Entry 1 is the link and counts from the extended partition's start, while the drive in
        // entry 0 counts from its own EBR. With the extended partition at 2048, a link start of
        // 10000 leads to LBA 12048.
        const MBRPartitionEntry& next = link.record.entries[1];
        const bool linksOn = isExtendedPartitionType(next.typeByte);
        // next refers into link.record, so its values are taken before link is moved into the
        // list. A sum past 64 bits gives no LBA, which ends the loop.
        lba = linksOn ? checkedAdd<std::uint64_t>(extendedStartLBA, next.startLBA) : std::nullopt;
        links.push_back(std::move(link));
        if (linksOn && !lba)
            stopEBRChain(links.back(), position(), ChainEnd::linkUnreadable, "partition_ebr_link_outside_disk",
                         sectorSize);
    }
    return links;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ExtendedBootRecordLink::logicalDriveSectors() const {
    const MBRPartitionEntry& drive = record.entries[0];
    // A count of 0 has to leave here, as sectorCount - 1 would wrap to 4294967295. With the EBR at
    // 2048, a start of 63 and a count of 100 the answer is 2111 and 2210, both inclusive.
    if (!isUsedLogicalDrive(drive.typeByte) || drive.sectorCount == 0) return std::nullopt;
    const auto first = checkedAdd<std::uint64_t>(lba, drive.startLBA);
    const auto last = first ? checkedAdd<std::uint64_t>(*first, drive.sectorCount - 1) : std::nullopt;
    if (!last) return std::nullopt;
    return std::pair{*first, *last};
}

std::pair<std::vector<DiskPartitionNode>, std::int64_t> extendedBootRecordChain(std::uint64_t extendedStartLBA,
                                                                                std::uint64_t extendedSectorCount,
                                                                                std::uint64_t ebrLBA,
                                                                                std::int64_t nextLogicalDrive,
                                                                                SectorSource& source,
                                                                                std::int64_t sectorSize) {
    auto links = walkExtendedBootRecordChain(extendedStartLBA, ebrLBA, source, sectorSize);
    std::vector<std::optional<DiskPartitionNode>> drives;
    // One slot is added per link, filled or not, so drives[i] belongs to links[i] below. The
    // numbers follow the chain, which is why the drives are made in this forward pass; an EBR
    // without a drive uses up no number.
    for (const auto& link : links) {
        const MBRPartitionEntry& drive = link.record.entries[0];
        drives.emplace_back();
        if (!isUsedLogicalDrive(drive.typeByte)) continue;
        // A start past 64 bits lies beyond every source: the drive stays, unreadable.
        const std::uint64_t start =
            checkedAdd<std::uint64_t>(link.lba, drive.startLBA).value_or(std::numeric_limits<std::uint64_t>::max());
        drives.back() = makeVolumeNode(localized("partition_logical_drive"), start, drive.sectorCount, drive,
                                       std::nullopt, nextLogicalDrive, source, sectorSize);
        ++nextLogicalDrive;
    }

    // Nest from the end of the chain: each EBR holds its drive, then the rest.
    std::optional<DiskPartitionNode> rest;
    // With two EBRs the first turn makes the second EBR's node around drive 6, and the next turn
    // makes the first EBR's node with drive 5 and then that node as children.
    for (std::size_t i = links.size(); i-- > 0;) {
        auto* link = &links[i];
        auto& logicalDrive = drives[i];
        DiskPartitionNode node;
        node.title = kExtendedBootRecordTitle;
        node.startSector = link->lba;
        node.sectorCount = 1;
        node.startByteOffset = sectorByteOffset(link->lba, sectorSize).value_or(std::numeric_limits<std::uint64_t>::max());
        // An EBR with neither a drive nor a successor keeps children unset, which differs from an
        // empty list.
        if (logicalDrive || rest) {
            node.children.emplace();
            if (logicalDrive) node.children->push_back(std::move(*logicalDrive));
            if (rest) node.children->push_back(std::move(*rest));
        }
        node.kind.value = DiskPartitionNodeKind::ExtendedBootRecordSector{std::move(link->record), extendedStartLBA,
                                                                          extendedSectorCount, link->chainEnd};
        // Only the last link can hold a stop, since the walk ends as soon as it sets one.
        if (link->stop) node.diagnostics.push_back(std::move(*link->stop));
        rest = std::move(node);
    }
    std::vector<DiskPartitionNode> first;
    if (rest) first.push_back(std::move(*rest));
    return {std::move(first), nextLogicalDrive};
}

} // namespace kx
