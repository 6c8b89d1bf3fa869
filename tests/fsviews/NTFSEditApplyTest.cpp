// Edits of an MFT record's rows (a time, the file attributes, the file
// name) staged in a disk session and written to an image copy: ntfsfix
// accepts the volume and ntfsinfo reads the new values.
#include "FSViewTestSupport.h"
#include "TestSupport.h"

#include "filesystems/ntfs/NTFSBootRecord.h"
#include "fsviews/NTFSMFTRecordView.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kx {
namespace {

using test::findRow;

constexpr std::uint32_t kFileNameType = 0x30;
constexpr std::size_t kFileNameText = 66;  // the name's UTF-16 units in a $FILE_NAME value

TEST(NTFSEditApplyTest, TimeAttributesAndNameEditsPassNtfsfixAndNtfsinfo) {
    using namespace std::chrono;
    test::TemporaryFolder folder;
    const auto image = folder / "n.img";
    test::writeFileText(folder / "hello.txt", "hello\n");
    test::runChecked("truncate -s 16M " + test::shellQuoted(image.string()) + " && mkntfs -F -f -Q " +
                     test::shellQuoted(image.string()) + " >/dev/null && ntfscp " + test::shellQuoted(image.string()) +
                     " " + test::shellQuoted((folder / "hello.txt").string()) + " hello.txt");

    // The view's edits go through opened.actions into the session's pending list and touch the
    // image just when apply() runs.
    test::ImageSession opened(image);
    DiskSession& session = opened.session;
    ASSERT_TRUE(session.source.get());
    // The image has no partition table, so the session's root node is the volume itself.
    const auto* volume = session.rootNode.get()->kind.as<DiskPartitionNodeKind::Volume>();
    ASSERT_TRUE(volume && volume->ntfs);

    NTFSMFTRecordView view;
    // The one file copied to a fresh volume is expected in record 64. The check for 'h' further
    // down would fail on a record with another name.
    view.mftRecordNumber = 64;
    view.record = readMFTRecord(64, *session.source.get(), *volume->ntfs, 0);
    ASSERT_TRUE(view.record);
    view.ntfs = *volume->ntfs;
    view.isEditable = true;
    view.actions = &opened.actions;
    // The three edits below all use rows built from the record as it was first read, so none of
    // them depends on another being applied.
    const auto nodes = view.nodes();

    ASSERT_TRUE(findRow(nodes, "Modified", "$STANDARD_INFORMATION")
                    ->dateTimeEditor->commit(sys_days(2030y / 1 / 2) + 3h + 4min + 5s));
    // 0x21 is read-only (0x01) plus archive (0x20), the two words ntfsinfo must print at the end.
    ASSERT_TRUE(findRow(nodes, "File attributes", "$STANDARD_INFORMATION")->onCommitText("0x21"));
    const auto fileName = std::find_if(view.record->attributes.begin(), view.record->attributes.end(),
                                       [](const NTFSAttribute& a) { return a.type == kFileNameType; });
    ASSERT_NE(fileName, view.record->attributes.end());
    // The raw row takes the whole value as hex, so one character is changed in a copy and all of
    // it is committed. Byte 66 is the low byte of the first UTF-16 unit; 'h' to 'j' gives
    // "jello.txt" with the length unchanged.
    Bytes name = *fileName->residentValue;
    ASSERT_EQ(name.at(kFileNameText), 'h');
    name[kFileNameText] = 'j';
    ASSERT_TRUE(findRow(nodes, "Raw value", "$FILE_NAME")->onCommitText(test::hexOf(name)));
    // One pending edit for each commit. A write that met a sector's last two bytes would be split
    // in two.
    ASSERT_EQ(session.pendingEdits.get().size(), 3u);

    ASSERT_TRUE(opened.apply()) << session.lastApplyEditsError.get().value_or("");

    // With -n ntfsfix checks without writing, so ntfsinfo below reads exactly what the session
    // wrote.
    const auto check = test::runCommand("ntfsfix -n " + test::shellQuoted(image.string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const std::string info = test::runChecked("ntfsinfo -i 64 " + test::shellQuoted(image.string()));
    EXPECT_NE(info.find("File Altered Time:\t Wed Jan  2 03:04:05 2030 UTC"), std::string::npos) << info;
    EXPECT_NE(info.find("'jello.txt'"), std::string::npos) << info;
    EXPECT_NE(info.find("File attributes:\t READONLY ARCHIVE (0x00000021)"), std::string::npos) << info;
    // This message would mean that a sector's end no longer matches the record's update sequence
    // number.
    EXPECT_EQ(info.find("Incomplete multi-sector transfer"), std::string::npos) << info;
}

} // namespace
} // namespace kx
