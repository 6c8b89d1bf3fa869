/*
 * Checks the copy-on-write bytes of SharedBytes and the arithmetic helpers that refuse to wrap
 * around.
 */
#include "foundation/CheckedMath.h"
#include "foundation/SharedBytes.h"

#include <gtest/gtest.h>

namespace kx {

TEST(SharedBytes, SnapshotsDoNotSeeLaterEdits) {
    SharedBytes bytes(Bytes{1, 2, 3, 4});
    auto before = bytes.snapshot();
    // With no edit in between, two snapshots share one storage; the edit below has to part from it
    // first.
    EXPECT_TRUE(before.sharesStorageWith(bytes.snapshot()));
    bytes.edit()[0] = 9;
    EXPECT_EQ(before.view()[0], 1);
    EXPECT_EQ(bytes.view()[0], 9);
}

TEST(SharedBytes, EditWithoutSnapshotDoesNotCopy) {
    SharedBytes bytes(Bytes(16, 0));
    const auto* first = bytes.view().data();
    bytes.edit()[3] = 1;
    // No snapshot holds the storage, so the edit works in place and the address stays the same.
    EXPECT_EQ(bytes.view().data(), first);
}

TEST(SharedBytes, ReplaceGrowsShrinksAndClamps) {
    SharedBytes bytes(Bytes{1, 2, 3, 4});
    const Bytes two{7, 8}, three{5, 5, 5};
    EXPECT_TRUE(bytes.replace(1, 2, two));
    EXPECT_EQ(Bytes(bytes.view().begin(), bytes.view().end()), (Bytes{1, 7, 8, 4}));
    EXPECT_TRUE(bytes.replace(1, 1, three));
    EXPECT_EQ(Bytes(bytes.view().begin(), bytes.view().end()), (Bytes{1, 5, 5, 5, 8, 4}));
    // Only one byte follows offset 5, so the count of 100 is cut to 1 and the size goes from 6 to
    // 5.
    EXPECT_TRUE(bytes.replace(5, 100, {}));
    EXPECT_EQ(bytes.size(), 5u);
    EXPECT_TRUE(bytes.replace(5, 0, two)); // append at the end
    EXPECT_EQ(bytes.size(), 7u);
    EXPECT_FALSE(bytes.replace(8, 0, two));
}

TEST(CheckedMath, RefusesWrapAround) {
    EXPECT_EQ(checkedAdd<std::uint64_t>(UINT64_MAX, 1), std::nullopt);
    EXPECT_EQ(checkedAdd<std::uint64_t>(1, 2), 3u);
    // 2^33 times 2^31 is 2^64, one more than the type can hold.
    EXPECT_EQ(checkedMul<std::uint64_t>(1ull << 33, 1ull << 31), std::nullopt);
    EXPECT_TRUE(rangeFits(std::uint64_t{4}, std::uint64_t{4}, 8));
    EXPECT_FALSE(rangeFits(std::uint64_t{5}, std::uint64_t{4}, 8));
    // A plain sum would wrap to 3 and seem to fit into 8.
    EXPECT_FALSE(rangeFits(std::uint64_t{4}, UINT64_MAX, 8));
    EXPECT_FALSE(rangeFits(std::int64_t{-1}, std::int64_t{1}, 8));
}

} // namespace kx
