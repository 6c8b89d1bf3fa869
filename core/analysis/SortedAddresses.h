#pragma once

#include "foundation/ChunkedLog.h"
#include "foundation/LargeArray.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <unordered_set>

namespace kx {

// Addresses gathered in any order and with repeats during discovery, then
// sorted once: a whole image gathers millions, too many for a node each.
// The first read after an insert sorts what was inserted and merges it into
// one sorted array.
class SortedAddresses {
public:
    using value_type = std::uint64_t;
    using const_iterator = LargeArray<std::uint64_t>::const_iterator;
    using iterator = const_iterator;

    SortedAddresses() = default;
    SortedAddresses(std::initializer_list<std::uint64_t> addresses) { insert(addresses.begin(), addresses.end()); }
    template <class It>
    SortedAddresses(It first, It last) {
        insert(first, last);
    }

    void insert(std::uint64_t address) { added_.push_back(address); }
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) added_.push_back(*first);
    }
    bool contains(std::uint64_t address) const {
        seal();
        return std::binary_search(items_.begin(), items_.end(), address);
    }
    std::size_t size() const {
        seal();
        return items_.size();
    }
    bool empty() const { return items_.empty() && added_.size() == 0; }
    const_iterator begin() const {
        seal();
        return items_.begin();
    }
    const_iterator end() const {
        seal();
        return items_.end();
    }
    // Sorts and drops repeats; a set that is shared is sealed first.
    void seal() const;

    friend bool operator==(const SortedAddresses& a, const SortedAddresses& b);
    friend bool operator==(const SortedAddresses& set, const std::unordered_set<std::uint64_t>& other);

private:
    mutable LargeArray<std::uint64_t> items_; // sorted, as of the last seal
    mutable ChunkedLog<std::uint64_t> added_; // since then
};

} // namespace kx
