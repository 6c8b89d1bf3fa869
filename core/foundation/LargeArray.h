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

// Memory for arrays of millions of entries: those of several MiB are mapped
// from the system on their own, start on a huge-page boundary, are advised as
// above and go back to the system when freed, so that a process that built
// one large analysis does not keep its memory, and every build of one finds
// the same fresh pages, whatever malloc kept from the last.
// Alignment beyond what operator new gives is kept: a mapped array starts on
// a huge page.
void* allocateLargeArray(std::size_t bytes, std::size_t alignment);
void freeLargeArray(void* pointer, std::size_t bytes, std::size_t alignment) noexcept;

template <class T>
struct LargeArrayAllocator {
    using value_type = T;
    LargeArrayAllocator() = default;
    template <class U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocateLargeArray(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* pointer, std::size_t n) noexcept { freeLargeArray(pointer, n * sizeof(T), alignof(T)); }
    template <class U>
    friend bool operator==(const LargeArrayAllocator&, const LargeArrayAllocator<U>&) {
        return true;
    }
};
template <class T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

} // namespace kx
