/*
 * Tests the rows of an exFAT root directory against real volumes, with the exFAT command-line
 * tools as judge. makeVolume formats an image and adds one file by hand, rootView shows its root
 * directory, and commits on the rows collect edits and set repairs in the actions object. applied
 * then plays these onto a copy of the image, which fsck and a second read check. The last test
 * sends the same edits through a disk session instead.
 */
#include "ExFATEntryWriter.h"
#include "FSViewTestSupport.h"
#include "TestSupport.h"

#include "disk/MemorySectorSource.h"
#include "filesystems/exfat/ExFATBootRecord.h"
#include "foundation/ByteReaders.h"
#include "fsviews/ExFATDirectoryView.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::findRow;

// An image in memory with its parsed boot record. root() decodes the directory from bytes on each
// call, so it shows changes made there, while record stays as it was parsed.
struct ExFATVolume {
    Bytes bytes;
    ExFATBootRecord record;

    std::vector<ExFATDirectoryRecord> root() const {
        MemorySectorSource source(bytes);
        const auto chain = readExFATClusterChain(source, record.firstClusterOfRootDirectory, false, 0, record, 0);
        return readExFATDirectory(chain.bytes, *record.validClusterByteSize(), chain.clusterOffsets);
    }
};

// A fresh volume from mkfs.exfat with one contiguous file written into its root.
ExFATVolume makeVolume(const std::string& image) {
    // Needs truncate and mkfs.exfat on the machine that runs the tests.
    test::runChecked("truncate -s 8M " + test::shellQuoted(image) + " && mkfs.exfat -L KXLABEL " + test::shellQuoted(image));
    ExFATVolume volume{test::readFileBytes(image), {}};
    volume.record = ExFATBootRecord::parse(ByteView(volume.bytes).first(512));
    // Read before the file is added: record 1 is the allocation bitmap, whose first cluster is at
    // byte 20, and the last record is the end-of-directory mark.
    const auto records = volume.root();
    const std::uint32_t fileCluster = 21;
    const std::uint64_t bitmapAt = volume.record.clusterByteOffset(readUInt32LE(records[1].special()->bytes, 20));
    // The bitmap starts at cluster 2, so cluster 21 is bit 19: byte 2, mask 0x08. The entry
    // written below claims this cluster, and the bitmap has to agree with it.
    volume.bytes[bitmapAt + (fileCluster - 2) / 8] |= std::uint8_t(1 << ((fileCluster - 2) % 8));
    const std::string body = "exFAT file body";
    std::copy(body.begin(), body.end(), volume.bytes.begin() + std::ptrdiff_t(volume.record.clusterByteOffset(fileCluster)));
    // The flag for a file without a FAT chain is set, so the FAT needs no entry for cluster 21.
    const Bytes set = test::exFATFileSet(u"Report.txt", 0x20, true, fileCluster, body.size());
    // The set takes the place of the end mark. Its three slots are followed by the zero bytes of
    // the fresh directory, which serve as the new end.
    std::copy(set.begin(), set.end(), volume.bytes.begin() + std::ptrdiff_t(records.back().identity()));
    return volume;
}

// What the disk session does on Apply: the staged edits, then the repairs
// over the bytes they left.
Bytes applied(Bytes bytes, const test::RecordingActions& actions, bool withRepairs) {
    // Edits go in by staging order, so a later one wins where two overlap.
    for (const auto& edit : actions.edits)
        std::copy(edit.bytes.begin(), edit.bytes.end(), bytes.begin() + std::ptrdiff_t(edit.offset));
    if (!withRepairs)
        return bytes;
    for (const auto& repair : actions.repairs) {
        bool checksumWritten = false;
        // One edit that touches the checksum bytes is enough to keep the repair from replacing
        // them.
        for (const auto& edit : actions.edits)
            checksumWritten = checksumWritten || exFATRepairChecksumWritten(repair, edit.offset, edit.bytes.size());
        std::vector<Bytes> slots;
        // Slots are cut out after the edits have been copied in. Taken earlier, they would give
        // the hash and checksum of the old contents.
        for (std::uint64_t at : repair.slotOffsets)
            slots.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 32));
        for (const auto& write : exFATEntrySetRepairWrites(repair, slots, checksumWritten))
            std::copy(write.bytes.begin(), write.bytes.end(), bytes.begin() + std::ptrdiff_t(write.offset));
    }
    return bytes;
}

// Checks without repairing (-n). The image stays in the folder under the given name, so a test can
// go on to use it with another tool.
test::CommandResult fsck(const test::TemporaryFolder& folder, const std::string& name, const Bytes& bytes) {
    const std::string image = (folder / name).string();
    test::writeFileBytes(image, bytes);
    return test::runCommand("fsck.exfat -n " + test::shellQuoted(image));
}

// The view keeps a pointer to actions, which has to outlive the view and the rows made from it.
// Records are read from the volume's own bytes; edits that are staged but not applied do not show.
ExFATDirectoryView rootView(const ExFATVolume& volume, test::RecordingActions& actions) {
    ExFATDirectoryView view;
    view.firstCluster = volume.record.firstClusterOfRootDirectory;
    view.directoryName = "/";
    view.records = volume.root();
    view.isEditable = true;
    view.actions = &actions;
    return view;
}

TEST(ExFATImageRowsTest, RootRowsOfAFreshVolume) {
    test::TemporaryFolder folder;
    const auto volume = makeVolume((folder / "ex.img").string());
    // Makes sure the hand-written file left a valid volume before its rows are compared.
    ASSERT_EQ(fsck(folder, "check.img", volume.bytes).exitCode, 0);
    test::RecordingActions actions;
    auto view = rootView(volume, actions);
    view.isEditable = false;
    const auto listing = view.listing();
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < listing.itemCount; ++i)
        titles.push_back(listing.itemRows(i)[0]->title);
    // The other tests rely on this order when they ask for item 0, the label, or item 3, the file.
    EXPECT_EQ(titles, (std::vector<std::string>{"Volume label", "Allocation bitmap", "Upcase table", "Report.txt",
                                                "End of directory"}));
    EXPECT_EQ(findRow(listing.itemRows(0), "Volume label", "Volume label")->value, "KXLABEL");
    EXPECT_EQ(findRow(listing.itemRows(0), "Character count")->value, "7");
    // mkfs.exfat's upcase table is its standard 5836-byte compressed table.
    EXPECT_EQ(findRow(listing.itemRows(2), "Data length")->value, "5836");
    EXPECT_TRUE(findRow(listing.itemRows(3), "Set checksum (computed)")->value->ends_with(" \u2713"));
}

// The label's character count is staged with its name: the volume then
// reads the new label, and a name of more than 11 characters is refused.
TEST(ExFATImageRowsTest, LabelEditStagesTheCharacterCount) {
    test::TemporaryFolder folder;
    const auto volume = makeVolume((folder / "ex.img").string());
    test::RecordingActions actions;
    // View and listing are temporaries that are gone after this line, yet the rows commit later.
    const auto rows = rootView(volume, actions).listing().itemRows(0);
    EXPECT_FALSE(findRow(rows, "Volume label", "Volume label")->onCommitText("TWELVE CHARS"));
    EXPECT_TRUE(actions.edits.empty());
    ASSERT_TRUE(findRow(rows, "Volume label", "Volume label")->onCommitText("NEWEX"));
    const Bytes bytes = applied(volume.bytes, actions, true);
    EXPECT_EQ(fsck(folder, "label.img", bytes).exitCode, 0);
    // Reads the copy that the fsck call above left in the folder.
    EXPECT_NE(test::runChecked("tune.exfat -l " + test::shellQuoted((folder / "label.img").string())).find("label: NEWEX\n"),
              std::string::npos);

    test::RecordingActions reread;
    // The old boot record still fits, as the edit changed the directory and not the boot sector.
    const auto after = rootView(ExFATVolume{bytes, volume.record}, reread).listing().itemRows(0);
    EXPECT_EQ(findRow(after, "Volume label", "Volume label")->value, "NEWEX");
    EXPECT_EQ(findRow(after, "Character count")->value, "5");
}

// A time and a name edit break the set's checksum, name length and hash;
// the repair that the rows asked for brings them back, so fsck accepts the
// volume. A checksum the user wrote stands.
TEST(ExFATImageRowsTest, EditsAppliedWithTheSetRepairKeepTheVolumeValid) {
    using namespace std::chrono;
    test::TemporaryFolder folder;
    const auto volume = makeVolume((folder / "ex.img").string());
    test::RecordingActions actions;
    const auto rows = rootView(volume, actions).listing().itemRows(3);
    ASSERT_TRUE(findRow(rows, "Modified")->dateTimeEditor->commit(sys_days(2026y / 6 / 15) + 14h + 33min + 58s));
    // 16 characters are one more than a name slot holds, so the row refuses them; "Renamed.TXT"
    // has 11.
    EXPECT_FALSE(findRow(rows, "File name", "File name 1")->onCommitText("Renamed file.txt"));
    ASSERT_TRUE(findRow(rows, "File name", "File name 1")->onCommitText("Renamed.TXT"));
    // The time edit and the name edit belong to one set, so their repairs merge into one, and the
    // name edit makes it update the name fields.
    ASSERT_EQ(actions.repairs.size(), 1u);
    EXPECT_TRUE(actions.repairs[0].updatesName);

    // Shows that the edits alone do damage; otherwise the next check would prove nothing about the
    // repair.
    const auto broken = fsck(folder, "unrepaired.img", applied(volume.bytes, actions, false));
    EXPECT_NE(broken.exitCode, 0) << broken.output;
    const auto repaired = fsck(folder, "repaired.img", applied(volume.bytes, actions, true));
    EXPECT_EQ(repaired.exitCode, 0) << repaired.output;

    ExFATVolume after{applied(volume.bytes, actions, true), volume.record};
    const auto set = *after.root()[3].fileSet();
    const auto entry = *set.directoryEntry();
    EXPECT_EQ(entry.name, "Renamed.TXT");
    // The high half 0x5CCF is year 46 from 1980, month 6, day 15. The low half 0x743D is 14:33 and
    // 29 units of two seconds, which is 58.
    EXPECT_EQ(entry.modifiedTimestamp, 0x5CCF743Du);
    EXPECT_EQ(readUInt8(set.secondaries[0].bytes, 3), 11);
    // Serves for the hash only. This set carries the writer's fixed times, so its checksum differs
    // from the one in the image.
    const Bytes written = test::exFATFileSet(u"Renamed.TXT", 0x20, true, 21, 15);
    EXPECT_EQ(readUInt16LE(set.secondaries[0].bytes, 4), readUInt16LE(written, 36));
    EXPECT_EQ(exFATEntrySetChecksum(set.primary, set.secondaries), set.primary.setChecksum());

    // Then the user writes the checksum too: it is kept as written.
    const auto again = rootView(volume, actions).listing().itemRows(3);
    ASSERT_TRUE(findRow(again, "Set checksum")->onCommitText("0x1234"));
    const Bytes kept = applied(volume.bytes, actions, true);
    EXPECT_EQ(readUInt16LE(kept, std::int64_t(actions.repairs[0].primaryOffset() + 2)), 0x1234);
}

// The same edits staged in a disk session and written by it to an image:
// the session runs the set repair after the edits.
TEST(ExFATImageRowsTest, SessionWritesTheEditsAndTheSetRepair) {
    using namespace std::chrono;
    test::TemporaryFolder folder;
    const auto volume = makeVolume((folder / "made.img").string());
    const auto image = folder / "ex.img";
    test::writeFileBytes(image, volume.bytes);
    test::ImageSession opened(image);
    ASSERT_TRUE(opened.session.source.get());
    // Set up by hand because rootView takes RecordingActions, while these edits have to reach the
    // session.
    ExFATDirectoryView view;
    view.firstCluster = volume.record.firstClusterOfRootDirectory;
    view.records = volume.root();
    view.isEditable = true;
    view.actions = &opened.actions;
    const auto rows = view.listing().itemRows(3);
    ASSERT_TRUE(findRow(rows, "Modified")->dateTimeEditor->commit(sys_days(2026y / 6 / 15) + 14h + 33min + 58s));
    ASSERT_TRUE(findRow(rows, "File name", "File name 1")->onCommitText("Renamed.TXT"));
    ASSERT_EQ(opened.session.exFATSetRepairs.get().size(), 1u);
    ASSERT_TRUE(opened.apply()) << opened.session.lastApplyEditsError.get().value_or("");
    // Applied repairs must leave the queue, or the next Apply would run them again.
    EXPECT_TRUE(opened.session.exFATSetRepairs.get().empty());

    const auto check = test::runCommand("fsck.exfat -n " + test::shellQuoted(image.string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // Read back from the file, so this proves what was written to disk and not what was staged.
    ExFATVolume after{test::readFileBytes(image), volume.record};
    EXPECT_EQ(after.root()[3].fileSet()->directoryEntry()->name, "Renamed.TXT");
}

}  // namespace
}  // namespace kx
