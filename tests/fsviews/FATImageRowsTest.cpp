/*
 * Runs the real mkfs.fat, mcopy, mdel and mdir tools to build FAT12, FAT16 and FAT32 images and
 * checks the directory view's rows against them. An image is read into memory, rootView locates
 * and parses its root folder into a view, and the tests walk that view's listing item by item. In
 * one test the rows are turned into the same tuples that mdirListing extracts from mdir's text; in
 * the other the label row is edited and the staged bytes are compared. A RecordingActions object
 * receives what the rows' buttons and editors do, so it has to outlive the view that points to it.
 */
#include "FSViewTestSupport.h"
#include "TestSupport.h"

#include "disk/MemorySectorSource.h"
#include "filesystems/fat/FATDirectory.h"
#include "fsviews/FATDirectoryTableView.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace kx {
namespace {

// What mdir shows of one entry: short name, size or <DIR>, date, time, long name.
using Listed = std::tuple<std::string, std::string, std::string, std::string, std::string>;

// Lines that do not fit the row pattern, such as headings and totals, are skipped, so a change in
// mdir's output format shows up as missing entries and not as a parse error.
std::set<Listed> mdirListing(const std::string& image) {
    std::set<Listed> listed;
    std::istringstream lines(test::runChecked("LC_ALL=C.UTF-8 mdir -a -i " + test::shellQuoted(image) + " ::/"));
    // The groups are name, extension, size or <DIR>, year, month, day, hour, minute and long name.
    // The tail is optional because an entry without a long name ends after the time.
    const std::regex row(R"(^(.{8}) (.{3}) +([0-9]+|<DIR>) +([0-9]{4})-([0-9]{2})-([0-9]{2}) +([0-9]+):([0-9]{2})(?: (?: (.*))?)?$)");
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, m, row))
            continue;
        // For a field of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so erase(0)
        // leaves an empty string. That is how an entry without an extension avoids a trailing dot.
        auto trimmed = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
        std::string name = trimmed(m[1]);
        if (const std::string ext = trimmed(m[2]); !ext.empty())
            name += "." + ext;
        // A one-digit hour is padded to match the view, so "4" and "09" become "04:09".
        const std::string time = (m[7].length() == 1 ? "0" : "") + m[7].str() + ":" + m[8].str();
        listed.insert({name, m[3], m[6].str() + "." + m[5].str() + "." + m[4].str(), time, m[9]});
    }
    return listed;
}

// A missing row and a row without a value both give an empty string, so callers see a failed
// comparison instead of a null dereference. A suffix is joined with one space.
std::string valueOf(const std::vector<PropertyNodePtr>& rows, const std::string& title) {
    const auto row = test::findRow(rows, title);
    return row && row->value ? *row->value + (row->valueSuffix ? " " + *row->valueSuffix : "") : "";
}

// The root folder of a FAT image as the directory screen shows it.
struct RootView {
    FATBootRecord record;
    FATDirectoryTableView view;
};

// The view keeps a plain pointer to actions, while the slots are read here, before the local
// sector source goes away.
RootView rootView(const Bytes& bytes, test::RecordingActions& actions) {
    const auto type = detectFATFileSystemType(ByteView(bytes).first(512)).value();
    RootView r{FATBootRecord::parse(ByteView(bytes).first(512), type == DiskFileSystemType::fat32), {}};
    const FATBootRecord& record = r.record;
    // On FAT32 the root is a cluster chain and cluster numbering starts at 2, so root cluster 2
    // lies exactly at the start of the data area. On FAT12 and FAT16 the root follows the reserved
    // sectors and the FATs: with 512-byte sectors, 1 reserved sector and 2 FATs of 9 sectors it
    // starts at 512 * 19 = 9728.
    const std::uint64_t root =
        type == DiskFileSystemType::fat32
            ? record.dataAreaByteOffset() + (std::uint64_t{*record.fat32RootDirCluster} - 2) * record.sectorsPerCluster * record.bytesPerSector
            : std::uint64_t{record.bytesPerSector} * (record.reservedSectors + record.numberOfFATs * record.sectorsPerFAT);
    MemorySectorSource source(bytes);
    r.view.slots = readFATDirectory(source, root, 0, record, type);
    r.view.fat = record;
    r.view.fsType = type;
    r.view.directoryOffset = root;
    r.view.actions = &actions;
    return r;
}

// The root of images made by mkfs.fat and filled by mcopy: the rows name,
// size, time and long name of every live entry as mdir lists them.
TEST(FATImageRowsTest, RootRowsAgreeWithMdir) {
    test::TemporaryFolder folder;
    for (const int bits : {12, 16, 32}) {
        SCOPED_TRACE(bits);
        const std::string image = (folder / ("fat" + std::to_string(bits) + ".img")).string();
        const auto tree = folder / ("tree" + std::to_string(bits));
        std::filesystem::create_directories(tree / "Sub folder");
        test::writeFileText(tree / "Long file name.txt", "long name");
        test::writeFileText(tree / "SHORT.TXT", "short");
        test::writeFileText(tree / "gone.bin", "deleted");
        // The size is in blocks of 1024 bytes, so the images take about 1.4, 19.5 and 39 MiB. -F
        // forces the FAT width, and -C creates the image file.
        test::runChecked("mkfs.fat -C -F " + std::to_string(bits) + " " + test::shellQuoted(image) +
                         (bits == 12 ? " 1440" : bits == 16 ? " 20000" : " 40000"));
        // Changing into the tree lets the shell expand * to bare names. gone.bin is copied first
        // and deleted afterwards, which leaves a slot marked as deleted in the root.
        test::runChecked("cd " + test::shellQuoted(tree.string()) + " && mcopy -s -i " + test::shellQuoted(image) +
                         " * ::/ && mdel -i " + test::shellQuoted(image) + " ::/gone.bin");

        const Bytes bytes = test::readFileBytes(image);
        test::RecordingActions actions;
        // The listing outlives the temporary RootView, which works because it holds its own copy
        // of the view.
        const auto listing = rootView(bytes, actions).view.listing();

        std::set<Listed> ours;
        std::string longName;
        bool sawDeleted = false;
        for (std::size_t i = 0; i < listing.itemCount; ++i) {
            const auto rows = listing.itemRows(i);
            // An item of a single row carries a long name, which belongs to the short entry after
            // it, so it is kept until that entry is reached.
            if (rows.size() == 1) {
                longName = valueOf(rows, "Long name");
                continue;
            }
            const std::string name = valueOf(rows, "Name (8.3)");
            // mdir does not list deleted entries, so they are checked here and kept out of the
            // comparison.
            if (valueOf(rows, "0xE5: deleted") == "Yes") {
                sawDeleted = true;
                EXPECT_EQ(test::findRow(rows, "Name (8.3)")->valueColor, PropertyColor::of(PropertyColor::Named::systemRed));
                // Without this the next live entry would be given the deleted file's long name.
                longName.clear();
                continue;
            }
            // A folder is recognised by its "Open" row, whose title includes the short name.
            const bool directory = test::findRow(rows, "Open " + name) != nullptr;
            // "0x4A21 (04:09:02)" to "04:09"; "0x5B8F (15.12.2025)" to the date.
            const std::string time = valueOf(rows, "Modified time");
            const std::string date = valueOf(rows, "Modified date");
            ours.insert({name, directory ? "<DIR>" : valueOf(rows, "File size"),
                          date.substr(date.find('(') + 1, 10), time.substr(time.find('(') + 1, 5), longName});
            longName.clear();
            // The data button opens the entry's first cluster, where mcopy put the bytes.
            if (!directory && valueOf(rows, "File size") != "0") {
                actions.calls.clear();
                test::findRow(rows, "Data (hex)")->action();
                ASSERT_EQ(actions.calls.size(), 1u);
                // The recorded line is "hex <offset> <title>": substr(4) drops "hex ", and stoull
                // stops at the space after the digits.
                const std::uint64_t at = std::stoull(actions.calls[0].substr(4));
                const std::string body = name == "SHORT.TXT" ? "short" : "long name";
                EXPECT_EQ(std::string(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + body.size())), body);
            }
        }
        // Guards against the deleted-entry checks above being skipped without notice.
        EXPECT_TRUE(sawDeleted);
        EXPECT_EQ(ours, mdirListing(image));
    }
}

// A volume-label entry's row shows its 11 bytes as one label, on every FAT
// type, and an edit of it writes the label padded to 11 bytes, never split
// as name and extension; a text the format forbids in a label stages nothing.
TEST(FATImageRowsTest, LabelEntryRowShowsAndTakesTheWholeLabel) {
    test::TemporaryFolder folder;
    for (const int bits : {12, 16, 32}) {
        // The labels are 9, 10 and 11 characters long, so each runs past the 8 characters of a
        // short name. Split as name and extension, "TESTFAT16" would read "TESTFAT1.6".
        for (const std::string label : {"TESTFAT16", "VTech 1070", "A B C D E F"}) {
            SCOPED_TRACE(std::to_string(bits) + " " + label);
            const std::string image = (folder / "label.img").string();
            // The path is reused on each pass, and mkfs.fat -C refuses to create a file that
            // already exists.
            std::filesystem::remove(image);
            test::runChecked("mkfs.fat -C -F " + std::to_string(bits) + " -n " + test::shellQuoted(label) + " " +
                             test::shellQuoted(image) + (bits == 12 ? " 1440" : bits == 16 ? " 20000" : " 40000"));
            const Bytes bytes = test::readFileBytes(image);
            test::RecordingActions actions;
            auto [record, view] = rootView(bytes, actions);
            // Has to be set before listing() is called, since the listing works on a copy of the
            // view.
            view.isEditable = true;
            const auto listing = view.listing();
            // In a freshly formatted volume the label is the root's only entry.
            ASSERT_EQ(listing.itemCount, 1u);
            const auto row = test::findRow(listing.itemRows(0), "Name (8.3)");
            ASSERT_TRUE(row && row->value && row->onCommitText);
            EXPECT_EQ(*row->value, label);
            EXPECT_EQ(record.volumeLabel, label);

            EXPECT_TRUE(row->onCommitText("LONG LABEL"));
            EXPECT_TRUE(row->onCommitText("NEWLABEL123"));
            EXPECT_FALSE(row->onCommitText("A.B"));
            const std::uint64_t at = view.slots[0].entry()->absoluteOffset;
            // Both edits go to the start of the entry, where the label lies. "LONG LABEL" has 10
            // characters and gains one space, "NEWLABEL123" fills the 11 bytes, and the refused
            // "A.B" adds no third edit.
            EXPECT_EQ(actions.edits, (std::vector<test::StagedEdit>{{at, test::textBytes("LONG LABEL "), "Name (8.3)"},
                                                                    {at, test::textBytes("NEWLABEL123"), "Name (8.3)"}}));
        }
    }
}

}  // namespace
}  // namespace kx
