/*
 * Checks how a window of FAT entries is shown, followed and edited, using entries made by hand
 * instead of an image. tableOf builds a view with a fixed geometry, and the tests read its rows,
 * press their buttons and commit typed text. The outcome is read back from RecordingActions as
 * lines of text, or from the row's own refreshed presentation.
 */
#include "FSViewTestSupport.h"

#include "fsviews/FATTableView.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// With this geometry cluster 2 lies at 0x100000 + 0x4000 = 0x104000, and cluster n lies (n - 2) *
// 4096 bytes further on. The view points to actions, which must therefore outlive it and the rows
// made from it.
FATTableView tableOf(std::vector<std::pair<std::int64_t, FATClusterValue>> entries, DiskFileSystemType type,
                     bool editable, test::RecordingActions& actions) {
    FATTableView view;
    view.entries = std::move(entries);
    view.layout.clusterHeapOffset = 0x4000;
    view.layout.clusterByteSize = 4096;
    view.fsType = type;
    view.volumeStartOffset = 0x100000;
    view.loadGeneration = 7;
    view.isEditable = editable;
    view.actions = &actions;
    return view;
}

TEST(FATTableViewTest, RowsButtonsAndEditTexts) {
    test::RecordingActions actions;
    // Next and end of chain appear both as stored entries and as implicit ones, where the link
    // comes from the clusters being contiguous.
    const auto view = tableOf({{0, FATClusterValue::reserved(0xFFF8)},
                               {1, FATClusterValue::reserved(0xFFFF)},
                               {2, FATClusterValue::next(3)},
                               {3, FATClusterValue::endOfChain()},
                               {4, FATClusterValue::free()},
                               {5, FATClusterValue::badCluster()},
                               {6, FATClusterValue::implicit(7)},
                               {7, FATClusterValue::implicit(std::nullopt)}},
                              DiskFileSystemType::fat16, true, actions);
    // The ID joins the first cluster of the window and the load generation, so the same window
    // loaded again gets a different ID.
    EXPECT_EQ(view.contentID(), "0#7");
    // Free and bad clusters have no button, end of chain only the content one, implicit rows no editor.
    EXPECT_EQ(test::dumpRows(view.listing().nodes()),
              "Clusters 0\u20137\n"
              "  Cluster 0 = Reserved 0xFFF8 *\n"
              "  Cluster 1 = Reserved 0xFFFF *\n"
              "  Cluster 2 = Next: 3 [button] [Content] *\n"
              "  Cluster 3 = End of chain 0xFFFF [Content] *\n"
              "  Cluster 4 = Free 0 *\n"
              "  Cluster 5 = Bad cluster 0xFFF7 *\n"
              "  Cluster 6 = Next (contiguous): 7 [button] [Content]\n"
              "  Cluster 7 = End (contiguous) [Content]\n");
    const auto listing = view.listing();
    // The main button opens the table at the cluster the entry points to, here 3, while the
    // secondary one opens the bytes of the row's own cluster, here 2.
    listing.itemRows(2)[0]->action();
    listing.itemRows(2)[0]->secondaryAction();
    EXPECT_FALSE(listing.itemRows(5)[0]->secondaryAction);
    // The index given to itemRows is a position in the window: item 0 is cluster 5, whose bytes
    // start at 0x104000 + (5 - 2) * 4096 = 0x107000.
    const auto fifth = tableOf({{5, FATClusterValue::next(6)}}, DiskFileSystemType::fat16, false, actions);
    fifth.listing().itemRows(0)[0]->secondaryAction();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"table 3 FAT from cluster 3",
                                                       "hex " + std::to_string(0x104000) + " Cluster 2 (Hex)",
                                                       "hex " + std::to_string(0x104000 + 3 * 4096) + " Cluster 5 (Hex)"}));
    // Not editable: plain values.
    EXPECT_EQ(fifth.listing().itemRows(0)[0]->editText, std::nullopt);
    EXPECT_FALSE(fifth.listing().itemRows(0)[0]->onCommitText);
}

TEST(FATTableViewTest, TypedEntriesStageRawValues) {
    // A staged value of nullopt means the text must be refused. Words, plain numbers, hex and the
    // displayed form "Next: 42" are accepted. 0x1000 is refused because a FAT12 entry has 12 bits
    // and ends at 0xFFF, and the FAT32 end of chain fills 28 bits.
    struct Case {
        DiskFileSystemType type;
        const char* typed;
        std::optional<std::uint32_t> staged;
    } cases[] = {
        {DiskFileSystemType::fat16, "Free", 0},
        {DiskFileSystemType::fat16, "0", 0},
        {DiskFileSystemType::fat32, "End of chain", 0xFFFFFFF},
        {DiskFileSystemType::fat12, "0x1000", std::nullopt},
        {DiskFileSystemType::fat12, "0xFF7", 0xFF7},
        {DiskFileSystemType::fat16, "Next: 42", 42},
        {DiskFileSystemType::fat16, "nonsense", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        test::RecordingActions actions;
        // The view is a temporary that is gone after this statement, so the row's callbacks must
        // not depend on it.
        const auto row = tableOf({{9, FATClusterValue::next(10)}}, c.type, true, actions).clusterRow(0);
        EXPECT_EQ(row->onCommitText(c.typed), c.staged.has_value());
        // The raw value is recorded in decimal, so "Next: 42" gives "entry 9 42", and a refused
        // text leaves no call.
        EXPECT_EQ(actions.calls, c.staged ? std::vector<std::string>{"entry 9 " + std::to_string(*c.staged)}
                                          : std::vector<std::string>{});
        // A refused text leaves the presentation the row was built with.
        if (!c.staged) {
            EXPECT_EQ(row->refreshPresentation(c.typed).text, "10");
        }
    }
    test::RecordingActions actions;
    const auto row = tableOf({{9, FATClusterValue::next(10)}}, DiskFileSystemType::fat16, true, actions).clusterRow(0);
    // On FAT16 the values 0xFFF8 to 0xFFFF end a chain. The typed 0xFFF8 is therefore presented as
    // end of chain, with 0xFFFF as its text.
    const auto end = row->refreshPresentation("0xFFF8");
    EXPECT_EQ(end.prefix, "End of chain");
    EXPECT_EQ(end.text, "0xFFFF");
    // The sample has eight hex digits even on FAT16, whose values need four.
    EXPECT_EQ(row->valueWidthSample, "End of chain 0xFFFFFFFF");
}

TEST(FATTableViewTest, EmptyWindow) {
    test::RecordingActions actions;
    const auto view = tableOf({}, DiskFileSystemType::fat32, true, actions);
    // With no first cluster to name, the ID uses -1, and the listing shows a placeholder row
    // instead of nothing.
    EXPECT_EQ(view.contentID(), "-1#7");
    EXPECT_EQ(test::dumpRows(view.listing().nodes()), "Cluster table = No entries in this range\n");
}

}  // namespace
}  // namespace kx
