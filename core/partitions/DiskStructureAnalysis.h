#pragma once

#include "disk/SectorSource.h"
#include "partitions/DiskPartitionNode.h"

#include <cstdint>
#include <optional>

namespace kx {

// Largest executable image the analysis reads to inspect it.
inline constexpr std::int64_t kMaxAnalysedExecutableBytes = 0x20000000;

// The partition tree of a source. Without an override it takes the first
// that fits of: an ISO 9660 image, a volume at sector 0, a signed MBR, an
// executable; else the unsigned sector 0 as an MBR without children. Never
// fails; a read that fails only makes a test fail.
DiskPartitionNode analyzeDiskStructure(SectorSource& source,
                                       std::optional<DiskAnalysisOverride> analysisOverride = std::nullopt);

// The roots the analysis is made of.
DiskPartitionNode forcedVolumeRoot(SectorSource& source);
DiskPartitionNode pcDOSDisketteRoot();
std::optional<DiskPartitionNode> volumeBootRecordRoot(SectorSource& source);
std::optional<DiskPartitionNode> executableRoot(SectorSource& source);

} // namespace kx
