#pragma once

#include "disk/SectorSource.h"
#include "filesystems/fat/DiskFileSystemType.h"

#include <cstdint>
#include <vector>

namespace kx {

// The bytes of a chain of clusters and where each cluster lies, in chain order.
struct ClusterChain {
    Bytes bytes;
    std::vector<std::uint64_t> clusterOffsets;

    bool operator==(const ClusterChain&) const = default;
};

// Chains never visit a cluster twice nor run past this many clusters.
inline constexpr std::size_t kMaxChainClusters = 4096;

// Follows a chain from firstCluster through the table at tableOffset,
// reading each cluster of clusterByteSize bytes from the heap (all offsets
// absolute). Stops at a repeated cluster, after kMaxChainClusters clusters,
// and before the bytes would pass maxBytes, so a hostile geometry cannot
// size a huge buffer.
ClusterChain walkClusterChain(SectorSource& source, std::uint64_t tableOffset, std::uint64_t heapOffset,
                              std::uint64_t clusterByteSize, std::uint32_t firstCluster, DiskFileSystemType type,
                              std::uint64_t maxBytes);

} // namespace kx
