#include "filesystems/fat/ClusterChain.h"

#include "filesystems/fat/FATTable.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <limits>
#include <map>

namespace kx {

namespace {

// A hostile size never reserves more than this before the bytes arrive.
constexpr std::uint64_t kMaxReservedChainBytes = 256ull << 20;
// Cluster-table entries read at once (64 KiB of a FAT32 or exFAT table).
constexpr std::int64_t kTableWindowEntries = 16384;

// The entries of a cluster table, read a window at a time: a chain through
// nearby clusters costs one read per window, not one per cluster.
class TableWindow {
public:
    TableWindow(SectorSource& source, std::uint64_t tableOffset, DiskFileSystemType type)
        : source_(source), tableOffset_(tableOffset), type_(type) {}

    // Nothing where the table could not be read.
    std::optional<FATClusterValue> value(std::uint32_t cluster) {
        const std::int64_t start = cluster / kTableWindowEntries * kTableWindowEntries;
        if (start != start_) {
            rows_ = readFATTable(source_, tableOffset_, start, kTableWindowEntries, type_);
            start_ = start;
        }
        const auto index = static_cast<std::size_t>(cluster - start);
        if (index >= rows_.size()) return std::nullopt;
        return rows_[index].value;
    }

private:
    SectorSource& source_;
    std::uint64_t tableOffset_;
    DiskFileSystemType type_;
    std::int64_t start_ = -1;
    std::vector<FATTableRow> rows_;
};

// The next cluster of a chain after cluster; nothing at its end.
std::optional<std::uint32_t> nextCluster(TableWindow& table, std::uint32_t cluster) {
    const auto value = table.value(cluster);
    if (!value || value->kind() != FATClusterValue::Kind::next) return std::nullopt;
    const std::uint32_t next = value->payload().value_or(0);
    if (next < 2) return std::nullopt;
    return next;
}

// Byte offset of a cluster's table entry; saturates on a hostile table offset.
std::uint64_t tableEntryOffset(std::uint64_t tableOffset, std::uint32_t cluster, DiskFileSystemType type) {
    const std::uint64_t into = type == DiskFileSystemType::fat12   ? std::uint64_t{cluster} * 3 / 2
                               : type == DiskFileSystemType::fat16 ? std::uint64_t{cluster} * 2
                                                                   : std::uint64_t{cluster} * 4;
    return checkedAdd(tableOffset, into).value_or(std::numeric_limits<std::uint64_t>::max());
}

LocatedDiagnostic chainCut(const char* kind, std::uint32_t cluster, std::optional<std::uint64_t> offset,
                           std::uint64_t length) {
    LocatedDiagnostic cut;
    cut.kind = kind;
    cut.structure = "fat_structure_cluster_chain";
    cut.index = cluster;
    cut.offset = offset;
    cut.length = length;
    cut.arguments = {cluster};
    return cut;
}

// Why a walk ended after cluster, when not at the chain's end.
std::optional<LocatedDiagnostic> endAfter(TableWindow& table, std::uint64_t tableOffset, std::uint32_t cluster,
                                          DiskFileSystemType type) {
    const auto value = table.value(cluster);
    const std::uint64_t entry = tableEntryOffset(tableOffset, cluster, type);
    if (!value) return chainCut("fat_chain_unreadable_entry", cluster, entry, 0);
    switch (value->kind()) {
    case FATClusterValue::Kind::endOfChain:
    case FATClusterValue::Kind::implicit:
        return std::nullopt;
    case FATClusterValue::Kind::next:
        if (value->payload().value_or(0) >= 2) return std::nullopt;
        [[fallthrough]];
    default:
        return chainCut("fat_chain_broken_entry", cluster, entry, 0);
    }
}

// The clusters a chain has passed, kept as runs of consecutive numbers: a
// file in few fragments costs a few entries however long it is.
class VisitedClusters {
public:
    // False when the cluster was there already.
    bool insert(std::uint32_t cluster) {
        auto after = runs_.upper_bound(cluster);
        if (after != runs_.begin()) {
            auto before = std::prev(after);
            if (cluster < before->second) return false;
            if (cluster == before->second) {
                before->second = cluster + std::uint64_t{1};
                if (after != runs_.end() && after->first == before->second) {
                    before->second = after->second;
                    runs_.erase(after);
                }
                return true;
            }
        }
        if (after != runs_.end() && after->first == cluster + std::uint64_t{1}) {
            const std::uint64_t end = after->second;
            runs_.erase(after);
            runs_.emplace(cluster, end);
            return true;
        }
        runs_.emplace(cluster, cluster + std::uint64_t{1});
        return true;
    }

private:
    std::map<std::uint64_t, std::uint64_t> runs_;  // first cluster -> one past the last
};

// Offset of cluster's bytes in the heap; nothing past 64 bits.
std::optional<std::uint64_t> clusterOffset(std::uint64_t heapOffset, std::uint64_t clusterByteSize,
                                           std::uint32_t cluster) {
    const auto into = checkedMul<std::uint64_t>(cluster - 2, clusterByteSize);
    return into ? checkedAdd(heapOffset, *into) : std::nullopt;
}

// Why a chain cannot go on to cluster (at offset): it passed it already,
// a directory holds it, or it lies past what can be addressed. Marks it
// passed otherwise.
std::optional<LocatedDiagnostic> refusal(VisitedClusters& visited, const ClusterFence& fence, std::uint32_t cluster,
                                         std::optional<std::uint64_t> offset, std::uint64_t clusterByteSize) {
    if (!visited.insert(cluster)) return chainCut("fat_chain_loop", cluster, offset, clusterByteSize);
    if (fence.contains(cluster)) return chainCut("fat_chain_enters_directory", cluster, offset, clusterByteSize);
    if (!offset) return chainCut("fat_chain_cluster_outside", cluster, std::nullopt, 0);
    return std::nullopt;
}

} // namespace

ClusterFence::ClusterFence(std::vector<std::uint32_t> clusters) : clusters_(std::move(clusters)) {
    std::sort(clusters_.begin(), clusters_.end());
    clusters_.erase(std::unique(clusters_.begin(), clusters_.end()), clusters_.end());
}

bool ClusterFence::contains(std::uint32_t cluster) const {
    return std::binary_search(clusters_.begin(), clusters_.end(), cluster);
}

LocatedDiagnostic stopBeforeFirstCluster(const char* kind, const char* structure, std::optional<std::uint64_t> offset) {
    LocatedDiagnostic stop;
    stop.kind = kind;
    stop.severity = LocatedDiagnostic::Severity::error;
    stop.structure = structure;
    stop.offset = offset;
    return stop;
}

ClusterChain walkClusterChain(SectorSource& source, std::uint64_t tableOffset, std::uint64_t heapOffset,
                              std::uint64_t clusterByteSize, std::uint32_t firstCluster, DiskFileSystemType type,
                              std::uint64_t maxBytes, const ClusterFence& fence) {
    ClusterChain chain;
    if (clusterByteSize == 0 || firstCluster < 2) return chain;
    // Room for the bytes at once, so a long chain is not copied again and
    // again as it grows. The source's size and a fixed ceiling bound what a
    // hostile size can make it ask for before anything is read.
    const std::uint64_t sourceBytes = source.totalByteCount();
    const std::uint64_t heapBytes = heapOffset < sourceBytes ? sourceBytes - heapOffset : 0;
    chain.bytes.reserve(static_cast<std::size_t>(std::min({maxBytes, heapBytes, kMaxReservedChainBytes})));
    TableWindow table(source, tableOffset, type);
    VisitedClusters visited;
    std::uint32_t cluster = firstCluster;
    std::uint64_t requested = 0;
    for (;;) {
        const auto offset = clusterOffset(heapOffset, clusterByteSize, cluster);
        if (clusterByteSize > maxBytes - requested) {
            chain.truncated = true;
            chain.cut = chainCut("fat_chain_capped", cluster, offset, clusterByteSize);
            break;
        }
        if ((chain.cut = refusal(visited, fence, cluster, offset, clusterByteSize))) break;
        chain.clusterOffsets.push_back(*offset);
        requested += clusterByteSize;
        const Bytes data = source.read(*offset, static_cast<std::int64_t>(clusterByteSize));
        chain.bytes.insert(chain.bytes.end(), data.begin(), data.end());
        // A cluster past the source's end, or one that fails to read: what
        // it and the rest of the chain hold is missing.
        if (data.size() != clusterByteSize) {
            chain.cut = chainCut("fat_chain_cluster_unreadable", cluster, offset, clusterByteSize);
            break;
        }
        const auto next = nextCluster(table, cluster);
        if (!next) {
            chain.cut = endAfter(table, tableOffset, cluster, type);
            break;
        }
        cluster = *next;
    }
    return chain;
}

FileStreamResult streamClusterChain(SectorSource& source, std::uint64_t tableOffset, std::uint64_t heapOffset,
                                    std::uint64_t clusterByteSize, std::uint32_t firstCluster, DiskFileSystemType type,
                                    std::uint64_t byteCount, const FileContentSink& sink, const ClusterFence& fence) {
    FileStreamResult result;
    if (byteCount == 0) {
        result.complete = true;
        return result;
    }
    if (clusterByteSize == 0 || firstCluster < 2) return result;
    TableWindow table(source, tableOffset, type);
    VisitedClusters visited;
    // The run of contiguous clusters not yet read.
    std::uint64_t runOffset = 0, runLength = 0;
    auto flush = [&] {
        const bool ok = streamSourceRange(source, runOffset, runLength, sink, result);
        runLength = 0;
        return ok;
    };
    std::uint64_t remaining = byteCount;
    std::uint32_t cluster = firstCluster;
    for (;;) {
        const auto offset = clusterOffset(heapOffset, clusterByteSize, cluster);
        if ((result.cut = refusal(visited, fence, cluster, offset, clusterByteSize))) break;
        const std::uint64_t take = std::min(clusterByteSize, remaining);
        if (runLength > 0 && *offset >= runOffset && *offset - runOffset == runLength) {
            runLength += take;
        } else {
            if (runLength > 0 && !flush()) return result;
            runOffset = *offset;
            runLength = take;
        }
        remaining -= take;
        if (remaining == 0) {
            result.complete = flush();
            return result;
        }
        const auto next = nextCluster(table, cluster);
        if (!next) {
            result.cut = endAfter(table, tableOffset, cluster, type)
                             .value_or(chainCut("fat_chain_short", cluster, offset, clusterByteSize));
            break;
        }
        cluster = *next;
    }
    // The chain gave out before the file did.
    if (runLength > 0) flush();
    return result;
}

std::vector<std::uint32_t> chainClusterNumbers(SectorSource& source, std::uint64_t tableOffset,
                                               std::uint32_t firstCluster, DiskFileSystemType type,
                                               std::uint64_t maxClusters) {
    std::vector<std::uint32_t> clusters;
    if (firstCluster < 2) return clusters;
    TableWindow table(source, tableOffset, type);
    VisitedClusters visited;
    std::optional<std::uint32_t> cluster = firstCluster;
    while (cluster && clusters.size() < maxClusters && visited.insert(*cluster)) {
        clusters.push_back(*cluster);
        cluster = nextCluster(table, *cluster);
    }
    return clusters;
}

std::optional<LocatedDiagnostic> chainTablesDisagree(SectorSource& source, std::uint64_t tableOffset,
                                                     const std::vector<std::uint64_t>& mirrorTableOffsets,
                                                     const std::vector<std::uint32_t>& clusters, DiskFileSystemType type) {
    if (mirrorTableOffsets.empty() || clusters.empty()) return std::nullopt;
    TableWindow active(source, tableOffset, type);
    std::vector<TableWindow> mirrors;
    mirrors.reserve(mirrorTableOffsets.size());
    for (std::uint64_t offset : mirrorTableOffsets) mirrors.emplace_back(source, offset, type);
    for (std::uint32_t cluster : clusters) {
        const auto value = active.value(cluster);
        if (!value) continue;
        for (auto& mirror : mirrors) {
            const auto other = mirror.value(cluster);
            if (!other || *other == *value) continue;
            // A FAT12 entry shares its bytes with a neighbour; two bytes hold it.
            const std::uint64_t width = type == DiskFileSystemType::fat12 || type == DiskFileSystemType::fat16 ? 2 : 4;
            return chainCut("fat_chain_tables_differ", cluster, tableEntryOffset(tableOffset, cluster, type), width);
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> clustersCovering(std::uint64_t byteCount, std::uint64_t clusterByteSize) {
    if (clusterByteSize == 0) return std::nullopt;
    const std::uint64_t count = byteCount / clusterByteSize + (byteCount % clusterByteSize != 0);
    if (!checkedMul(count, clusterByteSize)) return std::nullopt;
    return count;
}

} // namespace kx
