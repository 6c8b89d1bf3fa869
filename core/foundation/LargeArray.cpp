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

void* allocateLargeArray(std::size_t bytes) {
    if (bytes < hugePageArrayMinimum) return ::operator new(bytes);
    const std::size_t rounded = (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
    if (rounded < bytes) throw std::bad_alloc();
    void* pointer = std::aligned_alloc(hugePageBytes, rounded);
    if (!pointer) throw std::bad_alloc();
    adviseHugePages(pointer, rounded);
    return pointer;
}

void freeLargeArray(void* pointer, std::size_t bytes) noexcept {
    if (bytes < hugePageArrayMinimum) ::operator delete(pointer);
    else std::free(pointer);
}

} // namespace kx
