#pragma once

#include "disk/SectorSource.h"
#include "partitions/DiskPartitionNode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// The entry size and count come from the disk: larger entries than this are
// not read at all, and an array is read only up to kMaxGPTEntryArrayBytes
// (8192 standard entries).
inline constexpr std::int64_t kMaxGPTEntrySize = 4096;
inline constexpr std::int64_t kMaxGPTEntryArrayBytes = 1 << 20;

// The entries of the array that are read: min(count, cap / size); 0 when
// the size is beyond kMaxGPTEntrySize. A size of 0 stands for 128.
std::int64_t gptReadableEntryCount(const GPTHeader& header);

// The name of a partition's node: the entry's own name, else its type's.
std::string gptPartitionName(const GPTPartitionEntry& entry);

// The "GPT Header" node followed by a volume node per used entry, for the
// header at headerLBA; empty when that sector is no GPT header. An entry
// array that is read only in part gives the header node a diagnostic: past
// the disk's end, beyond the read cap, or entries too large to read.
std::vector<DiskPartitionNode> gptPartitionNodes(std::uint64_t headerLBA, SectorSource& source, std::int64_t sectorSize);

// What a protective MBR or a lens reports when the sector at headerLBA holds
// no GPT header (and, for a disk's own GPT, neither does its last sector).
LocatedDiagnostic gptHeaderMissingDiagnostic(std::uint64_t headerLBA, std::int64_t sectorSize);

// The same for a disk's own GPT; when the sector at headerLBA is no GPT
// header, the backup header in the disk's last sector is taken in its place
// and its node says which primary it stands in for.
std::vector<DiskPartitionNode> gptPartitionNodesOrBackup(std::uint64_t headerLBA, SectorSource& source,
                                                         std::int64_t sectorSize);

} // namespace kx
