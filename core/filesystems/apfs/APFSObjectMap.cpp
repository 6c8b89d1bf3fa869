/*
 * Finds the physical block that held a virtual object as of a given transaction. The object map's
 * own block is read first and yields just the root of its mapping tree; a lookup then walks from
 * that root to a leaf, bisecting each node for the last key not above the wanted object and
 * transaction. Damage goes to an optional finding list, and a wrong checksum alone does not stop a
 * lookup. Nodes come from a cache, so lookups sharing one cache do not repeat their reads.
 */
#include "filesystems/apfs/APFSObjectMap.h"

#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSBTreeNode.h"
#include "filesystems/apfs/APFSNodeCache.h"
#include "filesystems/apfs/APFSObject.h"
#include "filesystems/apfs/APFSVolumeSuperblock.h"

#include <optional>
#include <unordered_set>
#include <utility>

namespace kx {
namespace {

// Mapping trees are shallow; a deeper descent means a reference loop.
constexpr int kMaximumMappingDepth = 64;
constexpr int kMappingKeyBytes = 16;
constexpr int kMappingValueBytes = 16;

// The table-of-contents byte of the first mapping whose key (object ID, then
// transaction ID) sorts below the one before it: bisection cannot be trusted
// in that node.
std::optional<std::int64_t> firstDisorderedMapping(const APFSBTreeNode& node) {
    // Keys are compared as (object ID, transaction ID) pairs, so (5, 20) followed by (7, 3) is in
    // order. Records that cannot be located are passed over, and the next key is compared with the
    // last readable one.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> previous;
    for (std::int64_t i = 0; i < node.locatableCount(); ++i) {
        auto at = node.locate(i, kMappingKeyBytes, kMappingValueBytes);
        if (!at) continue;
        std::pair key{readUInt64LE(node.data, at->keyStart), readUInt64LE(node.data, at->keyStart + 8)};
        if (previous && key < *previous) return node.tocSlotOffset(i);
        previous = key;
    }
    return std::nullopt;
}

} // namespace

std::optional<APFSObjectMap> APFSObjectMap::readAt(SectorSource& source, std::uint64_t containerOffset, int blockSize,
                                                   std::uint64_t block, int attempts, APFSFindingList* findings,
                                                   APFSReadDiagnostic::Structure structure) {
    using Kind = APFSReadDiagnostic::Kind;
    auto offset = apfsBlockOffset(containerOffset, block, blockSize);
    if (!offset) {
        if (findings) findings->add({Kind::unreadableBlock, structure, block, 0, 0});
        return std::nullopt;
    }
    auto bytes = readAPFSObjectVerified(source, *offset, blockSize, attempts);
    // The low 16 bits of the word at byte 24 are the object type, and 11 is the APFS type of an
    // object map; the upper bits carry flags and are masked off so that they cannot spoil the
    // match.
    if (!bytes || bytes->size() < 40 || (readUInt32LE(*bytes, 24) & 0xFFFF) != 11) {
        if (findings) findings->add({Kind::unreadableBlock, structure, block, *offset, 0});
        return std::nullopt;
    }
    // The read returns its last attempt even when no attempt verified, so the checksum has to be
    // tested again here to be reported.
    if (findings && !verifyAPFSObjectChecksum(*bytes)) findings->add({Kind::badChecksum, structure, block, *offset, 0});
    return APFSObjectMap{readUInt64LE(*bytes, 48)};
}

std::optional<APFSObjectMap> APFSObjectMap::read(SectorSource& source, std::uint64_t containerOffset, int blockSize,
                                                 const APFSVolumeSuperblock& volume, APFSFindingList* findings) {
    return readAt(source, containerOffset, blockSize, volume.objectMapOID, 5, findings);
}

std::optional<APFSObjectMap::Mapping> APFSObjectMap::resolve(std::uint64_t objectID, std::uint64_t transactionID,
                                                             SectorSource& source, std::uint64_t containerOffset,
                                                             int blockSize, int attempts) const {
    // This cache lives for one call and no findings are kept. Code resolving many objects should
    // hold a cache of its own and use the other overload, or the upper nodes are read again for
    // each object.
    APFSNodeCache nodes(source, containerOffset, blockSize);
    return resolve(objectID, transactionID, nodes, attempts);
}

std::optional<APFSObjectMap::Mapping> APFSObjectMap::resolve(std::uint64_t objectID, std::uint64_t transactionID,
                                                             APFSNodeCache& nodes, int attempts, APFSFindingList* findings,
                                                             APFSReadDiagnostic::Structure structure) const {
    using Kind = APFSReadDiagnostic::Kind;
    std::uint64_t current = treeBlock;
    std::unordered_set<std::uint64_t> visited;
    for (int depth = 0; depth < kMaximumMappingDepth; ++depth) {
        // A block met twice on one descent is a loop. This ends it at the first repeat, well
        // before the depth limit would.
        if (!visited.insert(current).second) return std::nullopt;
        auto cached = nodes.node(current, attempts);
        // This offset only serves the findings; 0 stands in when the block number has no
        // representable byte offset.
        const std::uint64_t offset = apfsBlockOffset(nodes.containerOffset(), current, nodes.blockSize()).value_or(0);
        if (!cached->node) {
            if (findings) findings->add({Kind::unreadableBlock, structure, current, offset, 0});
            return std::nullopt;
        }
        const auto& node = *cached->node;
        if (findings && !cached->checksumValid) findings->add({Kind::badChecksum, structure, current, offset, 0});
        // A search that misses in a node out of order may have missed a
        // mapping that is there.
        auto missed = [&]() -> std::optional<Mapping> {
            // The order check walks the whole node, so it runs only after a miss and only when
            // someone collects the findings.
            if (const auto disordered = findings ? firstDisorderedMapping(node) : std::nullopt)
                findings->add({Kind::keysOutOfOrder, structure, current, offset + static_cast<std::uint64_t>(*disordered), 0});
            return std::nullopt;
        };

        // Finds the rightmost key not above (objectID, transactionID). With keys (5, 10), (5, 20),
        // (7, 3) and a search for (5, 15), the middle key (5, 20) is too new, then (5, 10) fits
        // and stays the candidate. In an index node the same rule picks the child whose key range
        // covers the wanted key.
        std::optional<APFSBTreeNode::Location> candidate;
        std::int64_t low = 0, high = node.keyCount - 1;
        while (low <= high) {
            std::int64_t middle = low + (high - low) / 2;
            auto at = node.locate(middle, kMappingKeyBytes, kMappingValueBytes);
            if (!at) break;
            auto k = readUInt64LE(node.data, at->keyStart);
            auto t = readUInt64LE(node.data, at->keyStart + 8);
            if (k < objectID || (k == objectID && t <= transactionID)) {
                candidate = at;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        if (!candidate) return missed();
        const auto& data = node.data;
        if (node.isLeaf) {
            // The nearest lower key may belong to another object: searching the keys above for (6,
            // 9) ends on (5, 20), which says nothing about object 6.
            if (readUInt64LE(data, candidate->keyStart) != objectID) return missed();
            // On disk the value holds flags, size and address in that order, the reverse of the
            // fields in Mapping.
            return Mapping{readUInt64LE(data, candidate->valueStart + 8), readUInt32LE(data, candidate->valueStart + 4),
                           readUInt32LE(data, candidate->valueStart)};
        }
        // An index entry's value is already a physical block number, so the descent needs no
        // further mapping.
        current = readUInt64LE(data, candidate->valueStart);
    }
    return std::nullopt;
}

} // namespace kx
