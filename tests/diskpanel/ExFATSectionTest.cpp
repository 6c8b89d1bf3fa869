// exFAT main boot sector rows over a volume made by mkfs.exfat.
#include "DiskPanelTestSupport.h"

namespace kx {
namespace {

using test::CommitCase;
using test::PanelFixture;
using test::StagedEdit;
using test::hexBytes;

// mkfs.exfat derives the serial number from the clock; the fixture writes a fixed one.
class ExFATImage : public ::testing::Test {
protected:
    // Runs once for the whole suite, as making the image needs external tools. The order matters:
    // the file gets its size, is formatted, has its serial number overwritten and is analyzed
    // last, so that the node shows the final bytes.
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder;
        const std::string image = test::shellQuoted((*folder_ / "exfat.img").string());
        // 16 MiB in sectors of 512 bytes gives the 32768 sectors in the expected Size and Volume
        // Length rows.
        test::runChecked("truncate -s 16M " + image);
        // Clusters of 4K are 8 sectors, hence the expected shift of 3. The count follows from the
        // heap: (32768 - 4096) / 8 = 3584.
        test::runChecked("mkfs.exfat -L KESTREL -c 4K " + image + " >/dev/null");
        // The octal escapes are the bytes 78 56 34 12, which read in little-endian order as
        // 0x12345678 at offset 100. Without conv=notrunc, dd would cut the image off after them.
        test::runChecked("printf '\\170\\126\\064\\022' | dd of=" + image + " bs=1 seek=100 conv=notrunc status=none");
        root_ = new DiskPartitionNode(test::analyzeImage(*folder_ / "exfat.img"));
    }
    static void TearDownTestSuite() {
        delete root_;
        delete folder_;
    }
    // Both pointers start as null, so deleting them in the teardown does nothing if the setup
    // never filled them.
    static inline test::TemporaryFolder* folder_ = nullptr;
    static inline DiskPartitionNode* root_ = nullptr;
};

TEST_F(ExFATImage, MainBootSectorRows) {
    // The raw string starts right after its parenthesis and ends with a newline, because dump ends
    // each row with one. Rows computed from another field, such as Bytes per Sector, have no
    // offset of their own and show "-". The name keeps its padding: EXFAT and three spaces.
    std::string expected = R"(Start Offset | 0x0 (Sector 0) | - | - | - | -
Size | 32768 Sectors | - | - | - | -
Detected As | exFAT | - | - | - | -
Main Boot Sector |  | - | - | - | -
  Jump Instruction | EB7690 | 0 | - | - | -
  File System Name | EXFAT    | 3 | - | - | -
  Must Be Zero | {ZEROS106} | 11 | - | - | -
  Partition Offset | 0 | 64 | - | - | -
  Volume Length | 32768 | 72 | - | - | -
  FAT Offset | 2048 | 80 | - | button:structure | -
  FAT Length | 32 | 84 | - | - | -
  Cluster Heap Offset | 4096 | 88 | - | - | -
  Cluster Count | 3584 | 92 | - | - | -
  Root Directory Cluster | 5 | 96 | - | button:structure | -
  Volume Serial Number | 0x12345678 | 100 | - | - | -
  File System Revision (Raw) | 0x100 | 104 | - | - | -
  File System Revision | 1.00 | - | - | - | -
  Volume Flags | 0x0 | 106 | - | - | -
  Volume Dirty | No | - | - | - | -
  Media Failure | No | - | - | - | -
  Active FAT | 0 | - | - | - | -
  Bytes per Sector Shift | 9 | 108 | - | - | -
  Bytes per Sector | 512 | - | - | - | -
  Sectors per Cluster Shift | 3 | 109 | - | - | -
  Sectors per Cluster | 8 | - | - | - | -
  Number of FATs | 1 | 110 | - | - | -
  Drive Select | 0x80 | 111 | - | - | -
  Percent in Use | 0% | 112 | - | - | -
  Reserved | 00000000000000 | 113 | - | - | -
  Boot Code | {ZEROS780} | 120 | - | - | -
  Boot Signature | 0x55AA ✓ | 510 | - | - | -
  Boot Checksum Sector |  | 5632 | - | button:binary | -
  Backup Boot Region |  | 6144 | - | button:binary | -
)";
    // Two hex digits per byte: 106 zeros are the 53 bytes from 11 to 63, and 780 are the 390 bytes
    // from 120 to 509. Each placeholder is 10 characters long, the count replaced. If one were
    // missing from the text, replace would throw on the failed search.
    expected.replace(expected.find("{ZEROS106}"), 10, std::string(106, '0'));
    expected.replace(expected.find("{ZEROS780}"), 10, std::string(780, '0'));
    EXPECT_EQ(test::dump(PanelFixture{*root_}.build(false).rows), expected);
}

TEST_F(ExFATImage, CommitsStageExactBytesAndRefuseBadText) {
    const std::vector<std::string> g{"Main Boot Sector"};
    // Copies the group path before adding the title, so each case gets a path of its own.
    auto in = [&g](std::string title) {
        auto path = g;
        path.push_back(std::move(title));
        return path;
    };
    // Numbers are stored little-endian at the field's width: 2048 = 0x800 becomes 00 08 and six
    // zero bytes. Short byte strings are filled with zeros on the left, so FF in the seven
    // reserved bytes ends up in the last one, while the name is filled with spaces on the right.
    // The boot signature keeps the order typed. Refused texts lie just past a limit, such as 2^64,
    // 2^32 and 256, or have the wrong form, such as "-5", "37%" or a non-ASCII name. Serial number
    // 123456789 is refused although as a decimal it would fit in 32 bits.
    const std::vector<CommitCase> cases{
        {in("Jump Instruction"), "EB7690", {{0, hexBytes("EB7690"), "Jump Instruction"}}},
        {in("File System Name"), "EXFAT", {{3, hexBytes("4558464154202020"), "File System Name"}}},
        {in("File System Name"), "EXFAT\xC3\xA4", {}},
        {in("Must Be Zero"), "01", {{11, [] { Bytes b(53, 0); b.back() = 1; return b; }(), "Must Be Zero"}}},
        {in("Partition Offset"), "2048", {{64, hexBytes("0008000000000000"), "Partition Offset"}}},
        {in("Volume Length"), "18446744073709551616", {}},
        {in("FAT Offset"), "24", {{80, hexBytes("18000000"), "FAT Offset"}}},
        {in("FAT Length"), "64", {{84, hexBytes("40000000"), "FAT Length"}}},
        {in("Cluster Heap Offset"), "4096", {{88, hexBytes("00100000"), "Cluster Heap Offset"}}},
        {in("Cluster Count"), "1", {{92, hexBytes("01000000"), "Cluster Count"}}},
        {in("Root Directory Cluster"), "5", {{96, hexBytes("05000000"), "Root Directory Cluster"}}},
        {in("Root Directory Cluster"), "4294967296", {}},
        {in("Root Directory Cluster"), "-5", {}},
        {in("Volume Serial Number"), "0xCAFE", {{100, hexBytes("FECA0000"), "Volume Serial Number"}}},
        {in("Volume Serial Number"), "123456789", {}},
        {in("File System Revision (Raw)"), "0x10A", {{104, hexBytes("0A01"), "File System Revision (Raw)"}}},
        {in("Volume Flags"), "6", {{106, hexBytes("0600"), "Volume Flags"}}},
        {in("Bytes per Sector Shift"), "12", {{108, {0x0C}, "Bytes per Sector Shift"}}},
        {in("Sectors per Cluster Shift"), "256", {}},
        {in("Number of FATs"), "2", {{110, {0x02}, "Number of FATs"}}},
        {in("Drive Select"), "0x81", {{111, {0x81}, "Drive Select"}}},
        {in("Percent in Use"), "255", {{112, {0xFF}, "Percent in Use"}}},
        {in("Percent in Use"), "37%", {}},
        {in("Reserved"), "FF", {{113, hexBytes("000000000000FF"), "Reserved"}}},
        {in("Boot Signature"), "55AA", {{510, hexBytes("55AA"), "Boot Signature"}}},
    };
    // The fixture copies the suite's node, so nothing done here reaches the other tests. One
    // fixture can serve all cases because commit starts each with no staged edits.
    PanelFixture fixture{*root_};
    test::runCommitCases(fixture, cases);
}

TEST_F(ExFATImage, ButtonsOpenTableRootAndBootRegion) {
    PanelFixture fixture{*root_};
    const auto rows = fixture.build(false).rows;
    // Pressed in this order, which the recorded calls must repeat. The panel is read-only, so the
    // buttons have to work without editing.
    for (const auto& title : {"FAT Offset", "Root Directory Cluster", "Boot Checksum Sector", "Backup Boot Region"})
        test::findRow(rows, {"Main Boot Sector", title})->action();
    // The table opens at cluster 2, the number of the first cluster in an exFAT heap, and the root
    // at cluster 5 as its row shows. The 0 after each is the volume. The other two are sectors 11
    // and 12: 11 * 512 = 5632 and 12 * 512 = 6144.
    EXPECT_EQ(fixture.actions->calls,
              (std::vector<std::string>{"exfat table 2 0 Cluster Table", "exfat root 5 0 Root Directory",
                                        "hex 5632 Boot Checksum Sector", "hex 6144 Backup Boot Region"}));
}

PanelFixture recordPanel(const ExFATBootRecord& record) {
    PanelFixture fixture;
    // The initializer goes by position, with the exFAT record in the fifth place. A member added
    // to Volume before it would shift the record into the wrong slot.
    fixture.node.kind.value = DiskPartitionNodeKind::Volume{DiskFileSystemType::exFAT, {}, {}, {}, record, {}, {}, {}};
    return fixture;
}

TEST(ExFATSection, BootRegionRowsNeedAUsableSectorSize) {
    struct Case {
        std::uint8_t shift;
        std::vector<std::uint64_t> offsets;
    };
    // The sector size is 2 to the power of the shift, and the two rows start at sectors 11 and 12:
    // shift 12 gives 4096, so 45056 and 49152. The accepted shifts 9 and 12 are paired with their
    // refused neighbours 8 and 13. A shift of 64 would be undefined on a 64-bit integer, so the
    // panel has to cope with it before computing any offset.
    const std::vector<Case> cases{{9, {5632, 6144}}, {12, {45056, 49152}}, {13, {}}, {8, {}}, {64, {}}};
    for (const auto& c : cases) {
        // Cast to int, as a std::uint8_t would be printed as a character.
        SCOPED_TRACE(int(c.shift));
        ExFATBootRecord record;
        record.bytesPerSectorShift = c.shift;
        const auto group = test::findRow(recordPanel(record).build(false).rows, {"Main Boot Sector"});
        ASSERT_TRUE(group);
        std::vector<std::uint64_t> offsets;
        // Collects the offsets in row order, so the checksum sector must precede the backup
        // region. A row without an offset counts as 0 and fails the comparison.
        for (const auto& row : group->children)
            if (row->title == "Boot Checksum Sector" || row->title == "Backup Boot Region")
                offsets.push_back(row->fieldOffset.value_or(0));
        EXPECT_EQ(offsets, c.offsets);
        // The other 27 rows don't depend on the shift: an unusable one removes the two region rows
        // and nothing else.
        EXPECT_EQ(group->children.size(), 27 + c.offsets.size());
    }
}

TEST(ExFATSection, DerivedValues) {
    struct Case {
        std::uint16_t flags, revision;
        std::uint8_t percent;
        bool editable;
        std::string dirty, failure, active, revisionText, percentText;
    };
    // Flags 0x0006 set bits 1 and 2, dirty and media failure, and leave bit 0, the active FAT, at
    // 0; 0x0001 does the reverse. Revision 0x010A is high byte 1 and low byte 10, each written in
    // decimal, hence "1.10". A percentage of 255 shows as a dash when read-only. An editable panel
    // shows the bare number instead, 255 or 37, which is the form a commit accepts.
    const std::vector<Case> cases{
        {0x0006, 0x0100, 255, false, "Yes", "Yes", "0", "1.00", "\u2013"},
        {0x0001, 0x010A, 37, false, "No", "No", "1", "1.10", "37%"},
        {0x0000, 0x0100, 255, true, "No", "No", "0", "1.00", "255"},
        {0x0000, 0x0100, 37, true, "No", "No", "0", "1.00", "37"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percentText);
        ExFATBootRecord record;
        record.volumeFlags = c.flags;
        record.fileSystemRevision = c.revision;
        record.percentInUse = c.percent;
        const auto rows = recordPanel(record).build(c.editable).rows;
        // Looks the row up by title and reads its value without a null check, so each title passed
        // in must exist in the group.
        auto value = [&rows](const char* title) { return test::findRow(rows, {"Main Boot Sector", title})->value; };
        EXPECT_EQ(value("Volume Dirty"), c.dirty);
        EXPECT_EQ(value("Media Failure"), c.failure);
        EXPECT_EQ(value("Active FAT"), c.active);
        EXPECT_EQ(value("File System Revision"), c.revisionText);
        EXPECT_EQ(value("Percent in Use"), c.percentText);
    }
}

} // namespace
} // namespace kx
