#pragma once

#include "disk/SectorSource.h"
#include "partitions/DiskPartitionNode.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kx {

// Longest extended boot record chain that is walked; real disks have a few
// dozen logical drives at most.
inline constexpr std::size_t kMaxExtendedBootRecords = 256;

// One EBR of a chain as walked: where it lies, its entries, and where the
// chain stopped after it and why.
struct ExtendedBootRecordLink {
    std::uint64_t lba = 0;
    MasterBootRecord record;
    DiskPartitionNodeKind::ChainEnd chainEnd = DiskPartitionNodeKind::ChainEnd::none;
    std::optional<LocatedDiagnostic> stop;
    // The first and last sector of its logical drive, when it has one.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> logicalDriveSectors() const;
};

// The EBRs from ebrLBA on, following each link (relative to the extended
// partition's start) until an EBR already visited, kMaxExtendedBootRecords
// records, or a link that leads off the disk or to no EBR; the last link
// then says why. Reads only the EBR sectors.
std::vector<ExtendedBootRecordLink> walkExtendedBootRecordChain(std::uint64_t extendedStartLBA, std::uint64_t ebrLBA,
                                                                SectorSource& source, std::int64_t sectorSize);

// The children of an MBR root: a volume node per used primary entry, and in
// the place of each extended entry the first node of its EBR chain. An
// extended entry whose first EBR cannot be read adds a diagnostic to
// *diagnostics (when given), located in the record at recordByteOffset.
std::vector<DiskPartitionNode> mbrPartitionNodes(const MasterBootRecord& record, SectorSource& source,
                                                 std::int64_t sectorSize,
                                                 std::vector<LocatedDiagnostic>* diagnostics = nullptr,
                                                 std::uint64_t recordByteOffset = 0);

// The chain of EBRs from ebrLBA, nested: each EBR node holds its logical
// drive, then the next EBR node. Answers the first EBR node (none when the
// EBR is unreadable, or holds neither 55 AA nor an entry) and the logical
// drive number after the chain. The walk ends at an EBR already visited,
// after kMaxExtendedBootRecords records and at a link that leads off the
// disk or to no EBR; the last EBR node then says why, in its chainEnd and
// as a diagnostic.
std::pair<std::vector<DiskPartitionNode>, std::int64_t> extendedBootRecordChain(std::uint64_t extendedStartLBA,
                                                                                std::uint64_t extendedSectorCount,
                                                                                std::uint64_t ebrLBA,
                                                                                std::int64_t nextLogicalDrive,
                                                                                SectorSource& source,
                                                                                std::int64_t sectorSize);

} // namespace kx
