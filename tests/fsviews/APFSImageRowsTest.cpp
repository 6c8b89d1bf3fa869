/*
 * Tests the APFS reader and the directory view on a real image made by mkapfs, with sleuthkit's
 * istat and apfsck as judges. The path runs from the container superblock over its newest
 * checkpoint and first volume to the directory entries, which feed the view. A date committed in
 * one row is then written into the image by hand. The order matters there: the new bytes go in
 * first, and the checksum is computed over them afterwards.
 */
#include "FSViewTestSupport.h"
#include "TestSupport.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "filesystems/apfs/APFSObject.h"
#include "fsviews/APFSDirectoryView.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace kx {
namespace {

using test::findRow;

// What sleuthkit's istat tells of an inode: its mode letters and its
// content modification time in nanoseconds.
std::pair<std::string, std::uint64_t> istatOf(const std::string& image, std::uint64_t volumeBlock, std::uint64_t inode) {
    const std::string report = test::runChecked("istat -P apfs -B " + std::to_string(volumeBlock) + " " +
                                                test::shellQuoted(image) + " " + std::to_string(inode));
    std::smatch m;
    // The single dot skips one letter ahead of the permissions, because the Attributes row shows
    // just the nine, such as rwxr-xr-x.
    EXPECT_TRUE(std::regex_search(report, m, std::regex(R"(Mode:\s*.(\S+))"))) << report;
    // Copied out now, because the next search overwrites the match.
    const std::string mode = m[1];
    EXPECT_TRUE(std::regex_search(
        report, m,
        std::regex(R"(Content Modified:\s*([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\.([0-9]{9}) \(UTC\))")))
        << report;
    // tm counts years from 1900 and months from 0.
    std::tm parts{};
    parts.tm_year = std::stoi(m[1]) - 1900;
    parts.tm_mon = std::stoi(m[2]) - 1;
    parts.tm_mday = std::stoi(m[3]);
    parts.tm_hour = std::stoi(m[4]);
    parts.tm_min = std::stoi(m[5]);
    parts.tm_sec = std::stoi(m[6]);
    // timegm takes the parts as UTC, which the pattern demands. The nine digits of the fraction
    // are whole nanoseconds, so they are added as they are: .000000005 adds 5.
    return {mode, std::uint64_t(timegm(&parts)) * 1'000'000'000 + std::stoull(m[7])};
}

// A container made by mkapfs: the rows of its top directory agree with
// istat, and a staged modification time, written with its block's
// checksum brought up to date, gives a container apfsck accepts.
TEST(APFSImageRowsTest, RowsAgreeWithIstatAndATimeEditKeepsTheContainerValid) {
    using namespace std::chrono;
    test::TemporaryFolder folder;
    const std::string image = (folder / "c.img").string();
    test::runChecked("truncate -s 128M " + test::shellQuoted(image) + " && mkapfs -L Kestrel " + test::shellQuoted(image));

    std::vector<APFSDirectoryEntry> entries;
    std::uint64_t volumeBlock = 0;
    {
        // The source and the tree live only in this block and are gone before the image is
        // rewritten; just the entries and the volume's block number leave it.
        std::shared_ptr<SectorSource> source = ImageFileSectorSource::open(image);
        // The superblock at block 0 only leads the way: the volumes are resolved from the newest
        // checkpoint.
        const auto container = APFSContainerSuperblock::parse(source->read(0, 4096))->newestCheckpoint(*source, 0);
        volumeBlock = container.resolveVolumes(*source, 0).at(0).physicalBlock;
        const auto volume = *APFSVolumeSuperblock::parse(source->read(volumeBlock * 4096, 4096));
        const auto tree = APFSFileSystemTree::open(volume, source, 0, 4096);
        ASSERT_TRUE(tree);
        // Anything listDirectory prints is caught and dropped, so it does not mix with the test's
        // own output.
        testing::internal::CaptureStdout();
        const auto listing = tree->listDirectory(1);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(listing.complete);
        entries = listing.entries;
    }
    test::RecordingActions actions;
    APFSDirectoryView view;
    view.inode = 1;
    view.directoryName = "Kestrel";
    view.entries = entries;
    view.isEditable = true;
    view.actions = &actions;
    const auto listing = view.listing();
    EXPECT_EQ(listing.leadingRows[0]->value, "2 folders, 0 other entries");
    ASSERT_EQ(listing.itemCount, 2u);
    PropertyNodePtr rootTime;
    for (std::size_t i = 0; i < listing.itemCount; ++i) {
        const auto rows = listing.itemRows(i);
        SCOPED_TRACE(rows[0]->title);
        // Item i of the listing belongs to entries[i], which is where the inode number for istat
        // comes from.
        const auto [mode, modified] = istatOf(image, volumeBlock, entries[i].fileID);
        EXPECT_EQ(mode, *findRow(rows, "Attributes")->value);
        EXPECT_EQ(findRow(rows, "Size")->value, "Folder");
        EXPECT_EQ(findRow(rows, "Modified")->value, std::to_string(modified));
        if (rows[0]->title == "root")
            rootTime = findRow(rows, "Modified");
    }
    // The row of root is the one edited; istat is asked about its inode, 2, at the end.
    ASSERT_TRUE(rootTime && rootTime->dateTimeEditor);
    ASSERT_TRUE(rootTime->dateTimeEditor->commit(sys_days(2030y / 1 / 2) + 3h + 4min + 5s));
    ASSERT_EQ(actions.edits.size(), 1u);
    ASSERT_EQ(actions.calls.size(), 1u);

    // Apply: the bytes, then the object checksum of the block that holds them.
    Bytes bytes = test::readFileBytes(image);
    const auto& edit = actions.edits[0];
    std::copy(edit.bytes.begin(), edit.bytes.end(), bytes.begin() + std::ptrdiff_t(edit.offset));
    // The recorded call reads "block " and a number; cutting six characters leaves the number,
    // which is a byte offset and not a block index.
    const std::uint64_t block = std::stoull(actions.calls[0].substr(6));
    // This is a view into bytes and sees later changes there, so the vector must not be resized
    // while it is used.
    const ByteView blockBytes = ByteView(bytes).subspan(block, 4096);
    // The stored checksum no longer fits, which shows that the edit really changed this block.
    EXPECT_FALSE(verifyAPFSObjectChecksum(blockBytes));
    // The checksum sits in the first eight bytes of the block, lowest byte first, and the loop
    // below writes it there.
    const std::uint64_t checksum = *computeAPFSObjectChecksum(blockBytes);
    for (int i = 0; i < 8; ++i)
        bytes[block + std::size_t(i)] = std::uint8_t(checksum >> (8 * i));
    test::writeFileBytes(image, bytes);

    const auto check = test::runCommand("apfsck -cuw " + test::shellQuoted(image));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The editor works in whole seconds, so the expected nanoseconds are an exact multiple of
    // 1,000,000,000.
    const std::uint64_t expected = std::uint64_t((sys_days(2030y / 1 / 2) + 3h + 4min + 5s).time_since_epoch().count()) * 1'000'000'000;
    EXPECT_EQ(istatOf(image, volumeBlock, 2).second, expected);
}

}  // namespace
}  // namespace kx
