#pragma once

#include "analysis/MachineState.h"
#include "foundation/ChunkedLog.h"
#include "foundation/LargeArray.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace kx {

// Machine states by address, in one vector sorted by address: a code flow
// keeps one for each anchor and stream start, millions of them, too many for
// a node each. States are added in any order; the first read after an add
// sorts what was added and merges it in, so a table is sealed before it is
// shared. Of states added at one address the first stays.
class SharedMachineStates {
public:
    using value_type = std::pair<std::uint64_t, std::shared_ptr<const MachineState>>;
    using Entries = LargeArray<value_type>;
    using const_iterator = Entries::const_iterator;
    using iterator = const_iterator;

    SharedMachineStates() = default;
    // From entries already in ascending address order without repeats.
    static SharedMachineStates fromSorted(Entries entries);

    void emplace(std::uint64_t address, std::shared_ptr<const MachineState> state) {
        added_.push_back({address, std::move(state)});
    }
    const_iterator begin() const {
        seal();
        return entries_.begin();
    }
    const_iterator end() const {
        seal();
        return entries_.end();
    }
    std::size_t size() const {
        seal();
        return entries_.size();
    }
    bool empty() const { return entries_.empty() && added_.size() == 0; }
    const_iterator find(std::uint64_t address) const;
    bool contains(std::uint64_t address) const { return find(address) != end(); }
    // The state at an address known to have one; throws std::out_of_range otherwise.
    const std::shared_ptr<const MachineState>& at(std::uint64_t address) const;
    void seal() const;

private:
    mutable Entries entries_;            // sorted, as of the last seal
    mutable ChunkedLog<value_type> added_; // since then
};

} // namespace kx
