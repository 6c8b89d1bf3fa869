/*
 * Tests the property rows of a FAT directory on hand-made 32-byte slots, with no disk image.
 * slotBytes lays out an entry, entrySlot parses it for a given offset, and viewOf puts the slots
 * into a view over a fixed volume geometry. Rows are compared as a text dump or looked up by
 * title. Commits and buttons report to RecordingActions, where a test reads the exact offset and
 * bytes of an edit or the call made.
 */
#include "FSViewTestSupport.h"
#include "TestSupport.h"

#include "disk/MemorySectorSource.h"
#include "foundation/Localizer.h"
#include "fsviews/FATDirectoryTableView.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kx {
namespace {

using test::findRow;

// A field at byte n of the entry is expected at 1000 + n, so the file size at byte 28 is staged at
// 1028.
constexpr std::uint64_t kEntryOffset = 1000;

// name11 is the raw name field: eight characters and three for the extension, padded with spaces
// and without a dot. It is copied unchecked, so a shorter text would leave zero bytes in the
// field.
Bytes slotBytes(const std::string& name11, std::uint8_t attributes, std::uint32_t cluster, std::uint32_t size,
                std::uint16_t time = 0, std::uint16_t date = 0) {
    Bytes s(32, 0);
    std::copy(name11.begin(), name11.end(), s.begin());
    s[11] = attributes;
    // The cluster number is split: its high word goes to bytes 20 and 21, its low word to 26 and
    // 27. For 0x12345 these are 01 00 and 45 23.
    s[20] = std::uint8_t(cluster >> 16);
    s[21] = std::uint8_t(cluster >> 24);
    s[22] = std::uint8_t(time);
    s[23] = std::uint8_t(time >> 8);
    s[24] = std::uint8_t(date);
    s[25] = std::uint8_t(date >> 8);
    s[26] = std::uint8_t(cluster);
    s[27] = std::uint8_t(cluster >> 8);
    for (int i = 0; i < 4; ++i)
        s[28 + i] = std::uint8_t(size >> (8 * i));
    return s;
}

// The bytes are parsed from their start; offset just tells the entry where it is said to lie,
// which decides where its edits go.
FATDirectorySlot entrySlot(const Bytes& bytes, bool fat32, std::uint64_t offset = kEntryOffset) {
    return {FATDirectoryEntry::parse(bytes, 0, fat32, offset)};
}

// A cluster is 8 * 512 = 4096 bytes, the factor in the data offsets expected below. Both FAT sizes
// are filled in, so one record serves FAT16 and FAT32 views.
FATBootRecord volumeRecord() {
    FATBootRecord r;
    r.bytesPerSector = 512;
    r.sectorsPerCluster = 8;
    r.reservedSectors = 32;
    r.numberOfFATs = 2;
    r.sectorsPerFAT = 100;
    r.sectorsPerFAT32 = 100;
    r.fat32RootDirCluster = 2;
    return r;
}

// The view keeps a pointer to actions, so the caller's object has to live as long as the view and
// its rows are used.
FATDirectoryTableView viewOf(std::vector<FATDirectorySlot> slots, bool fat32, bool editable,
                             test::RecordingActions& actions) {
    FATDirectoryTableView view;
    view.slots = std::move(slots);
    view.fat = volumeRecord();
    view.fsType = fat32 ? DiskFileSystemType::fat32 : DiskFileSystemType::fat16;
    view.volumeStartOffset = 1 << 20;
    view.directoryOffset = 1049600;
    view.loadGeneration = 3;
    view.isEditable = editable;
    view.actions = &actions;
    return view;
}

TEST(FATDirectoryTableViewTest, RowsOfAnEntryReadOnly) {
    test::RecordingActions actions;
    const auto view = viewOf({entrySlot(slotBytes("README  TXT", 0x21, 0x12345, 1234, 0xBF7D, 0), true)}, true, false,
                             actions);
    // Made of the directory offset, the load generation and the editable flag, so a change in one
    // of them gives a new ID.
    EXPECT_EQ(view.contentID(), "1049600#3#false");
    EXPECT_EQ(test::dumpRows(view.listing().nodes()),
              "FAT32 Directory\n"
              "  First byte\n"
              "    0x00: no further entries = No\n"
              "    0x05: first character is 0xE5 = No\n"
              "    0x2E: dot entry = No\n"
              "    0xE5: deleted = No\n"
              "  Name (8.3) = README.TXT @1000\n"
              "  Attributes = R A (0x21)\n"
              "  CP/M attributes = 0x0 @1012\n"
              "  Deleted first character (Novell, DR-DOS) =  @1013\n"
              "  DR-DOS date = 0x0 @1014\n"
              "  FlexOS date = 0x0 @1016\n"
              "  User ID = 0x0 @1018\n"
              "  Start cluster (high word) = 1 @1020\n"
              "  Modified time = 0xBF7D (23:59:58) @1022\n"
              "  Modified date = 0x0 (00.00.1980) @1024\n"
              "  Start cluster (low word) = 9029 [button]\n"
              "  Data (hex) = 9029 [button]\n"
              "  File size = 1234 @1028\n");
    // The row shows the low word, 9029, but the button has to use the whole number: 1 * 65536 +
    // 9029 = 74565.
    findRow(view.listing().nodes(), "Start cluster (low word)")->action();
    findRow(view.listing().nodes(), "Data (hex)")->action();
    // Data clusters are numbered from 2, so two are taken off before scaling to bytes.
    const std::uint64_t data = (1 << 20) + volumeRecord().dataAreaByteOffset() + (0x12345ull - 2) * 4096;
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"table 74565 FAT from cluster 74565",
                                                       "hex " + std::to_string(data) + " README.TXT (Hex)"}));
}

// Every editable row stages exactly its field's bytes, and refuses what does not fit.
TEST(FATDirectoryTableViewTest, EditsStageExactBytes) {
    // Each case is a row title, the typed text, the offset and the bytes in hex. Offset 0 with no
    // bytes means that the text is refused. Numbers are staged low byte first: 9029 is 0x2345 and
    // becomes 45 23. A name is put in upper case, cut to 8 and 3 characters and padded with
    // spaces.
    const test::TypedEdit cases[] = {
        {"Name (8.3)", " readme.txt ", 1000, "524541444D452020545854"},
        {"Name (8.3)", "verylongname.text", 1000, "564552594C4F4E47544558"},
        // Split at the first dot: the extension keeps "B.C".
        {"Name (8.3)", "a.b.c", 1000, "4120202020202020422E43"},
        {"Name (8.3)", "na\xC3\xAFve", 0, ""},
        {"Name (8.3)", "  ", 0, ""},
        {"Attributes", "0x21", 1011, "21"},
        {"Attributes", "0x1FF", 0, ""},
        {"CP/M attributes", "0x7", 1012, "07"},
        {"Deleted first character (Novell, DR-DOS)", "", 1013, "20"},
        {"Deleted first character (Novell, DR-DOS)", "x", 1013, "78"},
        {"Deleted first character (Novell, DR-DOS)", "xy", 0, ""},
        {"DR-DOS date", "0x1234", 1014, "3412"},
        {"FlexOS date", "ABCD", 1016, "CDAB"},
        {"User ID", "0x10000", 0, ""},
        {"Access rights (other systems)", "513", 1020, "0102"},
        {"Start cluster", " 9029 ", 1026, "4523"},
        {"Start cluster", "", 0, ""},
        {"Start cluster", "70000", 0, ""},
        {"File size", "1234", 1028, "D2040000"},
        {"File size", "-1", 0, ""},
    };
    for (const auto& c : cases) {
        // Fresh actions and a fresh view for each case keep an edit from one case out of the next.
        test::RecordingActions actions;
        // FAT16 on purpose: bytes 20 and 21 are then shown as access rights, and the start cluster
        // is a single 16-bit field, which is why 70000 does not fit.
        const auto view = viewOf({entrySlot(slotBytes("README  TXT", 0x20, 5, 10), false)}, false, true, actions);
        test::expectTypedEdit(view.listing().nodes(), c, actions);
    }
}

TEST(FATDirectoryTableViewTest, TimeAndDateEditors) {
    using namespace std::chrono;
    test::RecordingActions actions;
    // Hour 25 does not decode; month 0 neither.
    const auto view = viewOf({entrySlot(slotBytes("A          ", 0x20, 0, 0, 25 << 11, 0), false)}, false, true, actions);
    const auto nodes = view.listing().nodes();
    const auto time = findRow(nodes, "Modified time");
    const auto date = findRow(nodes, "Modified date");
    ASSERT_TRUE(time->dateTimeEditor && date->dateTimeEditor);
    EXPECT_EQ(time->dateTimeEditor->mode, PropertyNode::DateTimeMode::time);
    // A stored value that does not decode makes the editor start at 1 January 1980, while the date
    // row goes on showing the raw 0x0.
    EXPECT_EQ(time->dateTimeEditor->initial, sys_days(1980y / 1 / 1));
    EXPECT_EQ(date->dateTimeEditor->initial, sys_days(1980y / 1 / 1));
    EXPECT_EQ(date->value, "0x0");
    EXPECT_EQ(date->valueSuffix, "(00.00.1980)");

    // The commit returns the new value and suffix for the row. A time editor uses the time of day
    // and drops the date: 23 << 11, 59 << 5 and 58 / 2 = 29 add up to 0xBF7D.
    const auto picked = time->dateTimeEditor->commit(sys_days(2024y / 2 / 29) + 23h + 59min + 58s);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->first, "0xBF7D");
    EXPECT_EQ(picked->second, "(23:59:58)");
    // The year has seven bits counted from 1980, so 2107 is the last that fits.
    EXPECT_FALSE(date->dateTimeEditor->commit(sys_days(2108y / 1 / 1)));
    EXPECT_TRUE(date->dateTimeEditor->commit(sys_days(2024y / 2 / 29)));
    // Two edits, not three: the refused date staged nothing.
    ASSERT_EQ(actions.edits.size(), 2u);
    EXPECT_EQ(actions.edits[0], (test::StagedEdit{kEntryOffset + 22, {0x7D, 0xBF}, "Modified time"}));
    // 2024-02-29 is 44 << 9, 2 << 5 and 29, together 0x585D, stored low byte first.
    EXPECT_EQ(actions.edits[1], (test::StagedEdit{kEntryOffset + 24, {0x5D, 0x58}, "Modified date"}));
}

TEST(FATDirectoryTableViewTest, FirstBytesDirectoriesAndStartClusters) {
    test::RecordingActions actions;
    Bytes deleted = slotBytes("XDELETEDTXT", 0x20, 7, 1);
    // The X in the name is a placeholder for the first byte, which marks the entry as deleted here
    // and is the escape 0x05 in the next one.
    deleted[0] = 0xE5;
    Bytes escaped = slotBytes("XESCAPEDTXT", 0x20, 0, 1);
    escaped[0] = 0x05;
    const auto view = viewOf({entrySlot(slotBytes(".          ", 0x10, 9, 0), false, 0),
                              entrySlot(slotBytes("..         ", 0x10, 0, 0), false, 32),
                              entrySlot(slotBytes("SUB        ", 0x10, 9, 0), false, 64),
                              entrySlot(deleted, false, 96), entrySlot(escaped, false, 128)},
                             false, false, actions);
    const auto listing = view.listing();
    const auto dot = listing.itemRows(0);
    const auto dotDot = listing.itemRows(1);
    const auto sub = listing.itemRows(2);
    // "." gets a disabled open button but keeps its data row; ".." (cluster 0) has neither.
    ASSERT_TRUE(findRow(dot, "Open ."));
    EXPECT_FALSE(findRow(dot, "Open .")->action);
    EXPECT_EQ(findRow(dot, "Open .")->actionTitle, "None");
    EXPECT_TRUE(findRow(dot, "Data (hex)"));
    EXPECT_FALSE(findRow(dotDot, "Open .."));
    EXPECT_FALSE(findRow(dotDot, "Data (hex)"));
    // SUB starts at cluster 9, seven clusters into the data area, hence the 7 * 4096 below.
    findRow(sub, "Open SUB")->action();
    const std::uint64_t data = (1 << 20) + volumeRecord().dataAreaByteOffset() + 7 * 4096;
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"subdirectory " + std::to_string(data) + " SUB"}));

    const auto gone = listing.itemRows(3);
    EXPECT_EQ(findRow(gone, "0xE5: deleted")->value, "Yes");
    // Red marks the deleted entry. The one starting with 0x05 is a live file whose name begins
    // with the byte 0xE5, so it keeps the normal colour.
    EXPECT_EQ(findRow(gone, "Name (8.3)")->valueColor, PropertyColor::of(PropertyColor::Named::systemRed));
    EXPECT_EQ(findRow(listing.itemRows(4), "0x05: first character is 0xE5")->value, "Yes");
    EXPECT_FALSE(findRow(listing.itemRows(4), "Name (8.3)")->valueColor);
}

TEST(FATDirectoryTableViewTest, TitlesEmptyDirectoryLongNamesAndAttributes) {
    test::RecordingActions actions;
    // The two types that are not FAT check the fallback to a plain "Directory" title.
    struct TitleCase {
        DiskFileSystemType type;
        const char* title;
    } titles[] = {{DiskFileSystemType::fat12, "FAT12 Directory"}, {DiskFileSystemType::fat16, "FAT16 Directory"},
                  {DiskFileSystemType::apfs, "Directory"}, {DiskFileSystemType::unknown, "Directory"}};
    for (const auto& c : titles) {
        auto view = viewOf({}, false, true, actions);
        view.fsType = c.type;
        // No slots: one plain row, no group.
        EXPECT_EQ(test::dumpRows(view.listing().nodes()), std::string(c.title) + " = Empty sector (no entries)\n");
    }

    Bytes raw(32, 0x41);
    auto view = viewOf({{FATLongFileNameFragment{"A long name", 4096, raw}}}, false, true, actions);
    // The first node is the directory group; its first child is the group of the long name.
    const auto group = view.listing().nodes()[0]->children[0];
    EXPECT_EQ(test::dumpRows({group}), "VFAT Long Name\n  Long name = A long name\n  Raw bytes (first slot) = " +
                                           test::hexOf(raw) +
                                           " @4096 *\n");
    // Fewer digits are padded on the left to the slot's 32 bytes.
    EXPECT_TRUE(group->children[1]->onCommitText("FF"));
    Bytes expected(32, 0);
    // "FF" is read as a number of 32 bytes, so it ends up in the last byte with 31 zeros before
    // it. The edit covers the whole slot.
    expected[31] = 0xFF;
    EXPECT_EQ(actions.edits.back(), (test::StagedEdit{4096, expected, "Raw bytes (first slot)"}));

    // The attribute pop-up: the byte's value among 64 options when editable.
    auto dir = viewOf({entrySlot(slotBytes("SUB        ", 0x10, 0, 0), false)}, false, true, actions);
    const auto picker = findRow(dir.listing().nodes(), "Attributes");
    // An editable row holds the bare "0x10", the form used for the option values; the read-only
    // row below shows the decoded text.
    EXPECT_EQ(picker->value, "0x10");
    ASSERT_TRUE(picker->pickerOptions);
    ASSERT_EQ(picker->pickerOptions->size(), 64u);
    // Options are stored in order of value, so the index is the attribute byte: 0x21 is R (0x01)
    // plus A (0x20). Six bits give the 64 options.
    EXPECT_EQ((*picker->pickerOptions)[0x21], (PropertyOption{"0x21", "R A (0x21)"}));
    EXPECT_EQ((*picker->pickerOptions)[0], (PropertyOption{"0x0", "None (0x0)"}));
    // Takes effect with the next call of listing(), which builds its rows from the view's current
    // fields.
    dir.isEditable = false;
    EXPECT_EQ(findRow(dir.listing().nodes(), "Attributes")->value, "DIR (0x10)");
}

}  // namespace
}  // namespace kx
