#include "filesystems/fat/ClusterChain.h"

#include "filesystems/fat/FATTable.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <unordered_set>

namespace kx {

namespace {

// A hostile size never reserves more than this before the bytes arrive.
constexpr std::uint64_t kMaxReservedChainBytes = 256ull << 20;

} // namespace

ClusterChain walkClusterChain(SectorSource& source, std::uint64_t tableOffset, std::uint64_t heapOffset,
                              std::uint64_t clusterByteSize, std::uint32_t firstCluster, DiskFileSystemType type,
                              std::uint64_t maxBytes) {
    ClusterChain chain;
    if (clusterByteSize == 0 || firstCluster < 2) return chain;
    // Room for the bytes at once, so a long chain is not copied again and
    // again as it grows. The source's size and a fixed ceiling bound what a
    // hostile size can make it ask for before anything is read.
    const std::uint64_t sourceBytes = source.totalByteCount();
    const std::uint64_t heapBytes = heapOffset < sourceBytes ? sourceBytes - heapOffset : 0;
    chain.bytes.reserve(static_cast<std::size_t>(std::min({maxBytes, heapBytes, kMaxReservedChainBytes})));
    std::unordered_set<std::uint32_t> visited;
    std::uint32_t cluster = firstCluster;
    std::uint64_t requested = 0;
    while (!visited.contains(cluster)) {
        if (clusterByteSize > maxBytes - requested) {
            chain.truncated = true;
            break;
        }
        visited.insert(cluster);
        const auto into = checkedMul<std::uint64_t>(cluster - 2, clusterByteSize);
        const auto offset = into ? checkedAdd(heapOffset, *into) : std::nullopt;
        if (!offset) break;
        chain.clusterOffsets.push_back(*offset);
        requested += clusterByteSize;
        const Bytes data = source.read(*offset, static_cast<std::int64_t>(clusterByteSize));
        chain.bytes.insert(chain.bytes.end(), data.begin(), data.end());
        const auto rows = readFATTable(source, tableOffset, cluster, 1, type);
        if (rows.empty() || rows[0].value.kind() != FATClusterValue::Kind::next) break;
        const std::uint32_t next = rows[0].value.payload().value_or(0);
        if (next < 2) break;
        cluster = next;
    }
    return chain;
}

std::optional<std::uint64_t> clustersCovering(std::uint64_t byteCount, std::uint64_t clusterByteSize) {
    if (clusterByteSize == 0) return std::nullopt;
    const std::uint64_t count = byteCount / clusterByteSize + (byteCount % clusterByteSize != 0);
    if (!checkedMul(count, clusterByteSize)) return std::nullopt;
    return count;
}

} // namespace kx
