#include "analysis/SortedAddresses.h"

namespace kx {

void SortedAddresses::seal() const {
    if (sorted_) return;
    // Gathered in address order more often than not.
    if (!std::is_sorted(items_.begin(), items_.end())) std::sort(items_.begin(), items_.end());
    items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
    sorted_ = true;
}

bool operator==(const SortedAddresses& a, const SortedAddresses& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const SortedAddresses& set, const std::unordered_set<std::uint64_t>& other) {
    return set.size() == other.size() &&
           std::all_of(set.begin(), set.end(), [&](std::uint64_t address) { return other.contains(address); });
}

} // namespace kx
