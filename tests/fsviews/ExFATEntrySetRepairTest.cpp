/*
 * Checks the follow-up writes that bring an exFAT entry set back in line after an edit. An
 * ExFATEntrySetRepair holds the slot offsets of one set and whether its name changed;
 * exFATEntrySetRepairWrites takes the slots' current bytes and returns the writes still needed.
 * Expected bytes come from exFATFileSet, which works out hash and checksum by itself, so the two
 * calculations have to agree.
 */
#include "ExFATEntryWriter.h"

#include "foundation/ByteReaders.h"
#include "fsviews/ExFATEntrySetRepair.h"

#include <gtest/gtest.h>

#include <limits>

namespace kx {
namespace {

// For a set at 1000 the checksum is in bytes 1002 and 1003, and touching one of them is enough:
// 1001+2 counts, 1001+1 ends too early. In the last case offset plus length wraps round to 0.
TEST(ExFATEntrySetRepairTest, WhichWritesCountAsTheUsersChecksum) {
    const ExFATEntrySetRepair repair{{1000, 1032, 1064}, false};
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t offset, length;
        bool written;
    } cases[] = {{1002, 2, true},  {1000, 32, true}, {1003, 1, true},     {1001, 1, false}, {1001, 2, true},
                 {1004, 4, false}, {1002, 0, false}, {0, kMax, true},     {kMax - 1, 2, false}};
    for (const auto& c : cases)
        EXPECT_EQ(exFATRepairChecksumWritten(repair, c.offset, c.length), c.written) << c.offset << "+" << c.length;
}

TEST(ExFATEntrySetRepairTest, WritesOnlyWhatChanged) {
    const Bytes set = test::exFATFileSet(u"abc.txt", 0x20, false, 0, 0);
    std::vector<Bytes> slots{Bytes(set.begin(), set.begin() + 32), Bytes(set.begin() + 32, set.begin() + 64),
                             Bytes(set.begin() + 64, set.end())};
    ExFATEntrySetRepair repair{{0, 32, 64}, true};
    // A valid set needs nothing.
    EXPECT_TRUE(exFATEntrySetRepairWrites(repair, slots, false).empty());

    slots[2][2] = 'x';  // "xbc.txt"
    const auto writes = exFATEntrySetRepairWrites(repair, slots, false);
    const Bytes expected = test::exFATFileSet(u"xbc.txt", 0x20, false, 0, 0);
    ASSERT_EQ(writes.size(), 2u);
    // Starts at byte 3 of the slot at 32: the name length, then the two hash bytes.
    EXPECT_EQ(writes[0], (ExFATRepairWrite{35, Bytes(expected.begin() + 35, expected.begin() + 38)}));
    EXPECT_EQ(writes[1], (ExFATRepairWrite{2, Bytes(expected.begin() + 2, expected.begin() + 4)}));
    // The user's checksum stands; the name hash is still brought up to date.
    EXPECT_EQ(exFATEntrySetRepairWrites(repair, slots, true).size(), 1u);

    // Slots that are missing or short are left alone.
    EXPECT_TRUE(exFATEntrySetRepairWrites(repair, {slots[0], slots[1]}, false).empty());
    slots[1].resize(31);
    EXPECT_TRUE(exFATEntrySetRepairWrites(repair, slots, false).empty());
}

TEST(ExFATEntrySetRepairTest, RepairsOfOneSetMerge) {
    std::vector<ExFATEntrySetRepair> repairs;
    mergeExFATSetRepair(repairs, {{64, 96}, true});
    mergeExFATSetRepair(repairs, {{0, 32}, false});
    mergeExFATSetRepair(repairs, {{64, 96}, false});
    ASSERT_EQ(repairs.size(), 2u);
    // A set that once asked for a name update keeps it, even when a later repair of the same slots
    // does not ask.
    EXPECT_TRUE(repairs[0].updatesName);
    EXPECT_FALSE(repairs[1].updatesName);
    // Upper case is folded as the volume's table does, beyond ASCII too.
    EXPECT_EQ(exFATNameHash(u"\u00E9t\u00E9"), exFATNameHash(u"\u00C9T\u00C9"));
    EXPECT_NE(exFATNameHash(u"a"), exFATNameHash(u"b"));
}

}  // namespace
}  // namespace kx
