/*
 * Checks the view of one MFT record and the guard that its edits pass through. NTFS keeps a check
 * number in the last two bytes of each sector of a record and the real bytes in an array near the
 * record's start, so an edit that reaches a sector's end has to be sent to the array. The first
 * tests use a small record made by hand for the split writes, the header rows and the
 * $STANDARD_INFORMATION rows. The last one compares the view with ntfsinfo on a real volume, then
 * applies staged edits to a copy and has the ntfs-3g tools judge it.
 */
#include "FSViewTestSupport.h"
#include "TestSupport.h"

#include "disk/MemorySectorSource.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "fsviews/NTFSMFTRecordView.h"
#include "fsviews/NTFSUpdateSequenceGuard.h"

#include <gtest/gtest.h>

#include <regex>

namespace kx {
namespace {

using test::findRow;

// A record of two 512-byte sectors at 1024 whose array sits at 48.
NTFSMFTRecord twoSectorRecord() {
    NTFSMFTRecord record;
    record.absoluteOffset = 1024;
    // The word at 48 is the check number; those at 50 and 52 hold the real last bytes of the first
    // and second sector.
    record.header.updateSequenceArrayOffset = 48;
    record.header.updateSequenceArraySize = 3;
    return record;
}

TEST(NTFSUpdateSequenceGuardTest, SectorEndBytesGoToTheirArraySlots) {
    // Offsets are absolute, with the record at 1024. Four bytes at 508 in the record split: the
    // first two are written in place at 1532 and the other two go to the slot at 1024 + 50. Two
    // bytes at 511 cross into the next sector, so byte 0 goes to the slot's second half at 51 and
    // byte 1 stays at 1536. The write at 1000 begins before the record and passes through whole.
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        std::vector<NTFSRecordWrite> writes;  // empty: refused
    } cases[] = {
        {1024 + 100, 2, {{1124, {0, 1}}}},
        {1024 + 508, 4, {{1532, {0, 1}}, {1024 + 50, {2, 3}}}},
        {1024 + 511, 2, {{1024 + 51, {0}}, {1536, {1}}}},
        {1024 + 1022, 2, {{1024 + 52, {0, 1}}}},
        {1000, 30, {{1000, Bytes(30)}}},
    };
    for (const auto& c : cases) {
        Bytes bytes(c.length);
        // Each byte holds its own index, so the expected lists show which byte went where. The
        // 30-byte case is all zero to match its Bytes(30).
        for (std::size_t i = 0; i < c.length; ++i)
            bytes[i] = std::uint8_t(c.length == 30 ? 0 : i);
        const auto writes = ntfsRecordWrites(twoSectorRecord(), 512, c.offset, bytes);
        ASSERT_TRUE(writes) << c.offset;
        EXPECT_EQ(*writes, c.writes) << c.offset;
    }
    // A third sector has no slot in a three-word array.
    EXPECT_FALSE(ntfsRecordWrites(twoSectorRecord(), 512, 1024 + 1534, {1, 2}));
    // This write is in the third sector as well, but it stops short of the last two bytes and so
    // needs no slot.
    EXPECT_TRUE(ntfsRecordWrites(twoSectorRecord(), 512, 1024 + 1530, {1, 2}));
}

TEST(NTFSMFTRecordViewTest, HeaderRowsFlagsAndSelfReference) {
    test::RecordingActions actions;
    NTFSMFTRecordView view;
    view.mftRecordNumber = 9;
    view.loadGeneration = 12;
    view.actions = &actions;
    // Without a record there is a single row and nothing to look up in it.
    EXPECT_EQ(test::dumpRows(view.nodes()), "MFT record = Invalid\n");
    view.record = twoSectorRecord();
    // Bit 0x1 means in use and 0x2 directory; the second one brings the "Open directory" row.
    view.record->header.flags = 0x0003;
    // A record that calls itself 7 while the view was opened for 9 gets the warning row. The
    // directory jump still uses 9, the view's own number.
    view.record->header.selfReferenceRecordNumber = 7;
    EXPECT_EQ(view.contentID(), "9#12");
    const auto nodes = view.nodes();
    EXPECT_EQ(findRow(nodes, "Start Offset")->value, "0x400");
    EXPECT_EQ(findRow(nodes, "Signature")->value, "????");
    EXPECT_EQ(findRow(nodes, "Flags")->value, "0x3 (In use, Directory)");
    EXPECT_EQ(findRow(nodes, "Self-reference differs from the record number")->value, "Yes");
    findRow(nodes, "Open directory")->action();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"directory 9 Open directory"}));
    EXPECT_TRUE(findRow(nodes, "Attributes")->children.empty());

    // 0x0004 sets neither of the two named bits, so the suffix is "(None)" and the directory jump
    // goes away. In an editable row the names are in the suffix, which leaves the value as plain
    // text to type over.
    view.record->header.flags = 0x0004;
    view.record->header.selfReferenceRecordNumber = 9;
    view.isEditable = true;
    const auto editable = view.nodes();
    EXPECT_FALSE(findRow(editable, "Open directory"));
    EXPECT_FALSE(findRow(editable, "Self-reference differs from the record number"));
    EXPECT_EQ(findRow(editable, "Flags")->valueSuffix, "(None)");
    // The signature is typed as hex digits and not as characters: "FILE" is refused, while its
    // ASCII codes 46494C45 are taken.
    EXPECT_FALSE(findRow(editable, "Signature")->onCommitText("FILE"));
    EXPECT_TRUE(findRow(editable, "Signature")->onCommitText("46494C45"));
    EXPECT_TRUE(findRow(editable, "$LogFile sequence number")->onCommitText(" 42 "));
    EXPECT_FALSE(findRow(editable, "$LogFile sequence number")->onCommitText("-1"));
    // This is 2 to the power of 64, one more than the eight-byte field can hold.
    EXPECT_FALSE(findRow(editable, "$LogFile sequence number")->onCommitText("18446744073709551616"));
    // Just the two accepted texts are staged. The signature is at the record's start, 1024, and
    // the sequence number eight bytes on, at 1032.
    ASSERT_EQ(actions.edits.size(), 2u);
    EXPECT_EQ(actions.edits[0], (test::StagedEdit{1024, {0x46, 0x49, 0x4C, 0x45}, "Signature"}));
    EXPECT_EQ(actions.edits[1], (test::StagedEdit{1032, {42, 0, 0, 0, 0, 0, 0, 0}, "$LogFile sequence number"}));
}

TEST(NTFSMFTRecordViewTest, StandardInformationRows) {
    using namespace std::chrono;
    test::RecordingActions actions;
    NTFSMFTRecordView view;
    view.record = twoSectorRecord();
    view.actions = &actions;
    view.now = [] { return sys_seconds(seconds(1'700'000'000)); };
    // Created at 0 stays zero, Modified at 8 gets the start of 1970 and the attributes at 32 get
    // 0x21, so each kind of row has a known input. The value is placed at 2000, where the two
    // edits below stay clear of the sector end at 2046.
    Bytes value(72, 0);
    const std::uint64_t epoch1970 = 116444736000000000ull;
    for (int i = 0; i < 8; ++i)
        value[8 + std::size_t(i)] = std::uint8_t(epoch1970 >> (8 * i));
    value[32] = 0x21;
    // The seven later fields appear only when all 72 bytes are there; with 71 there are still just
    // the five basic rows.
    EXPECT_EQ(view.standardInformationRows(ByteView(value).first(48), 2000).size(), 5u);
    EXPECT_EQ(view.standardInformationRows(ByteView(value).first(71), 2000).size(), 5u);
    const auto rows = view.standardInformationRows(value, 2000);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0]->value, "0x0 (\u2013)");
    // "0x", fifteen digits and a space make 18 characters. The formatted date behind them is left
    // out of the comparison.
    EXPECT_EQ(rows[1]->value->substr(0, 18), "0x19DB1DED53E8000 ");
    EXPECT_EQ(rows[4]->value, "0x21 (R A)");
    // The last field starts 64 bytes into the value, 2000 + 64.
    EXPECT_EQ(rows[11]->fieldOffset, 2064u);

    view.isEditable = true;
    const auto editable = view.standardInformationRows(value, 2000);
    EXPECT_EQ(editable[0]->dateTimeEditor->initial, view.now());
    // The last day before the 1601 epoch, which would need a negative count.
    EXPECT_FALSE(editable[0]->dateTimeEditor->commit(sys_days(1600y / 12 / 31)));
    ASSERT_TRUE(editable[0]->dateTimeEditor->commit(sys_days(1970y / 1 / 1) + 1s));
    const std::uint64_t staged = 116444736010000000ull;
    Bytes expected(8);
    for (int i = 0; i < 8; ++i)
        expected[std::size_t(i)] = std::uint8_t(staged >> (8 * i));
    ASSERT_EQ(actions.edits.size(), 1u);
    EXPECT_EQ(actions.edits[0], (test::StagedEdit{2000, expected, "Created"}));
    // The suffix is worked out anew from the typed text. 0x80 has no letter among the attributes
    // shown, so it reads "(None)".
    EXPECT_EQ(editable[4]->refreshSuffix("0x80"), "(None)");
    EXPECT_TRUE(editable[4]->onCommitText("0x20"));
    EXPECT_EQ(actions.edits.back(), (test::StagedEdit{2032, {0x20, 0, 0, 0}, "File attributes"}));
}

// What ntfsinfo -i n says after a label, as text.
std::string ntfsinfoField(const std::string& report, const std::string& label) {
    std::smatch m;
    // The result is the rest of the line after the label, a colon and blanks. The label becomes
    // part of the pattern, so a caller must escape any special characters in it.
    EXPECT_TRUE(std::regex_search(report, m, std::regex(label + R"(:\s*([^\n]*))"))) << label;
    // When nothing matched, the failure is already recorded and this gives an empty string, so the
    // test goes on.
    return m[1];
}

// A file copied onto an mkntfs volume by ntfscp: the header rows agree with
// ntfsinfo; a staged time and a write over a sector's last bytes, applied
// on a copy, leave a record that ntfsfix and ntfsinfo accept. Written
// straight at the stored position, the same bytes tear the record.
TEST(NTFSMFTRecordViewTest, EditsOfAnNtfscpFileKeepTheRecordWhole) {
    using namespace std::chrono;
    test::TemporaryFolder folder;
    const std::string image = (folder / "n.img").string();
    test::writeFileText(folder / "hello.txt", "hello\n");
    test::runChecked("truncate -s 16M " + test::shellQuoted(image) + " && mkntfs -F -f -Q " + test::shellQuoted(image) +
                     " && ntfscp " + test::shellQuoted(image) + " " + test::shellQuoted((folder / "hello.txt").string()) +
                     " hello.txt");
    const std::string before = test::runChecked("ntfsinfo -i 64 " + test::shellQuoted(image));
    ASSERT_NE(before.find("'hello.txt'"), std::string::npos) << before;

    const Bytes bytes = test::readFileBytes(image);
    MemorySectorSource source(bytes);
    const auto boot = NTFSBootRecord::parse(ByteView(bytes).first(512));
    test::RecordingActions actions;
    NTFSMFTRecordView view;
    view.mftRecordNumber = 64;
    view.record = readMFTRecord(64, source, boot, 0);
    ASSERT_TRUE(view.record);
    view.ntfs = boot;
    view.isEditable = true;
    view.actions = &actions;
    const auto nodes = view.nodes();
    for (const auto& [title, label] : {std::pair{"Update sequence array offset", "Upd. Seq. Array Off."},
                                       std::pair{"Update sequence array size", "Upd. Seq. Array Count"},
                                       std::pair{"Sequence number", "MFT Record Seq. Numb."},
                                       std::pair{"Hard link count", "Number of Hard Links"},
                                       std::pair{"First attribute offset", "Attribute Offset"},
                                       std::pair{"Bytes in use", "Bytes Used"},
                                       std::pair{"Bytes allocated", "Bytes Allocated"}}) {
        // The dots in labels such as "Upd. Seq. Array Off." are escaped so that they match only
        // dots; in the replacement, $& stands for the character found. Text that ntfsinfo adds
        // after the number is cut off at the first space.
        const std::string told = ntfsinfoField(before, std::regex_replace(label, std::regex(R"([.$])"), R"(\$&)"));
        EXPECT_EQ(*findRow(nodes, title)->value, told.substr(0, told.find(' '))) << title;
    }
    EXPECT_EQ(findRow(nodes, "File attributes", "$STANDARD_INFORMATION")->valueSuffix, "(A)");
    // One group per attribute, with the types and value sizes ntfsinfo dumps, in its order.
    std::vector<std::string> dumped, ours;
    // Captures the type in an attribute's heading, then skips as few lines as possible to reach
    // its "Data size:". Both sides are written as "type size", so comparing the lists checks order
    // and count as well.
    const std::regex attribute(R"(Dumping attribute \S+ \((0x[0-9a-f]+)\)[^\n]*\n(?:[^\n]*\n)*?\s*Data size:\s*([0-9]+))");
    for (std::sregex_iterator it(before.begin(), before.end(), attribute), end; it != end; ++it)
        dumped.push_back((*it)[1].str() + " " + (*it)[2].str());
    for (const auto& group : findRow(nodes, "Attributes")->children)
        ours.push_back(*findRow({group}, "Type")->value + " " + *findRow({group}, "Real size")->value);
    EXPECT_EQ(ours, dumped);

    ASSERT_TRUE(findRow(nodes, "Modified", "$STANDARD_INFORMATION")
                    ->dateTimeEditor->commit(sys_days(2030y / 1 / 2) + 3h + 4min + 5s));
    const std::uint64_t r = view.record->absoluteOffset;
    // recordStage() gives a function that takes absolute offsets and sends the bytes through the
    // guard. AA BB are staged in place at r + 508 and CC DD in the first sector's slot, so the
    // check number at r + 510 stays.
    view.recordStage()(r + 508, {0xAA, 0xBB, 0xCC, 0xDD}, "bytes");

    // Lays edits over a fresh copy of the original image, so the guarded and the torn image differ
    // only in how these bytes were written.
    auto apply = [&](const std::vector<test::StagedEdit>& edits, const std::string& name) {
        Bytes out = bytes;
        for (const auto& edit : edits)
            std::copy(edit.bytes.begin(), edit.bytes.end(), out.begin() + std::ptrdiff_t(edit.offset));
        const std::string path = (folder / name).string();
        test::writeFileBytes(path, out);
        return std::pair{out, path};
    };
    const auto [guarded, guardedPath] = apply(actions.edits, "guarded.img");
    const auto check = test::runCommand("ntfsfix -n " + test::shellQuoted(guardedPath));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const std::string after = test::runChecked("ntfsinfo -i 64 " + test::shellQuoted(guardedPath));
    EXPECT_EQ(ntfsinfoField(after, "File Altered Time"), "Wed Jan  2 03:04:05 2030 UTC");
    EXPECT_EQ(after.find("Incomplete multi-sector transfer"), std::string::npos) << after;
    // Undoes the array as a reader does: the real bytes go from the slots back to the sector ends.
    // All four bytes must then stand together at 508, although they were stored in two places.
    const Bytes fixed = applyNTFSFixups(Bytes(guarded.begin() + std::ptrdiff_t(r), guarded.begin() + std::ptrdiff_t(r + 1024)),
                                        view.record->header.updateSequenceArrayOffset,
                                        view.record->header.updateSequenceArraySize);
    EXPECT_EQ(test::hexOf(Bytes(fixed.begin() + 508, fixed.begin() + 512)), "AABBCCDD");

    // Here CC DD overwrite the check number itself, which then differs from the first word of the
    // array.
    const auto [torn, tornPath] = apply({{r + 508, {0xAA, 0xBB, 0xCC, 0xDD}, "bytes"}}, "torn.img");
    // ntfsinfo reports the torn record but still exits with 0.
    const auto tornInfo = test::runCommand("ntfsinfo -i 64 " + test::shellQuoted(tornPath));
    EXPECT_NE(tornInfo.output.find("Incomplete multi-sector transfer"), std::string::npos) << tornInfo.output;
}

}  // namespace
}  // namespace kx
