/*
 * Checks the rows ExFATDirectoryView builds for file sets, deleted and unnamed sets, volume labels
 * and other entries, and what editing them stages. Directories are put together in memory from
 * 32-byte slots by slotOf or test::exFATFileSet, parsed through recordsOf and shown through
 * exFATViewOf. Row offsets are absolute, so expected positions are kDirectoryAt plus the slot's
 * place plus the field's place in the slot. RecordingActions collects navigation calls, staged
 * edits and requests to repair a set.
 */
#include "ExFATEntryWriter.h"
#include "FSViewTestSupport.h"

#include "foundation/ByteReaders.h"
#include "fsviews/ExFATDirectoryView.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::findRow;

// Where the directory's cluster lies on the disk, 65536 in the dumps.
constexpr std::uint64_t kDirectoryAt = 0x10000;

// Eight characters are enough: the longest text is "0xFFFF" with its closing zero.
std::string hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Makes one entry of 32 bytes from its type and pairs of offset and value. The offsets are not
// checked, so they must stay below 32.
Bytes slotOf(std::uint8_t type, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes = {}) {
    Bytes slot(32, 0);
    slot[0] = type;
    for (const auto& [at, value] : bytes)
        slot[at] = value;
    return slot;
}

// Joins the runs and fills up with zeros to one cluster of 4096 bytes. A type byte of zero ends
// the directory, so the records gain an end entry behind the last run. More than 128 slots would
// be cut off by the resize.
std::vector<ExFATDirectoryRecord> recordsOf(const std::vector<Bytes>& runs) {
    Bytes directory;
    for (const auto& run : runs)
        directory.insert(directory.end(), run.begin(), run.end());
    directory.resize(4096, 0);
    return readExFATDirectory(directory, 4096, {kDirectoryAt});
}

// The view points to actions, which must therefore outlive it. First cluster 6 and load generation
// 2 are the numbers that return in contentID.
ExFATDirectoryView exFATViewOf(std::vector<ExFATDirectoryRecord> records, bool editable, test::RecordingActions& actions) {
    ExFATDirectoryView view;
    view.firstCluster = 6;
    view.directoryName = "Root";
    view.records = std::move(records);
    view.loadGeneration = 2;
    view.isEditable = editable;
    view.actions = &actions;
    return view;
}

TEST(ExFATDirectoryViewTest, FileSetRowsChecksumAndNavigation) {
    test::RecordingActions actions;
    // The true marks the data as one contiguous run, seen below as flags 0x3 and as "run" in the
    // calls. The folder has false and is followed as "chain".
    Bytes file = test::exFATFileSet(u"Report.txt", 0x20, true, 5, 100);
    Bytes folder = test::exFATFileSet(u"Sub", 0x10, false, 7, 4096);
    Bytes broken = test::exFATFileSet(u"x", 0x20, false, 0, 0);
    // Flips one bit of the stored checksum, which is not part of its own sum, so stored and
    // computed values now differ.
    broken[2] ^= 1;
    auto view = exFATViewOf(recordsOf({file, folder, broken}), false, actions);
    EXPECT_EQ(view.contentID(), "6#2#false");
    const auto listing = view.listing();
    // Three sets and the end of the directory.
    ASSERT_EQ(listing.itemCount, 4u);
    // The three slots begin at 65536, 65568 and 65600. The timestamps pack a date above a time:
    // 0x5A21 is year 45 after 1980, month 1 and day 1, and 0x6000 is 12 hours.
    EXPECT_EQ(test::dumpRows(listing.itemRows(0)),
              "Report.txt\n"
              "  Data (hex) =  [button]\n"
              "  File entry\n"
              "    Entry type = 0x85 @65536\n"
              "    Secondary count = 2 @65537\n"
              "    Set checksum = " + hex16(readUInt16LE(file, 2)) + " @65538\n"
              "    Set checksum (computed) = " + hex16(readUInt16LE(file, 2)) + " \u2713\n"
              "    File attributes = 0x20 @65540\n"
              "    Reserved 1 = 0x0 @65542\n"
              "    Created = 0x5A216000 (Jan 1, 2025, 12:00:00 PM) @65544\n"
              "    Modified = 0x5A216000 (Jan 1, 2025, 12:00:00 PM) @65548\n"
              "    Accessed = 0x5A216000 (Jan 1, 2025, 12:00:00 PM) @65552\n"
              "    Created (10 ms) = 0 @65556\n"
              "    Modified (10 ms) = 0 @65557\n"
              "    Created UTC offset = 0x0 @65558\n"
              "    Modified UTC offset = 0x0 @65559\n"
              "    Accessed UTC offset = 0x0 @65560\n"
              "    Reserved 2 = 00000000000000 @65561\n"
              "  Stream extension\n"
              "    Entry type = 0xC0 @65568\n"
              "    General secondary flags = 0x3 @65569\n"
              "    Reserved 1 = 0x0 @65570\n"
              "    Name length = 10 @65571\n"
              "    Name hash = " + hex16(readUInt16LE(file, 36)) + " @65572\n"
              "    Reserved 2 = 0x0 @65574\n"
              "    Valid data length = 100 @65576\n"
              "    Reserved 3 = 0x0 @65584\n"
              "    First cluster = 5 [button]\n"
              "    Data length = 100 @65592\n"
              "  File name 1\n"
              "    Entry type = 0xC1 @65600\n"
              "    General secondary flags = 0x0 @65601\n"
              "    File name = Report.txt @65602\n");
    // The text is "0x" with four hex digits here, so dropping six characters leaves just the mark.
    EXPECT_EQ(findRow(listing.itemRows(2), "Set checksum (computed)")->value->substr(6), " \u2717");
    EXPECT_TRUE(findRow(listing.itemRows(2), "Set checksum (computed)")->titleItalic);

    findRow(listing.itemRows(0), "Data (hex)")->action();
    findRow(listing.itemRows(0), "First cluster")->action();
    findRow(listing.itemRows(1), "Name")->action();
    // The length and the kind of allocation travel with the cluster number, so whoever follows the
    // call knows whether to read a run or a chain.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"file 5 100 Report.txt (Hex)", "chain 5 run 100",
                                                       "subdirectory 7 Sub chain 4096"}));
    EXPECT_EQ(listing.itemRows(3)[0]->title, "End of directory");
}

TEST(ExFATDirectoryViewTest, DeletedUnnamedAndEmpty) {
    test::RecordingActions actions;
    // The last argument clears the in-use marks of the whole set; its stream and name entries must
    // still be gathered under one item.
    Bytes deleted = test::exFATFileSet(u"old.txt", 0x20, false, 0, 0, false);
    // A set whose only secondary is the stream extension: no name, no navigation.
    Bytes unnamed = test::exFATFileSet(u"", 0x20, false, 0, 0);
    const auto listing = exFATViewOf(recordsOf({deleted, unnamed}), false, actions).listing();
    const auto gone = listing.itemRows(0)[0];
    EXPECT_EQ(gone->title, "old.txt (deleted)");
    EXPECT_EQ(gone->titleColor, PropertyColor::of(PropertyColor::Named::systemRed));
    EXPECT_TRUE(findRow({gone}, "Stream extension"));
    EXPECT_TRUE(findRow({gone}, "File name 1"));
    const auto nameless = listing.itemRows(1)[0];
    EXPECT_EQ(nameless->title, "(unnamed)");
    // A named file has its data button ahead of this child; here the raw entry comes first.
    EXPECT_EQ(nameless->children[0]->title, "File entry");

    // With no records at all there is not even an end entry, and a single row says so.
    EXPECT_EQ(test::dumpRows(exFATViewOf({}, true, actions).listing().nodes()), "Root\n  exFAT Directory = No entries\n");
}

// Clusters 0 and 1 name no data: a plain, still editable number, and typing
// them into a go-to row is taken too.
TEST(ExFATDirectoryViewTest, FirstClustersBelowTwoAreEditable) {
    test::RecordingActions actions;
    Bytes empty = test::exFATFileSet(u"empty", 0x20, false, 0, 0);
    // In this entry type the first cluster is at byte 20 and the data length at byte 24.
    Bytes upcase1 = slotOf(0x82, {{20, 1}, {24, 0x10}});
    Bytes upcase4 = slotOf(0x82, {{20, 4}, {24, 0x10}});
    const auto listing = exFATViewOf(recordsOf({empty, upcase1, upcase4}), true, actions).listing();
    // The stream extension is the second slot of a set, 32 bytes in.
    const std::uint64_t stream = kDirectoryAt + 32;
    const auto plain = findRow(listing.itemRows(0), "First cluster");
    EXPECT_EQ(plain->value, "0");
    EXPECT_EQ(plain->fieldOffset, stream + 20);
    EXPECT_FALSE(plain->actionTitle);
    EXPECT_TRUE(plain->onCommitText("1"));
    const auto small = findRow(listing.itemRows(1), "First cluster");
    EXPECT_EQ(small->value, "1");
    EXPECT_FALSE(small->actionTitle);
    const auto goTo = findRow(listing.itemRows(2), "First cluster");
    // From cluster 2 on, the row is a button and a text field at once, so both ways are tried on
    // it.
    ASSERT_TRUE(goTo->action);
    goTo->action();
    // Spaces around the number are ignored. Empty text is refused, and so is 4294967296, which is
    // 2^32 and one too large for the four-byte field.
    EXPECT_TRUE(goTo->onCommitText(" 0 "));
    EXPECT_FALSE(goTo->onCommitText(""));
    EXPECT_FALSE(goTo->onCommitText("4294967296"));
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"chain 4 chain 16"}));
    ASSERT_EQ(actions.edits.size(), 2u);
    EXPECT_EQ(actions.edits[0], (test::StagedEdit{stream + 20, {1, 0, 0, 0}, "First cluster"}));
    // The file set takes three slots and the first up-case entry one, so this entry begins at 4 *
    // 32 = 128.
    EXPECT_EQ(actions.edits[1], (test::StagedEdit{kDirectoryAt + 128 + 20, {0, 0, 0, 0}, "First cluster"}));
}

// Edits inside a file set ask for the set's repair; a written checksum does not.
TEST(ExFATDirectoryViewTest, EditsInsideASetAskForItsRepair) {
    using namespace std::chrono;
    // The offset counts from the start of the directory and hex holds the bytes expected in the
    // edit. For an accepted edit, an empty repairUpdatesName means that no repair may be asked
    // for; otherwise it is the updatesName value the request must carry.
    struct Case {
        const char* title;
        const char* within;
        const char* typed;  // nullptr: the date below through the editor
        bool accepted;
        std::uint64_t offset;
        const char* hex;
        std::optional<bool> repairUpdatesName;
    } cases[] = {
        {"Modified", "File entry", nullptr, true, 12, "3D74CF5C", false},
        {"File name", "File name 1", "a", true, 66, "6100" "00000000000000000000000000000000000000000000000000000000", true},
        {"File name", "File name 1", "sixteen-letters!", false, 0, "", std::nullopt},
        {"Set checksum", "File entry", "0xBEEF", true, 2, "EFBE", std::nullopt},
        {"Secondary count", "File entry", "256", false, 0, "", std::nullopt},
        {"Name length", "Stream extension", "3", true, 35, "03", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " " + (c.typed ? c.typed : "date"));
        // A fresh recorder and view for each case, so that the counts below start from zero.
        test::RecordingActions actions;
        const auto rows = exFATViewOf(recordsOf({test::exFATFileSet(u"Report.txt", 0x20, true, 5, 100)}), true, actions)
                              .listing()
                              .itemRows(0);
        const auto row = findRow(rows, c.title, c.within);
        ASSERT_TRUE(row);
        // The date 2026-06-15 packs to 0x5CCF and 14:33:59 to 0x743D, stored as 3D 74 CF 5C.
        // Seconds are kept in steps of two, so 59 becomes 29, which reads back as 58.
        const bool accepted = c.typed ? row->onCommitText(c.typed)
                                      : row->dateTimeEditor->commit(sys_days(2026y / 6 / 15) + 14h + 33min + 59s).has_value();
        EXPECT_EQ(accepted, c.accepted);
        // Refused input must stage nothing: a name entry holds 15 characters and the typed one has
        // 16, and 256 does not fit the one-byte count.
        if (!c.accepted) {
            EXPECT_TRUE(actions.edits.empty());
            continue;
        }
        ASSERT_EQ(actions.edits.size(), 1u);
        EXPECT_EQ(actions.edits[0].offset, kDirectoryAt + c.offset);
        // The name "a" fills the whole 30-byte field, with zeros behind it, so no letter of
        // "Report.txt" stays behind.
        EXPECT_EQ(test::hexOf(actions.edits[0].bytes), c.hex);
        // Typing a checksum stands for itself: a repair would replace the typed value at once.
        if (!c.repairUpdatesName) {
            EXPECT_TRUE(actions.repairs.empty());
            continue;
        }
        ASSERT_EQ(actions.repairs.size(), 1u);
        // The request lists the file, stream and name slots, because the checksum runs over the
        // whole set and not just the edited entry.
        EXPECT_EQ(actions.repairs[0].slotOffsets, (std::vector<std::uint64_t>{kDirectoryAt, kDirectoryAt + 32, kDirectoryAt + 64}));
        EXPECT_EQ(actions.repairs[0].updatesName, *c.repairUpdatesName);
    }
}

TEST(ExFATDirectoryViewTest, TimestampTexts) {
    using namespace std::chrono;
    test::RecordingActions actions;
    Bytes file = test::exFATFileSet(u"t", 0x20, false, 0, 0);
    // Created 0, modified with month 0, accessed at 2-second count 29.
    std::fill(file.begin() + 8, file.begin() + 12, 0);
    // Bytes 14 and 15 are the date half of Modified; 0x5A00 keeps the year 2025 and has month 0
    // and day 0.
    file[14] = 0x00;
    file[15] = 0x5A;
    // The low byte of the Accessed time; 29 steps of two seconds are the 58 seconds expected
    // below.
    file[16] = 29;
    const auto rows = exFATViewOf(recordsOf({file}), true, actions).listing().itemRows(0);
    EXPECT_EQ(findRow(rows, "Created")->valueSuffix, "(–)");
    // Month 0 is no date, so the editor opens at the first day the format can express.
    EXPECT_EQ(findRow(rows, "Modified")->dateTimeEditor->initial, sys_days(1980y / 1 / 1));
    EXPECT_EQ(findRow(rows, "Accessed")->valueSuffix, "(Jan 1, 2025, 12:00:58 PM)");
    // The year has seven bits counted from 1980, so 2107 is the last one that fits.
    EXPECT_FALSE(findRow(rows, "Accessed")->dateTimeEditor->commit(sys_days(2108y / 1 / 1)));
    EXPECT_TRUE(actions.edits.empty());
}

TEST(ExFATDirectoryViewTest, SpecialEntries) {
    test::RecordingActions actions;
    // Byte 1 is the number of characters and the UTF-16 text starts at byte 2. The count of 3 ends
    // the label before the X, which must not be shown.
    Bytes label = slotOf(0x83, {{1, 3}, {2, 'U'}, {4, 'S'}, {6, 'B'}, {8, 'X'}});
    Bytes emptyLabel = slotOf(0x83);
    // Type 0x01 is the bitmap's 0x81 without its in-use bit, which makes it a deleted entry.
    Bytes freeBitmap = slotOf(0x01, {{20, 2}, {24, 0x20}});
    const auto records = recordsOf({label, emptyLabel, freeBitmap, slotOf(0xA1), slotOf(0xE5), slotOf(0xA2)});
    const auto readOnly = exFATViewOf(records, false, actions).listing();
    EXPECT_EQ(findRow(readOnly.itemRows(0), "Volume label", "Volume label")->value, "USB");
    EXPECT_EQ(findRow(readOnly.itemRows(1), "Volume label", "Volume label")->value, "–");
    const auto bitmap = readOnly.itemRows(2)[0];
    EXPECT_EQ(bitmap->title, "Allocation bitmap (deleted)");
    EXPECT_EQ(bitmap->titleColor, PropertyColor::of(PropertyColor::Named::systemRed));
    // This is the fourth slot, 96 bytes in. The 31 bytes behind the type give 62 hex digits.
    EXPECT_EQ(test::dumpRows(readOnly.itemRows(3)), "TexFAT padding\n  Entry type = 0xA1 @65632\n  Raw bytes = " +
                                                        std::string(62, '0') + " @65633\n");
    EXPECT_FALSE(readOnly.itemRows(3)[0]->startExpanded);
    EXPECT_EQ(readOnly.itemRows(4)[0]->title, "Unknown entry");
    EXPECT_EQ(readOnly.itemRows(5)[0]->title, "Windows CE access control");
    // Six slots come before the end entry, so it lies 192 bytes in, at 65728.
    EXPECT_EQ(test::dumpRows(readOnly.itemRows(6)), "End of directory\n  Entry type = 0x0 @65728\n  Reserved = " +
                                                        std::string(62, '0') + " @65729\n");

    const auto editable = exFATViewOf(records, true, actions).listing();
    // An editable label starts as empty text, so that the dash of the read-only view does not end
    // up in the field as if it were a name.
    EXPECT_EQ(findRow(editable.itemRows(1), "Volume label", "Volume label")->value, "");
    const auto labelRow = findRow(editable.itemRows(0), "Volume label", "Volume label");
    // The label has room for 11 characters and this text has 12.
    EXPECT_FALSE(labelRow->onCommitText("twelve chars"));
    EXPECT_TRUE(labelRow->onCommitText("KX"));
    // The character count comes with the name, in one edit.
    ASSERT_EQ(actions.edits.size(), 1u);
    EXPECT_EQ(actions.edits[0].offset, kDirectoryAt + 1);
    // The edit covers the count and the whole 22-byte name field: 02, then K and X in UTF-16, then
    // 18 zero bytes that wipe the old text.
    EXPECT_EQ(test::hexOf(actions.edits[0].bytes), "02" "4B005800" + std::string(36, '0'));
    // A label is a single entry without a set checksum, so there is nothing to bring up to date.
    EXPECT_TRUE(actions.repairs.empty());
}

}  // namespace
}  // namespace kx
