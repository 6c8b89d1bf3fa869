/*
 * Checks the ISO 9660 directory view against an image made by xorriso and listed by isoinfo, and
 * then against entries written by hand. In the first test the root directory is read twice, once
 * from isoinfo's text and once through the reader and the view, and both are reduced to sets of
 * name, size and extent. The buttons are pressed along the way, and their recorded calls are
 * checked against isoinfo's numbers at the end.
 */
#include "FSViewTestSupport.h"
#include "TestSupport.h"

#include "disk/MemorySectorSource.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "fsviews/ISODirectoryTableView.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace kx {
namespace {

using test::findRow;

// An image made by xorriso: each entry's group shows what isoinfo -l lists
// (name, directory or byte count, extent), and its button passes the extent on.
TEST(ISODirectoryTableViewTest, RowsAgreeWithIsoinfo) {
    test::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "tree/SUB");
    test::writeFileText(folder / "tree/HELLO.TXT", "hello\n");
    test::writeFileText(folder / "tree/EMPTY.DAT", "");
    test::writeFileText(folder / "tree/SUB/IN.TXT", "x\n");
    const std::string image = (folder / "a.iso").string();
    test::runChecked("xorriso -as mkisofs -quiet -o " + test::shellQuoted(image) + " " +
                     test::shellQuoted((folder / "tree").string()));

    std::set<std::tuple<std::string, std::string, std::string>> listed;
    std::istringstream lines(test::runChecked("isoinfo -l -i " + test::shellQuoted(image)));
    // The groups are the type letter, byte count, extent and name. The name is matched lazily so
    // that a version suffix falls into the last group: "HELLO.TXT;1" gives "HELLO.TXT".
    const std::regex row(R"(^(.)\S+ +\S+ +\S+ +\S+ +([0-9]+) .*\[ *([0-9]+) [0-9]+\]  (\S+?)(;1)? $)");
    std::string line;
    std::smatch m;
    // Stops at the heading of /SUB, so IN.TXT is not taken for a root entry. The "." and ".."
    // records are dropped because the view does not show them.
    while (std::getline(lines, line) && !line.starts_with("Directory listing of /SUB"))
        if (std::regex_match(line, m, row) && m[4] != "." && m[4] != "..")
            listed.insert({m[4], m[1] == "d" ? "Folder" : m[2].str() + " bytes", m[3]});
    // SUB, HELLO.TXT and EMPTY.DAT. Without this check a pattern that matched nothing would leave
    // an empty set to compare with.
    ASSERT_EQ(listed.size(), 3u);

    const Bytes bytes = test::readFileBytes(image);
    MemorySectorSource source(bytes);
    const auto descriptor = readISO9660PrimaryVolumeDescriptor(source).value();
    test::RecordingActions actions;
    ISODirectoryTableView view;
    view.extentLBA = descriptor.rootEntryFirstDataSector;
    view.directoryName = "/";
    view.entries = readISO9660Directory(source, descriptor.rootEntryFirstDataSector, descriptor.rootEntrySizeOfData,
                                        2048, 0, false);
    view.loadGeneration = 3;
    view.actions = &actions;
    EXPECT_EQ(view.contentID(), std::to_string(view.extentLBA) + "#3");
    const auto listing = view.listing();
    std::set<std::tuple<std::string, std::string, std::string>> ours;
    for (std::size_t i = 0; i < listing.itemCount; ++i) {
        const auto group = listing.itemRows(i)[0];
        // The children are size, button, extent and date. The code below takes the first two by
        // index, so the count is asserted first.
        ASSERT_EQ(group->children.size(), 4u);
        ours.insert({group->title, *group->children[0]->value, *findRow({group}, "Extent (LBA)")->value});
        // An en dash is what the row shows when the date is missing.
        EXPECT_NE(findRow({group}, "Recorded")->value, "\u2013");
        group->children[1]->action();
    }
    EXPECT_EQ(ours, listed);
    for (const auto& [name, size, extent] : listed) {
        // A folder's row has no byte count, so the size of its directory data is expected to be
        // one 2048-byte sector. For a file, "6 bytes" is cut to "6".
        const std::string bytesOf = size == "Folder" ? "2048" : size.substr(0, size.find(' '));
        const std::string expected = size == "Folder" ? "subdirectory " + extent + " 2048 " + name
                                                      : "file " + extent + " " + bytesOf + " " + name + " (Hex)";
        // Searches the recorded calls for the line, so the order in which the view lists its
        // entries does not matter.
        EXPECT_NE(std::find(actions.calls.begin(), actions.calls.end(), expected), actions.calls.end()) << expected;
    }
}

TEST(ISODirectoryTableViewTest, EmptyDirectoryAndMissingDate) {
    test::RecordingActions actions;
    ISODirectoryTableView view;
    view.extentLBA = 24;
    view.directoryName = "EMPTY";
    view.actions = &actions;
    EXPECT_EQ(test::dumpRows(view.listing().nodes()), "EMPTY\n  ISO 9660 Directory = No entries\n");
    // The same view is listed again with new entries. Size and extent are the largest 32-bit
    // values, which must print as 4294967295 and not turn negative, and the absent date becomes a
    // dash.
    view.entries = {{"BIG.BIN", false, 4294967295u, 4294967295u, std::nullopt}};
    EXPECT_EQ(test::dumpRows(view.listing().nodes()),
              "EMPTY\n"
              "  BIG.BIN\n"
              "    Size = 4294967295 bytes\n"
              "    Data (hex) =  [button]\n"
              "    Extent (LBA) = 4294967295\n"
              "    Recorded = \u2013\n");
}

}  // namespace
}  // namespace kx
