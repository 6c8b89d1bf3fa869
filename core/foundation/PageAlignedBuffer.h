#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

// Storage for bulk reads: starts on a page boundary, is never zero-filled,
// and keeps its pages from one read to the next. The kernel copies from
// the page cache into a page-aligned buffer at more than twice the speed it
// copies into one that starts a few bytes past a boundary, as a large
// malloc block does. Move-only.
class PageAlignedBuffer {
public:
    static constexpr std::size_t kPageBytes = 4096;

    PageAlignedBuffer() = default;
    explicit PageAlignedBuffer(std::size_t bytes) { reserve(bytes); }
    ~PageAlignedBuffer();
    PageAlignedBuffer(PageAlignedBuffer&& other) noexcept;
    PageAlignedBuffer& operator=(PageAlignedBuffer&& other) noexcept;
    PageAlignedBuffer(const PageAlignedBuffer&) = delete;
    PageAlignedBuffer& operator=(const PageAlignedBuffer&) = delete;

    // At least `bytes` bytes; a larger buffer keeps what it held (the bytes
    // already there are copied), a smaller request changes nothing. Throws
    // std::bad_alloc when the memory cannot be had.
    void reserve(std::size_t bytes);

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    std::span<std::uint8_t> first(std::size_t bytes) { return {data_, bytes}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// Rounds up to a whole number of pages; bytes near SIZE_MAX stay as they are.
constexpr std::size_t roundUpToPage(std::size_t bytes) {
    const std::size_t rounded = (bytes + PageAlignedBuffer::kPageBytes - 1) & ~(PageAlignedBuffer::kPageBytes - 1);
    return rounded < bytes ? bytes : rounded;
}

} // namespace kx
