#pragma once

#include <cstddef>
#include <utility>

namespace kx {

// Working memory for one piece of work on this thread (a listing's reads, a
// sort), in one block taken item by item. A large block is fresh memory, a
// page fault per 4 KiB touched: from kHugeFrom on it is made at least
// kHugeBlock large and lies in huge pages, a fault per 2 MiB. Each thread
// keeps its largest block up to kKeptBytes for its next piece of work, which
// then touches no fresh page; work that follows other work on the thread (a
// listing's sort after its reads) shares that block. While one ThreadScratch
// lives, another on the same thread gets a block of its own.
class ThreadScratch {
public:
    static constexpr std::size_t kHugeFrom = std::size_t{1} << 20;
    static constexpr std::size_t kHugeBlock = std::size_t{4} << 20;
    static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
    // Every block starts on a page.
    static constexpr std::size_t kBlockAlignment = 4096;

    // Room for at least bytes, counting what take() adds to align its items.
    explicit ThreadScratch(std::size_t bytes);
    ~ThreadScratch();
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;

    // The next count items of T, aligned for T (or to alignment, a power of
    // two up to kBlockAlignment, where that is more); the caller has made
    // room for them.
    template <typename T> T* take(std::size_t count, std::size_t alignment = alignof(T)) {
        if (alignment < alignof(T)) alignment = alignof(T);
        used_ = (used_ + alignment - 1) & ~(alignment - 1);
        T* at = reinterpret_cast<T*>(block_.data + used_);
        used_ += count * sizeof(T);
        return at;
    }

private:
    struct Block {
        char* data = nullptr;
        std::size_t bytes = 0;
        Block() = default;
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        ~Block();
        friend void swap(Block& a, Block& b) noexcept {
            std::swap(a.data, b.data);
            std::swap(a.bytes, b.bytes);
        }
    };
    static Block& keptBlock();

    Block block_;
    std::size_t used_ = 0;
};

} // namespace kx
