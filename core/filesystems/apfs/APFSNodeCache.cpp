#include "filesystems/apfs/APFSNodeCache.h"

#include "filesystems/apfs/APFSFileSystemTree.h"
#include "filesystems/apfs/APFSObject.h"
#include "foundation/ByteReaders.h"

namespace kx {
namespace {

// Decoded nodes kept at most; past this the cache starts again, so a walk of
// a huge or hostile tree cannot hold more than this in memory.
constexpr std::size_t kMaximumCachedBytes = 64u << 20;
// Blocks whose retries were spent, remembered at most.
constexpr std::size_t kMaximumRetriedBlocks = 1u << 20;

// Node header fields: the free space, and the lengths of the key and value free lists.
constexpr std::int64_t kFreeSpaceField = 44;
constexpr std::int64_t kKeyFreeListLength = 50;
constexpr std::int64_t kValueFreeListLength = 54;

std::uint64_t slotHeader(ByteView key) {
    std::uint64_t low = key.size() >= 4 ? readUInt32LE(key, 0) : 0;
    std::uint64_t high = key.size() >= 8 ? readUInt32LE(key, 4) : 0;
    return (high << 32) | low;
}

} // namespace

APFSNodeCache::APFSNodeCache(SectorSource& source, std::uint64_t containerOffset, int blockSize)
    : source_(source), containerOffset_(containerOffset), blockSize_(blockSize) {}

std::shared_ptr<const APFSNodeCache::Node> APFSNodeCache::node(std::uint64_t block, int attempts) {
    std::lock_guard guard(lock_);
    if (auto found = nodes_.find(block); found != nodes_.end()) return found->second;

    auto made = std::make_shared<Node>();
    if (auto offset = apfsBlockOffset(containerOffset_, block, blockSize_)) {
        if (retried_.count(block)) attempts = 1;
        auto bytes = readAPFSObjectVerified(source_, *offset, blockSize_, attempts);
        if (bytes && !bytes->empty()) {
            made->checksumValid = verifyAPFSObjectChecksum(*bytes);
            if (!made->checksumValid && attempts > 1 && retried_.size() < kMaximumRetriedBlocks) retried_.insert(block);
            made->node = APFSBTreeNode::parse(std::move(*bytes), blockSize_);
        }
    }
    if (made->node && !made->node->isFixedKV) {
        const auto& n = *made->node;
        ByteView data(n.data);
        const auto locations = n.soundLocations();
        made->slots.reserve(locations.size());
        for (std::size_t i = 0; i < locations.size(); ++i) {
            const auto& at = locations[i];
            if (!at) {
                made->droppedRecords.push_back(n.tocSlotOffset(static_cast<std::int64_t>(i)));
                continue;
            }
            auto key = data.subspan(static_cast<std::size_t>(at->keyStart), static_cast<std::size_t>(at->keyLength));
            const std::uint64_t header = slotHeader(key);
            if (!made->slots.empty() && !made->disorderedRecord &&
                APFSFileSystemTree::orderingKey(header) < APFSFileSystemTree::orderingKey(made->slots.back().header))
                made->disorderedRecord = n.tocSlotOffset(static_cast<std::int64_t>(i));
            made->slots.push_back({key,
                                   data.subspan(static_cast<std::size_t>(at->valueStart), static_cast<std::size_t>(at->valueLength)),
                                   static_cast<int>(at->valueStart), header});
        }
        if (n.keyCount > n.locatableCount()) made->droppedRecords.push_back(n.tocSlotOffset(n.locatableCount()));
        // Records lie from the key area's start and the value area's end up
        // to the free space, packed or (in trees that align them) each
        // rounded up to 8 bytes; with no free lists, what they take is
        // exactly what the node says is used.
        const bool noFreeLists = readUInt16LE(data, kKeyFreeListLength) == 0 && readUInt16LE(data, kValueFreeListLength) == 0;
        if (made->droppedRecords.empty() && noFreeLists) {
            std::int64_t keyBytes = 0, valueBytes = 0, alignedKeyBytes = 0, alignedValueBytes = 0;
            const auto aligned = [](std::size_t length) { return static_cast<std::int64_t>((length + 7) / 8 * 8); };
            for (const auto& slot : made->slots) {
                keyBytes += static_cast<std::int64_t>(slot.key.size());
                valueBytes += static_cast<std::int64_t>(slot.value.size());
                alignedKeyBytes += aligned(slot.key.size());
                alignedValueBytes += aligned(slot.value.size());
            }
            const std::int64_t valueArea = n.valsStart - n.keysStart - n.freeSpaceOffset - n.freeSpaceLength;
            const bool packed = keyBytes == n.freeSpaceOffset && valueBytes == valueArea;
            const bool alignedFill = alignedKeyBytes == n.freeSpaceOffset && alignedValueBytes == valueArea;
            if (!packed && !alignedFill) made->unaccountedSpace = kFreeSpaceField;
        }
    }
    std::size_t cost = static_cast<std::size_t>(blockSize_) + made->slots.size() * sizeof(Slot) +
                       made->droppedRecords.size() * sizeof(std::int64_t);
    if (cachedBytes_ + cost > kMaximumCachedBytes) {
        nodes_.clear();
        cachedBytes_ = 0;
    }
    cachedBytes_ += cost;
    nodes_.emplace(block, made);
    return made;
}

} // namespace kx
