#pragma once

#include "executables/RuntimeFunction.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

namespace kx {

// The runtime functions of a PE exception table, sorted by begin, kept
// compact: each function as two variable-length numbers (the step from the
// previous begin and the length), in blocks of blockSize whose first begin
// is indexed. A table of a million functions then takes a few bytes each
// instead of eight, which matters most on a first open, when every page of
// a new allocation is a page fault.
class RuntimeFunctionTable {
public:
    static constexpr std::size_t blockSize = 32;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = RuntimeFunction;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = RuntimeFunction;

        const_iterator() = default;
        RuntimeFunction operator*() const { return current_; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        friend class RuntimeFunctionTable;
        const_iterator(const RuntimeFunctionTable* table, std::size_t index);

        const RuntimeFunctionTable* table_ = nullptr;
        std::size_t index_ = 0;
        std::size_t byte_ = 0; // where the entry after current_ starts
        RuntimeFunction current_;
    };

    class Builder;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    RuntimeFunction operator[](std::size_t index) const;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count_); }
    // The function with the greatest begin at or below rva, when its range holds rva.
    std::optional<RuntimeFunction> containing(std::uint32_t rva) const;

private:
    void append(RuntimeFunction function); // begin not below the last one's
    // The function whose encoding starts at byte, after one that began at previousBegin.
    RuntimeFunction decodeAt(std::size_t& byte, std::uint32_t previousBegin) const;

    struct Block {
        std::uint32_t firstBegin = 0;
        std::uint32_t byteOffset = 0;
    };
    std::vector<Block> blocks_;
    std::vector<std::uint8_t> bytes_;
    std::size_t count_ = 0;
    std::uint32_t lastBegin_ = 0;
};

// Collects functions in any order; sorts (stably, by begin) only when
// they did not come sorted.
class RuntimeFunctionTable::Builder {
public:
    // Room for count functions, taken from the address space only: pages
    // are touched as functions arrive.
    void reserve(std::size_t count);
    void add(RuntimeFunction function);
    RuntimeFunctionTable finish() &&;

private:
    RuntimeFunctionTable table_;
    std::vector<RuntimeFunction> unsorted_; // in use once an entry came out of order
};

} // namespace kx
