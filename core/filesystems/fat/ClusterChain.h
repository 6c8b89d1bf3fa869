#pragma once

#include "disk/SectorSource.h"
#include "filesystems/FileContentStream.h"
#include "filesystems/DiskFileSystemType.h"
#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

// The bytes of a chain of clusters and where each cluster lies, in chain order.
struct ClusterChain {
    Bytes bytes;
    std::vector<std::uint64_t> clusterOffsets;
    // A cap ended the reading while there was more to read: the bytes are
    // not all of the chain (or of the data it holds).
    bool truncated = false;
    // Where and why the walk stopped before the chain's end: the cap, a loop,
    // a cluster past what can be addressed, or a table entry that is
    // unreadable or names no next cluster. Index is the cluster number.
    std::optional<LocatedDiagnostic> cut;

    bool operator==(const ClusterChain&) const = default;
};

// Clusters a chain must not enter because a directory holds them: the
// root's and the listed folder's. A chain that runs into one has a broken
// link, and what lies beyond it is that directory, not the chain's data.
class ClusterFence {
public:
    ClusterFence() = default;
    explicit ClusterFence(std::vector<std::uint32_t> clusters);
    bool contains(std::uint32_t cluster) const;
    bool empty() const { return clusters_.empty(); }

private:
    std::vector<std::uint32_t> clusters_;  // sorted, no repeats
};

// A read that stopped before its first cluster, so that nothing of it is
// shown: an error at the place that stopped it.
LocatedDiagnostic stopBeforeFirstCluster(const char* kind, const char* structure, std::optional<std::uint64_t> offset);

// Follows a chain from firstCluster through the table at tableOffset,
// reading each cluster of clusterByteSize bytes from the heap (all offsets
// absolute). Stops at the chain's end, at a repeated cluster, at a cluster
// of the fence, and before the bytes would pass maxBytes, so a hostile
// geometry cannot size a huge buffer; stopping there while the chain goes
// on sets truncated. Every stop before the chain's end sets cut.
ClusterChain walkClusterChain(SectorSource& source, std::uint64_t tableOffset, std::uint64_t heapOffset,
                              std::uint64_t clusterByteSize, std::uint32_t firstCluster, DiskFileSystemType type,
                              std::uint64_t maxBytes, const ClusterFence& fence = {});

// The numbers of the chain's clusters from firstCluster, in chain order,
// from the table alone (no cluster is read): at most maxClusters, never
// one twice, none below 2.
std::vector<std::uint32_t> chainClusterNumbers(SectorSource& source, std::uint64_t tableOffset,
                                               std::uint32_t firstCluster, DiskFileSystemType type,
                                               std::uint64_t maxClusters);

// The first of the clusters (in chain order) whose entry one of the mirror
// tables holds otherwise than the active table: the copies disagree on
// where the chain goes. Entries a table cannot give are not compared.
std::optional<LocatedDiagnostic> chainTablesDisagree(SectorSource& source, std::uint64_t tableOffset,
                                                     const std::vector<std::uint64_t>& mirrorTableOffsets,
                                                     const std::vector<std::uint32_t>& clusters, DiskFileSystemType type);

// Hands the first byteCount bytes of the chain from firstCluster to the
// sink. The table is read a window at a time and contiguous clusters are
// read together in pieces of at most kFileStreamPieceBytes, so a file costs
// a few large reads; what is held does not grow with the file's size, only
// with its number of fragments (to notice a chain that leads back into
// itself, which ends the read). A cluster of the fence ends it too.
// complete: the chain held byteCount bytes and the sink took them all; cut
// says where and why the chain gave out before.
FileStreamResult streamClusterChain(SectorSource& source, std::uint64_t tableOffset, std::uint64_t heapOffset,
                                    std::uint64_t clusterByteSize, std::uint32_t firstCluster, DiskFileSystemType type,
                                    std::uint64_t byteCount, const FileContentSink& sink,
                                    const ClusterFence& fence = {});

// How many clusters byteCount bytes fill; nothing for a cluster size of 0
// or when the clusters would not fit 64 bits.
std::optional<std::uint64_t> clustersCovering(std::uint64_t byteCount, std::uint64_t clusterByteSize);

} // namespace kx
