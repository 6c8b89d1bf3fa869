#include "foundation/ThreadScratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

namespace kx {

namespace {
std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
} // namespace

// Work that follows other work on a thread finds its block again; work
// nested in other work, or on another thread, never shares bytes with it.
TEST(ThreadScratch, KeptForTheNextWorkAndNeverShared) {
    constexpr std::size_t kBytes = std::size_t{3} << 20;
    char* first = nullptr;
    {
        ThreadScratch outer(kBytes);
        first = outer.take<char>(kBytes - 64);
        std::memset(first, 0x11, kBytes - 64);
        ThreadScratch inner(kBytes);
        char* nested = inner.take<char>(kBytes - 64);
        EXPECT_TRUE(address(nested) + kBytes <= address(first) || address(first) + kBytes <= address(nested));
        std::memset(nested, 0x22, kBytes - 64);
        EXPECT_EQ(first[0], 0x11);
        EXPECT_EQ(first[kBytes - 65], 0x11);
    }
    {
        ThreadScratch again(kBytes);
        EXPECT_EQ(again.take<char>(1), first);
    }
    std::thread([&] {
        ThreadScratch elsewhere(kBytes);
        EXPECT_NE(elsewhere.take<char>(1), first);
    }).join();
    {
        // More than was kept: a block of its own, and that one is kept.
        ThreadScratch larger(2 * ThreadScratch::kHugeBlock);
        char* bigger = larger.take<char>(2 * ThreadScratch::kHugeBlock);
        bigger[2 * ThreadScratch::kHugeBlock - 1] = 1;
        EXPECT_NE(bigger, first);
    }
}

TEST(ThreadScratch, ItemsAreAligned) {
    ThreadScratch scratch(1 << 16);
    EXPECT_EQ(address(scratch.take<char>(3)) % ThreadScratch::kBlockAlignment, 0u);
    EXPECT_EQ(address(scratch.take<std::uint64_t>(2)) % alignof(std::uint64_t), 0u);
    scratch.take<char>(1);
    EXPECT_EQ(address(scratch.take<char>(10, 4096)) % 4096, 0u);
    scratch.take<char>(5);
    EXPECT_EQ(address(scratch.take<long double>(1)) % alignof(long double), 0u);
}

} // namespace kx
