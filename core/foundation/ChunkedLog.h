#pragma once

#include "foundation/LargeArray.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace kx {

// Items appended in chunks, so that a log of millions grows without copying
// what it holds, and read back by their index in the log. Every chunk but
// the first is a large array of a few MiB, which takes whole huge pages; the
// first grows as a vector does until it is as large, so a small log stays
// small.
template <class T>
class ChunkedLog {
public:
    void push_back(T item) {
        if (chunks_.empty() || chunks_.back().size() == chunkItems) {
            chunks_.emplace_back();
            if (chunks_.size() > 1) chunks_.back().reserve(chunkItems);
        }
        chunks_.back().push_back(std::move(item));
        ++size_;
    }
    std::size_t size() const { return size_; }
    // The item at an index below size().
    const T& operator[](std::size_t index) const { return chunks_[index >> chunkShift][index & (chunkItems - 1)]; }
    template <class F>
    void forEach(F&& f) const {
        for (const auto& chunk : chunks_)
            for (const T& item : chunk) f(item);
    }
    // Each chunk's items in log order, to be changed in place.
    template <class F>
    void forEachChunk(F&& f) {
        for (auto& chunk : chunks_) f(std::span<T>(chunk.data(), chunk.size()));
    }
    // The items in log order, in a vector of their number.
    std::vector<T> toVector() const {
        std::vector<T> items;
        items.reserve(size_);
        for (const auto& chunk : chunks_) items.insert(items.end(), chunk.begin(), chunk.end());
        return items;
    }
    void clear() {
        chunks_ = {};
        size_ = 0;
    }

private:
    // The most items that fit 8 MiB, a power of two so that an index splits into chunk and place.
    static constexpr std::size_t chunkItems = std::bit_floor(std::max<std::size_t>((std::size_t(8) << 20) / sizeof(T), 1024));
    static constexpr unsigned chunkShift = static_cast<unsigned>(std::countr_zero(chunkItems));
    std::vector<LargeArray<T>> chunks_;
    std::size_t size_ = 0;
};

} // namespace kx
