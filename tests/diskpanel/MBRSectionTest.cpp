// MBR and EBR rows over a disk partitioned by sfdisk, their commits, and the
// CHS rows that share a byte between cylinder and sector.
#include "DiskPanelTestSupport.h"

namespace kx {
namespace {

using test::CommitCase;
using test::PanelFixture;
using test::StagedEdit;
using test::hexBytes;

namespace fs = std::filesystem;

// An MBR disk with a bootable Linux partition and an extended partition that
// holds one logical NTFS partition.
class MBRImage : public ::testing::Test {
protected:
    // GoogleTest runs this once before the suite's first test, so the image is made and analysed
    // one time and every test reads the same tree. It needs truncate and sfdisk on the machine.
    // The folder comes first because the image path lies inside it.
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder;
        image_ = *folder_ / "mbr.img";
        test::runChecked("truncate -s 16M " + test::shellQuoted(image_.string()));
        // The extended partition covers sectors 8192 to 24575 (8192 + 16384 - 1). The third start,
        // 10240, falls inside that range, so sfdisk makes it a logical partition and writes it to
        // a boot record at sector 8192. That is why the third slot of the master boot record stays
        // empty in the expected rows.
        test::runChecked("printf 'label: dos\\nlabel-id: 0x1234abcd\\nstart=2048, size=4096, type=83, bootable\\n"
                         "start=8192, size=16384, type=5\\nstart=10240, size=2048, type=7\\n' | sfdisk -q " +
                         test::shellQuoted(image_.string()));
        root_ = new DiskPartitionNode(test::analyzeImage(image_));
    }
    static void TearDownTestSuite() {
        delete root_;
        delete folder_;
    }
    static const DiskPartitionNode& root() { return *root_; }
    // Walks the node tree with an explicit stack and returns the first extended boot record it
    // pops, or null if there is none, so callers assert the result before they dereference it.
    // Children are popped last to first, which does not matter here because one logical partition
    // gives one such record. The pointer leads into the shared tree and ends with the suite.
    static const DiskPartitionNode* ebr() {
        // The extended partition's first boot record.
        std::vector<const DiskPartitionNode*> pending{root_};
        while (!pending.empty()) {
            const DiskPartitionNode* node = pending.back();
            pending.pop_back();
            if (node->kind.kindCase() == DiskPartitionNodeKind::Case::extendedBootRecord)
                return node;
            if (node->children)
                for (const auto& child : *node->children) pending.push_back(&child);
        }
        return nullptr;
    }

    // GoogleTest creates a new fixture object for each test, so state that the whole suite shares
    // has to be static.
    static inline test::TemporaryFolder* folder_ = nullptr;
    static inline fs::path image_;
    static inline DiskPartitionNode* root_ = nullptr;
};

// Read-only rows of the master boot record as sfdisk wrote it: the disk
// signature from the label id, the CHS addresses sfdisk computed, the types.
TEST_F(MBRImage, MasterBootRecordRows) {
    // The CHS values follow from 255 heads and 63 sectors per track, with sectors counted from 1.
    // LBA 2048 is 32 * 63 + 32, hence head 32, sector 33. Partition 1 ends at LBA 6143, which is
    // 97 * 63 + 32, hence head 97, sector 33. The disk signature row shows the bytes in disk
    // order, so label id 0x1234abcd appears as CDAB3412. Entries start at 446 and are 16 bytes
    // apart.
    EXPECT_EQ(test::dump(PanelFixture{root()}.build(false).rows), R"(Start Offset | 0x0 (Sector 0) | - | - | - | -
Boot Loader |  | - | - | - | -
  Jump Instruction | 000000 | 0 | - | - | -
  Boot Code (Excerpt) | 00000000000000000000000000000000 | 224 | - | - | -
  Boot Code as Hex |  | - | - | button:binary | -
  Boot Code as Disassembly |  | - | - | button:binary | -
Disk Signature | CDAB3412 | 440 | - | - | -
Reserved (Zero) | 0000 | 444 | - | - | -
Partition Table |  | - | - | - | -
  0x1BE Partition 1 |  | - | - | - | -
    Bootable | Yes | 446 | - | - | -
    First Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 32 | - | - | - | -
      Sector | 33 | - | - | - | -
    Type | Linux (0x83) | 450 | - | - | -
    Last Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 97 | - | - | - | -
      Sector | 33 | - | - | - | -
    First Sector (LBA) | 2048 | 454 | - | button:structure | -
    Sector Count | 4096 | 458 | - | - | -
  0x1CE Partition 2 |  | - | - | - | -
    Bootable | No | 462 | - | - | -
    First Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 130 | - | - | - | -
      Sector | 3 | - | - | - | -
    Type | Extended Partition (0x5) | 466 | - | - | -
    Last Sector (CHS) |  | - | - | - | -
      Cylinder | 1 | - | - | - | -
      Head | 135 | - | - | - | -
      Sector | 6 | - | - | - | -
    First Sector (LBA) | 8192 | 470 | - | button:structure | -
    Sector Count | 16384 | 474 | - | - | -
  0x1DE Partition 3 |  | - | - | - | -
    Bootable | No | 478 | - | - | -
    First Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 0 | - | - | - | -
      Sector | 0 | - | - | - | -
    Type | Empty (0x0) | 482 | - | - | -
    Last Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 0 | - | - | - | -
      Sector | 0 | - | - | - | -
    First Sector (LBA) | 0 | 486 | - | button:structure | -
    Sector Count | 0 | 490 | - | - | -
  0x1EE Partition 4 |  | - | - | - | -
    Bootable | No | 494 | - | - | -
    First Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 0 | - | - | - | -
      Sector | 0 | - | - | - | -
    Type | Empty (0x0) | 498 | - | - | -
    Last Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 0 | - | - | - | -
      Sector | 0 | - | - | - | -
    First Sector (LBA) | 0 | 502 | - | button:structure | -
    Sector Count | 0 | 506 | - | - | -
Boot Signature | 0x55AA ✓ | 510 | - | - | -
)");
}

// The extended partition's boot record: no boot loader rows, and the third
// and fourth slots titled as unused entries.
TEST_F(MBRImage, ExtendedBootRecordRows) {
    ASSERT_TRUE(ebr());
    // Offsets count from the start of the disk: the record begins at 8192 * 512 = 4194304, and its
    // first entry at 4194304 + 446 = 4194750. The LBA 2048 is relative to this record, while the
    // CHS address is absolute: head 162, sector 35 is 162 * 63 + 34 = 10240, which is 8192 + 2048.
    EXPECT_EQ(test::dump(PanelFixture{*ebr()}.build(false).rows), R"(Start Offset | 0x400000 (Sector 8192) | - | - | - | -
Unused Bytes | 000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000 | 4194304 | - | - | -
Partition Table |  | - | - | - | -
  0x1BE Partition 1 |  | - | - | - | -
    Bootable | No | 4194750 | - | - | -
    First Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 162 | - | - | - | -
      Sector | 35 | - | - | - | -
    Type | HPFS/NTFS/exFAT (0x7) | 4194754 | - | - | -
    Last Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 195 | - | - | - | -
      Sector | 3 | - | - | - | -
    First Sector (LBA) | 2048 | 4194758 | - | button:structure | -
    Sector Count | 2048 | 4194762 | - | - | -
  0x1CE Partition 2 |  | - | - | - | -
    Bootable | No | 4194766 | - | - | -
    First Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 0 | - | - | - | -
      Sector | 0 | - | - | - | -
    Type | Empty (0x0) | 4194770 | - | - | -
    Last Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 0 | - | - | - | -
      Sector | 0 | - | - | - | -
    First Sector (LBA) | 0 | 4194774 | - | button:structure | -
    Sector Count | 0 | 4194778 | - | - | -
  0x1DE Unused Entry 3 |  | - | - | - | -
    Bootable | No | 4194782 | - | - | -
    First Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 0 | - | - | - | -
      Sector | 0 | - | - | - | -
    Type | Empty (0x0) | 4194786 | - | - | -
    Last Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 0 | - | - | - | -
      Sector | 0 | - | - | - | -
    First Sector (LBA) | 0 | 4194790 | - | button:structure | -
    Sector Count | 0 | 4194794 | - | - | -
  0x1EE Unused Entry 4 |  | - | - | - | -
    Bootable | No | 4194798 | - | - | -
    First Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 0 | - | - | - | -
      Sector | 0 | - | - | - | -
    Type | Empty (0x0) | 4194802 | - | - | -
    Last Sector (CHS) |  | - | - | - | -
      Cylinder | 0 | - | - | - | -
      Head | 0 | - | - | - | -
      Sector | 0 | - | - | - | -
    First Sector (LBA) | 0 | 4194806 | - | button:structure | -
    Sector Count | 0 | 4194810 | - | - | -
Boot Signature | 0x55AA ✓ | 4194814 | - | - | -
)");
}

TEST_F(MBRImage, EditableRowsShowRawValuesAndTheTypeChoices) {
    // Editable rows carry text that can be committed again, not the decorated form: "55AA" where
    // the read-only row has "0x55AA ✓", and "0x83" where it has "Linux (0x83)".
    const auto rows = PanelFixture{root()}.build(true).rows;
    EXPECT_EQ(test::findRow(rows, {"Boot Signature"})->value, "55AA");
    const auto type = test::findRow(rows, {"Partition Table", "0x1BE Partition 1", "Type"});
    EXPECT_EQ(type->value, "0x83");
    ASSERT_TRUE(type->comboOptions);
    // Looks for one known choice instead of comparing the whole list, so other partition types can
    // be added without touching this test.
    EXPECT_NE(std::find(type->comboOptions->begin(), type->comboOptions->end(),
                        PropertyOption{"0xEE", "GPT Protective MBR (0xEE)"}),
              type->comboOptions->end());
    EXPECT_EQ(type->comboCustomEntryLabel, "Other Type\u2026");
    // A used entry starts open and an empty one starts closed. Partition 3 has type 0 and no
    // sectors.
    EXPECT_TRUE(test::findRow(rows, {"Partition Table", "0x1BE Partition 1"})->startExpanded);
    EXPECT_FALSE(test::findRow(rows, {"Partition Table", "0x1DE Partition 3"})->startExpanded);
}

// Each case names a row by its path, the text typed into it and the exact edits that must be
// staged; an empty list means the text is refused and nothing is staged. The expected bytes take
// the stored record as the starting point of each case: sector "0" stages 0x00 although an earlier
// cylinder case staged 0x61 at the same offset.
TEST_F(MBRImage, CommitsStageExactBytesAndRefuseBadText) {
    PanelFixture fixture{root()};
    // Entry 1 begins at offset 446 and entry 2 at 462. Within an entry the type is at +4, the
    // first LBA at +8 and the sector count at +12, so the LBA of entry 2 is staged at 470 and its
    // count at 474.
    const std::vector<std::string> e1{"Partition Table", "0x1BE Partition 1"};
    const std::vector<std::string> e2{"Partition Table", "0x1CE Partition 2"};
    // Takes the path by value, so the entry prefix stays unchanged and can be reused for the next
    // row.
    auto in = [](std::vector<std::string> path, std::vector<std::string> more) {
        path.insert(path.end(), more.begin(), more.end());
        return path;
    };
    // A cylinder has ten bits: the low eight go to offset 449 and the top two to bits 6 and 7 of
    // offset 448, whose lower six bits hold the sector. With sector 33 (0x21), cylinder 1023
    // stages 0x21 | 0xC0 = 0xE1 and then 0xFF, and cylinder 256 stages 0x61 and 0x00. This limits
    // cylinders to 1023 and sectors to 63, while the head has a whole byte.
    const auto cylinder = in(e1, {"First Sector (CHS)", "Cylinder"});
    const auto sector = in(e1, {"First Sector (CHS)", "Sector"});
    const auto head = in(e1, {"First Sector (CHS)", "Head"});
    // Entry 1's first CHS shows sector 33 with cylinder 0; its sector byte is 448.
    const std::vector<CommitCase> cases{
        {{"Boot Loader", "Jump Instruction"}, "EB5890", {{0, hexBytes("EB5890"), "Jump Instruction"}}},
        {{"Boot Loader", "Jump Instruction"}, "EB589000", {}},
        {{"Boot Loader", "Boot Code (Excerpt)"}, "FA", {{224, hexBytes("000000000000000000000000000000FA"), "Boot Code (Excerpt)"}}},
        {{"Disk Signature"}, "deadbeef", {{440, hexBytes("DEADBEEF"), "Disk Signature"}}},
        {{"Disk Signature"}, "xyz", {}},
        {{"Reserved (Zero)"}, "0x5A5A", {{444, hexBytes("5A5A"), "Reserved (Zero)"}}},
        {{"Boot Signature"}, "55AA", {{510, hexBytes("55AA"), "Boot Signature"}}},
        {{"Boot Signature"}, "", {}},
        {in(e1, {"Bootable"}), "ja", {{446, {0x80}, "Bootable"}}},
        {in(e1, {"Bootable"}), "0", {{446, {0x00}, "Bootable"}}},
        {in(e1, {"Bootable"}), "vielleicht", {}},
        {in(e1, {"Type"}), "0xEE", {{450, {0xEE}, "Type"}}},
        {in(e1, {"Type"}), "7", {{450, {0x07}, "Type"}}},
        {in(e1, {"Type"}), "0x100", {}},
        {in(e2, {"First Sector (LBA)"}), "2048", {{470, hexBytes("00080000"), "First Sector (LBA)"}}},
        {in(e2, {"First Sector (LBA)"}), " +7\t", {{470, hexBytes("07000000"), "First Sector (LBA)"}}},
        {in(e2, {"First Sector (LBA)"}), "-0", {{470, hexBytes("00000000"), "First Sector (LBA)"}}},
        {in(e2, {"First Sector (LBA)"}), "-1", {}},
        {in(e2, {"First Sector (LBA)"}), "4294967296", {}},
        {in(e2, {"Sector Count"}), "4294967295", {{474, hexBytes("FFFFFFFF"), "Sector Count"}}},
        {in(e2, {"Sector Count"}), "12a", {}},
        {cylinder, "1023", {{448, {0xE1}, "Cylinder"}, {449, {0xFF}, "Cylinder"}}},
        {cylinder, "256", {{448, {0x61}, "Cylinder"}, {449, {0x00}, "Cylinder"}}},
        {cylinder, "1024", {}},
        {head, "255", {{447, {0xFF}, "Head"}}},
        {head, "256", {}},
        {sector, "0", {{448, {0x00}, "Sector"}}},
        {sector, "63", {{448, {0x3F}, "Sector"}}},
        {sector, "64", {}},
    };
    // Hex text shorter than the boot code excerpt is padded with zeros on the left, so "FA"
    // becomes fifteen zero bytes and FA, while four bytes for the three-byte jump are refused.
    // Numbers are staged lowest byte first: 2048 is 0x800 and becomes 00080000. Surrounding
    // blanks, a plus sign and "-0" are accepted; negative values and anything above 4294967295 are
    // refused.
    test::runCommitCases(fixture, cases);
}

TEST_F(MBRImage, ButtonsNavigateWithTheirTitles) {
    // The fixture's actions object writes down each navigation call as a string, in the order in
    // which the buttons are pressed, so the order of the presses below must match the expected
    // list.
    PanelFixture fixture{root()};
    const auto rows = fixture.build(false).rows;
    test::findRow(rows, {"Boot Loader", "Boot Code as Hex"})->action();
    test::findRow(rows, {"Boot Loader", "Boot Code as Disassembly"})->action();
    test::findRow(rows, {"Partition Table", "0x1CE Partition 2", "First Sector (LBA)"})->action();
    // The second panel is given the first one's actions object, so both log to the same list. Its
    // row is reached by position: row 2 is the partition table, child 0 its first entry and child
    // 4 the LBA row, after Bootable, the first CHS, the type and the last CHS. Inserting a row
    // before any of these would press a different one.
    ASSERT_TRUE(ebr());
    // An EBR's entries count from the EBR's own sector.
    PanelFixture{*ebr(), fixture.actions}.build(false).rows[2]->children[0]->children[4]->action();
    // Entry 2 of the master boot record leads to 8192 * 512 = 4194304. The logical partition leads
    // to (8192 + 2048) * 512 = 5242880; without the record's own sector it would be 1048576.
    EXPECT_EQ(fixture.actions->calls, (std::vector<std::string>{"hex 0 Boot Code", "disassembly 0 446 Boot Code Disassembly",
                                                                "node 4194304 Partition 2", "node 5242880 Partition 1"}));
}

// Makes a panel from a record held in memory, without a disk image. The other node fields keep the
// fixture's defaults, and a test can still set them before it builds the rows.
PanelFixture recordPanel(const MasterBootRecord& record) {
    PanelFixture fixture;
    fixture.node.kind.value = DiskPartitionNodeKind::MasterBootRecordSector{record};
    return fixture;
}

// A cylinder commit and a sector commit share the sector byte. The rows are
// built once; the second commit must keep the bits the first one staged.
TEST(MBRSection, CHSCommitsKeepTheBitsOfEarlierPendingEdits) {
    MasterBootRecord record;
    // Sector 33 with cylinder 0 makes the shared byte 0x21. Each case below changes both parts of
    // it, so a leftover from this starting value would show in the result.
    record.entries[0].firstCHS = CHSAddress{0, 32, 33};
    struct Case {
        const char* first;
        std::string firstText;
        const char* second;
        std::string secondText;
        std::uint8_t sectorByte;  // what the second commit stages at 448
    };
    // Cylinder 256 turns 0x21 into 0x61, and sector 5 then has to give 0x40 | 5 = 0x45; working
    // from the byte as it was when the rows were built would give 0x05. In the other order, sector
    // 5 and then cylinder 1023 give 0xC0 | 5 = 0xC5, where the stale byte would give 0xE1.
    const std::vector<Case> cases{
        {"Cylinder", "256", "Sector", "5", 0x45},
        {"Cylinder", "1023", "Sector", "0", 0xC0},
        {"Sector", "5", "Cylinder", "1023", 0xC5},
        {"Sector", "63", "Cylinder", "0", 0x3F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        // A new fixture for each case keeps the staged edits of one case out of the next.
        PanelFixture fixture = recordPanel(record);
        const auto rows = fixture.build(true).rows;
        auto row = [&rows](const char* title) {
            return test::findRow(rows, {"Partition Table", "0x1BE Partition 1", "First Sector (CHS)", title});
        };
        ASSERT_TRUE(row(c.first)->onCommitText(c.firstText));
        // A cylinder commit stages two edits and a sector commit one, so the index of the second
        // commit's first edit depends on the case and is taken from the count here.
        const std::size_t before = fixture.actions->staged.size();
        ASSERT_TRUE(row(c.second)->onCommitText(c.secondText));
        ASSERT_GT(fixture.actions->staged.size(), before);
        // Both kinds of commit stage offset 448 first. When the second commit is a cylinder, its
        // edit of 449 follows and is not compared here.
        EXPECT_EQ(fixture.actions->staged[before], (StagedEdit{448, {c.sectorByte}, c.second}));
    }
}

TEST(MBRSection, SignatureAndEmptyTableEdges) {
    MasterBootRecord record;
    // One wrong byte is enough to make the signature invalid. The read-only row then gives only
    // the verdict, while the editable row keeps the stored bytes so that they can be corrected.
    record.bootSignatureHex = "55AB";
    const auto readOnly = recordPanel(record).build(false).rows;
    EXPECT_EQ(test::findRow(readOnly, {"Boot Signature"})->value, "Invalid");
    EXPECT_EQ(test::findRow(recordPanel(record).build(true).rows, {"Boot Signature"})->value, "55AB");
}

// A go-to whose byte offset does not fit in 64 bits shows a disabled button.
TEST(MBRSection, GoToPastSixtyFourBitsIsDisabled) {
    MasterBootRecord record;
    record.entries[0].startLBA = 0xFFFFFFFF;
    PanelFixture fixture = recordPanel(record);
    // The start sector causes the overflow: 2^60 sectors of 512 bytes are 2^69 bytes. The largest
    // 32-bit LBA alone stays below 2^41 bytes and would leave the button enabled.
    fixture.node.startSector = std::uint64_t(1) << 60;
    const auto row = test::findRow(fixture.build(false).rows, {"Partition Table", "0x1BE Partition 1", "First Sector (LBA)"});
    // Disabled means that the title is still set while the action is empty, so code that presses
    // the button has to test the action first.
    EXPECT_TRUE(row->actionTitle);
    EXPECT_FALSE(row->action);
}

} // namespace
} // namespace kx
