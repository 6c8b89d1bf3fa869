#include "filesystems/apfs/APFSObjectMap.h"

#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSBTreeNode.h"
#include "filesystems/apfs/APFSObject.h"
#include "filesystems/apfs/APFSVolumeSuperblock.h"

#include <unordered_set>

namespace kx {
namespace {

// Mapping trees are shallow; a deeper descent means a reference loop.
constexpr int kMaximumDepth = 64;

} // namespace

std::optional<APFSObjectMap> APFSObjectMap::readAt(SectorSource& source, std::uint64_t containerOffset, int blockSize,
                                                   std::uint64_t block, int attempts) {
    auto offset = apfsBlockOffset(containerOffset, block, blockSize);
    if (!offset) return std::nullopt;
    auto bytes = readAPFSObjectVerified(source, *offset, blockSize, attempts);
    if (!bytes || bytes->size() < 40) return std::nullopt;
    if ((readUInt32LE(*bytes, 24) & 0xFFFF) != 11) return std::nullopt;
    return APFSObjectMap{readUInt64LE(*bytes, 48)};
}

std::optional<APFSObjectMap> APFSObjectMap::read(SectorSource& source, std::uint64_t containerOffset, int blockSize,
                                                 const APFSVolumeSuperblock& volume) {
    return readAt(source, containerOffset, blockSize, volume.objectMapOID, 5);
}

std::optional<APFSObjectMap::Mapping> APFSObjectMap::resolve(std::uint64_t objectID, std::uint64_t transactionID,
                                                             SectorSource& source, std::uint64_t containerOffset,
                                                             int blockSize, int attempts) const {
    std::uint64_t current = treeBlock;
    std::unordered_set<std::uint64_t> visited;
    for (int depth = 0; depth < kMaximumDepth; ++depth) {
        if (!visited.insert(current).second) return std::nullopt;
        auto offset = apfsBlockOffset(containerOffset, current, blockSize);
        if (!offset) return std::nullopt;
        auto bytes = readAPFSObjectVerified(source, *offset, blockSize, attempts);
        if (!bytes) return std::nullopt;
        auto node = APFSBTreeNode::parse(std::move(*bytes), blockSize);
        if (!node) return std::nullopt;

        std::optional<APFSBTreeNode::Entry> candidate;
        std::int64_t low = 0, high = node->keyCount - 1;
        while (low <= high) {
            std::int64_t middle = low + (high - low) / 2;
            auto e = node->entry(middle, 16, 16);
            if (!e) break;
            auto k = readUInt64LE(e->key, 0);
            auto t = readUInt64LE(e->key, 8);
            if (k < objectID || (k == objectID && t <= transactionID)) {
                candidate = std::move(e);
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        if (!candidate) return std::nullopt;
        if (node->isLeaf) {
            if (readUInt64LE(candidate->key, 0) != objectID) return std::nullopt;
            return Mapping{readUInt64LE(candidate->value, 8), readUInt32LE(candidate->value, 4), readUInt32LE(candidate->value, 0)};
        }
        current = readUInt64LE(candidate->value, 0);
    }
    return std::nullopt;
}

} // namespace kx
