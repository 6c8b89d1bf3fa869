// Images made by the real tools give no findings (and the tools' own
// checkers accept them); one field changed at a time gives exactly the
// finding that field should.
#include "PlausibilityTestSupport.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/apfs/APFSObject.h"
#include "foundation/ByteReaders.h"
#include "partitions/DiskStructureAnalysis.h"

#include "TestSupport.h"

#include <chrono>
#include <ctime>
#include <filesystem>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::ExpectedFinding;
using test::Mutation;
using test::PatchedSectorSource;
using test::bothEndian;
using test::le;
using test::text;
using test::runChecked;
using test::shellQuoted;
using test::I;
using test::S;

// Fixture for tests on images that real tools write into a temporary folder. make() leaves the
// image's location in path and expectClean() hands that path to the external checker, so a checker
// has to run before the next make() in the same test. The helpers use EXPECT macros, which record
// a failure and carry on; tests that depend on a node or a layout add their own ASSERT.
class PlausibilityImageTest : public testing::Test {
protected:
    // Creates the image, fills it with the shell command and opens it. A nonzero size first makes
    // a file of that many bytes with truncate, which reads as zeros until the tool writes to it;
    // size 0 leaves creation to the command, as the ISO test does with xorriso. The source is
    // opened last, so it sees the finished image.
    std::shared_ptr<SectorSource> make(const std::string& name, const std::string& command, std::uint64_t size = 0) {
        const fs::path image = folder / name;
        if (size) runChecked("truncate -s " + std::to_string(size) + " " + shellQuoted(image.string()));
        std::string filled = command;
        for (auto at = filled.find("%s"); at != std::string::npos; at = filled.find("%s"))
            filled.replace(at, 2, shellQuoted(image.string()));
        runChecked(filled);
        path = image;
        auto source = ImageFileSectorSource::open(image);
        EXPECT_TRUE(source);
        return source;
    }
    // The clean image: no finding at all, and what the tools' checkers accept.
    void expectClean(const PlausibilityFindings& findings, const std::string& checker) {
        EXPECT_EQ(test::describe(findings), "") << "a clean image";
        // Callers pass an empty checker for a further node of an image that a tool has already
        // accepted.
        if (!checker.empty()) {
            std::string command = checker;
            // One placeholder is filled in here, and the text must contain it: with none, find()
            // gives npos and replace() throws std::out_of_range.
            command.replace(command.find("%s"), 2, shellQuoted(path.string()));
            runChecked(command);
        }
    }
    // A whole-volume image made by a tool, its root of the expected type,
    // and that root clean.
    std::pair<std::shared_ptr<SectorSource>, DiskPartitionNode> volumeImage(const std::string& name,
                                                                            const std::string& command,
                                                                            std::uint64_t size, DiskFileSystemType type,
                                                                            const std::string& checker) {
        auto source = make(name, command, size);
        // The image is one bare volume without a partition table, so the analysis is expected to
        // give the volume itself as root.
        DiskPartitionNode root = analyzeDiskStructure(*source);
        const auto* volume = root.kind.as<DiskPartitionNodeKind::Volume>();
        EXPECT_TRUE(volume && volume->fsType == type) << root.title;
        expectClean(plausibilityFindings(root, *source), checker);
        return {source, std::move(root)};
    }
    test::TemporaryFolder folder;
    fs::path path;
};

// Depth-first search that tests a node before its children and returns the first match, or
// nullptr. The result points into the tree passed in, so it is valid only while that tree lives
// unchanged.
const DiskPartitionNode* findNode(const DiskPartitionNode& node, DiskPartitionNodeKind::Case kind) {
    if (node.kind.kindCase() == kind) return &node;
    if (node.children)
        for (const auto& child : *node.children)
            if (auto found = findNode(child, kind)) return found;
    return nullptr;
}

// Turns the general entry point into a check that runMutations can call with changed sources. The
// lambda holds its own copy of the node, taken from the clean image, so a mutation alters the
// bytes that are read but not the node's kind or offsets.
test::PlausibilityCheck dispatcherOn(const DiskPartitionNode& node) {
    return [node](SectorSource& source) { return plausibilityFindings(node, source); };
}

TEST_F(PlausibilityImageTest, MasterAndExtendedBootRecords) {
    // Slots are out of disk order: slot 1 covers sectors 2048 to 4095, slot 3 covers 4096 to 6143,
    // and the extended partition in slot 2 runs from 6144 to 16383, the last sector of the 8 MiB
    // image. Slot 4 stays empty. The neighbours touch without overlapping, so a small move of one
    // entry is enough to cause an overlap.
    auto source = make("mbr.img",
                       "printf 'label: dos\\nunit: sectors\\n"
                       "mbr.img1 : start=2048, size=2048, type=6, bootable\\n"
                       "mbr.img2 : start=6144, size=10240, type=5\\n"
                       "mbr.img3 : start=4096, size=2048, type=7\\n"
                       "mbr.img5 : size=2048, type=83\\n' | sfdisk -q %s",
                       8 << 20);
    const DiskPartitionNode root = analyzeDiskStructure(*source);
    ASSERT_EQ(root.title, "Master Boot Record");
    expectClean(plausibilityFindings(root, *source), "sfdisk --verify %s");
    const DiskPartitionNode* ebr = findNode(root, DiskPartitionNodeKind::Case::extendedBootRecord);
    ASSERT_NE(ebr, nullptr);
    expectClean(plausibilityFindings(*ebr, *source), "");

    // Offsets of the four 16-byte partition entries. Within an entry, byte 0 is the status, 4 the
    // type, 8 the start sector and 12 the sector count.
    const std::uint64_t e0 = 446, e1 = 462, e2 = 478, e3 = 494;
    // Offsets in patches and expected findings count from the base in the second argument, here
    // the start of the disk. Moving slot 3 to 3000 makes it cover 3000 to 5047, which meets slot 1
    // but ends before 6144, hence two overlap findings, one at each start field. With 20000
    // sectors it would end at 24095, past the disk and over the extended partition, hence three
    // findings. Slot 1 is already bootable, so marking slot 2 as well puts the finding on slot 2.
    test::runMutations(source, 0, dispatcherOn(root), nullptr, {
        {"signature", {{510, {0x55, 0x00}}}, {{510, "plaus_mbr_signature", I}}},
        {"reserved", {{444, {1, 0}}}, {{444, "plaus_mbr_reserved_not_null", S}}},
        {"status 0x81", {{e0, {0x81}}}, {{e0, "plaus_mbr_status_byte", I}}},
        {"empty type with a start", {{e3 + 8, le(5, 4)}}, {{e3 + 4, "plaus_mbr_empty_type_with_data", S}}},
        {"second bootable", {{e1, {0x80}}}, {{e1, "plaus_mbr_multiple_bootable", S}}},
        {"unknown type", {{e0 + 4, {0x85}}}, {{e0 + 4, "plaus_mbr_unknown_type", S}}},
        {"no sectors", {{e0 + 12, le(0, 4)}}, {{e0 + 12, "plaus_mbr_zero_sectors", I}}},
        {"start 0", {{e0 + 8, le(0, 4)}}, {{e0 + 8, "plaus_mbr_start_zero", I}}},
        {"start beyond the disk", {{e2 + 8, le(1 << 20, 4)}}, {{e2 + 8, "plaus_mbr_start_beyond_disk", I}}},
        // Running on, it also covers the extended partition.
        {"runs past the end", {{e2 + 12, le(20000, 4)}},
         {{e2 + 12, "plaus_mbr_beyond_disk_end", I}, {e2 + 8, "plaus_mbr_overlap", I}, {e1 + 8, "plaus_mbr_overlap", I}}},
        {"overlap", {{e2 + 8, le(3000, 4)}}, {{e2 + 8, "plaus_mbr_overlap", I}, {e0 + 8, "plaus_mbr_overlap", I}}},
        {"protective entry takes no range checks", {{e3, {0x00, 0, 0, 0, 0xEE, 0, 0, 0}}, {e3 + 8, le(1, 4)}, {e3 + 12, le(0xFFFFFFFF, 4)}}, {}},
    });
    // The base moves to the EBR's own sector, so the same entry offsets apply. The last row
    // expects no finding for reserved bytes and a start of 0, both of which the MBR rows above do
    // report.
    test::runMutations(source, ebr->startByteOffset, dispatcherOn(*ebr), nullptr, {
        {"EBR signature", {{510, {0, 0}}}, {{510, "plaus_mbr_signature", I}}},
        {"EBR status", {{e0, {0x7F}}}, {{e0, "plaus_mbr_status_byte", I}}},
        {"EBR reserved and start 0 are not checked", {{444, {1, 1}}, {e0 + 8, le(0, 4)}}, {}},
    });
}

// Every EBR node of a tree, in chain order.
void collectExtendedBootRecords(const DiskPartitionNode& node, std::vector<const DiskPartitionNode*>& found) {
    // Pushing a node before its children gives chain order even where the next EBR hangs below the
    // previous one. The pointers refer into the tree passed in, which has to outlive the list.
    if (node.kind.kindCase() == DiskPartitionNodeKind::Case::extendedBootRecord) found.push_back(&node);
    if (node.children)
        for (const auto& child : *node.children) collectExtendedBootRecords(child, found);
}

TEST_F(PlausibilityImageTest, LogicalDrivesAcrossExtendedBootRecords) {
    auto source = make("logical.img",
                       "printf 'label: dos\\nunit: sectors\\n"
                       "logical.img1 : start=2048, size=30720, type=5\\n"
                       "logical.img5 : size=4096, type=83\\n"
                       "logical.img6 : size=4096, type=83\\n"
                       "logical.img7 : size=4096, type=83\\n' | sfdisk -q %s",
                       32 << 20);
    const DiskPartitionNode root = analyzeDiskStructure(*source);
    std::vector<const DiskPartitionNode*> ebrs;
    collectExtendedBootRecords(root, ebrs);
    ASSERT_EQ(ebrs.size(), 3u);
    // The findings of every EBR of the chain together.
    const test::PlausibilityCheck chain = [&](SectorSource& s) {
        // The nodes come from the clean image, so every EBR is still checked after a mutation
        // redirects a link. merge() keeps the finding already present when two EBRs report the
        // same offset, so a drive reported from both sides counts once.
        PlausibilityFindings all;
        for (const auto* ebr : ebrs) all.merge(plausibilityFindings(*ebr, s));
        return all;
    };
    expectClean(chain(*source), "sfdisk --verify %s");

    // Each EBR's logical drive entry and link, absolute.
    std::vector<std::uint64_t> drive, link, driveStart;
    for (const auto* ebr : ebrs) {
        drive.push_back(ebr->startByteOffset + 446);
        link.push_back(ebr->startByteOffset + 462);
        // The start field at 446 + 8 counts from the EBR that holds it, so the EBR's own sector is
        // added to get a disk sector.
        driveStart.push_back(ebr->startSector + readUInt32LE(source->read(ebr->startByteOffset + 454, 4), 0));
    }
    // Links, unlike drive starts, count from the start of the extended partition. A link to disk
    // sector driveStart[0] + 8 is therefore stored as that value minus 2048.
    const std::uint64_t extendedStart = 2048;
    // All positions are absolute, hence base 0. A length equal to the distance between two drive
    // starts would end drive 6 just before drive 7; 10 more sectors overlap it. The grown drive
    // also swallows the EBR lying between them, which link[1] points to, so the link is reported
    // as well. In the second row the new start is disk sector driveStart[1] + 100, made relative
    // to the first EBR before it is stored.
    test::runMutations(source, 0, chain, nullptr, {
        // Drive 6 grown 10 sectors into drive 7, over the EBR before it.
        {"drive runs into the next EBR's drive", {{drive[1] + 12, le(driveStart[2] - driveStart[1] + 10, 4)}},
         {{drive[1] + 8, "plaus_ebr_logical_overlap", I}, {drive[2] + 8, "plaus_ebr_logical_overlap", I},
          {link[1] + 8, "plaus_ebr_link_into_logical", I}}},
        // Drive 5 moved 100 sectors into drive 6 and shrunk to stay clear of
        // the EBR after drive 6.
        {"drive starts inside the next EBR's drive",
         {{drive[0] + 8, le(driveStart[1] + 100 - ebrs[0]->startSector, 4)}, {drive[0] + 12, le(1000, 4)}},
         {{drive[0] + 8, "plaus_ebr_logical_overlap", I}, {drive[1] + 8, "plaus_ebr_logical_overlap", I}}},
        // EBR 6 links to a sector inside drive 5; that sector holds no EBR.
        {"link back into an earlier drive", {{link[1] + 8, le(driveStart[0] + 8 - extendedStart, 4)}},
         {{link[1] + 8, "plaus_ebr_link_into_logical", I}}},
    });
    // sfdisk sees the first overlap too.
    PatchedSectorSource patched(source);
    patched.patch(drive[1] + 12, le(driveStart[2] - driveStart[1] + 10, 4));
    const fs::path overlapping = folder / "overlapping.img";
    test::writeFileBytes(overlapping, patched.read(0, static_cast<std::int64_t>(patched.totalByteCount())));
    // Only the printed text is examined, with stderr folded in, so the test does not depend on the
    // exit status of a failed verification.
    EXPECT_NE(test::runCommand("sfdisk --verify " + shellQuoted(overlapping.string()) + " 2>&1").output.find("overlaps"),
              std::string::npos);
}

// A hybrid MBR lists partitions beside a protective entry that covers the
// GPT's own sectors only: no finding for its size.
TEST_F(PlausibilityImageTest, HybridMBRBesideItsGPT) {
    auto source = make("hybrid.img",
                       "sgdisk -n 1:2048:+4M -t 1:0700 -n 2:0:+4M -t 2:0700 -n 3:0:+4M -t 3:0700 %s >/dev/null && "
                       "sgdisk -h 1:2:3 %s >/dev/null",
                       32 << 20);
    const Bytes mbr = source->read(0, 512);
    int protective = 0, fat = 0;
    // Each comparison adds 0 or 1. The counts make sure that sgdisk really wrote a hybrid table;
    // with a plain protective MBR the clean result below would prove nothing about hybrids.
    for (int i = 0; i < 4; ++i) {
        protective += mbr[446 + 16 * i + 4] == 0xEE;
        fat += mbr[446 + 16 * i + 4] == 0x07;
    }
    ASSERT_EQ(protective, 1);
    ASSERT_EQ(fat, 3);
    EXPECT_EQ(test::describe(checkMBRPlausibility(mbr, 0, false, source->totalByteCount() / 512)), "");
    expectClean(plausibilityFindings(analyzeDiskStructure(*source), *source), "sgdisk -v %s");
}

// Header CRC and, with entries, the entry array CRC recomputed.
void fixGPTHeader(PatchedSectorSource& source, std::uint64_t headerOffset, bool entries) {
    Bytes header = source.read(headerOffset, 512);
    // The array CRC goes first: it is stored at offset 88 inside the header, so the header CRC
    // covers it. The header is read again afterwards, otherwise its CRC would be computed over the
    // old array CRC.
    if (entries) {
        const std::uint64_t lba = readUInt64LE(header, 72);
        const auto bytes = static_cast<std::int64_t>(readUInt32LE(header, 80)) * readUInt32LE(header, 84);
        source.patch(headerOffset + 88, le(computeCRC32(source.read(lba * 512, bytes)), 4));
        header = source.read(headerOffset, 512);
    }
    // Mutations put sizes such as 91 and 600 into this field. Clamping them to 92 and 512 keeps
    // the CRC range inside the sector that was read, so the fixup works for those rows too.
    const std::uint32_t size = std::clamp<std::uint32_t>(readUInt32LE(header, 12), 92, 512);
    // The CRC field counts as zero while the header CRC is computed, as the GPT format defines it.
    std::fill_n(header.begin() + 16, 4, 0);
    source.patch(headerOffset + 16, le(computeCRC32(ByteView(header).first(size)), 4));
}

TEST_F(PlausibilityImageTest, GPTPrimaryBackupAndEntries) {
    // Slots 1, 2 and 4 are used and slot 3 stays empty, which gives the entry rows a gap to write
    // into.
    auto source = make("gpt.img", "sgdisk -n 1:2048:+1M -t 1:8300 -n 2:0:+1M -t 2:0700 -n 4:0:+512K %s >/dev/null", 8 << 20);
    const std::uint64_t d = source->totalByteCount() / 512;
    const std::uint64_t backup = (d - 1) * 512;
    // Unlike dispatcherOn, this parses the header from the changed source on each call, so the
    // parsed header and the bytes behind it agree.
    auto check = [](SectorSource& s) { return checkGPTPlausibility(s, 512, 1, GPTHeader::parse(s.readSector(1))); };
    const DiskPartitionNode root = analyzeDiskStructure(*source);
    const DiskPartitionNode* header = findNode(root, DiskPartitionNodeKind::Case::gptHeader);
    ASSERT_NE(header, nullptr);
    expectClean(plausibilityFindings(*header, *source), "sgdisk -v %s");
    expectClean(plausibilityFindings(root, *source), "");

    const std::uint64_t b = backup - 512;  // the backup header relative to the primary
    const std::uint64_t array = 1024 - 512;  // the entry array relative to the primary
    // Expected in addition where a mutation changes a primary field that the backup should repeat.
    // Fields that rightly differ between the two headers, such as the current LBA, the backup LBA
    // and the LBA of the entry array, do not bring it.
    const ExpectedFinding differs{b, "plaus_gpt_backup_differs", S};
    auto fix = [](PatchedSectorSource& s) { fixGPTHeader(s, 512, false); };
    // With 2000 entries of 128 bytes the array takes 500 sectors from LBA 2 and reaches into the
    // usable area; its CRC, which this fixup leaves alone, fails too. A backup LBA of d - 2 names
    // a sector without a header, so the missing backup is reported at b - 512, one sector before
    // the real one. Lowering the last usable LBA to 10 puts all three partitions after it, hence
    // findings in slots 1, 2 and 4. The header CRC row ends in false to keep the fixup from
    // repairing the field under test.
    test::runMutations(source, 512, check, fix, {
        {"signature", {{0, text("EFI PARX")}}, {{0, "plaus_gpt_signature", I}}},
        {"revision", {{8, le(0x00020000, 4)}}, {{8, "plaus_gpt_revision", S}, differs}},
        {"header size 91", {{12, le(91, 4)}}, {{12, "plaus_gpt_header_size", I}, differs}},
        {"header size past the sector", {{12, le(600, 4)}}, {{12, "plaus_gpt_header_size", I}, differs}},
        {"header CRC", {{16, le(0, 4)}}, {{16, "plaus_gpt_header_crc", I}}, false},
        {"reserved", {{20, le(1, 4)}}, {{20, "plaus_gpt_reserved", S}}},
        {"current LBA", {{24, le(5, 8)}},
         {{24, "plaus_gpt_current_lba", I}, {b, "plaus_gpt_backup_points_elsewhere", I}}},
        {"backup at the disk end", {{32, le(d, 8)}}, {{32, "plaus_gpt_backup_beyond", I}}},
        {"backup not last", {{32, le(d - 2, 8)}},
         {{32, "plaus_gpt_backup_not_last", S}, {b - 512, "plaus_gpt_backup_missing", I}}},
        {"first usable at the header", {{40, le(1, 8)}},
         {{40, "plaus_gpt_first_usable", I}, {72, "plaus_gpt_entries_in_usable_area", I}, differs}},
        {"last usable beyond the disk", {{48, le(d, 8)}}, {{48, "plaus_gpt_last_beyond", I}, differs}},
        {"last usable before first", {{48, le(10, 8)}},
         {{48, "plaus_gpt_last_before_first", I}, differs, {array + 40, "plaus_gpt_entry_after_usable", I},
          {array + 128 + 40, "plaus_gpt_entry_after_usable", I}, {array + 384 + 40, "plaus_gpt_entry_after_usable", I}}},
        {"disk GUID zero", {{56, Bytes(16, 0)}}, {{56, "plaus_apfs_uuid_zero", S}, differs}},
        {"entries beyond the disk", {{72, le(d, 8)}}, {{72, "plaus_gpt_entries_lba", I}}},
        {"no entries", {{80, le(0, 4)}}, {{80, "plaus_gpt_entry_count_zero", I}, differs}},
        {"many entries", {{80, le(2000, 4)}},
         {{72, "plaus_gpt_entries_in_usable_area", I}, {80, "plaus_gpt_entry_count_large", S},
          {88, "plaus_gpt_table_crc", I}, differs}},
        {"entry size 100", {{84, le(100, 4)}}, {{84, "plaus_gpt_entry_size", I}, differs}},
        {"entry array CRC", {{88, le(0, 4)}}, {{88, "plaus_gpt_table_crc", I}, differs}},
    });
    // With the array CRC recomputed too, changed entries are judged by their content alone. When
    // the array pointer moves to LBA 2048, the new array lies in unwritten partition space, reads
    // as zeros and lists no partitions, so just the pointer and the difference from the backup are
    // reported.
    auto fixEntries = [](PatchedSectorSource& s) { fixGPTHeader(s, 512, true); };
    // Pointer and CRCs right, the array lies inside partition 1.
    test::runMutations(source, 512, check, fixEntries, {
        {"entries inside a partition", {{72, le(2048, 8)}},
         {{72, "plaus_gpt_entries_in_usable_area", I}, differs}},
    });
    // The base is now the entry array at LBA 2. Slot n starts at 128 * (n - 1); inside it, 16 is
    // the unique GUID, 32 the first LBA and 40 the last. Each row changes the array and so,
    // through the fixup, the array CRC in the primary header, which is why the backup header is
    // reported as different in each. Starting slot 2 at 3000 puts it inside slot 1, which covers
    // 2048 to 4095.
    test::runMutations(source, 1024, check, fixEntries, {
        {"unique GUID zero", {{16, Bytes(16, 0)}}, {{16, "plaus_apfs_uuid_zero", S}, {backup - 1024, "plaus_gpt_backup_differs", S}}},
        {"end before start", {{40, le(100, 8)}}, {{40, "plaus_gpt_end_before_start", I}, {backup - 1024, "plaus_gpt_backup_differs", S}}},
        {"before the first usable LBA", {{32, le(10, 8)}}, {{32, "plaus_gpt_entry_before_usable", I}, {backup - 1024, "plaus_gpt_backup_differs", S}}},
        {"after the last usable LBA", {{384 + 40, le(d, 8)}}, {{384 + 40, "plaus_gpt_entry_after_usable", I}, {backup - 1024, "plaus_gpt_backup_differs", S}}},
        {"overlap", {{128 + 32, le(3000, 8)}},
         {{128 + 32, "plaus_mbr_overlap", I}, {32, "plaus_mbr_overlap", I}, {backup - 1024, "plaus_gpt_backup_differs", S}}},
        {"empty slot with bytes: only the array CRC moves", {{256 + 32, le(7, 8)}},
         {{backup - 1024, "plaus_gpt_backup_differs", S}}},
    });
    auto fixBackup = [backup](PatchedSectorSource& s) { fixGPTHeader(s, backup, false); };
    // Every expected finding sits at offset 0, the start of the backup header, whatever field was
    // changed. One offset holds one finding, so the order of the checks shows: a wrong CRC
    // together with a wrong current LBA must give the CRC. A header size of 600 comes out as a CRC
    // finding as well, although the fixup has written a CRC over the clamped 512 bytes.
    test::runMutations(source, backup, check, fixBackup, {
        {"backup missing", {{0, text("XFI PART")}}, {{0, "plaus_gpt_backup_missing", I}}},
        {"backup CRC", {{16, le(0, 4)}}, {{0, "plaus_gpt_backup_crc", I}}, false},
        {"backup header size", {{12, le(600, 4)}}, {{0, "plaus_gpt_backup_crc", I}}},
        {"backup CRC before its current LBA", {{16, le(0, 4)}, {24, le(5, 8)}}, {{0, "plaus_gpt_backup_crc", I}}, false},
        {"backup current LBA", {{24, le(5, 8)}}, {{0, "plaus_gpt_backup_current", I}}},
        {"backup points elsewhere", {{32, le(7, 8)}}, {{0, "plaus_gpt_backup_points_elsewhere", I}}},
        {"backup array CRC", {{88, le(0, 4)}}, {{0, "plaus_gpt_backup_table_crc", I}}},
        {"backup first usable", {{40, le(35, 8)}}, {{0, "plaus_gpt_backup_differs", S}}},
        // Every header check of the primary holds for the backup as well.
        {"backup revision 2.0", {{8, le(0x00020000, 4)}}, {{0, "plaus_gpt_backup_revision", S}}},
        {"backup last usable beyond the disk", {{48, le(d, 8)}}, {{0, "plaus_gpt_backup_usable", I}}},
        {"backup without entries", {{80, le(0, 4)}}, {{0, "plaus_gpt_backup_entries", I}}},
        {"backup array in the usable area", {{72, le(2048, 8)}}, {{0, "plaus_gpt_backup_entries_lba", I}}},
    });
}

// Formats a time as the 16 digits of an ISO 9660 volume date. strftime writes 14 digits and a
// terminator, which fit in 17 bytes; the two zeros appended are the hundredths of a second.
// gmtime_r gives UTC, matching the zone byte 0 that the date helper below adds by default.
std::string isoDate(std::time_t when) {
    char digits[17];
    std::tm tm{};
    gmtime_r(&when, &tm);
    std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &tm);
    return std::string(digits) + "00";
}

TEST_F(PlausibilityImageTest, ISO9660Descriptors) {
    const fs::path content = folder / "content";
    fs::create_directories(content / "sub");
    test::writeFileText(content / "sub" / "file.txt", "Kestrelix");
    // No size is passed, since xorriso creates the file. The -J option adds the Joliet descriptor,
    // which the test then takes as the root's first child.
    auto source = make("image.iso", "xorriso -as mkisofs -quiet -J -V KXISO -o %s " + shellQuoted(content.string()));
    const DiskPartitionNode root = analyzeDiskStructure(*source);
    ASSERT_EQ(root.kind.kindCase(), DiskPartitionNodeKind::Case::iso9660);
    ASSERT_TRUE(root.children);
    const DiskPartitionNode& joliet = root.children->front();
    expectClean(plausibilityFindings(root, *source), "isovfy %s");
    expectClean(plausibilityFindings(joliet, *source), "");

    // The image length in 2048-byte blocks. Blocks are numbered from 0, so the same value used as
    // a block number is the first one past the end.
    const std::uint32_t blocks = static_cast<std::uint32_t>(source->totalByteCount() / 2048);
    const auto now = std::time(nullptr);
    // A volume date is 16 digits followed by one zone byte, 17 bytes in all, so the four date
    // fields follow each other at 813, 830, 847 and 864.
    auto date = [](const std::string& digits, std::uint8_t zone = 0) {
        Bytes out = text(digits);
        out.push_back(zone);
        return out;
    };
    // The primary descriptor is in block 16, and 16 * 2048 = 0x8000. Numbers stored in both byte
    // orders have the little-endian half first; the endian rows change only the big-endian half,
    // yet the finding is at the start of the field. A block size of 4096 doubles the volume's byte
    // length past the image and leaves the root length no multiple of the block. All-zero digits
    // with zone 0 count as unset, so even a 1990 modification date passes beside them, but zeros
    // with zone 1 are invalid.
    test::runMutations(source, 0x8000, dispatcherOn(root), nullptr, {
        {"type", {{0, {3}}}, {{0, "plaus_iso_type_primary", I}}},
        {"signature", {{1, text("CD002")}}, {{1, "plaus_iso_signature", I}}},
        {"version", {{6, {2}}}, {{6, "plaus_iso_version", I}}},
        {"byte after the version", {{7, {1}}}, {{7, "plaus_iso_null_byte", S}}},
        {"block size endians", {{130, {0x10, 0x00}}}, {{128, "plaus_iso_both_endian", I}}},
        {"block size 256", {{128, bothEndian(256, 2)}}, {{128, "plaus_iso_block_size", I}}},
        {"block size 4096", {{128, bothEndian(4096, 2)}},
         {{128, "plaus_iso_block_size_unusual", S}, {80, "plaus_iso_volume_beyond_image", I},
          {166, "plaus_iso_root_size_alignment", S}}},
        {"volume size endians", {{84, le(0, 4)}}, {{80, "plaus_iso_both_endian", I}}},
        {"volume size 0", {{80, bothEndian(0, 4)}}, {{80, "plaus_iso_volume_size_zero", I}}},
        {"volume beyond the image", {{80, bothEndian(blocks + 1, 4)}}, {{80, "plaus_iso_volume_beyond_image", I}}},
        {"set size endians", {{122, {0, 2}}}, {{120, "plaus_iso_both_endian", S}}},
        {"set size 0", {{120, bothEndian(0, 2)}}, {{120, "plaus_iso_set_size_zero", S}}},
        {"sequence 0", {{124, bothEndian(0, 2)}}, {{124, "plaus_iso_sequence_zero", S}}},
        {"path table size endians", {{136, le(0, 4)}}, {{132, "plaus_iso_both_endian", I}}},
        {"path table size 9", {{132, bothEndian(9, 4)}}, {{132, "plaus_iso_path_table_size", I}}},
        {"path table at 0", {{140, le(0, 4)}}, {{140, "plaus_iso_path_table_sector", I}}},
        {"path table beyond the image", {{140, le(blocks, 4)}}, {{140, "plaus_iso_path_table_beyond", I}}},
        {"M path table at 0", {{148, le(0, 4)}}, {{148, "plaus_iso_path_table_m_zero", S}}},
        {"root extent endians", {{162, le(0, 4)}}, {{158, "plaus_iso_both_endian", I}}},
        {"root extent 0", {{158, bothEndian(0, 4)}}, {{158, "plaus_iso_root_extent", I}}},
        {"root extent beyond the image", {{158, bothEndian(blocks, 4)}}, {{158, "plaus_iso_root_extent", I}}},
        {"root is no directory", {{181, {0}}}, {{158, "plaus_iso_root_not_directory", I}}},
        {"root length endians", {{170, le(0, 4)}}, {{166, "plaus_iso_both_endian", I}}},
        {"root length 0", {{166, bothEndian(0, 4)}}, {{166, "plaus_iso_root_size_zero", I}}},
        {"root length unaligned", {{166, bothEndian(2049, 4)}}, {{166, "plaus_iso_root_size_alignment", S}}},
        {"month 13", {{847, date("2024130100000000")}}, {{847, "plaus_iso_date_invalid", I}}},
        {"zeros with a zone", {{864, date("0000000000000000", 1)}}, {{864, "plaus_iso_date_invalid", I}}},
        {"zone out of range", {{864, date("2024010100000000", 53)}}, {{864, "plaus_iso_date_invalid", I}}},
        {"expiration in 2099", {{847, date("2099010100000000")}}, {}},
        {"created in two days", {{813, date(isoDate(now + 2 * 86400))}},
         {{813, "plaus_apfs_time_in_future", S}, {830, "plaus_iso_modified_before_created", S}}},
        {"modified before created", {{830, date("1990010100000000")}}, {{830, "plaus_iso_modified_before_created", S}}},
        {"unset creation", {{813, date("0000000000000000")}, {830, date("1990010100000000")}}, {}},
        {"file structure version", {{881, {2}}}, {{881, "plaus_iso_file_structure_version", S}}},
        {"reserved byte", {{882, {1}}}, {{882, "plaus_iso_null_byte", S}}},
    });
    // Offsets now count from the Joliet descriptor. Its volume size is compared with the
    // primary's, so one block less is reported although it lies within the image.
    test::runMutations(source, joliet.startByteOffset, dispatcherOn(joliet), nullptr, {
        {"Joliet type", {{0, {1}}}, {{0, "plaus_iso_type_joliet", I}}},
        {"Joliet escape", {{88, text("%/A")}}, {{88, "plaus_iso_joliet_escape", I}}},
        {"Joliet escape level 3", {{88, text("%/E")}}, {}},
        {"Joliet size", {{80, bothEndian(blocks - 1, 4)}}, {{80, "plaus_iso_joliet_size_differs", S}}},
    });
}

// Sector 11's checksum and the backup region made to match sector 0 again.
void fixExFATRegion(PatchedSectorSource& source) {
    Bytes main = source.read(0, 12 * 512);
    std::uint32_t sum = 0;
    // Rotate the sum right by one bit, then add the byte. Bytes 106, 107 and 112 are left out:
    // they hold the volume flags and the percentage in use, which the exFAT format excludes from
    // the checksum because they change while the volume is in use.
    for (std::size_t i = 0; i < 11 * 512; ++i)
        if (i != 106 && i != 107 && i != 112) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + main[i];
    // Sector 11 holds nothing but the checksum, repeated 128 times to fill its 512 bytes.
    for (std::size_t w = 0; w < 128; ++w) {
        const Bytes word = le(sum, 4);
        std::copy(word.begin(), word.end(), main.begin() + static_cast<std::ptrdiff_t>(11 * 512 + 4 * w));
    }
    source.patch(0, main);
    // Without this copy a change to sector 0, such as the jump byte, would also be reported as a
    // difference from the backup region.
    source.patch(12 * 512, main);
}

TEST_F(PlausibilityImageTest, ExFATBootRegion) {
    const auto [source, root] =
        volumeImage("exfat.img", "mkfs.exfat %s >/dev/null", 8 << 20, DiskFileSystemType::exFAT, "fsck.exfat -n %s");
    const Bytes boot = source->read(0, 512);
    const std::uint64_t volumeLength = readUInt64LE(boot, 72);
    const std::uint32_t fatOffset = readUInt32LE(boot, 80);
    const std::uint32_t heap = readUInt32LE(boot, 88);
    const std::uint32_t clusters = readUInt32LE(boot, 92);
    // A wrong name is copied to the backup as well, so both are reported. A FAT length of heap -
    // fatOffset + 1 ends the FAT one sector inside the heap, which shows at both fields. Sector 20
    // is too early for the FAT because the two 12-sector boot regions take sectors 0 to 23. Byte
    // 508 of sector 11 belongs to the last checksum word, so the check has to compare all 128.
    // Rows that damage the checksum or the backup itself skip the fixup, which would overwrite the
    // damage.
    test::runMutations(source, 0, dispatcherOn(root), fixExFATRegion, {
        {"jump", {{0, {0x90}}}, {{0, "plaus_vbr_jump", S}}},
        {"name", {{3, text("EXFAX   ")}}, {{3, "plaus_exfat_name", I}, {12 * 512, "plaus_exfat_backup_missing", I}}},
        {"must be zero", {{20, {1}}}, {{11, "plaus_exfat_must_be_zero", I}}},
        {"partition offset", {{64, le(7, 8)}}, {{64, "plaus_exfat_partition_offset", S}}},
        {"sector shift 13", {{108, {13}}}, {{108, "plaus_exfat_sector_shift", I}}},
        {"cluster shift", {{109, {17}}}, {{109, "plaus_exfat_cluster_shift", I}}},
        {"volume below 1 MiB", {{72, le(100, 8)}},
         {{72, "plaus_exfat_volume_too_small", I}, {92, "plaus_exfat_heap_beyond_volume", I}}},
        {"volume beyond the partition", {{72, le(volumeLength * 2, 8)}}, {{72, "plaus_vbr_total_beyond_partition", I}}},
        {"heap beyond the volume", {{92, le(clusters * 2, 4)}}, {{92, "plaus_exfat_heap_beyond_volume", I}}},
        {"FAT in the boot region", {{80, le(20, 4)}}, {{80, "plaus_exfat_fat_offset", I}}},
        {"FAT length 0", {{84, le(0, 4)}}, {{84, "plaus_fat_zero_fat_size", I}}},
        {"FAT into the heap", {{84, le(heap - fatOffset + 1, 4)}},
         {{84, "plaus_exfat_fat_overlaps_heap", I}, {88, "plaus_exfat_heap_offset", I}}},
        {"no clusters", {{92, le(0, 4)}}, {{92, "plaus_exfat_cluster_count_zero", I}, {96, "plaus_exfat_root_cluster", I}}},
        {"root cluster 1", {{96, le(1, 4)}}, {{96, "plaus_exfat_root_cluster", I}}},
        {"revision 0.99", {{104, le(0x0099, 2)}}, {{104, "plaus_exfat_revision", I}}},
        {"revision 1.01", {{104, le(0x0101, 2)}}, {{104, "plaus_exfat_revision_unusual", S}}},
        {"dirty", {{106, le(0x0002, 2)}}, {{106, "plaus_exfat_dirty_or_failure", S}}},
        {"three FATs", {{110, {3}}}, {{110, "plaus_exfat_fat_count", I}}},
        {"101 percent", {{112, {101}}}, {{112, "plaus_exfat_percent", I}}},
        {"percent unknown", {{112, {0xFF}}}, {}},
        {"signature", {{510, {0, 0}}}, {{510, "plaus_vbr_signature", I}}},
        {"checksum, last word", {{11 * 512 + 508, le(1, 4)}},
         {{11 * 512, "plaus_exfat_boot_checksum", I}, {12 * 512, "plaus_exfat_backup_differs", S}}, false},
        {"backup missing", {{12 * 512 + 3, text("XXXXXXXX")}}, {{12 * 512, "plaus_exfat_backup_missing", I}}, false},
        {"backup differs", {{12 * 512 + 200, {1}}}, {{12 * 512, "plaus_exfat_backup_differs", S}}, false},
        {"backup differs in flags and percent only", {{12 * 512 + 106, {2}}, {12 * 512 + 112, {50}}}, {}, false},
    });
}

// The object checksum of the block at the run's base, recomputed.
test::PlausibilityFixup fixAPFSChecksum(std::uint64_t offset, std::int64_t blockSize) {
    // Offset and block size are captured by value, as the returned function outlives this call.
    // The checksum occupies the first 8 bytes of the block and does not cover them, so it can be
    // computed over a block that still holds the old one.
    return [offset, blockSize](PatchedSectorSource& source) {
        const Bytes block = source.read(offset, blockSize);
        source.patch(offset, le(*computeAPFSObjectChecksum(block), 8));
    };
}

TEST_F(PlausibilityImageTest, APFSContainerAndVolume) {
    const auto [source, root] =
        volumeImage("apfs.img", "mkapfs -L KXAPFS %s >/dev/null", 128 << 20, DiskFileSystemType::apfs, "apfsck %s");
    ASSERT_TRUE(root.children && root.children->size() == 1);
    const DiskPartitionNode& volume = root.children->front();
    expectClean(plausibilityFindings(volume, *source), "");

    const Bytes block = source->read(0, 4096);
    const std::uint64_t xid = readUInt64LE(block, 16);
    const std::uint64_t blocks = readUInt64LE(block, 40);
    // The next transaction must be greater than the current one, so xid itself is already
    // reported. In the 16384 row the checksum is wrong on purpose and the fixup is off, yet the
    // expected list holds just the block count, which at four times the block size exceeds the
    // partition. Feature bit 0x2 passes while 0x100 is reported.
    test::runMutations(source, 0, dispatcherOn(root), fixAPFSChecksum(0, 4096), {
        {"checksum", {{0, le(1, 8)}}, {{0, "plaus_apfs_checksum", I}}, false},
        {"magic", {{32, text("NXSX")}}, {{32, "plaus_apfs_container_magic", I}}},
        {"block size 2048", {{36, le(2048, 4)}}, {{36, "plaus_apfs_block_size", I}}},
        {"block size 16384 is not checksummed here", {{36, le(16384, 4)}, {0, le(1, 8)}},
         {{40, "plaus_apfs_block_count_beyond", I}}, false},
        {"no blocks", {{40, le(0, 8)}}, {{40, "plaus_apfs_block_count_zero", I}}},
        {"more blocks than the partition", {{40, le(blocks + 1, 8)}}, {{40, "plaus_apfs_block_count_beyond", I}}},
        {"transaction 0", {{16, le(0, 8)}}, {{16, "plaus_apfs_xid_zero", I}}},
        {"known incompatible feature", {{64, le(0x2, 8)}}, {}},
        {"unknown incompatible feature", {{64, le(0x100, 8)}}, {{64, "plaus_apfs_unknown_incompatible_features", S}}},
        {"UUID zero", {{72, Bytes(16, 0)}}, {{72, "plaus_apfs_uuid_zero", S}}},
        {"next transaction not above", {{96, le(xid, 8)}}, {{96, "plaus_apfs_next_xid", S}}},
        {"no checkpoint blocks", {{104, le(0, 4)}}, {{104, "plaus_apfs_checkpoint_zero", I}}},
        {"object map 0", {{160, le(0, 8)}}, {{160, "plaus_apfs_omap_zero", I}}},
    });
    // APFS timestamps count nanoseconds since 1970, hence the factor of 10^9. A week of 604800
    // seconds leaves a wide margin over small clock differences.
    const auto weekAhead = static_cast<std::uint64_t>(std::time(nullptr) + 7 * 86400) * 1'000'000'000ULL;
    // The volume superblock has its own checksum, so the fixup works at the volume's offset and
    // not at block 0.
    test::runMutations(source, volume.startByteOffset, dispatcherOn(volume), fixAPFSChecksum(volume.startByteOffset, 4096), {
        {"checksum", {{0, le(1, 8)}}, {{0, "plaus_apfs_checksum", I}}, false},
        {"magic", {{32, text("APSX")}}, {{32, "plaus_apfs_volume_magic", I}}},
        {"transaction 0", {{16, le(0, 8)}}, {{16, "plaus_apfs_xid_zero", I}}},
        {"object map 0", {{128, le(0, 8)}}, {{128, "plaus_apfs_omap_zero", I}}},
        {"root tree 0", {{136, le(0, 8)}}, {{136, "plaus_apfs_root_tree_zero", I}}},
        {"UUID zero", {{240, Bytes(16, 0)}}, {{240, "plaus_apfs_uuid_zero", S}}},
        {"empty name", {{704, {0}}}, {{704, "plaus_apfs_volume_name_empty", S}}},
        {"formatted a week ahead", {{304, le(weekAhead, 8)}}, {{304, "plaus_apfs_time_in_future", S}}},
        {"changed a week ahead", {{256, le(weekAhead, 8)}}, {{256, "plaus_apfs_time_in_future", S}}},
        {"unmounted a week ahead", {{64, le(weekAhead, 8)}}, {{64, "plaus_apfs_time_in_future", S}}},
    });
}

TEST_F(PlausibilityImageTest, FATBootSectors) {
    // One sector per cluster is needed to get FAT32 at this size: 40 MiB has 81920 sectors, and
    // FAT32 needs at least 65525 clusters. Two sectors per cluster would leave fewer than 40960.
    const auto [fat32, root32] = volumeImage("fat32.img", "mkfs.fat -F 32 -s 1 %s >/dev/null", 40 << 20,
                                             DiskFileSystemType::fat32, "fsck.fat -n %s");
    const Bytes boot = fat32->read(0, 512);
    const std::uint64_t backup = readUInt16LE(boot, 50) * 512u;
    const std::uint32_t total = readUInt32LE(boot, 32);
    // The bytes-per-sector row relies on backup sector 6, as it expects the lookup at 6 * 500.
    ASSERT_EQ(backup, 6u * 512);
    // Repeats sector 0 in the backup, so that a changed field is not reported a second time as a
    // difference between the two.
    auto copyToBackup = [backup](PatchedSectorSource& s) { s.patch(backup, s.read(0, 512)); };
    // Clearing the signature also leaves the copied backup unsigned, so both are reported. With
    // 500 bytes per sector the backup is sought at byte 3000 instead of 3072 and not found there.
    // Without reserved sectors, backup sector 6 falls outside the reserved area. The total is
    // changed in the 32-bit field at 32 but reported at 19, where the 16-bit total stands. A
    // backup sector of 0xFFFF means that there is none and gives no finding.
    test::runMutations(fat32, 0, dispatcherOn(root32), copyToBackup, {
        {"jump", {{0, {0x90}}}, {{0, "plaus_vbr_jump", S}}},
        {"near jump", {{0, {0xE9}}}, {}},
        {"bytes per sector", {{11, le(500, 2)}},
         {{11, "plaus_vbr_bytes_per_sector", I}, {6 * 500, "plaus_boot_backup_missing", I}}},
        {"sectors per cluster", {{13, {3}}}, {{13, "plaus_vbr_sectors_per_cluster", I}}},
        {"no reserved sectors", {{14, le(0, 2)}}, {{14, "plaus_fat_reserved_zero", I}, {50, "plaus_fat32_backup_sector", I}}},
        {"no FATs", {{16, {0}}}, {{16, "plaus_fat_zero_fats", I}}},
        {"three FATs", {{16, {3}}}, {{16, "plaus_fat_many_fats", S}}},
        {"root entries on FAT32", {{17, le(512, 2)}}, {{17, "plaus_fat32_root_entries", I}}},
        {"FAT size 0", {{36, le(0, 4)}}, {{36, "plaus_fat_zero_fat_size", I}}},
        {"root cluster 1", {{44, le(1, 4)}}, {{44, "plaus_fat32_root_cluster", I}}},
        {"no total", {{32, le(0, 4)}}, {{19, "plaus_vbr_total_sectors_zero", I}}},
        {"total beyond the partition", {{32, le(total * 2, 4)}}, {{19, "plaus_vbr_total_beyond_partition", I}}},
        {"media 0xF5", {{21, {0xF5}}}, {{21, "plaus_vbr_media_descriptor", S}}},
        {"media 0xF0", {{21, {0xF0}}}, {}},
        {"0 sectors per track", {{24, le(0, 2)}}, {{24, "plaus_vbr_sectors_per_track", S}}},
        {"64 sectors per track", {{24, le(64, 2)}}, {{24, "plaus_vbr_sectors_per_track", S}}},
        {"256 heads", {{26, le(256, 2)}}, {{26, "plaus_vbr_heads", S}}},
        {"hidden sectors", {{28, le(63, 4)}}, {{28, "plaus_vbr_hidden_sectors", S}}},
        {"signature", {{510, {0, 0}}}, {{510, "plaus_vbr_signature", I}, {backup, "plaus_boot_backup_missing", I}}},
        {"backup outside the reserved sectors", {{50, le(40, 2)}}, {{50, "plaus_fat32_backup_sector", I}}},
        {"no backup", {{50, le(0xFFFF, 2)}}, {}},
        {"backup unsigned", {{backup + 510, {0, 0}}}, {{backup, "plaus_boot_backup_missing", I}}, false},
        {"backup differs", {{backup + 100, {1}}}, {{backup, "plaus_boot_backup_differs", S}}, false},
    });

    const auto [fat16, root16] =
        volumeImage("fat16.img", "mkfs.fat -F 16 %s >/dev/null", 16 << 20, DiskFileSystemType::fat16, "fsck.fat -n %s");
    // FAT16 has no backup boot sector, so no fixup is needed. 100 root entries of 32 bytes take
    // 3200 bytes, which is not a multiple of 512.
    test::runMutations(fat16, 0, dispatcherOn(root16), nullptr, {
        {"no root entries", {{17, le(0, 2)}}, {{17, "plaus_fat16_root_entries_zero", I}}},
        {"100 root entries", {{17, le(100, 2)}}, {{17, "plaus_fat16_root_entries_alignment", S}}},
        {"FAT size 0", {{22, le(0, 2)}}, {{22, "plaus_fat_zero_fat_size", I}}},
    });
}

TEST_F(PlausibilityImageTest, NTFSBootSector) {
    // The options -p, -H and -S set partition start, heads and sectors per track explicitly, so
    // the boot sector carries fixed values in fields that the checks look at.
    const auto [source, root] = volumeImage("ntfs.img", "mkntfs -F -f -Q -p 0 -H 255 -S 63 %s >/dev/null 2>&1",
                                            16 << 20, DiskFileSystemType::ntfs, "ntfsfix -n %s");
    const Bytes boot = source->read(0, 512);
    const std::uint64_t total = readUInt64LE(boot, 40);
    const std::uint64_t mft = readUInt64LE(boot, 48);
    // The sector count in the boot sector leaves out the backup, which is the partition's last
    // sector. In this 16 MiB image the total is 32767, and sector 32767 holds the backup.
    const std::uint64_t backup = total * 512;
    ASSERT_EQ(backup + 512, source->totalByteCount());
    auto copyToBackup = [backup](PatchedSectorSource& s) { s.patch(backup, s.read(0, 512)); };
    // Record and index size are signed bytes: a positive value counts clusters, a negative one
    // gives a power of two in bytes. 0xF6 is -10, so 1024 bytes, and is accepted; 0xEF is -17, so
    // 131072, and is reported, as is 0x80, which is -128. A total of all ones times 512 would
    // overflow 64 bits and must still come out as beyond the partition. Unlike on FAT32, a cleared
    // signature gives a single finding, although the fixup copies it to the backup.
    test::runMutations(source, 0, dispatcherOn(root), copyToBackup, {
        {"OEM name", {{3, text("NTFX    ")}}, {{3, "plaus_ntfs_oem", I}, {backup, "plaus_boot_backup_missing", I}}},
        {"bytes per sector", {{11, le(500, 2)}},
         {{11, "plaus_vbr_bytes_per_sector", I}, {total * 500, "plaus_boot_backup_missing", I}}},
        {"sectors per cluster", {{13, {3}}}, {{13, "plaus_vbr_sectors_per_cluster", I}}},
        {"reserved sectors", {{14, le(1, 2)}}, {{14, "plaus_ntfs_reserved_not_zero", S}}},
        {"media", {{21, {0xF5}}}, {{21, "plaus_vbr_media_descriptor", S}}},
        {"sectors per track", {{24, le(0, 2)}}, {{24, "plaus_vbr_sectors_per_track", S}}},
        {"hidden sectors", {{28, le(5, 4)}}, {{28, "plaus_vbr_hidden_sectors", S}}},
        {"no total", {{40, le(0, 8)}}, {{40, "plaus_vbr_total_sectors_zero", I}}},
        {"total beyond the partition", {{40, le(total * 2, 8)}}, {{40, "plaus_vbr_total_beyond_partition", I}}},
        {"total beyond 64 bits", {{40, le(~0ULL, 8)}}, {{40, "plaus_vbr_total_beyond_partition", I}}},
        {"MFT at 0", {{48, le(0, 8)}}, {{48, "plaus_ntfs_mft_zero", I}}},
        {"MFT beyond the volume", {{48, le(1ULL << 40, 8)}}, {{48, "plaus_ntfs_mft_beyond", I}}},
        {"mirror at 0", {{56, le(0, 8)}}, {{56, "plaus_ntfs_mft_zero", I}}},
        {"mirror on the MFT", {{56, le(mft, 8)}}, {{56, "plaus_ntfs_mirror_equals_mft", I}}},
        {"record size 3 clusters", {{64, {0x03}}}, {{64, "plaus_ntfs_record_size", I}}},
        {"record size 2^10", {{64, {0xF6}}}, {}},
        {"index size 2^17", {{68, {0xEF}}}, {{68, "plaus_ntfs_index_size", I}}},
        {"index size -128", {{68, {0x80}}}, {{68, "plaus_ntfs_index_size", I}}},
        {"serial 0", {{72, le(0, 8)}}, {{72, "plaus_ntfs_serial_zero", S}}},
        {"signature", {{510, {0, 0}}}, {{510, "plaus_vbr_signature", I}}},
        {"backup missing", {{backup + 3, text("XXXX")}}, {{backup, "plaus_boot_backup_missing", I}}, false},
        {"backup differs", {{backup + 100, {1}}}, {{backup, "plaus_boot_backup_differs", S}}, false},
    });
}

} // namespace
} // namespace kx
