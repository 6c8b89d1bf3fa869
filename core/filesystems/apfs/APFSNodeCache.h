#pragma once

#include "disk/SectorSource.h"
#include "filesystems/apfs/APFSBTreeNode.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kx {

// B-tree node blocks of one container, read and checked once and kept
// decoded: a block costs one read and one checksum pass however often the
// queries of a listing reach it, and the retries of a block whose checksum
// stays wrong are spent once, not once per lookup.
class APFSNodeCache {
public:
    // One located entry of a cached node; the views point into the node.
    struct Slot {
        ByteView key;
        ByteView value;
        int valueOffsetInBlock = 0;
        std::uint64_t header = 0; // catalog key header (0 for halves the key lacks)
    };
    struct Node {
        std::optional<APFSBTreeNode> node; // nothing when unreadable or no node
        bool checksumValid = false;
        std::vector<Slot> slots; // variable-size entries only; empty for fixed-size nodes
        // Records the node claims and that cannot be read soundly: the byte
        // in the block of each one's table-of-contents slot (one for all
        // those past the block's end).
        std::vector<std::int64_t> droppedRecords;
        // The table-of-contents byte of the first record whose key sorts
        // below the key before it; a search by bisection cannot be trusted
        // in such a node.
        std::optional<std::int64_t> disorderedRecord;
        // A node whose records do not fill the key and value space it says
        // is in use: it holds records its key count leaves out (or claims
        // bytes it does not hold). The byte of its free-space field.
        std::optional<std::int64_t> unaccountedSpace;
    };

    APFSNodeCache(SectorSource& source, std::uint64_t containerOffset, int blockSize);

    // The node at block, read with up to attempts tries the first time.
    std::shared_ptr<const Node> node(std::uint64_t block, int attempts);

    SectorSource& source() const { return source_; }
    std::uint64_t containerOffset() const { return containerOffset_; }
    int blockSize() const { return blockSize_; }

private:
    SectorSource& source_;
    std::uint64_t containerOffset_;
    int blockSize_;
    std::mutex lock_;
    std::unordered_map<std::uint64_t, std::shared_ptr<const Node>> nodes_;
    std::size_t cachedBytes_ = 0;
    std::unordered_set<std::uint64_t> retried_;
};

} // namespace kx
