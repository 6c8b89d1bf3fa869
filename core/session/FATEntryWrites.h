#pragma once

#include "disk/SectorSource.h"
#include "filesystems/fat/ClusterTableLayout.h"
#include "filesystems/DiskFileSystemType.h"
#include "disk/PendingEditOverlay.h"

#include <cstdint>
#include <vector>

namespace kx {

// The writes that set a cluster-table entry in every copy of the table,
// worked out over the edits staged before (in their order), so that the
// bytes an entry shares with its neighbour (FAT12's half bytes, FAT32's top
// bits) keep what is staged there. With follow, a free cluster the entry now
// links to becomes the end of the chain. Reads the source: off the main thread.
std::vector<PendingEditOverlay::Edit> fatEntryWrites(SectorSource& source, std::vector<PendingEditOverlay::Edit> staged,
                                                     std::int64_t cluster, std::uint32_t value,
                                                     const ClusterTableLayout& layout, DiskFileSystemType fsType,
                                                     std::uint64_t volumeStart, bool follow);

} // namespace kx
