#pragma once

#include "disk/SectorSource.h"
#include "partitions/DiskPartitionNode.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kx {

// Longest extended boot record chain that is walked; real disks have a few
// dozen logical drives at most.
inline constexpr std::size_t kMaxExtendedBootRecords = 256;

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
