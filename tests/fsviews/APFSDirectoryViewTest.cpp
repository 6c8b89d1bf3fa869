/*
 * Checks the rows APFSDirectoryView builds for a directory: notes, names, sizes, link targets,
 * data buttons and the modification time. The tests build entries by hand, pass them through
 * viewOf and compare the listing as dumped text or row by row with findRow. Buttons and editors
 * are then fired, and RecordingActions holds the calls and staged edits that came out of them.
 * Nothing is read from or written to a disk here.
 */
#include "FSViewTestSupport.h"

#include "fsviews/APFSDirectoryView.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::findRow;

// The defaults describe a regular file with mode rw-r--r--. Passing nullopt as the mode makes an
// entry without an inode record. The file ID is the same for all, and 0x1F appears as 31 in the
// recorded calls.
APFSDirectoryEntry entry(std::string name, std::uint16_t type, std::optional<std::uint64_t> size = std::nullopt,
                         std::optional<std::uint16_t> mode = 0100644) {
    APFSDirectoryEntry e;
    e.name = std::move(name);
    e.fileID = 0x1F;
    e.type = type;
    e.size = size;
    e.mode = mode;
    return e;
}

// The view keeps a pointer to actions, so the recorder must outlive it.
APFSDirectoryView viewOf(std::vector<APFSDirectoryEntry> entries, bool editable, test::RecordingActions& actions) {
    APFSDirectoryView view;
    view.inode = 2;
    view.directoryName = "root";
    view.entries = std::move(entries);
    view.loadGeneration = 5;
    view.isEditable = editable;
    view.actions = &actions;
    // A fixed clock lets a test compare the editor's starting date exactly.
    view.now = [] { return std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)); };
    return view;
}

TEST(APFSDirectoryViewTest, EmptyListingNotes) {
    test::RecordingActions actions;
    auto view = viewOf({}, false, actions);
    view.currentVolumeIsEncrypted = true;
    view.isKnownVolumesMountPoint = true;
    view.dataVolumeIsEncrypted = true;
    // The ID joins inode, load generation and the editable flag, so a reload or a switch to
    // editing changes it.
    EXPECT_EQ(view.contentID(), "2#5#false");
    EXPECT_EQ(test::dumpRows(view.listing().nodes()),
              "root\n"
              "  APFS Directory = No entries\n"
              "  Note = This volume is encrypted; its entries cannot be read.\n"
              "  Note = This folder is the mount point of another volume.\n");
    // A listing with entries shows no notes.
    view.entries = {entry("a", 8, 1)};
    // The one leading row left is the count of the contents.
    EXPECT_EQ(view.listing().leadingRows.size(), 1u);
}

TEST(APFSDirectoryViewTest, EntryKinds) {
    test::RecordingActions actions;
    auto link = entry("link", 10, std::nullopt, 0120755);
    link.symlinkTarget = "/private/var";
    auto crossing = link;
    crossing.name = "crossing";
    // This flag blocks the link only while the data volume is encrypted; the end of the test
    // clears that and the action comes back.
    crossing.symlinkCrossesToDataVolume = true;
    auto dangling = entry("dangling", 10, std::nullopt, std::nullopt);
    auto compressed = entry("packed", 8, 4096);
    compressed.isCompressed = true;
    auto orphan = entry("orphan", 8, 10, std::nullopt);
    auto view = viewOf({entry("Library", 4, std::nullopt, 040755), link, crossing, dangling, entry("data.bin", 8, 12345),
                        compressed, entry("zero", 8, 0), orphan, entry("huge", 8, ~0ull)},
                       false, actions);
    view.dataVolumeIsEncrypted = true;
    const auto listing = view.listing();
    EXPECT_EQ(test::dumpRows(listing.leadingRows), "Contents = 1 folders, 8 other entries\n");
    EXPECT_EQ(test::dumpRows(listing.itemRows(0)),
              "Library\n  Size = Folder\n  Name = Library [button]\n  Attributes = rwxr-xr-x\n");
    EXPECT_EQ(findRow(listing.itemRows(1), "Target")->value, "/private/var");
    const auto blocked = findRow(listing.itemRows(2), "Target");
    EXPECT_EQ(blocked->value, "/private/var (on the encrypted data volume)");
    EXPECT_FALSE(blocked->action);
    // Without a known target the row shows a dash and offers no button.
    EXPECT_EQ(findRow(listing.itemRows(3), "Target")->value, "\u2013");
    EXPECT_FALSE(findRow(listing.itemRows(3), "Target")->actionTitle);
    EXPECT_EQ(test::dumpRows(listing.itemRows(4)),
              "data.bin\n  Size = 12345 bytes\n  Name = data.bin\n  Data (hex) =  [button]\n  Attributes = rw-r--r--\n");
    EXPECT_EQ(test::dumpRows({findRow(listing.itemRows(5), "Data (hex)")}), "Data (hex) = Compressed [button off]\n");
    EXPECT_EQ(findRow(listing.itemRows(6), "Data (hex)")->value, "Empty file");
    // The size of 10 given to this entry is not shown: without a mode it counts as having no inode
    // record, and the raw record type and file ID take the place of the attributes.
    EXPECT_EQ(test::dumpRows(listing.itemRows(7)),
              "orphan\n  Size = No inode record\n  Name = orphan\n  Record type = 8 (DT_REG)\n  File ID = 0x1F\n");
    // The size of 2^64 - 1 is capped at the largest signed 64-bit number, 2^63 - 1.
    EXPECT_EQ(findRow(listing.itemRows(8), "Size")->value, "9223372036854775807 bytes");

    findRow(listing.itemRows(0), "Name")->action();
    findRow(listing.itemRows(1), "Target")->action();
    findRow(listing.itemRows(4), "Data (hex)")->action();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"subdirectory 31 Library", "follow /private/var",
                                                       "file 31 data.bin (Hex)"}));
    // The same link can be followed where the data volume is open.
    view.dataVolumeIsEncrypted = false;
    EXPECT_TRUE(findRow(view.listing().itemRows(2), "Target")->action);
}

TEST(APFSDirectoryViewTest, ModificationTimeRow) {
    using namespace std::chrono;
    test::RecordingActions actions;
    auto located = entry("f", 8, 1);
    located.modTime = 0;
    // The field lies 0x38 bytes into its block at 0x5000; the dump shows the sum in decimal,
    // 20536.
    located.modTimeOffset = 0x5038;
    located.modTimeBlockStart = 0x5000;
    // This entry has a time but no place on disk, so the time is shown and cannot be edited.
    auto unlocated = entry("g", 8, 1);
    unlocated.modTime = 1'000'000'000;
    auto view = viewOf({located, unlocated}, false, actions);
    EXPECT_EQ(test::dumpRows({findRow(view.listing().itemRows(0), "Modified")}), "Modified = 0 (\u2013) @20536\n");
    EXPECT_FALSE(findRow(view.listing().itemRows(1), "Modified")->fieldOffset);

    view.isEditable = true;
    EXPECT_EQ(view.contentID(), "2#5#true");
    const auto row = findRow(view.listing().itemRows(0), "Modified");
    EXPECT_EQ(test::dumpRows({row}), "Modified = 0 (\u2013) @20536 *\n");
    // A time of 0 gives no date to begin with, so the editor opens at the view's clock.
    EXPECT_EQ(row->dateTimeEditor->initial, view.now());
    EXPECT_FALSE(findRow(view.listing().itemRows(1), "Modified")->dateTimeEditor);
    // One second before 1970 is refused, and the count of edits below shows that nothing was
    // staged for it.
    EXPECT_FALSE(row->dateTimeEditor->commit(sys_days(1969y / 12 / 31) + 23h + 59min + 59s));
    const auto texts = row->dateTimeEditor->commit(sys_days(1970y / 1 / 1) + 1s);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->first, "1000000000");
    ASSERT_EQ(actions.edits.size(), 1u);
    // One second is 1,000,000,000 nanoseconds, or 0x3B9ACA00, stored in eight bytes with the
    // lowest first.
    EXPECT_EQ(actions.edits[0], (test::StagedEdit{0x5038, {0x00, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0}, "Modified"}));
    // The start of the block, 0x5000, is passed on beside the edit, since the block's checksum
    // must follow the change.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"block 20480"}));
}

}  // namespace
}  // namespace kx
