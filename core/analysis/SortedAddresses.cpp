/*
 * Implements the deferred sort of the address set and its comparisons, which seal their operands
 * through begin() and size().
 */
#include "analysis/SortedAddresses.h"

#include "foundation/ChunkMerge.h"

#include <functional>

namespace kx {

void SortedAddresses::seal() const {
    if (added_.size() == 0) return;
    items_ = mergeSortedChunks(items_, added_, std::less<std::uint64_t>());
    items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
}

bool operator==(const SortedAddresses& a, const SortedAddresses& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Neither side holds repeats, so equal sizes and containment one way prove equality.
bool operator==(const SortedAddresses& set, const std::unordered_set<std::uint64_t>& other) {
    return set.size() == other.size() &&
           std::all_of(set.begin(), set.end(), [&](std::uint64_t address) { return other.contains(address); });
}

} // namespace kx
