#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace kx {

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages, so that filling them takes a page fault per 2 MiB rather
// than per 4 KiB. Only a hint, and only for buffers of several MiB.
void adviseHugePages(const void* data, std::size_t bytes);

// Memory for arrays of millions of entries: those of several MiB (from
// mappedFrom on) are mapped from the system on their own, start on a
// huge-page boundary, are backed by huge pages where the system allows and
// go back to the system when freed, so that a process that built one large
// analysis does not keep its memory, and every build of one finds the same
// fresh pages, whatever malloc kept from the last.
// Alignment beyond what operator new gives is kept: a mapped array starts on
// a huge page.
inline constexpr std::size_t kLargeArrayMappedFrom = std::size_t{4} << 20;
void* allocateLargeArray(std::size_t bytes, std::size_t alignment, std::size_t mappedFrom = kLargeArrayMappedFrom);
void freeLargeArray(void* pointer, std::size_t bytes, std::size_t alignment,
                    std::size_t mappedFrom = kLargeArrayMappedFrom) noexcept;

template <class T, std::size_t MappedFrom = kLargeArrayMappedFrom>
struct LargeArrayAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = LargeArrayAllocator<U, MappedFrom>;
    };
    LargeArrayAllocator() = default;
    template <class U>
    LargeArrayAllocator(const LargeArrayAllocator<U, MappedFrom>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocateLargeArray(n * sizeof(T), alignof(T), MappedFrom));
    }
    void deallocate(T* pointer, std::size_t n) noexcept { freeLargeArray(pointer, n * sizeof(T), alignof(T), MappedFrom); }
    template <class U>
    friend bool operator==(const LargeArrayAllocator&, const LargeArrayAllocator<U, MappedFrom>&) {
        return true;
    }
};
template <class T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

// Lists that are filled once from fresh memory, such as a folder's entries:
// from 1 MiB on, where a fault per 2 MiB instead of per 4 KiB saves more
// than the rounding up costs.
inline constexpr std::size_t kFreshListMappedFrom = std::size_t{1} << 20;
template <class T>
using FreshList = std::vector<T, LargeArrayAllocator<T, kFreshListMappedFrom>>;

} // namespace kx
