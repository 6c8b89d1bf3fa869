/*
 * Implements the merge and lookup of the address-sorted state table. Reads go through seal(),
 * which is const yet rewrites the mutable entries, so threads may share a table once it is sealed
 * and no more is added.
 */
#include "analysis/SharedMachineStates.h"

#include "foundation/ChunkMerge.h"

#include <algorithm>
#include <stdexcept>

namespace kx {

// The order is taken on trust; unsorted entries would break the binary search in find().
SharedMachineStates SharedMachineStates::fromSorted(Entries entries) {
    SharedMachineStates table;
    table.entries_ = std::move(entries);
    return table;
}

void SharedMachineStates::seal() const {
    if (added_.size() == 0) return;
    // Of equal addresses the first added comes first and stays.
    entries_ = mergeSortedChunks(entries_, added_,
                                 [](const value_type& a, const value_type& b) { return a.first < b.first; });
    // unique() keeps the first of each equal group, so the merge order decides which state
    // survives.
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const value_type& a, const value_type& b) { return a.first == b.first; }),
                   entries_.end());
}

SharedMachineStates::const_iterator SharedMachineStates::find(std::uint64_t address) const {
    seal();
    const auto it = std::lower_bound(entries_.cbegin(), entries_.cend(), address,
                                     [](const value_type& entry, std::uint64_t a) { return entry.first < a; });
    return it != entries_.cend() && it->first == address ? it : entries_.cend();
}

// The reference points into the entries, so a later add followed by a read can invalidate it.
const std::shared_ptr<const MachineState>& SharedMachineStates::at(std::uint64_t address) const {
    const auto it = find(address);
    if (it == entries_.cend()) throw std::out_of_range("no state at this address");
    return it->second;
}

} // namespace kx
