// Volume rows and the FAT boot record section over volumes made by mkfs.fat.
#include "DiskPanelTestSupport.h"

namespace kx {
namespace {

using test::CommitCase;
using test::PanelFixture;
using test::StagedEdit;
using test::hexBytes;

namespace fs = std::filesystem;

// A whole-source FAT volume, made by mkfs.fat with fixed serial and label.
DiskPartitionNode fatVolume(const test::TemporaryFolder& folder, const std::string& size, const std::string& options) {
    const fs::path image = folder / "fat.img";
    // The same file name serves each volume. Growing an existing file keeps its old bytes, so the
    // image is removed first and starts out as zeros.
    fs::remove(image);
    test::runChecked("truncate -s " + size + " " + test::shellQuoted(image.string()));
    test::runChecked("mkfs.fat " + options + " -i 12345678 -n KESTREL " + test::shellQuoted(image.string()) + " >/dev/null");
    return test::analyzeImage(image);
}

// Byte offset of the root directory entry that holds the label, or 0 when there is none. The node
// must hold a Volume payload.
std::uint64_t labelEntry(const DiskPartitionNode& node) {
    return node.kind.as<DiskPartitionNodeKind::Volume>()->fatLabelSlots.labelEntry.value_or(0);
}

// Holds one FAT16 and one FAT32 volume made once for the suite. The tests copy them into their own
// fixtures, so a test may alter its node without disturbing the next.
class FATImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder;
        // 16 MiB are 32768 sectors of 512 bytes. That fits the 16-bit total, so the 32-bit total
        // in the DOS 3.31 fields reads 0.
        fat16_ = new DiskPartitionNode(fatVolume(*folder_, "16M", "-F 16 -s 4 -R 1 -f 2 -r 512 -h 0"));
        // 40 MiB are 81920 sectors, too many for 16 bits, so here the 16-bit total reads 0
        // instead. One sector per cluster leaves 80628 clusters, above the 65525 that FAT32 needs.
        fat32_ = new DiskPartitionNode(fatVolume(*folder_, "40M", "-F 32 -s 1 -R 32 -b 6 -h 0"));
    }
    static void TearDownTestSuite() {
        delete fat16_;
        delete fat32_;
        delete folder_;
    }
    static inline test::TemporaryFolder* folder_ = nullptr;
    static inline DiskPartitionNode* fat16_ = nullptr;
    static inline DiskPartitionNode* fat32_ = nullptr;
};

// FAT16: mkfs.fat rounds the reserved sectors up to 4; 2 FATs of 32
// sectors and 512 root entries put the data area at sector 100.
TEST_F(FATImages, FAT16Rows) {
    // The root directory begins at 4 + 2 × 32 = 68, and its 512 entries of 32 bytes fill 32
    // sectors up to 100. Both Total Sectors rows carry offset 19, because a commit in either one
    // stages the same pair of edits, beginning there. Read-only rows show formatted text, with a
    // dash where a text field is empty.
    EXPECT_EQ(test::dump(PanelFixture{*fat16_}.build(false).rows), R"(Start Offset | 0x0 (Sector 0) | - | - | - | -
Size | 32768 Sectors | - | - | - | -
Detected As | FAT16 | - | - | - | -
Jump Instruction | EB3C90 | 0 | - | - | -
OEM Name | mkfs.fat | 3 | - | - | -
BIOS Parameter Block |  | - | - | - | -
  Bytes per Sector | 512 | 11 | - | - | -
  Sectors per Cluster | 4 | 13 | - | - | -
  Reserved Sectors | 4 | 14 | - | - | -
  Number of FATs | 2 | 16 | - | - | -
  Root Directory Entries | 512 | 17 | - | - | -
  Total Sectors | 32768 | 19 | - | - | -
  Media Descriptor | Fixed disk (F8) | 21 | - | - | -
  Sectors per FAT | 32 | 22 | - | - | -
  DOS 3.31 Fields |  | - | - | - | -
    Sectors per Track | 32 | 24 | - | - | -
    Number of Heads | 2 | 26 | - | - | -
    Hidden Sectors | 0 | 28 | - | - | -
    Total Sectors | 0 | 19 | - | - | -
  Extended BPB |  | - | - | - | -
    Physical Drive Number | 128 | 36 | - | - | -
    Reserved | 0x0 | 37 | - | - | -
    Extended Boot Signature | 0x29 | 38 | - | - | -
    Volume ID | 0x12345678 | 39 | - | - | -
    Volume Label | KESTREL | 43 | - | - | -
    File System ID | FAT16 | 54 | - | - | -
Boot Code (Excerpt) | FE54686973206973206E6F7420612062 | 90 | - | - | -
Boot Error Message | – | 414 | - | - | -
Kernel File Name | – | 486 | - | - | -
System File Name | – | 497 | - | - | -
Reserved | 0000 | 508 | - | - | -
Boot Signature | 0x55AA ✓ | 510 | - | - | -
Backup Boot Sector | – | - | - | - | -
File System |  | - | - | - | -
  Cluster Table | 4 | - | - | button:structure | -
  Root Directory | 68 | - | - | button:structure | -
  Data Area (Sector) | 100 | - | - | button:binary | -
  Data Area as Directory | 100 | - | - | button:structure | -
)");
}

// FAT32: the extended BPB at 64, the flag rows, the backup boot sector at 6.
TEST_F(FATImages, FAT32Rows) {
    // The 16-bit FAT size is 0 and the 32-bit one at 36 counts, so the data area begins at 32 + 2
    // × 630 = 1292. The root directory shows the same sector because its cluster, 2, is the first
    // one of the data area. The backup boot sector lies at 6 × 512 = 3072.
    EXPECT_EQ(test::dump(PanelFixture{*fat32_}.build(false).rows), R"(Start Offset | 0x0 (Sector 0) | - | - | - | -
Size | 81920 Sectors | - | - | - | -
Detected As | FAT32 | - | - | - | -
Jump Instruction | EB5890 | 0 | - | - | -
OEM Name | mkfs.fat | 3 | - | - | -
BIOS Parameter Block |  | - | - | - | -
  Bytes per Sector | 512 | 11 | - | - | -
  Sectors per Cluster | 1 | 13 | - | - | -
  Reserved Sectors | 32 | 14 | - | - | -
  Number of FATs | 2 | 16 | - | - | -
  Root Directory Entries | 0 | 17 | - | - | -
  Total Sectors | 0 | 19 | - | - | -
  Media Descriptor | Fixed disk (F8) | 21 | - | - | -
  Sectors per FAT | 0 | 22 | - | - | -
  DOS 3.31 Fields |  | - | - | - | -
    Sectors per Track | 32 | 24 | - | - | -
    Number of Heads | 8 | 26 | - | - | -
    Hidden Sectors | 0 | 28 | - | - | -
    Total Sectors | 81920 | 19 | - | - | -
  FAT32 Extended BPB |  | - | - | - | -
    Sectors per FAT | 630 | 36 | - | - | -
    Flags: Reserved High Byte | 0 | - | - | - | -
    Flags: Mirroring Off | 0 | - | - | - | -
    Flags: Reserved Bits | 0 | - | - | - | -
    Flags: Active FAT | 0 | - | - | - | -
    File System Version | 0x0 | 42 | - | - | -
    Root Directory Cluster | 2 | - | - | button:structure | -
    FSInfo Sector | 1 | 48 | - | - | -
    Backup Boot Sector | 6 | 50 | - | - | -
    Reserved | 000000000000000000000000 | 52 | - | - | -
    Physical Drive Number | 0x80 | 64 | - | - | -
    Reserved | 0x0 | 65 | - | - | -
    Extended Boot Signature | 0x29 | 66 | - | - | -
    Volume ID | 0x12345678 | 67 | - | - | -
    Volume Label | KESTREL | 71 | - | - | -
    File System ID | FAT32 | 82 | - | - | -
Boot Code (Excerpt) | 0E1FBE777CAC22C0740B56B40EBB0700 | 90 | - | - | -
Boot Error Message | – | 414 | - | - | -
Kernel File Name | – | 486 | - | - | -
System File Name | – | 497 | - | - | -
Reserved | 0000 | 508 | - | - | -
Boot Signature | 0x55AA ✓ | 510 | - | - | -
Backup Boot Sector |  | 3072 | - | button:binary | -
File System |  | - | - | - | -
  Cluster Table | 32 | - | - | button:structure | -
  Root Directory | 1292 | - | - | button:structure | -
  Data Area (Sector) | 1292 | - | - | button:binary | -
  Data Area as Directory | 1292 | - | - | button:structure | -
)");
}

// With editing on, a row shows text that can be typed back: 55AA without the prefix and tick, an
// empty string in place of the dash, and 0xF8 in place of the media description.
TEST_F(FATImages, EditableRowsShowRawValuesAndTheMediaChoices) {
    const auto rows = PanelFixture{*fat16_}.build(true).rows;
    EXPECT_EQ(test::findRow(rows, {"Boot Signature"})->value, "55AA");
    EXPECT_EQ(test::findRow(rows, {"Kernel File Name"})->value, "");
    const auto media = test::findRow(rows, {"BIOS Parameter Block", "Media Descriptor"});
    EXPECT_EQ(media->value, "0xF8");
    ASSERT_TRUE(media->pickerOptions);
    EXPECT_EQ(media->pickerOptions->size(), 12u);
}

TEST_F(FATImages, CommitsStageExactBytesAndRefuseBadText) {
    const std::vector<std::string> bpb{"BIOS Parameter Block"};
    const std::vector<std::string> dos{"BIOS Parameter Block", "DOS 3.31 Fields"};
    const std::vector<std::string> ext16{"BIOS Parameter Block", "Extended BPB"};
    const std::vector<std::string> ext32{"BIOS Parameter Block", "FAT32 Extended BPB"};
    // Takes the group path by value, so the title is appended to a copy and the path can be used
    // again for the next case.
    auto in = [](std::vector<std::string> path, std::string title) {
        path.push_back(std::move(title));
        return path;
    };
    // Fills text up to the field size with the given character. It would also cut a longer text,
    // so the cases pass only text that fits.
    auto padded = [](std::string text, std::size_t size, char pad) {
        text.resize(size, pad);
        return Bytes(text.begin(), text.end());
    };
    // Both total rows stage the same pair of edits.
    const std::vector<StagedEdit> total70000{{19, hexBytes("0000"), "Total Sectors (16-Bit)"},
                                             {32, hexBytes("70110100"), "Total Sectors (32-Bit)"}};
    // 2880 is 0x0B40 and fits 16 bits, so it goes to offset 19 as 40 0B and the 32-bit field is
    // cleared. 70000 is 0x11170 and does not fit, so the roles are swapped. Staging both fields
    // each time keeps a stale number out of the unused one.
    const std::vector<StagedEdit> total2880{{19, hexBytes("400B"), "Total Sectors (16-Bit)"},
                                            {32, hexBytes("00000000"), "Total Sectors (32-Bit)"}};
    // An empty edit list means the text is refused. Several refusals sit just past a limit: 256
    // for one byte, 65536 for two, nine characters for the eight of the OEM name. ABCDEFGHIJK
    // would fill all 11 bytes of the kernel name and is refused, while shorter names are padded
    // with zeros. Short hex is right-aligned, so FA ends up in the last of 16 bytes. Numbers are
    // stored little-endian, so 0xDEADBEEF becomes EF BE AD DE.
    const std::vector<CommitCase> fat16Cases{
        {{"Jump Instruction"}, "EB3C90", {{0, hexBytes("EB3C90"), "Jump Instruction"}}},
        {{"OEM Name"}, "MSWIN4.1", {{3, padded("MSWIN4.1", 8, ' '), "OEM Name"}}},
        {{"OEM Name"}, "MSWIN4.10", {}},
        {in(bpb, "Bytes per Sector"), "4096", {{11, hexBytes("0010"), "Bytes per Sector"}}},
        {in(bpb, "Bytes per Sector"), "65536", {}},
        {in(bpb, "Sectors per Cluster"), "8", {{13, {0x08}, "Sectors per Cluster"}}},
        {in(bpb, "Sectors per Cluster"), "256", {}},
        {in(bpb, "Reserved Sectors"), "1", {{14, hexBytes("0100"), "Reserved Sectors"}}},
        {in(bpb, "Number of FATs"), "1", {{16, {0x01}, "Number of FATs"}}},
        {in(bpb, "Root Directory Entries"), "224", {{17, hexBytes("E000"), "Root Directory Entries"}}},
        {in(bpb, "Total Sectors"), "70000", total70000},
        {in(bpb, "Total Sectors"), "2880", total2880},
        {in(bpb, "Total Sectors"), "0", {{19, hexBytes("0000"), "Total Sectors (16-Bit)"},
                                          {32, hexBytes("00000000"), "Total Sectors (32-Bit)"}}},
        {in(bpb, "Total Sectors"), "abc", {}},
        {in(dos, "Total Sectors"), "70000", total70000},
        {in(dos, "Total Sectors"), "2880", total2880},
        {in(bpb, "Media Descriptor"), "0xF0", {{21, {0xF0}, "Media Descriptor"}}},
        {in(bpb, "Media Descriptor"), "F00", {}},
        {in(bpb, "Sectors per FAT"), "9", {{22, hexBytes("0900"), "Sectors per FAT"}}},
        {in(dos, "Sectors per Track"), "63", {{24, hexBytes("3F00"), "Sectors per Track"}}},
        {in(dos, "Number of Heads"), "255", {{26, hexBytes("FF00"), "Number of Heads"}}},
        {in(dos, "Hidden Sectors"), "63", {{28, hexBytes("3F000000"), "Hidden Sectors"}}},
        {in(ext16, "Physical Drive Number"), "128", {{36, {0x80}, "Physical Drive Number"}}},
        {in(ext16, "Physical Drive Number"), "0x80", {}},
        {in(ext16, "Reserved"), "1", {{37, {0x01}, "Reserved"}}},
        {in(ext16, "Extended Boot Signature"), "0x28", {{38, {0x28}, "Extended Boot Signature"}}},
        {in(ext16, "Volume ID"), "0xDEADBEEF", {{39, hexBytes("EFBEADDE"), "Volume ID"}}},
        {in(ext16, "Volume ID"), "0x1DEADBEEF", {}},
        // The root directory's label entry follows the boot sector's label.
        {in(ext16, "Volume Label"), "DATA",
         {{43, padded("DATA", 11, ' '), "Volume Label"}, {labelEntry(*fat16_), padded("DATA", 11, ' '), "Volume Label"}}},
        {in(ext16, "Volume Label"), "ÄPFEL", {}},
        {in(ext16, "File System ID"), "FAT12", {{54, padded("FAT12", 8, ' '), "File System ID"}}},
        {{"Boot Code (Excerpt)"}, "FA", {{90, hexBytes("000000000000000000000000000000FA"), "Boot Code (Excerpt)"}}},
        {{"Boot Error Message"}, " x", {{414, padded(" x", 72, '\0'), "Boot Error Message"}}},
        {{"Kernel File Name"}, "IO.SYS", {{486, padded("IO.SYS", 11, '\0'), "Kernel File Name"}}},
        {{"Kernel File Name"}, "ABCDEFGHIJK", {}},
        {{"System File Name"}, "MSDOS.SYS", {{497, padded("MSDOS.SYS", 11, '\0'), "System File Name"}}},
        {{"Reserved"}, "0102", {{508, hexBytes("0102"), "Reserved"}}},
        {{"Boot Signature"}, "55AA", {{510, hexBytes("55AA"), "Boot Signature"}}},
        {{"Boot Signature"}, "55AA00", {}},
    };
    // All the cases run against this one fixture, whose node keeps the values it was made with; a
    // staged edit is recorded by the fixture's actions.
    PanelFixture fat16{*fat16_};
    test::runCommitCases(fat16, fat16Cases);

    // 631 is 0x277, stored as 77 02 00 00. The drive number is typed in hex here, while the FAT16
    // row takes decimal and refuses 0x80. A backup sector of 0 is a valid entry, although the
    // Backup Boot Sector row then has nothing to open. The label lies at 71 and again brings the
    // root directory entry along as a second edit.
    const std::vector<CommitCase> fat32Cases{
        {in(ext32, "Sectors per FAT"), "631", {{36, hexBytes("77020000"), "Sectors per FAT"}}},
        {in(ext32, "File System Version"), "0x0101", {{42, hexBytes("0101"), "File System Version"}}},
        {in(ext32, "File System Version"), "0x10000", {}},
        {in(ext32, "Root Directory Cluster"), "5", {{44, hexBytes("05000000"), "Root Directory Cluster"}}},
        {in(ext32, "Root Directory Cluster"), "-5", {}},
        {in(ext32, "FSInfo Sector"), "2", {{48, hexBytes("0200"), "FSInfo Sector"}}},
        {in(ext32, "Backup Boot Sector"), "0", {{50, hexBytes("0000"), "Backup Boot Sector"}}},
        {in(ext32, "Reserved"), "01", {{52, hexBytes("000000000000000000000001"), "Reserved"}}},
        {in(ext32, "Physical Drive Number"), "0x81", {{64, {0x81}, "Physical Drive Number"}}},
        {in(ext32, "Volume ID"), "1", {{67, hexBytes("01000000"), "Volume ID"}}},
        {in(ext32, "Volume Label"), "NO NAME",
         {{71, padded("NO NAME", 11, ' '), "Volume Label"}, {labelEntry(*fat32_), padded("NO NAME", 11, ' '), "Volume Label"}}},
        {in(ext32, "File System ID"), "FAT32", {{82, padded("FAT32", 8, ' '), "File System ID"}}},
    };
    PanelFixture fat32{*fat32_};
    test::runCommitCases(fat32, fat32Cases);
}

TEST_F(FATImages, ButtonsNavigateWithTheirTitles) {
    PanelFixture fixture{*fat16_};
    // The rows are built afresh for each click, while the calls gather in the fixture's one list
    // in the order of these titles.
    for (const auto& title : {"Cluster Table", "Root Directory", "Data Area (Sector)", "Data Area as Directory"})
        test::findRow(fixture.build(false).rows, {"File System", title})->action();
    // Passing on the first fixture's actions makes the clicks on both volumes land in the same
    // list, so one comparison covers them all.
    const auto fat32 = PanelFixture{*fat32_, fixture.actions}.build(false).rows;
    test::findRow(fat32, {"BIOS Parameter Block", "FAT32 Extended BPB", "Root Directory Cluster"})->action();
    test::findRow(fat32, {"Backup Boot Sector"})->action();
    // Directory and hex calls carry byte offsets: 68 × 512 = 34816, 100 × 512 = 51200 and 1292 ×
    // 512 = 661504. The two data area buttons share an offset but open different views, and their
    // recorded titles differ from the row titles.
    EXPECT_EQ(fixture.actions->calls,
              (std::vector<std::string>{"table 2 Cluster Table FAT16 0", "directory 34816 Root Directory FAT16 0",
                                        "hex 51200 Data Area", "directory 51200 Data Area Directory FAT16 0",
                                        "directory 661504 Root Directory FAT32 0", "hex 3072 Backup Boot Sector"}));
}

// A forced FAT lens over a sector that is no boot record can leave 0 bytes
// per sector; the rows that divide by it or multiply with it show "–"
// and their buttons are disabled.
TEST_F(FATImages, ZeroBytesPerSectorShowsNoDataArea) {
    PanelFixture fixture{*fat16_};
    // Changes the fixture's copy of the record; the shared FAT16 node keeps its 512.
    fixture.node.kind.as<DiskPartitionNodeKind::Volume>()->fat->bytesPerSector = 0;
    const auto rows = fixture.build(false).rows;
    for (const auto& title : {"Root Directory", "Data Area (Sector)", "Data Area as Directory"}) {
        const auto row = test::findRow(rows, {"File System", title});
        EXPECT_FALSE(row->action) << title;
    }
    EXPECT_EQ(test::findRow(rows, {"File System", "Data Area (Sector)"})->value, "\u2013");
    // The cluster table begins right after the reserved sectors, a count that needs no sector
    // size, so its button stays.
    EXPECT_TRUE(test::findRow(rows, {"File System", "Cluster Table"})->action);
}

TEST_F(FATImages, OffsetsPastSixtyFourBitsDisableTheirButtons) {
    PanelFixture fixture{*fat32_};
    // Leaves 1024 bytes below the largest 64-bit number. The root directory at 661504 and the
    // backup at 3072 both go past it. A plain addition would wrap round, turning the backup's
    // position into 2047 and opening an unrelated place.
    fixture.node.startByteOffset = ~std::uint64_t(0) - 1024;
    const auto rows = fixture.build(false).rows;
    EXPECT_FALSE(test::findRow(rows, {"File System", "Root Directory"})->action);
    EXPECT_FALSE(test::findRow(rows, {"File System", "Data Area (Sector)"})->action);
    EXPECT_FALSE(test::findRow(rows, {"Backup Boot Sector"})->actionTitle);
}

// A label edit written into volumes made by mkfs.fat: the boot sector and
// the root directory's label entry change together (the entry is made in a
// free root slot where there was none), and fsck.fat finds nothing to mend;
// a root without a free slot leaves the label to the boot sector and the row
// says so; a label fsck.fat would drop is refused with a note in the row.
TEST(FATSection, LabelEditKeepsBootSectorAndRootEntryAgreeing) {
    // What a commit should lead to: the name in an existing entry is overwritten, a new entry is
    // put into a free slot, only the boot sector changes, or nothing is staged at all.
    enum class Outcome { bothChanged, entryCreated, bootSectorOnly, refused };
    struct Case {
        const char* what;
        const char* make;  // %s is the image
        const char* typed;
        // Offset of the label in the boot sector: 43 for FAT12 and FAT16, 71 for FAT32. The loop
        // also uses 71 as its sign for FAT32 when it picks the row's group and copies the backup
        // sector.
        std::uint64_t bootLabel;
        Outcome outcome;
    };
    // A FAT12 root of 16 slots, all taken by files.
    const std::string fullRoot =
        "truncate -s 1M %s && mkfs.fat -i 12345678 -F 12 -r 16 %s >/dev/null && for i in $(seq 1 16); do echo $i > F$i.TXT; "
        "mcopy -i %s F$i.TXT ::/; done";
    // In the case with the freed slot, a.txt is written before b.txt and then deleted, so the free
    // slot is a deleted entry ahead of one still in use. The refused texts are an empty one,
    // blanks only, a leading blank, a dot, a star and a tab. The full-root case holds a pointer
    // into fullRoot, which therefore has to live as long as this array.
    const Case cases[] = {
        {"FAT12 with a label", "mkfs.fat -i 12345678 -F 12 -n KESTREL %s", "NEWLABEL", 43, Outcome::bothChanged},
        {"FAT16 with a label", "mkfs.fat -i 12345678 -F 16 -n KESTREL %s", "NEWLABEL", 43, Outcome::bothChanged},
        {"FAT32 with a label", "mkfs.fat -i 12345678 -F 32 -n KESTREL %s", "NEWLABEL", 71, Outcome::bothChanged},
        {"FAT16 without a label", "mkfs.fat -i 12345678 -F 16 %s", "NEWLABEL", 43, Outcome::entryCreated},
        {"FAT32 without a label", "mkfs.fat -i 12345678 -F 32 %s", "NEWLABEL", 71, Outcome::entryCreated},
        {"FAT16 whose first root slot was freed",
         "mkfs.fat -i 12345678 -F 16 %s && echo a > a.txt && mcopy -i %s a.txt ::/ && "
         "echo b > b.txt && mcopy -i %s b.txt ::/ && mdel -i %s ::/a.txt",
         "NEWLABEL", 43, Outcome::entryCreated},
        {"FAT12 with a full root", fullRoot.c_str(), "NEWLABEL", 43, Outcome::bootSectorOnly},
        {"empty", "mkfs.fat -i 12345678 -F 16 -n KESTREL %s", "", 43, Outcome::refused},
        {"blanks only", "mkfs.fat -i 12345678 -F 16 -n KESTREL %s", "   ", 43, Outcome::refused},
        {"a dot", "mkfs.fat -i 12345678 -F 16 -n KESTREL %s", "a.b", 43, Outcome::refused},
        {"a leading blank", "mkfs.fat -i 12345678 -F 32 -n KESTREL %s", " AB", 71, Outcome::refused},
        {"a star", "mkfs.fat -i 12345678 -F 16 %s", "A*B", 43, Outcome::refused},
        {"a control character", "mkfs.fat -i 12345678 -F 16 %s", "A\tB", 43, Outcome::refused},
    };
    test::TemporaryFolder folder;
    const fs::path image = folder / "fat.img";
    const std::string quoted = test::shellQuoted(image.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // As in fatVolume, a new file makes sure that no label or directory entry of the previous
        // case is left on the disk.
        fs::remove(image);
        std::string make = c.make;
        // A recipe can name the image several times, once for each tool it calls, so the loop goes
        // on until no placeholder is left.
        for (auto at = make.find("%s"); at != std::string::npos; at = make.find("%s", at)) make.replace(at, 2, quoted);
        // The image is 40 MiB before the recipe runs. The full-root recipe then shortens it to 1
        // MiB itself.
        test::runChecked("cd " + test::shellQuoted(folder.path().string()) + " && truncate -s 40M " + quoted + " && " +
                         make);
        PanelFixture fixture{test::analyzeImage(image)};
        const auto& volume = *fixture.node.kind.as<DiskPartitionNodeKind::Volume>();
        // Read before the commit. The fixture only records edits, so they are applied to these
        // bytes further down and written back from here.
        Bytes disk = test::readFileBytes(image);
        // What mlabel reports before the edit, kept for the case in which the root directory must
        // stay unchanged.
        const std::string before = test::runChecked("mlabel -s -i " + quoted + " ::");
        // Confirms that the slot found really is the label: 11 bytes of name padded with blanks,
        // then the attribute byte at offset 11 of the entry.
        if (volume.fatLabelSlots.labelEntry) {
            const std::uint64_t entry = *volume.fatLabelSlots.labelEntry;
            EXPECT_EQ(std::string(disk.begin() + std::ptrdiff_t(entry), disk.begin() + std::ptrdiff_t(entry + 11)),
                      "KESTREL    ");
            EXPECT_EQ(disk[entry + 11], 0x08) << "the volume-label attribute";
        }
        const std::string group = c.bootLabel == 71 ? "FAT32 Extended BPB" : "Extended BPB";
        const auto tree = fixture.build(true);
        const auto row = test::findRow(tree.rows, {"BIOS Parameter Block", group, "Volume Label"});
        ASSERT_TRUE(row && row->onCommitText);
        // Empties the list so that the counts below cover this one commit.
        fixture.actions->staged.clear();
        const bool accepted = row->onCommitText(c.typed);
        const auto& staged = fixture.actions->staged;
        // Where two edits are staged, the boot sector's comes first and the root directory's
        // second. The sizes are asserted before indexing, so a missing edit ends the test instead
        // of reading past the list.
        switch (c.outcome) {
        case Outcome::bothChanged:
            ASSERT_EQ(staged.size(), 2u);
            // An existing entry gets just its 11 name bytes replaced; the attribute and the rest
            // of the entry stay as they are.
            EXPECT_EQ(staged[1].offset, volume.fatLabelSlots.labelEntry.value_or(0));
            EXPECT_EQ(std::string(staged[1].bytes.begin(), staged[1].bytes.end()), "NEWLABEL   ");
            break;
        case Outcome::entryCreated:
            EXPECT_FALSE(volume.fatLabelSlots.labelEntry);
            ASSERT_EQ(staged.size(), 2u);
            EXPECT_EQ(staged[1].offset, volume.fatLabelSlots.freeSlot.value_or(0));
            // A new entry is written as a whole, 32 bytes, since the slot may hold the remains of
            // a deleted file.
            EXPECT_EQ(staged[1].bytes.size(), 32u);
            break;
        case Outcome::bootSectorOnly:
            EXPECT_FALSE(volume.fatLabelSlots.labelEntry);
            EXPECT_FALSE(volume.fatLabelSlots.freeSlot);
            ASSERT_EQ(staged.size(), 1u);
            // The commit puts the note on the row itself, so it is read from the same row after
            // the call and not from a new build.
            EXPECT_EQ(row->valueSuffix, Localizer::shared().text("fat_volume_label_boot_record_only"));
            break;
        case Outcome::refused:
            // A refusal shows in three ways: the commit returns false, nothing is staged, and the
            // row explains why.
            EXPECT_FALSE(accepted);
            EXPECT_TRUE(staged.empty());
            EXPECT_EQ(row->valueSuffix, Localizer::shared().text("fat_volume_label_invalid"));
            break;
        }
        // A refused label staged nothing: there is nothing to write and check.
        if (c.outcome != Outcome::refused) {
            EXPECT_TRUE(accepted);
            // Common to the three accepted outcomes: the first edit is the boot sector's label,
            // padded with blanks to 11 characters.
            EXPECT_EQ(staged[0].offset, c.bootLabel);
            EXPECT_EQ(std::string(staged[0].bytes.begin(), staged[0].bytes.end()), "NEWLABEL   ");
            // The edits overwrite bytes in place and the image keeps its size, as it would when
            // they are written to a disk.
            for (const auto& edit : staged)
                std::copy(edit.bytes.begin(), edit.bytes.end(), disk.begin() + std::ptrdiff_t(edit.offset));
            // FAT32 keeps a backup boot sector; the session's repair copies
            // the boot sector there, as here.
            if (c.bootLabel == 71) std::copy_n(disk.begin(), 512, disk.begin() + 6 * 512);
            test::writeFileBytes(image, disk);
            // With -n, fsck.fat changes nothing, so mlabel afterwards reads the image just as the
            // edits left it. The exit code is kept and not enforced here, because the full-root
            // case expects a complaint.
            const auto fsck = test::runCommand("fsck.fat -n " + quoted);
            const std::string label = test::runChecked("mlabel -s -i " + quoted + " ::");
            if (c.outcome == Outcome::bootSectorOnly) {
                EXPECT_NE(fsck.output.find("no volume label in root directory"), std::string::npos) << fsck.output;
                // The boot sector has the new label, yet mlabel reports the same as before,
                // because the root directory was left alone.
                EXPECT_EQ(label, before);
            } else {
                EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
                EXPECT_NE(label.find("Volume label is NEWLABEL"), std::string::npos) << label;
            }
        }
    }
}

TEST(FATSection, BackupBootSectorNeedsANumberBelowTheReservedSectors) {
    struct Case {
        std::optional<std::uint16_t> sector;
        bool shown;
    };
    // The reserved area of 32 sectors covers numbers 0 to 31, so 32 is the first one outside it. 0
    // is the boot sector itself, 0xFFFF lies far beyond the area, and the last case has no number
    // at all.
    const std::vector<Case> cases{{6, true}, {0, false}, {0xFFFF, false}, {32, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        // An absent number is traced as 1, which no other case uses, so it cannot be mistaken for
        // the case with 0.
        SCOPED_TRACE(c.sector.value_or(1));
        FATBootRecord record;
        record.bytesPerSector = 512;
        record.reservedSectors = 32;
        record.fat32BackupBootSector = c.sector;
        PanelFixture fixture;
        // The payload is filled by position: the type comes first and the boot record fourth, so a
        // new member placed before the record would shift it.
        fixture.node.kind.value = DiskPartitionNodeKind::Volume{DiskFileSystemType::fat32, {}, {}, record, {}, {}, {}, {}};
        const auto row = test::findRow(fixture.build(false).rows, {"Backup Boot Sector"});
        // A usable backup has an empty value, with the button next to it; otherwise a dash takes
        // its place. The offset is 6 × 512 = 3072.
        EXPECT_EQ(row->value, c.shown ? "" : "\u2013");
        EXPECT_EQ(row->fieldOffset, c.shown ? std::optional<std::uint64_t>(3072) : std::nullopt);
        EXPECT_EQ(bool(row->action), c.shown);
    }
}

// Without a boot record there is nothing to divide into fields, so none of the boot record or File
// System rows may appear. The type's name comes from displayName, which keeps the test independent
// of its wording.
TEST(VolumeSection, APayloadWithoutBootRecordShowsOnlyItsType) {
    PanelFixture fixture;
    fixture.node.kind.value = DiskPartitionNodeKind::Volume{DiskFileSystemType::unknown, {}, {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(test::dump(fixture.build(false).rows),
              "Start Offset | 0x0 (Sector 0) | - | - | - | -\nDetected As | " + displayName(DiskFileSystemType::unknown) +
                  " | - | - | - | -\n");
}

} // namespace
} // namespace kx
