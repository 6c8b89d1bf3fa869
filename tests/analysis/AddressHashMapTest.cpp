/*
 * Checks AddressHashMap against std::map and then checks its equality operator. The first test
 * fills both maps with the same keys and updates, then compares size, lookup, iteration and the
 * handling of an absent key. The second builds equal maps by different routes and changes one
 * entry at a time.
 */
#include "analysis/AddressHashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace kx {
namespace {

// Against std::map as the reference, over keys that collide in the low or
// high bits, the extremes included, through several growths.
TEST(AddressHashMap, AgreesWithAnOrderedMap) {
    struct Case {
        const char* name;
        std::uint64_t first;
        std::uint64_t step;
    };
    // No case wraps within its 5000 keys: the largest addresses end at 2^64 - 2, and the keys 2^32
    // apart all have zero low halves.
    const Case cases[] = {
        {"dense instruction starts", 0x140001000, 1},
        {"keys apart by a power of two", 0, std::uint64_t(1) << 32},
        {"the largest addresses", ~std::uint64_t(0) - 5000, 1},
        {"keys around zero", 0, 3},
    };
    for (const Case& c : cases) {
        AddressHashMap<std::uint64_t> map;
        std::map<std::uint64_t, std::uint64_t> reference;
        for (std::uint64_t i = 0; i < 5000; ++i) {
            const std::uint64_t key = c.first + i * c.step;
            EXPECT_TRUE(map.try_emplace(key, i).second) << c.name;
            EXPECT_FALSE(map.try_emplace(key, i + 1).second) << c.name << ": a present key keeps its value";
            reference.emplace(key, i);
            // Overwrites every third entry through operator[], so key number 3 ends with 6 while
            // number 4 keeps 4.
            if (i % 3 == 0) {
                map[key] = i * 2;
                reference[key] = i * 2;
            }
        }
        ASSERT_EQ(map.size(), reference.size()) << c.name;
        for (const auto& [key, value] : reference) {
            ASSERT_TRUE(map.contains(key)) << c.name;
            EXPECT_EQ(map.at(key), value) << c.name;
        }
        std::map<std::uint64_t, std::uint64_t> iterated(map.begin(), map.end());
        EXPECT_EQ(iterated, reference) << c.name << ": iteration visits every entry once";
        // The key just before the first is absent in each case; where first is 0 it wraps to 2^64
        // - 1, which those cases never reach.
        EXPECT_FALSE(map.contains(c.first - 1)) << c.name;
        EXPECT_EQ(map.find(c.first - 1), map.end()) << c.name;
        EXPECT_THROW((void)map.at(c.first - 1), std::out_of_range) << c.name;
    }
}

TEST(AddressHashMap, EqualityIgnoresInsertionOrder) {
    AddressHashMap<std::uint64_t> a{{1, 10}, {0, 0}, {~std::uint64_t(0), 7}};
    AddressHashMap<std::uint64_t> b;
    // Reserving room up front and inserting in reverse order gives b a different history from a
    // with the same contents.
    b.reserve(100);
    b.insert_or_assign(~std::uint64_t(0), 7);
    b.insert_or_assign(0, 0);
    b.insert_or_assign(1, 10);
    EXPECT_EQ(a, b);
    b.insert_or_assign(1, 11);
    EXPECT_NE(a, b);
    // Restores the match with a, so that the next difference can come only from key 2.
    b.insert_or_assign(1, 10);
    b[2];
    EXPECT_NE(a, b) << "an extra entry, even a default one, differs";
    EXPECT_EQ(AddressHashMap<std::uint64_t>{}, AddressHashMap<std::uint64_t>{});
    EXPECT_TRUE(AddressHashMap<std::uint64_t>{}.empty());
}

} // namespace
} // namespace kx
