#pragma once

#include "disk/SectorSource.h"
#include "partitions/DiskPartitionNode.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// Bytes read at the start of a region to decide its file system.
inline constexpr std::int64_t kVolumeProbeBytes = 2048;

// Whole sectors that cover the probe, at least one.
std::int64_t volumeProbeSectorCount(std::int64_t sectorSize);

// The probe at a region's start: whole sectors covering kVolumeProbeBytes,
// empty when the read fails.
Bytes readVolumeProbe(SectorSource& source, std::uint64_t startSector, std::int64_t sectorSize);
// The probe's first sector, or all of it when it is shorter.
ByteView probeFirstSector(ByteView probe, std::int64_t sectorSize);

// startSector × sectorSize; nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> sectorByteOffset(std::uint64_t sector, std::int64_t sectorSize);

// A volume node's title: the region's name, followed by the file system in
// parentheses when one was recognised.
std::string volumeNodeTitle(std::string name, DiskFileSystemType fsType);
// An APFS volume node's title: the volume's name, or a stand-in when it has none.
std::string apfsVolumeNodeTitle(const APFSVolumeSuperblock& volume);

// A volume node for the region: its file system detected from the first
// 2 KiB (or forced), the matching boot record parsed, and for an APFS
// container its volumes as children. Always answers a node; a region that
// cannot be read is an unknown volume.
DiskPartitionNode makeVolumeNode(std::string title, std::uint64_t startSector, std::uint64_t sectorCount,
                                 std::optional<MBRPartitionEntry> mbrEntry, std::optional<GPTPartitionEntry> gptEntry,
                                 std::optional<std::int64_t> partitionIndex, SectorSource& source,
                                 std::int64_t sectorSize, std::optional<DiskFileSystemType> forcedType = std::nullopt);

// A free-standing APFS volume node for the volume superblock at a byte
// offset; nothing when there is none.
std::optional<DiskPartitionNode> makeAPFSVolumeNode(std::uint64_t byteOffset, SectorSource& source);

} // namespace kx
