/*
 * Checks the rows of a directory listing, first with entries made by hand and then against a
 * volume built with the ntfs-3g tools. Both tests run a row's action or time editor and look at
 * what reaches the recording actions. Changing a time in the listing stages the index entry's copy
 * and also reports a "record time" call, which leaves the record's own copy to whoever receives
 * it; the second test plays that part with an NTFSMFTRecordView. The staged bytes are then laid
 * over a copy of the image and read back.
 */
#include "FSViewTestSupport.h"
#include "TestSupport.h"

#include "disk/MemorySectorSource.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "fsviews/NTFSDirectoryView.h"
#include "fsviews/NTFSMFTRecordView.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace kx {
namespace {

using test::findRow;

TEST(NTFSDirectoryViewTest, EntryRows) {
    using namespace std::chrono;
    test::RecordingActions actions;
    NTFSDirectoryView view;
    view.mftRecordNumber = 5;
    view.directoryName = "root";
    view.actions = &actions;
    // A fixed clock makes the editor's starting value for an unset time predictable.
    view.now = [] { return sys_seconds(seconds(1'700'000'000)); };
    EXPECT_EQ(test::dumpRows(view.listing().nodes()), "root\n  NTFS Directory = No entries\n");

    // The folder has no stored position for its time while the file's time is at 4096. That alone
    // decides below whether the time shows an offset and can be edited.
    NTFSDirectoryEntry folder{{}, "Docs", 70, 0, 0, std::nullopt, 0x10, 1, true};
    NTFSDirectoryEntry file{{}, "a.txt", 71, 1234, 0, 4096, 0x21, 1, false};
    view.entries = {folder, file};
    EXPECT_EQ(view.contentID(), "5#0#false");
    // The folder's jump sits on its Name row and the file's on its MFT record row, so in both
    // groups the button is the second child. Attributes 0x21 is 0x01 (R) plus 0x20 (A).
    EXPECT_EQ(test::dumpRows(view.listing().nodes()),
              "root\n"
              "  Docs\n"
              "    Size = Folder\n"
              "    Name = Docs [button]\n"
              "    Modified = \u2013\n"
              "  a.txt\n"
              "    Size = 1234 bytes\n"
              "    MFT record = 71 [button]\n"
              "    Attributes = R A\n"
              "    Modified = 0x0 (\u2013) @4096\n");
    view.isEditable = true;
    const auto listing = view.listing();
    listing.itemRows(0)[0]->children[1]->action();
    listing.itemRows(1)[0]->children[1]->action();
    // Without an offset there is nowhere to write a new time, so no editor is given.
    EXPECT_FALSE(findRow(listing.itemRows(0), "Modified")->dateTimeEditor);
    const auto time = findRow(listing.itemRows(1), "Modified");
    // A stored time of zero is no usable date, so the editor starts from the clock.
    EXPECT_EQ(time->dateTimeEditor->initial, view.now());
    // NTFS times count from the start of 1601, so a date in 1600 has no value and is refused.
    EXPECT_FALSE(time->dateTimeEditor->commit(sys_days(1600y / 1 / 1)));
    // 1970 is 116444736000000000 units of 100 ns after 1601, and one second adds 10000000, which
    // gives the 116444736010000000 expected in the call and in the edit.
    ASSERT_TRUE(time->dateTimeEditor->commit(sys_days(1970y / 1 / 1) + 1s));
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"directory 70 Docs", "record 71 a.txt",
                                                       "record time 71 116444736010000000 Modified"}));
    ASSERT_EQ(actions.edits.size(), 1u);
    Bytes expected(8);
    // The time is stored as eight bytes, lowest first.
    for (int i = 0; i < 8; ++i)
        expected[std::size_t(i)] = std::uint8_t(116444736010000000ull >> (8 * i));
    EXPECT_EQ(actions.edits[0], (test::StagedEdit{4096, expected, "Modified"}));
}

// Files copied by ntfscp: the root's rows agree with ntfsls; a time edit
// staged in the index and in the record's $STANDARD_INFORMATION, applied on
// a copy, reads back from both and ntfsfix accepts the volume.
TEST(NTFSDirectoryViewTest, RootOfAnNtfscpVolume) {
    using namespace std::chrono;
    test::TemporaryFolder folder;
    const std::string image = (folder / "n.img").string();
    test::writeFileText(folder / "hello.txt", "hello\n");
    test::writeFileText(folder / "big.bin", std::string(5000, 'b'));
    test::runChecked("truncate -s 16M " + test::shellQuoted(image) + " && mkntfs -F -f -Q " + test::shellQuoted(image));
    for (const char* name : {"hello.txt", "big.bin"})
        test::runChecked("ntfscp " + test::shellQuoted(image) + " " + test::shellQuoted((folder / name).string()) + " " + name);

    // Turns ntfsls output into tuples of name, "record size" and time. The time is taken as a
    // fixed 17 characters because it contains a space itself, and lines of another shape are
    // dropped. A set makes the comparison independent of the order of listing.
    auto listed = [](const std::string& path) {
        std::set<std::tuple<std::string, std::string, std::string>> rows;
        std::istringstream lines(test::runChecked("ntfsls -l -i " + test::shellQuoted(path)));
        std::smatch m;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_match(line, m, std::regex(R"(\s*([0-9]+)\s+([0-9]+) (.{17}) (.*))")))
                rows.insert({m[4], m[1].str() + " " + m[2].str(), m[3]});
        return rows;
    };
    const Bytes bytes = test::readFileBytes(image);
    MemorySectorSource source(bytes);
    const auto boot = NTFSBootRecord::parse(ByteView(bytes).first(512));
    test::RecordingActions actions;
    NTFSDirectoryView view;
    view.mftRecordNumber = 5;
    view.directoryName = "/";
    // Record 5 is the root directory on every NTFS volume. The last argument is 0 because the
    // volume starts at the image's first byte, so staged offsets are also offsets in the file.
    view.entries = readNTFSDirectory(5, source, boot, 0);
    view.isEditable = true;
    view.actions = &actions;
    const auto listing = view.listing();
    std::set<std::tuple<std::string, std::string, std::string>> ours;
    PropertyNodePtr helloTime;
    for (std::size_t i = 0; i < listing.itemCount; ++i) {
        const auto group = listing.itemRows(i)[0];
        // This ntfsls call does not list the system files or the directory itself, and whole sets
        // are compared, so they have to be left out here too.
        if (group->title.starts_with("$") || group->title == ".")
            continue;
        // Keeps the text before the first space, so "5000 bytes" becomes "5000" as ntfsls prints
        // it.
        const std::string size = findRow({group}, "Size")->value->substr(0, findRow({group}, "Size")->value->find(' '));
        ours.insert({group->title, *findRow({group}, "MFT record")->value + " " + size, ""});
        if (group->title == "hello.txt")
            helloTime = findRow({group}, "Modified");
    }
    auto withoutTimes = listed(image);
    // The loop runs over a copy because its body erases and inserts in the set; row stays valid
    // after its twin is erased.
    for (auto& row : std::set(withoutTimes)) {
        withoutTimes.erase(row);
        withoutTimes.insert({std::get<0>(row), std::get<1>(row), ""});
    }
    EXPECT_EQ(ours, withoutTimes);

    ASSERT_TRUE(helloTime && helloTime->dateTimeEditor);
    ASSERT_TRUE(helloTime->dateTimeEditor->commit(sys_days(2030y / 1 / 2) + 3h + 4min + 5s));
    ASSERT_EQ(actions.calls.size(), 1u);
    // The session's part: the same time in the record's $STANDARD_INFORMATION.
    const std::uint64_t record = std::stoull(actions.calls[0].substr(12));
    NTFSMFTRecordView recordView;
    recordView.mftRecordNumber = record;
    recordView.record = readMFTRecord(record, source, boot, 0);
    recordView.ntfs = boot;
    recordView.isEditable = true;
    recordView.actions = &actions;
    ASSERT_TRUE(findRow(recordView.nodes(), "Modified", "$STANDARD_INFORMATION")
                    ->dateTimeEditor->commit(sys_days(2030y / 1 / 2) + 3h + 4min + 5s));
    Bytes out = bytes;
    // The recorder now holds edits from both views, the index entry's time and the record's, and
    // each one goes to its absolute offset.
    for (const auto& edit : actions.edits)
        std::copy(edit.bytes.begin(), edit.bytes.end(), out.begin() + std::ptrdiff_t(edit.offset));
    const std::string edited = (folder / "edited.img").string();
    test::writeFileBytes(edited, out);
    const auto fix = test::runCommand("ntfsfix -n " + test::shellQuoted(edited));
    EXPECT_EQ(fix.exitCode, 0) << fix.output;
    // The index copy reads back; ntfsls shows the $FILE_NAME times, which stay.
    MemorySectorSource editedSource(out);
    // Seconds since 1970 are moved to the 1601 epoch by adding 11644473600 and then scaled to
    // units of 100 ns.
    const std::uint64_t expectedTime = std::uint64_t((sys_days(2030y / 1 / 2) + 3h + 4min + 5s).time_since_epoch().count() + 11644473600) * 10000000;
    bool found = false;
    for (const auto& entry : readNTFSDirectory(5, editedSource, boot, 0))
        if (entry.name == "hello.txt") {
            found = true;
            EXPECT_EQ(entry.modifiedTime, expectedTime);
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(listed(edited), listed(image));
    const std::string info = test::runChecked("ntfsinfo -i " + std::to_string(record) + " " + test::shellQuoted(edited));
    EXPECT_NE(info.find("File Altered Time:\t Wed Jan  2 03:04:05 2030 UTC"), std::string::npos) << info;
}

}  // namespace
}  // namespace kx
