/*
 * Finds the state of an instruction position through a bitmap and a running count of marks per
 * word, so a lookup needs no search unless the position is unmarked. The constructor fixes the
 * layout, operator[] hands out references to fill, and takeStored drops the empty states and moves
 * the rest out. Marked positions must not be looked up after that, as the bitmap and ranks still
 * describe the emptied slots.
 */
#include "analysis/AnchorSlots.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace kx {

AnchorSlots::AnchorSlots(LargeArray<std::uint64_t> marked, std::size_t count)
    : marked_(std::move(marked)), ranks_(marked_.size()) {
    if (marked_.size() != (count + 63) / 64) throw std::invalid_argument("a mark for each position");
    // Ranks are 32 bits wide, which limits the count.
    if (count > UINT32_MAX) throw std::length_error("too many positions for anchor slots");
    std::uint32_t rank = 0;
    for (std::size_t w = 0; w < marked_.size(); ++w) {
        ranks_[w] = rank;
        rank += static_cast<std::uint32_t>(std::popcount(marked_[w]));
    }
    slots_.resize(rank);
}

AnchorSlots::Entry& AnchorSlots::operator[](std::size_t index) {
    const std::uint64_t word = marked_[index / 64];
    const std::uint64_t bit = std::uint64_t(1) << (index % 64);
    if (!(word & bit)) return unmarked_[index];
    // With word 0b10110 and index 4, bit - 1 is 0b1111; two marks lie below, so the slot is
    // ranks_[0] + 2.
    return slots_[ranks_[index / 64] + static_cast<std::size_t>(std::popcount(word & (bit - 1)))];
}

SharedMachineStates::Entries AnchorSlots::takeStored() {
    const auto empty = [](const Entry& e) { return !e.second; };
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(), empty), slots_.end());
    SharedMachineStates::Entries stored;
    if (std::all_of(unmarked_.begin(), unmarked_.end(), [&](const auto& u) { return empty(u.second); })) {
        stored = std::move(slots_);
    } else {
        // Both in position order, and positions are in address order.
        stored.reserve(slots_.size() + unmarked_.size());
        auto slot = slots_.begin();
        for (auto& [index, entry] : unmarked_) {
            if (empty(entry)) continue;
            for (; slot != slots_.end() && slot->first < entry.first; ++slot) stored.push_back(std::move(*slot));
            stored.push_back(std::move(entry));
        }
        std::move(slot, slots_.end(), std::back_inserter(stored));
    }
    slots_ = {};
    unmarked_.clear();
    return stored;
}

} // namespace kx
