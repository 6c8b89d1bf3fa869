#pragma once

#include "analysis/SharedMachineStates.h"
#include "foundation/LargeArray.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace kx {

// The anchor state of each instruction position while states propagate:
// one slot per position marked beforehand, found by its rank among the
// marked ones, so that the slots lie in address order and need no table by
// position; a position that was not marked gets a slot in a side table.
// The slots of a table of millions of positions cost a bit each and 4 bytes
// per 64 positions, besides the states.
class AnchorSlots {
public:
    using Entry = SharedMachineStates::value_type;

    // marked has a bit per position, (count + 63) / 64 words.
    AnchorSlots(LargeArray<std::uint64_t> marked, std::size_t count);

    // The slot of a position below count: an empty state until one is stored.
    Entry& operator[](std::size_t index);

    // The stored states in position order, which is address order; the slots
    // are gone afterwards.
    SharedMachineStates::Entries takeStored();

private:
    LargeArray<std::uint64_t> marked_;
    LargeArray<std::uint32_t> ranks_; // marked positions before each word
    SharedMachineStates::Entries slots_;
    std::map<std::size_t, Entry> unmarked_;
};

} // namespace kx
