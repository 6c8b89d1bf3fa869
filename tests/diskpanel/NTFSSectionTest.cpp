// NTFS boot sector rows over a volume made by mkntfs.
#include "DiskPanelTestSupport.h"

namespace kx {
namespace {

using test::CommitCase;
using test::PanelFixture;
using test::StagedEdit;
using test::hexBytes;

namespace fs = std::filesystem;

// mkntfs picks a random serial number; the fixture writes a fixed one.
class NTFSImage : public ::testing::Test {
protected:
    // Runs once for the suite, which then shares one analysed tree. The serial number has to be
    // written before the analysis, since the rows come from the record read at that point.
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder;
        const std::string image = test::shellQuoted((*folder_ / "ntfs.img").string());
        test::runChecked("truncate -s 16M " + image);
        // -F is needed because the target is a regular file and not a block device. Sector size,
        // cluster size, head count and partition start are given explicitly so that the expected
        // rows do not depend on what mkntfs would detect or choose.
        test::runChecked("mkntfs -F -Q -q -s 512 -c 4096 -H 0 -p 0 -L KESTREL " + image);
        // The octal escapes are the eight serial bytes, lowest first, so 0x88 at offset 72 ends up
        // as the last digits of 0x1122334455667788. Without conv=notrunc, dd would cut the image
        // off after these bytes.
        test::runChecked("printf '\\210\\167\\146\\125\\104\\063\\042\\021' | dd of=" + image +
                         " bs=1 seek=72 conv=notrunc status=none");
        root_ = new DiskPartitionNode(test::analyzeImage(*folder_ / "ntfs.img"));
    }
    static void TearDownTestSuite() {
        delete root_;
        delete folder_;
    }
    static inline test::TemporaryFolder* folder_ = nullptr;
    static inline DiskPartitionNode* root_ = nullptr;
};

// mkntfs stores -10 clusters per file record (1 KiB) and leaves the FAT
// fields at zero; the backup boot sector is the volume's last sector.
TEST_F(NTFSImage, BootSectorRows) {
    // The image has 16 MiB / 512 = 32768 sectors, but the boot record counts 32767, since NTFS
    // leaves the backup boot sector out of its total. The backup therefore starts at 32767 * 512 =
    // 16776704. The MFT Cluster row has a button and shows no offset, although its commit stages
    // at 48.
    EXPECT_EQ(test::dump(PanelFixture{*root_}.build(false).rows), R"(Start Offset | 0x0 (Sector 0) | - | - | - | -
Size | 32768 Sectors | - | - | - | -
Detected As | NTFS | - | - | - | -
Jump Instruction | EB5290 | 0 | - | - | -
OEM Name | NTFS | 3 | - | - | -
BIOS Parameter Block |  | - | - | - | -
  Bytes per Sector | 512 | 11 | - | - | -
  Sectors per Cluster | 8 | 13 | - | - | -
  Reserved Sectors | 0 | 14 | - | - | -
  Number of FATs (Unused) | 00 | 16 | - | - | -
  Root Entries (Unused) | 0000 | 17 | - | - | -
  Total Sectors 16-Bit (Unused) | 0000 | 19 | - | - | -
  Media Descriptor | Fixed disk (F8) | 21 | - | - | -
  Sectors per FAT (Unused) | 0000 | 22 | - | - | -
  Sectors per Track | 0 | 24 | - | - | -
  Number of Heads | 0 | 26 | - | - | -
  Hidden Sectors | 0 | 28 | - | - | -
  Total Sectors 32-Bit (Unused) | 00000000 | 32 | - | - | -
NTFS Extended BPB |  | - | - | - | -
  Physical Drive Number | 0x80 | 36 | - | - | -
  Reserved (Current Head) | 00 | 37 | - | - | -
  Extended Boot Signature | 0x80 | 38 | - | - | -
  Reserved | 00 | 39 | - | - | -
  Total Sectors | 32767 | 40 | - | - | -
  MFT Cluster | 4 | - | - | button:structure | -
  MFT Mirror Cluster | 2047 | 56 | - | - | -
  Clusters per File Record | -10 | 64 | - | - | -
  Reserved | 000000 | 65 | - | - | -
  Clusters per Index Block | 1 | 68 | - | - | -
  Reserved | 000000 | 69 | - | - | -
  Volume Serial Number | 0x1122334455667788 | 72 | - | - | -
  Checksum | 0x0 | 80 | - | - | -
Boot Signature | 0x55AA ✓ | 510 | - | - | -
Backup Boot Sector |  | 16776704 | - | button:binary | -
)");
}

// Works like the boot record commits: row path, typed text, expected edits, and an empty list for
// text that must be refused.
TEST_F(NTFSImage, CommitsStageExactBytesAndRefuseBadText) {
    const std::vector<std::string> bpb{"BIOS Parameter Block"};
    const std::vector<std::string> ext{"NTFS Extended BPB"};
    auto in = [](std::vector<std::string> path, std::string title) {
        path.push_back(std::move(title));
        return path;
    };
    // The width and sign of each field decide what is accepted. The OEM name is filled with spaces
    // to eight bytes. Total Sectors is a signed 64-bit value, so -1 is stored as eight FF bytes
    // and 9223372036854775808 (2^63) is refused. The two cluster counts that can be negative are
    // signed bytes: -10 becomes 256 - 10 = 0xF6, -128 becomes 0x80, and 128 and 200 are refused.
    const std::vector<CommitCase> cases{
        {{"Jump Instruction"}, "EB5290", {{0, hexBytes("EB5290"), "Jump Instruction"}}},
        {{"OEM Name"}, "NTFS", {{3, hexBytes("4E54465320202020"), "OEM Name"}}},
        {in(bpb, "Bytes per Sector"), "4096", {{11, hexBytes("0010"), "Bytes per Sector"}}},
        {in(bpb, "Sectors per Cluster"), "16", {{13, {0x10}, "Sectors per Cluster"}}},
        {in(bpb, "Number of FATs (Unused)"), "01", {{16, {0x01}, "Number of FATs (Unused)"}}},
        {in(bpb, "Number of FATs (Unused)"), "0101", {}},
        {in(bpb, "Media Descriptor"), "0xF8", {{21, {0xF8}, "Media Descriptor"}}},
        {in(bpb, "Hidden Sectors"), "2048", {{28, hexBytes("00080000"), "Hidden Sectors"}}},
        {in(bpb, "Total Sectors 32-Bit (Unused)"), "0", {{32, hexBytes("00000000"), "Total Sectors 32-Bit (Unused)"}}},
        {in(ext, "Physical Drive Number"), "0x80", {{36, {0x80}, "Physical Drive Number"}}},
        {in(ext, "Total Sectors"), "1048575", {{40, hexBytes("FFFF0F0000000000"), "Total Sectors"}}},
        {in(ext, "Total Sectors"), "-1", {{40, hexBytes("FFFFFFFFFFFFFFFF"), "Total Sectors"}}},
        {in(ext, "Total Sectors"), "9223372036854775808", {}},
        {in(ext, "MFT Cluster"), "786432", {{48, hexBytes("00000C0000000000"), "MFT Cluster"}}},
        {in(ext, "MFT Cluster"), "4x", {}},
        {in(ext, "MFT Mirror Cluster"), "2", {{56, hexBytes("0200000000000000"), "MFT Mirror Cluster"}}},
        {in(ext, "Clusters per File Record"), "-10", {{64, {0xF6}, "Clusters per File Record"}}},
        {in(ext, "Clusters per File Record"), "200", {}},
        {in(ext, "Clusters per Index Block"), "-128", {{68, {0x80}, "Clusters per Index Block"}}},
        {in(ext, "Clusters per Index Block"), "128", {}},
        {in(ext, "Volume Serial Number"), "0x1", {{72, hexBytes("0100000000000000"), "Volume Serial Number"}}},
        {in(ext, "Volume Serial Number"), "0x10000000000000000", {}},
        {in(ext, "Checksum"), "0xFF", {{80, hexBytes("FF000000"), "Checksum"}}},
        {{"Boot Signature"}, "55AA", {{510, hexBytes("55AA"), "Boot Signature"}}},
    };
    PanelFixture fixture{*root_};
    test::runCommitCases(fixture, cases);
}

TEST_F(NTFSImage, ButtonsOpenTheRootDirectoryAndTheBackup) {
    PanelFixture fixture{*root_};
    const auto rows = fixture.build(false).rows;
    // The MFT button opens the file system view at record 5, which NTFS reserves for the root
    // directory, instead of jumping to the bytes of the MFT cluster.
    test::findRow(rows, {"NTFS Extended BPB", "MFT Cluster"})->action();
    test::findRow(rows, {"Backup Boot Sector"})->action();
    EXPECT_EQ(fixture.actions->calls,
              (std::vector<std::string>{"ntfs 5 0 Root Directory", "hex 16776704 Backup Boot Sector"}));
}

// The backup's offset is the volume's start plus the counted sectors times the sector size,
// checked on records made in memory so that the totals can take extreme values.
TEST(NTFSSection, BackupRowFollowsTheCountedSectors) {
    struct Case {
        std::int64_t totalSectors;
        std::uint64_t base;
        std::optional<std::uint64_t> backup;
    };
    // 1048575 * 512 is 536870400, and a volume that starts at 1048576 moves it to 537918976. A
    // negative total counts as zero sectors, which leaves the volume's own start, 4096. 2^62
    // sectors would be 2^71 bytes, which does not fit in 64 bits, so there is no offset.
    const std::vector<Case> cases{
        {1048575, 0, 536870400},
        {1048575, 1048576, 537918976},
        {-5, 4096, 4096},
        {std::int64_t(1) << 62, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.totalSectors);
        NTFSBootRecord record;
        record.bytesPerSector = 512;
        record.totalSectors = c.totalSectors;
        PanelFixture fixture;
        fixture.node.startByteOffset = c.base;
        fixture.node.kind.value = DiskPartitionNodeKind::Volume{DiskFileSystemType::ntfs, {}, {}, {}, {}, record, {}, {}};
        // The row is expected in the overflow case too: it stays in the panel and loses only its
        // offset and its action.
        const auto row = test::findRow(fixture.build(false).rows, {"Backup Boot Sector"});
        EXPECT_EQ(row->fieldOffset, c.backup);
        EXPECT_EQ(bool(row->action), c.backup.has_value());
    }
}

} // namespace
} // namespace kx
