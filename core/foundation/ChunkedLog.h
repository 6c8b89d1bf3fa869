#pragma once

#include <cstddef>
#include <vector>

namespace kx {

// Items appended in fixed-size chunks, so that a log of millions grows
// without copying what it holds.
template <class T>
class ChunkedLog {
public:
    void push_back(const T& item) {
        if (chunks_.empty() || chunks_.back().size() == chunkSize) {
            chunks_.emplace_back();
            chunks_.back().reserve(chunkSize);
        }
        chunks_.back().push_back(item);
        ++size_;
    }
    std::size_t size() const { return size_; }
    template <class F>
    void forEach(F&& f) const {
        for (const auto& chunk : chunks_)
            for (const T& item : chunk) f(item);
    }
    void clear() {
        chunks_ = {};
        size_ = 0;
    }

private:
    static constexpr std::size_t chunkSize = std::size_t(1) << 14;
    std::vector<std::vector<T>> chunks_;
    std::size_t size_ = 0;
};

} // namespace kx
