#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kx {

// A hash map from addresses to small values, stored in one flat array with
// linear probing. A code flow records an entry per instruction; a node-based
// map would allocate for each one and scatter them over the heap. Entries are
// never removed. Iteration order is unspecified, as with std::unordered_map.
template <class Value>
class AddressHashMap {
public:
    using value_type = std::pair<std::uint64_t, Value>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = AddressHashMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return map_->slots_[index_]; }
        pointer operator->() const { return &map_->slots_[index_]; }
        const_iterator& operator++() {
            ++index_;
            skip();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

    private:
        friend class AddressHashMap;
        const_iterator(const AddressHashMap* map, std::size_t index) : map_(map), index_(index) { skip(); }
        void skip() {
            while (index_ < map_->used_.size() && !map_->used_[index_]) ++index_;
        }
        const AddressHashMap* map_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;

    AddressHashMap() = default;
    AddressHashMap(std::initializer_list<value_type> entries) {
        for (const auto& [key, value] : entries) insert_or_assign(key, value);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, used_.size()); }

    void reserve(std::size_t count) {
        std::size_t capacity = minimumCapacity;
        while (capacity / 2 < count) capacity *= 2;
        if (capacity > used_.size()) rehash(capacity);
    }

    const_iterator find(std::uint64_t key) const {
        const std::size_t at = slotOf(key);
        return at == npos ? end() : const_iterator(this, at);
    }
    bool contains(std::uint64_t key) const { return slotOf(key) != npos; }
    const Value& at(std::uint64_t key) const {
        const std::size_t slot = slotOf(key);
        if (slot == npos) throw std::out_of_range("no entry at this address");
        return slots_[slot].second;
    }
    // The value at the key, a default one inserted where none was.
    Value& operator[](std::uint64_t key) { return slots_[claim(key).first].second; }
    // Inserts where the key is absent; the bool says whether it did.
    std::pair<const_iterator, bool> try_emplace(std::uint64_t key, const Value& value) {
        const auto [slot, inserted] = claim(key);
        if (inserted) slots_[slot].second = value;
        return {const_iterator(this, slot), inserted};
    }
    std::pair<const_iterator, bool> emplace(std::uint64_t key, const Value& value) { return try_emplace(key, value); }
    std::pair<const_iterator, bool> insert_or_assign(std::uint64_t key, const Value& value) {
        const auto [slot, inserted] = claim(key);
        slots_[slot].second = value;
        return {const_iterator(this, slot), inserted};
    }

    friend bool operator==(const AddressHashMap& a, const AddressHashMap& b) {
        if (a.size_ != b.size_) return false;
        for (const auto& [key, value] : a) {
            const std::size_t slot = b.slotOf(key);
            if (slot == npos || !(b.slots_[slot].second == value)) return false;
        }
        return true;
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    static constexpr std::size_t minimumCapacity = 16;

    // Instruction addresses are close together: mix all bits into the top ones.
    std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    std::size_t slotOf(std::uint64_t key) const {
        if (size_ == 0) return npos;
        const std::size_t mask = used_.size() - 1;
        for (std::size_t slot = home(key);; slot = (slot + 1) & mask) {
            if (!used_[slot]) return npos;
            if (slots_[slot].first == key) return slot;
        }
    }

    // The slot of the key, taken for it (with a default value) where it was free.
    std::pair<std::size_t, bool> claim(std::uint64_t key) {
        // At most half full, so that probe runs stay short.
        if ((size_ + 1) * 2 > used_.size()) rehash(used_.empty() ? minimumCapacity : used_.size() * 2);
        const std::size_t mask = used_.size() - 1;
        for (std::size_t slot = home(key);; slot = (slot + 1) & mask) {
            if (!used_[slot]) {
                used_[slot] = 1;
                slots_[slot] = {key, Value{}};
                ++size_;
                return {slot, true};
            }
            if (slots_[slot].first == key) return {slot, false};
        }
    }

    void rehash(std::size_t capacity) {
        std::vector<value_type> oldSlots = std::move(slots_);
        std::vector<std::uint8_t> oldUsed = std::move(used_);
        slots_ = std::vector<value_type>(capacity);
        used_.assign(capacity, 0);
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c /= 2) --shift_;
        const std::size_t mask = capacity - 1;
        for (std::size_t i = 0; i < oldUsed.size(); ++i) {
            if (!oldUsed[i]) continue;
            std::size_t slot = home(oldSlots[i].first);
            while (used_[slot]) slot = (slot + 1) & mask;
            used_[slot] = 1;
            slots_[slot] = std::move(oldSlots[i]);
        }
    }

    std::vector<value_type> slots_;
    std::vector<std::uint8_t> used_;
    std::size_t size_ = 0;
    int shift_ = 64;
};

} // namespace kx
