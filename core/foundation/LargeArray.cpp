#include "foundation/LargeArray.h"

#include <cstdlib>
#include <sys/mman.h>

namespace kx {

namespace {
constexpr std::size_t hugePageBytes = std::size_t(2) << 20;
// Below this, a buffer holds too few whole huge pages to be worth the hint.
constexpr std::size_t hugePageArrayMinimum = 2 * hugePageBytes;
} // namespace

void adviseHugePages(const void* data, std::size_t bytes) {
    if (bytes < hugePageArrayMinimum) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + hugePageBytes - 1) & ~(hugePageBytes - 1);
    const std::uintptr_t last = (begin + bytes) & ~(hugePageBytes - 1);
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* allocateLargeArray(std::size_t bytes, std::size_t alignment, std::size_t mappedFrom) {
    if (bytes < mappedFrom) {
        if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes, std::align_val_t(alignment));
        return ::operator new(bytes);
    }
    if (alignment > hugePageBytes) throw std::bad_alloc();
    const std::size_t rounded = (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
    if (rounded < bytes || rounded > SIZE_MAX - hugePageBytes) throw std::bad_alloc();
    // One huge page more than needed, so that an aligned start lies inside; the rest is given back.
    const std::size_t mapped = rounded + hugePageBytes;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + hugePageBytes - 1) & ~(hugePageBytes - 1);
    if (aligned > begin) ::munmap(raw, aligned - begin);
    if (const std::uintptr_t tail = begin + mapped - (aligned + rounded); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    void* pointer = reinterpret_cast<void*>(aligned);
    // Whole huge pages from the start: advised however few they are.
    ::madvise(pointer, rounded, MADV_HUGEPAGE);
    return pointer;
}

void freeLargeArray(void* pointer, std::size_t bytes, std::size_t alignment, std::size_t mappedFrom) noexcept {
    if (bytes >= mappedFrom) ::munmap(pointer, (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes);
    else if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) ::operator delete(pointer, std::align_val_t(alignment));
    else ::operator delete(pointer);
}

} // namespace kx
