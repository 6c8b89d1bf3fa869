/*
 * Grows and hands over one page-aligned heap block. Growing allocates first, copies the whole old
 * capacity second and frees the old block last, so a failed allocation leaves the old contents in
 * place.
 */
#include "foundation/PageAlignedBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kx {

PageAlignedBuffer::~PageAlignedBuffer() { std::free(data_); }

PageAlignedBuffer::PageAlignedBuffer(PageAlignedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

PageAlignedBuffer& PageAlignedBuffer::operator=(PageAlignedBuffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void PageAlignedBuffer::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    const std::size_t size = roundUpToPage(bytes);
    // 5000 bytes become 8192; a count too near SIZE_MAX comes back unrounded and is refused here.
    if (size % kPageBytes != 0) throw std::bad_alloc();
    auto* grown = static_cast<std::uint8_t*>(std::aligned_alloc(kPageBytes, size));
    if (!grown) throw std::bad_alloc();
    if (capacity_ > 0) std::memcpy(grown, data_, capacity_);
    std::free(data_);
    data_ = grown;
    capacity_ = size;
}

} // namespace kx
