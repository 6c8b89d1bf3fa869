#include "FSViewTestSupport.h"

#include "fsviews/FATDirectoryTableView.h"

#include <gtest/gtest.h>

#include <memory>

namespace kx {
namespace {

// A large folder's rows come one item at a time, from a listing that holds
// its own copy of the view, and agree with the tree built whole.
TEST(LazyPropertyListingTest, ItemsAreBuiltOnDemandAndMatchTheWholeTree) {
    test::RecordingActions actions;
    Bytes bytes;
    constexpr int kEntries = 3000;
    for (int i = 0; i < kEntries; ++i) {
        Bytes slot(32, 0);
        const std::string name = "F" + std::string(7 - std::to_string(i).size(), '0') + std::to_string(i) + "BIN";
        std::copy(name.begin(), name.end(), slot.begin());
        slot[11] = 0x20;
        slot[26] = 3;
        bytes.insert(bytes.end(), slot.begin(), slot.end());
    }
    auto view = std::make_unique<FATDirectoryTableView>();
    view->slots = parseFATDirectorySlots(bytes, false, [](std::uint64_t at) { return at; });
    view->fat.bytesPerSector = 512;
    view->fat.sectorsPerCluster = 1;
    view->actions = &actions;
    const auto listing = view->listing();
    const auto whole = listing.nodes();
    view.reset();

    ASSERT_EQ(listing.itemCount, std::size_t(kEntries));
    EXPECT_TRUE(listing.leadingRows.empty());
    const auto last = listing.itemRows(kEntries - 1);
    const auto& children = whole.at(0)->children;
    ASSERT_EQ(children.size(), std::size_t(kEntries) * last.size());
    EXPECT_EQ(test::dumpRows(last),
              test::dumpRows({children.end() - std::ptrdiff_t(last.size()), children.end()}));
    EXPECT_EQ(last[1]->value, "F0002999.BIN");
    EXPECT_TRUE(listing.itemRows(kEntries).empty());

    // A view given up to its listing (as a screen does) lists the same rows.
    FATDirectoryTableView given;
    given.slots = parseFATDirectorySlots(bytes, false, [](std::uint64_t at) { return at; });
    given.fat.bytesPerSector = 512;
    given.fat.sectorsPerCluster = 1;
    given.actions = &actions;
    const auto moved = std::move(given).listing();
    EXPECT_EQ(moved.contentID, listing.contentID);
    EXPECT_EQ(test::dumpRows(moved.nodes()), test::dumpRows(whole));
}

}  // namespace
}  // namespace kx
