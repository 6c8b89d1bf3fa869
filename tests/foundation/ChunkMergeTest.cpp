#include "foundation/ChunkMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace kx {
namespace {

// Large enough that a chunk of the log holds its minimum of 1024 items, so a
// few thousand span several chunks.
struct Item {
    std::uint32_t key = 0;
    std::uint32_t added = 0; // when it was added, sorted ones first
    std::array<char, 8184> padding{};
};

// Equal keys in the sorted array and in several chunks: one order by key,
// and of equal keys the order they were added in, the sorted array's first.
TEST(ChunkMerge, MergesChunksStablyAfterTheSortedItems) {
    const auto byKey = [](const Item& a, const Item& b) { return a.key < b.key; };
    std::mt19937 random(3);
    const struct {
        const char* name;
        std::size_t sorted;
        std::size_t added;
        bool addedInOrder;
    } cases[] = {
        {"chunks only", 0, 2500, false},
        {"sorted array and chunks", 300, 2500, false},
        {"sorted array and one short chunk", 300, 5, false},
        {"nothing added", 300, 0, false},
        // Whole runs of one chunk come before the next, with equal keys where they meet.
        {"chunks logged in order", 0, 2500, true},
        {"sorted array and chunks logged in order", 300, 2500, true},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
        LargeArray<Item> sorted(c.sorted);
        for (std::size_t i = 0; i < c.sorted; ++i) {
            sorted[i].key = static_cast<std::uint32_t>(i * 50 / c.sorted);
            sorted[i].added = static_cast<std::uint32_t>(i);
            expected.emplace_back(sorted[i].key, sorted[i].added);
        }
        ChunkedLog<Item> added;
        for (std::size_t i = 0; i < c.added; ++i) {
            Item item;
            item.key = c.addedInOrder ? static_cast<std::uint32_t>(i * 50 / c.added) : random() % 50;
            item.added = static_cast<std::uint32_t>(c.sorted + i);
            expected.emplace_back(item.key, item.added);
            added.push_back(std::move(item));
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        const LargeArray<Item> merged = mergeSortedChunks(sorted, added, byKey);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (const Item& item : merged) got.emplace_back(item.key, item.added);
        EXPECT_EQ(got, expected) << c.name;
        EXPECT_EQ(added.size(), 0u) << c.name;
    }
}

} // namespace
} // namespace kx
