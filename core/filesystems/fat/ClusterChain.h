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

// A read that stopped before its first cluster, so that nothing of it is
// shown: an error at the place that stopped it.
LocatedDiagnostic stopBeforeFirstCluster(const char* kind, const char* structure, std::optional<std::uint64_t> offset);

// Follows a chain from firstCluster through the table at tableOffset,
// reading each cluster of clusterByteSize bytes from the heap (all offsets
// absolute). Stops at the chain's end, at a repeated cluster, and before
// the bytes would pass maxBytes, so a hostile geometry cannot size a huge
// buffer; stopping there while the chain goes on sets truncated. Every stop
// before the chain's end sets cut.
ClusterChain walkClusterChain(SectorSource& source, std::uint64_t tableOffset, std::uint64_t heapOffset,
                              std::uint64_t clusterByteSize, std::uint32_t firstCluster, DiskFileSystemType type,
                              std::uint64_t maxBytes);

// Hands the first byteCount bytes of the chain from firstCluster to the
// sink. The table is read a window at a time and contiguous clusters are
// read together in pieces of at most kFileStreamPieceBytes, so a file costs
// a few large reads; what is held does not grow with the file's size, only
// with its number of fragments (to notice a chain that leads back into
// itself, which ends the read). complete: the chain held byteCount bytes and
// the sink took them all.
FileStreamResult streamClusterChain(SectorSource& source, std::uint64_t tableOffset, std::uint64_t heapOffset,
                                    std::uint64_t clusterByteSize, std::uint32_t firstCluster, DiskFileSystemType type,
                                    std::uint64_t byteCount, const FileContentSink& sink);

// How many clusters byteCount bytes fill; nothing for a cluster size of 0
// or when the clusters would not fit 64 bits.
std::optional<std::uint64_t> clustersCovering(std::uint64_t byteCount, std::uint64_t clusterByteSize);

} // namespace kx
