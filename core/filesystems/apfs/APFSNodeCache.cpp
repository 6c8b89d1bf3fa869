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
