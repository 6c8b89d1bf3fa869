// GPT header and entry rows over a disk partitioned by sgdisk, and their commits.
#include "DiskPanelTestSupport.h"

namespace kx {
namespace {

using test::CommitCase;
using test::PanelFixture;
using test::StagedEdit;
using test::hexBytes;

namespace fs = std::filesystem;

// 4 MiB: a named EFI partition with attribute bits 0 and 2 in slot 1, a
// nameless Linux partition in slot 3; disk and partition GUIDs fixed.
class GPTImage : public ::testing::Test {
protected:
    // GoogleTest runs this once before the suite's first test, so the tests share one image and
    // one parsed tree. A change to the tree made by one test would be seen by those after it.
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder;
        const fs::path image = *folder_ / "gpt.img";
        test::runChecked("truncate -s 4M " + test::shellQuoted(image.string()));
        // The disk GUID and both unique GUIDs are pinned because the CRC rows are compared as
        // literals: the entry table CRC covers the entries, and the header CRC covers the disk
        // GUID and that table CRC. Changing a GUID, range, name or attribute here means updating
        // the expected dump too. Slot 2 stays empty on purpose, which lets the tests tell slot
        // numbers apart from a running count.
        test::runChecked("sgdisk -o -U 01234567-89AB-CDEF-0123-456789ABCDEF "
                         "-n 1:2048:+1M -t 1:EF00 -c 1:EFI -u 1:11111111-2222-3333-4444-555555555555 "
                         "-A 1:set:0 -A 1:set:2 "
                         "-n 3:4096:6143 -t 3:8300 -c 3:'' -u 3:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE " +
                         test::shellQuoted(image.string()) + " >/dev/null");
        root_ = new DiskPartitionNode(test::analyzeImage(image));
    }
    static void TearDownTestSuite() {
        // The suite owns both objects through raw static pointers, so they have to be released
        // here. Pointers obtained from header() end with root_.
        delete root_;
        delete folder_;
    }
    // Walks the tree depth first with an explicit stack and returns the first GPT header node it
    // pops, or null if there is none. The result points into root_ and is not owned by the caller.
    // Tests assert it before dereferencing.
    static const DiskPartitionNode* header() {
        std::vector<const DiskPartitionNode*> pending{root_};
        while (!pending.empty()) {
            const DiskPartitionNode* node = pending.back();
            pending.pop_back();
            if (node->kind.kindCase() == DiskPartitionNodeKind::Case::gptHeader)
                return node;
            // A node without children may hold no list at all, so the pointer is tested before the
            // loop.
            if (node->children)
                for (const auto& child : *node->children) pending.push_back(&child);
        }
        return nullptr;
    }

    static inline test::TemporaryFolder* folder_ = nullptr;
    static inline DiskPartitionNode* root_ = nullptr;
};

// Compares the complete read-only panel, so a new, missing or reordered row fails here. The empty
// slot 2 produces no row, yet entry 3 keeps its own number and position: 1024 + 2 × 128 = 1280 is
// the offset of its type GUID.
TEST_F(GPTImage, HeaderAndEntryRows) {
    ASSERT_TRUE(header());
    // Columns are title, value, byte offset, edit state and button, and indentation shows nesting.
    // Offsets are absolute on the disk: the header starts at 512, so its CRC at byte 16 shows 528.
    // Attributes and Name print no offset here, although edits to them are staged at 1072 and
    // 1080.
    std::string expected = R"(Start Offset | 0x200 (Sector 1) | - | - | - | -
GPT Header |  | - | - | - | -
  Signature | EFI PART ✓ | 512 | - | - | -
  Revision | 0x10000 | 520 | - | - | -
  Header Size | 92 bytes | 524 | - | - | -
  Header CRC32 | 0xE89F482 | 528 | - | - | -
  Reserved | 0 | 532 | - | - | -
  Current LBA | 1 | 536 | - | - | -
  Backup LBA | 8191 | 544 | - | - | -
  First Usable LBA | 34 | 552 | - | - | -
  Last Usable LBA | 8158 | 560 | - | - | -
  Disk GUID | {01234567-89AB-CDEF-0123-456789ABCDEF} | 568 | - | - | -
  Partition Table LBA | 2 | 584 | - | - | -
  Number of Entries | 128 | 592 | - | - | -
  Entry Size | 128 bytes | 596 | - | - | -
  Partition Table CRC32 | 0xBD7C88E4 | 600 | - | - | -
  Reserved (Rest of Sector) | {ZEROS} | 604 | - | - | -
  Rest of Sector Is Zero | Yes | - | - | - | -
  Backup Header | LBA 8191 | 4193792 | - | button:binary | -
Partition Entries |  | - | - | - | -
  Entry 1: EFI |  | - | - | - | -
    Type GUID | EFI System Partition {C12A7328-F81F-11D2-BA4B-00A0C93EC93B} | 1024 | - | - | -
    Unique GUID | {11111111-2222-3333-4444-555555555555} | 1040 | - | - | -
    First LBA | 2048 | 1056 | - | button:structure | -
    Last LBA | 4095 | 1064 | - | - | -
    Sector Count | 2048 | - | - | - | -
    Attributes | 0x5 | - | - | - | -
    Attribute Flags | System partition, Legacy BIOS bootable | - | - | - | -
    Name | EFI | - | - | - | -
  Entry 3: Linux Filesystem |  | - | - | - | -
    Type GUID | Linux Filesystem {0FC63DAF-8483-4772-8E79-3D69D8477DE4} | 1280 | - | - | -
    Unique GUID | {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE} | 1296 | - | - | -
    First LBA | 4096 | 1312 | - | button:structure | -
    Last LBA | 6143 | 1320 | - | - | -
    Sector Count | 2048 | - | - | - | -
    Attributes | 0x0 | - | - | - | -
    Attribute Flags | – | - | - | - | -
    Name | – | - | - | - | -
)";
    // The rest of the sector runs from byte 92 to 512, which is 420 bytes or 840 hex digits. The
    // placeholder keeps that run out of the literal; 7 is the length of "{ZEROS}".
    expected.replace(expected.find("{ZEROS}"), 7, std::string(840, '0'));
    EXPECT_EQ(test::dump(PanelFixture{*header()}.build(false).rows), expected);
}

// An editable row has to offer text that its own commit can parse. The decorations of the
// read-only view are therefore gone: no check mark, no "bytes" unit, no type name before the GUID,
// and an empty string instead of a dash for a missing name.
TEST_F(GPTImage, EditableRowsShowRawValues) {
    ASSERT_TRUE(header());
    const auto rows = PanelFixture{*header()}.build(true).rows;
    struct Case {
        std::vector<std::string> path;
        std::string value;
    };
    const std::vector<Case> cases{
        {{"GPT Header", "Signature"}, "EFI PART"},
        {{"GPT Header", "Header Size"}, "92"},
        {{"GPT Header", "Entry Size"}, "128"},
        {{"Partition Entries", "Entry 1: EFI", "Type GUID"}, "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}"},
        {{"Partition Entries", "Entry 3: Linux Filesystem", "Name"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::findRow(rows, c.path)->value, c.value) << c.path.back();
}

// The panel for the root node shows the MBR in front of the GPT. 0x1BE is the offset of the first
// MBR partition entry, and its type byte 0xEE has to be shown by name.
TEST_F(GPTImage, ProtectiveMBRNamesItsType) {
    const auto rows = PanelFixture{*root_}.build(false).rows;
    EXPECT_EQ(test::findRow(rows, {"Partition Table", "0x1BE Partition 1", "Type"})->value, "GPT Protective MBR (0xEE)");
}

// Checks each edit down to offset, bytes and title. A case with an empty edit list expects the
// text to be refused with nothing staged. Entering the value already on disk, such as 92 for the
// header size, still stages an edit.
TEST_F(GPTImage, CommitsStageExactBytesAndRefuseBadText) {
    ASSERT_TRUE(header());
    PanelFixture fixture{*header()};
    const std::vector<std::string> h{"GPT Header"};
    const std::vector<std::string> e1{"Partition Entries", "Entry 1: EFI"};
    const std::vector<std::string> e3{"Partition Entries", "Entry 3: Linux Filesystem"};
    // Takes the parent path by value, so appending the row title leaves h, e1 and e3 untouched for
    // the next case.
    auto in = [](std::vector<std::string> path, std::string title) {
        path.push_back(std::move(title));
        return path;
    };
    // A name is stored as UTF-16LE in 72 bytes, so 36 letters fill it completely: 41 00 repeated
    // 36 times. One more letter must be refused, not cut off.
    Bytes name36;
    for (int i = 0; i < 36; ++i) name36.insert(name36.end(), {'A', 0});
    // Short hex input is aligned to the end of the field: "FF" becomes 419 zero bytes followed by
    // FF.
    Bytes trailing(420, 0);
    trailing.back() = 0xFF;
    // Integers are stored little-endian, so 8191 = 0x1FFF becomes FF 1F and six zeros. Revision,
    // CRC and attribute fields read hex with or without 0x; nine digits overflow 32 bits and
    // seventeen overflow 64. LBAs are decimal up to 2^64 - 1. A short signature is padded with
    // spaces to 8 bytes, while a ninth character or non-ASCII text is refused. GUIDs swap the
    // bytes of their first three groups and keep the last eight in written order.
    const std::vector<CommitCase> cases{
        {in(h, "Signature"), "EFI", {{512, hexBytes("4546492020202020"), "Signature"}}},
        {in(h, "Signature"), "EFI PART!", {}},
        {in(h, "Signature"), "EFI\xC3\xA4", {}},
        {in(h, "Revision"), "0x0001", {{520, hexBytes("01000000"), "Revision"}}},
        {in(h, "Revision"), "123456789", {}},
        {in(h, "Header Size"), "92", {{524, hexBytes("5C000000"), "Header Size"}}},
        {in(h, "Header CRC32"), "deadbeef", {{528, hexBytes("EFBEADDE"), "Header CRC32"}}},
        {in(h, "Header CRC32"), "0xG", {}},
        {in(h, "Reserved"), "1", {{532, hexBytes("01000000"), "Reserved"}}},
        {in(h, "Current LBA"), "18446744073709551615", {{536, hexBytes("FFFFFFFFFFFFFFFF"), "Current LBA"}}},
        {in(h, "Current LBA"), "18446744073709551616", {}},
        {in(h, "Backup LBA"), "8191", {{544, hexBytes("FF1F000000000000"), "Backup LBA"}}},
        {in(h, "First Usable LBA"), "34", {{552, hexBytes("2200000000000000"), "First Usable LBA"}}},
        {in(h, "Last Usable LBA"), "8158", {{560, hexBytes("DE1F000000000000"), "Last Usable LBA"}}},
        {in(h, "Disk GUID"), "{01234567-89AB-CDEF-0123-456789ABCDEF}",
         {{568, hexBytes("67452301AB89EFCD0123456789ABCDEF"), "Disk GUID"}}},
        {in(h, "Disk GUID"), "01234567", {}},
        {in(h, "Partition Table LBA"), "2", {{584, hexBytes("0200000000000000"), "Partition Table LBA"}}},
        {in(h, "Number of Entries"), "128", {{592, hexBytes("80000000"), "Number of Entries"}}},
        {in(h, "Entry Size"), "-5", {}},
        {in(h, "Partition Table CRC32"), "1", {{600, hexBytes("01000000"), "Partition Table CRC32"}}},
        {in(h, "Reserved (Rest of Sector)"), "FF", {{604, trailing, "Reserved (Rest of Sector)"}}},
        {in(e1, "Type GUID"), "{0FC63DAF-8483-4772-8E79-3D69D8477DE4}",
         {{1024, hexBytes("AF3DC60F838472478E793D69D8477DE4"), "Type GUID"}}},
        {in(e1, "Unique GUID"), "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}",
         {{1040, hexBytes("AAAAAAAABBBBCCCCDDDDEEEEEEEEEEEE"), "Unique GUID"}}},
        {in(e3, "First LBA"), "2048", {{1312, hexBytes("0008000000000000"), "First LBA"}}},
        {in(e3, "First LBA"), "x", {}},
        {in(e3, "Last LBA"), "4095", {{1320, hexBytes("FF0F000000000000"), "Last LBA"}}},
        {in(e1, "Attributes"), "0x8000000000000001", {{1072, hexBytes("0100000000000080"), "Attributes"}}},
        {in(e1, "Attributes"), "10000000000000000", {}},
        {in(e1, "Name"), "", {{1080, Bytes(72, 0), "Name"}}},
        {in(e1, "Name"), std::string(36, 'A'), {{1080, name36, "Name"}}},
        {in(e1, "Name"), std::string(37, 'A'), {}},
    };
    test::runCommitCases(fixture, cases);
}

// Targets are LBA × 512: 8191 gives 4193792, 2048 gives 1048576 and 4096 gives 2097152. The
// nameless partition falls back to its type name in the title. The recorder keeps call order, so
// the clicks must stay in the order of the expected list.
TEST_F(GPTImage, ButtonsNavigateWithTheirTitles) {
    ASSERT_TRUE(header());
    PanelFixture fixture{*header()};
    const auto rows = fixture.build(false).rows;
    test::findRow(rows, {"GPT Header", "Backup Header"})->action();
    test::findRow(rows, {"Partition Entries", "Entry 1: EFI", "First LBA"})->action();
    test::findRow(rows, {"Partition Entries", "Entry 3: Linux Filesystem", "First LBA"})->action();
    EXPECT_EQ(fixture.actions->calls, (std::vector<std::string>{"hex 4193792 Backup Header", "node 1048576 EFI (Hex)",
                                                                "node 2097152 Linux Filesystem (Hex)"}));
}

// Builds a header panel without any image, placed at sector 1 like a real primary header, so that
// tests can feed in field values sgdisk would not write.
PanelFixture headerPanel(GPTHeader header, std::vector<GPTPartitionEntry> entries) {
    PanelFixture fixture;
    fixture.node.startSector = 1;
    fixture.node.startByteOffset = 512;
    fixture.node.kind.value = DiskPartitionNodeKind::GPTHeaderSector{std::move(header), std::move(entries), {}};
    return fixture;
}

TEST(GPTSection, EdgesOfCorruptHeadersAndEntries) {
    GPTHeader header;
    header.signatureRaw = "EFI PARS";
    // 2^60 × 512 is 2^69, which wraps to 0 in 64 bits. Unchecked arithmetic would yield offset 0,
    // a plausible but wrong place to read or stage an edit.
    header.partitionEntriesStartLBA = std::uint64_t(1) << 60;
    header.partitionEntrySize = 128;
    header.backupLBA = std::uint64_t(1) << 60;
    GPTPartitionEntry backwards;
    backwards.slotIndex = 1;
    backwards.startLBA = 2048;
    // The range is inclusive, so an end one below the start counts 2047 - 2048 + 1 = 0 sectors.
    backwards.endLBA = 2047;
    PanelFixture fixture = headerPanel(header, {backwards});
    const auto rows = fixture.build(true).rows;
    const auto readOnly = fixture.build(false).rows;
    EXPECT_EQ(test::findRow(readOnly, {"GPT Header", "Signature"})->value, "Invalid");
    // LBA × sector size past 64 bits: no offset, no navigation, no staging.
    const auto backup = test::findRow(rows, {"GPT Header", "Backup Header"});
    EXPECT_FALSE(backup->fieldOffset);
    EXPECT_FALSE(backup->action);
    const auto entry = test::findRow(rows, {"Partition Entries"})->children.at(0);
    EXPECT_EQ(test::findRow(entry->children, {"Sector Count"})->value, "0");
    // These rows come from the editable build, so the missing commit handler is due to the
    // unusable table offset and not to a locked panel.
    for (const auto& row : entry->children) {
        EXPECT_FALSE(row->fieldOffset) << row->title;
        EXPECT_FALSE(row->onCommitText) << row->title;
    }
    EXPECT_TRUE(test::findRow(rows, {"Partition Entries"})->startExpanded);
    // With no entries the section row itself must still exist, just without children.
    EXPECT_TRUE(test::findRow(headerPanel(GPTHeader{}, {}).build(false).rows, {"Partition Entries"})->children.empty());
}

} // namespace
} // namespace kx
