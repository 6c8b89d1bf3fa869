// The APFS volume superblock rows over a volume made by mkapfs, and their edits.
#include "DiskPanelTestSupport.h"

#include "filesystems/apfs/APFSEntryTexts.h"
#include "foundation/ByteReaders.h"

#include <chrono>
#include <regex>

namespace kx {
namespace {

using test::CommitCase;
using test::PanelFixture;
using test::StagedEdit;

namespace fs = std::filesystem;

// Builds one formatted image for the suite, as the tests need real on-disk offsets. The image path
// is kept next to the analysed tree so that a test can compare the rows with the raw bytes.
class APFSVolumeImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder;
        image_ = new fs::path(*folder_ / "apfs.img");
        test::runChecked("truncate -s 128M " + test::shellQuoted(image_->string()));
        // The -u value is the one expected in the Volume UUID row; -U sets the container's UUID,
        // which these rows do not show.
        test::runChecked("mkapfs -L Daten -U 00112233-4455-6677-8899-AABBCCDDEEFF -u 10000000-2000-3000-4000-500000000000 " +
                         test::shellQuoted(image_->string()) + " >/dev/null");
        root_ = new DiskPartitionNode(test::analyzeImage(*image_));
    }
    static void TearDownTestSuite() {
        delete root_;
        delete image_;
        delete folder_;
    }
    // ASSERT_TRUE cannot be used in a function that returns a value, so a missing child is
    // recorded as a failure and the root stands in, which avoids dereferencing null.
    static const DiskPartitionNode& volume() {
        const auto* node = test::childAt(*root_, 0);
        EXPECT_TRUE(node);
        return node ? *node : *root_;
    }
    static inline test::TemporaryFolder* folder_ = nullptr;
    static inline fs::path* image_ = nullptr;
    static inline DiskPartitionNode* root_ = nullptr;
};

// mkapfs stamps the time of formatting, and with it the checksum.
std::string withoutFormattingTime(std::string dump) {
    // Just the value is replaced, so the offset that follows it in the row is still compared.
    dump = std::regex_replace(dump, std::regex("Checksum \\| 0x[0-9A-F]+"), "Checksum | <checksum>");
    // The pattern wants a first digit from 1 to 9, so the zero times of the unused Modified By
    // entries, shown as 0 (–), are left alone and still checked.
    return std::regex_replace(dump, std::regex("Time \\| [1-9][0-9]* \\([^)]*\\)"), "Time | <formatted>");
}

TEST_F(APFSVolumeImage, VolumeRows) {
    // This is block 0x4E22, or 20002 * 4096. The offsets in the expected text are absolute and
    // count from here, for example 81928896 for the name at 704, so a different position ends the
    // test at once.
    ASSERT_EQ(volume().startByteOffset, 81928192u);
    std::string history;
    // The eight history entries are 48 bytes apart from offset 320, with the time 32 bytes into
    // each. Entry 0 therefore has its time at 320 + 32 = 352 and entry 7 at 320 + 336 + 32 = 688,
    // relative to the superblock.
    for (int i = 0; i < 8; ++i)
        history += "  " + std::to_string(i) + " |  | - | - | - | -\n    Program | – | - | - | - | -\n    Time | 0 (–) | " +
                   std::to_string(81928192 + 320 + 48 * i + 32) +
                   " | - | - | -\n    Last Transaction ID | 0 | - | - | - | -\n";
    // Rows follow the panel's order, not the order on disk. Derived rows such as Role or Root Tree
    // Storage carry a dash where the raw rows carry an offset.
    EXPECT_EQ(withoutFormattingTime(test::dump(PanelFixture{volume()}.build(false).rows)),
              R"(Start Offset | 0x4E22000 (Sector 160016) | - | - | - | -
Size | 8 Sectors | - | - | - | -
Checksum | <checksum> | 81928192 | - | - | -
Volume Name | Daten | 81928896 | - | - | -
Volume UUID | 10000000-2000-3000-4000-500000000000 | 81928432 | - | - | -
Volume Object ID | 0x402 | 81928200 | - | - | -
Transaction ID | 1 | 81928208 | - | - | -
Features | 0x2 | 81928232 | - | - | -
Read-Only Compatible Features | 0x0 | 81928240 | - | - | -
Incompatible Features | 0x1 | 81928248 | - | - | -
Reserved Blocks | 0 | 81928264 | - | - | -
Quota Blocks | 0 | 81928272 | - | - | -
Role (Raw) | 0x0 | 81929156 | - | - | -
Role | – | - | - | - | -
Volume Flags | 0x1 | 81928456 | - | - | -
Encrypted | No | - | - | - | -
Metadata Encryption |  | - | - | - | -
  Major Version | 5 | 81928288 | - | - | -
  Minor Version | 0 | 81928290 | - | - | -
  Flags | 0x0 | 81928292 | - | - | -
  Protection Class (Raw) | 0x6 | 81928296 | - | - | -
  Protection Class | F | - | - | - | -
  Key OS Version | 0x0 | 81928300 | - | - | -
  Key Revision | 1 | 81928304 | - | - | -
  Unused | 0 | 81928306 | - | - | -
Files | 0 | 81928376 | - | - | -
Folders | 0 | 81928384 | - | - | -
Symbolic Links | 0 | 81928392 | - | - | -
Other Objects | 0 | 81928400 | - | - | -
Snapshots | 0 | 81928408 | - | - | -
Blocks in Use | 5 | 81928280 | - | - | -
Blocks Allocated (Total) | 0 | 81928416 | - | - | -
Blocks Freed (Total) | 0 | 81928424 | - | - | -
Last Modified | 0 (–) | 81928448 | - | - | -
Last Unmounted | 0 (–) | 81928256 | - | - | -
Formatted By |  | - | - | - | -
  Program | mkapfs for linux, version 0.1 | - | - | - | -
  Time | <formatted> | 81928496 | - | - | -
  Last Transaction ID | 1 | - | - | - | -
Modified By |  | - | - | - | -
)" + history + R"(Next Document ID | 0x3 | 81929152 | - | - | -
Reserved | 0 | 81929158 | - | - | -
Object Map | 0x4E23 | 81928320 | - | - | -
Root Tree | 0x403 | 81928328 | - | - | -
Root Tree Type | 0x2 | 81928308 | - | - | -
Root Tree Storage | Virtual | - | - | - | -
Extent Reference Tree | 0x4E26 | 81928336 | - | - | -
Extent Reference Tree Type | 0x40000002 | 81928312 | - | - | -
Extent Reference Tree Storage | Physical | - | - | - | -
Snapshot Metadata Tree | 0x4E27 | 81928344 | - | - | -
Snapshot Metadata Tree Type | 0x40000002 | 81928316 | - | - | -
Snapshot Metadata Tree Storage | Physical | - | - | - | -
Extended Snapshot Metadata | 0x0 | 81929192 | - | - | -
Root To Transaction | 0 | 81929160 | - | - | -
Revert To Transaction | 0 | 81928352 | - | - | -
Revert To Superblock | 0x0 | 81928360 | - | - | -
Encryption Rolling State | 0x0 | 81929168 | - | - | -
Clone Info ID Epoch | 0 | 81929176 | - | - | -
Clone Info Transaction | 0 | 81929184 | - | - | -
Volume Group ID | 00000000-0000-0000-0000-000000000000 | 81929200 | - | - | -
Integrity Metadata | 0x0 | 81929216 | - | - | -
File Extent Tree | 0x0 | 81929224 | - | - | -
File Extent Tree Type | 0x0 | 81929232 | - | - | -
File Extent Tree Storage | Virtual | - | - | - | -
Reserved Type | 0x0 | 81929236 | - | - | -
Reserved Object ID | 0x0 | 81929240 | - | - | -
Next Object ID | 0x10 | 81928368 | - | - | -
Root Directory |  | - | - | button:structure | -
)");
    // The help text does not appear in the dump, so it is checked on its own.
    EXPECT_EQ(test::findRow(PanelFixture{volume()}.build(false).rows, {"Root To Transaction"})->help,
              "The transaction the volume is being rolled back to; 0 when none.");
}

// Edits must land in the block the values were read from: the bytes at each
// staged offset of the image are the ones the row shows.
TEST_F(APFSVolumeImage, EditsGoToTheBlockTheValuesCameFrom) {
    const Bytes image = test::readFileBytes(*image_);
    const std::uint64_t b = volume().startByteOffset;
    // The last field checked in this suite starts at 1048 and is 8 bytes long, so 1056 is the end
    // of the range that the reads below must stay within.
    ASSERT_LT(b + 1056, image.size());
    EXPECT_EQ(std::string(image.begin() + b + 704, image.begin() + b + 709), "Daten");
    // The checksum occupies the first 8 bytes, so this ties the parsed record to the very block
    // that startByteOffset names.
    EXPECT_EQ(readUInt64LE(image, b), volume().kind.as<DiskPartitionNodeKind::APFSVolume>()->volume.headerChecksum);
    PanelFixture fixture{volume()};
    // The text is the value already shown, so the staged bytes must equal those in the image. A
    // wrong offset, width or byte order would break the match. Committing an unchanged value still
    // stages an edit.
    EXPECT_EQ(fixture.commit({"Volume Object ID"}, "0x402"),
              (std::vector<StagedEdit>{{b + 8, Bytes(image.begin() + b + 8, image.begin() + b + 16), "Volume Object ID"}}));
}

TEST_F(APFSVolumeImage, CommitsStageExactBytesAndRefuseBadText) {
    const std::uint64_t b = volume().startByteOffset;
    PanelFixture fixture{volume()};
    auto bytes = [](const std::string& hex) { return test::hexBytes(hex); };
    // The name field is 256 bytes: 255 characters and a terminating zero. That makes 255 the
    // longest accepted name and 256 the first one refused.
    Bytes name255(255, 'a');
    name255.push_back(0);
    // Spaces around a name are part of it and are kept, while the numeric case " 258\t" below is
    // trimmed. The zero fill up to 256 bytes ensures nothing of a longer old name remains after
    // the new one.
    Bytes spaced{' ', 'X', ' '};
    spaced.resize(256, 0);
    // A case holds the row's path, the typed text and the expected edits; an empty list means the
    // text is refused and nothing is staged. Numbers are stored little-endian in the field's own
    // width, so 258, or 0x0102, becomes 02 01 and six zeros, while UUID bytes keep the order of
    // their text. The refused numbers lie just past a width: 65536 for 2 bytes, 0x100000000 for 4
    // and 18446744073709551616 for 8.
    const std::vector<CommitCase> cases{
        {{"Checksum"}, "0x1122334455667788", {{b, bytes("8877665544332211"), "Checksum"}}},
        {{"Checksum"}, "0x11223344556677889", {}},
        {{"Checksum"}, "zz", {}},
        {{"Volume Name"}, std::string(255, 'a'), {{b + 704, name255, "Volume Name"}}},
        {{"Volume Name"}, std::string(256, 'a'), {}},
        {{"Volume Name"}, "", {{b + 704, Bytes(256, 0), "Volume Name"}}},
        {{"Volume Name"}, " X ", {{b + 704, spaced, "Volume Name"}}},
        {{"Volume UUID"}, "00112233-4455-6677-8899-AABBCCDDEEFF",
         {{b + 240, bytes("00112233445566778899AABBCCDDEEFF"), "Volume UUID"}}},
        {{"Volume UUID"}, "00112233-4455", {}},
        {{"Transaction ID"}, " 258\t", {{b + 16, bytes("0201000000000000"), "Transaction ID"}}},
        {{"Transaction ID"}, "18446744073709551616", {}},
        {{"Transaction ID"}, "", {}},
        {{"Features"}, "0x3", {{b + 40, bytes("0300000000000000"), "Features"}}},
        {{"Read-Only Compatible Features"}, "0x1", {{b + 48, bytes("0100000000000000"), "Read-Only Compatible Features"}}},
        {{"Incompatible Features"}, "0x8", {{b + 56, bytes("0800000000000000"), "Incompatible Features"}}},
        {{"Reserved Blocks"}, "7", {{b + 72, bytes("0700000000000000"), "Reserved Blocks"}}},
        {{"Quota Blocks"}, "9", {{b + 80, bytes("0900000000000000"), "Quota Blocks"}}},
        {{"Role (Raw)"}, "0x40", {{b + 964, bytes("4000"), "Role (Raw)"}}},
        {{"Role (Raw)"}, "0x10000", {}},
        {{"Volume Flags"}, "0x0", {{b + 264, bytes("0000000000000000"), "Volume Flags"}}},
        {{"Metadata Encryption", "Major Version"}, "6", {{b + 96, bytes("0600"), "Major Version"}}},
        {{"Metadata Encryption", "Minor Version"}, "65536", {}},
        {{"Metadata Encryption", "Minor Version"}, "2", {{b + 98, bytes("0200"), "Minor Version"}}},
        {{"Metadata Encryption", "Flags"}, "0x1", {{b + 100, bytes("01000000"), "Flags"}}},
        {{"Metadata Encryption", "Protection Class (Raw)"}, "0x3",
         {{b + 104, bytes("03000000"), "Protection Class (Raw)"}}},
        {{"Metadata Encryption", "Protection Class (Raw)"}, "0x100000000", {}},
        {{"Metadata Encryption", "Key OS Version"}, "0xABC", {{b + 108, bytes("BC0A0000"), "Key OS Version"}}},
        {{"Metadata Encryption", "Key Revision"}, "2", {{b + 112, bytes("0200"), "Key Revision"}}},
        {{"Metadata Encryption", "Unused"}, "1", {{b + 114, bytes("0100"), "Unused"}}},
        {{"Files"}, "1", {{b + 184, bytes("0100000000000000"), "Files"}}},
        {{"Folders"}, "2", {{b + 192, bytes("0200000000000000"), "Folders"}}},
        {{"Symbolic Links"}, "3", {{b + 200, bytes("0300000000000000"), "Symbolic Links"}}},
        {{"Other Objects"}, "4", {{b + 208, bytes("0400000000000000"), "Other Objects"}}},
        {{"Snapshots"}, "5", {{b + 216, bytes("0500000000000000"), "Snapshots"}}},
        {{"Blocks in Use"}, "6", {{b + 88, bytes("0600000000000000"), "Blocks in Use"}}},
        {{"Blocks Allocated (Total)"}, "7", {{b + 224, bytes("0700000000000000"), "Blocks Allocated (Total)"}}},
        {{"Blocks Freed (Total)"}, "8", {{b + 232, bytes("0800000000000000"), "Blocks Freed (Total)"}}},
        {{"Next Document ID"}, "0x12345678", {{b + 960, bytes("78563412"), "Next Document ID"}}},
        {{"Next Document ID"}, "0x123456789", {}},
        {{"Reserved"}, "1", {{b + 966, bytes("0100"), "Reserved"}}},
        {{"Object Map"}, "0x10", {{b + 128, bytes("1000000000000000"), "Object Map"}}},
        {{"Root Tree"}, "0x11", {{b + 136, bytes("1100000000000000"), "Root Tree"}}},
        {{"Root Tree Type"}, "0x40000002", {{b + 116, bytes("02000040"), "Root Tree Type"}}},
        {{"Extent Reference Tree"}, "0x12", {{b + 144, bytes("1200000000000000"), "Extent Reference Tree"}}},
        {{"Extent Reference Tree Type"}, "0x2", {{b + 120, bytes("02000000"), "Extent Reference Tree Type"}}},
        {{"Snapshot Metadata Tree"}, "0x13", {{b + 152, bytes("1300000000000000"), "Snapshot Metadata Tree"}}},
        {{"Snapshot Metadata Tree Type"}, "0x2", {{b + 124, bytes("02000000"), "Snapshot Metadata Tree Type"}}},
        {{"Extended Snapshot Metadata"}, "0x14", {{b + 1000, bytes("1400000000000000"), "Extended Snapshot Metadata"}}},
        {{"Root To Transaction"}, "15", {{b + 968, bytes("0F00000000000000"), "Root To Transaction"}}},
        {{"Revert To Transaction"}, "16", {{b + 160, bytes("1000000000000000"), "Revert To Transaction"}}},
        {{"Revert To Superblock"}, "0x17", {{b + 168, bytes("1700000000000000"), "Revert To Superblock"}}},
        {{"Encryption Rolling State"}, "0x18", {{b + 976, bytes("1800000000000000"), "Encryption Rolling State"}}},
        {{"Clone Info ID Epoch"}, "25", {{b + 984, bytes("1900000000000000"), "Clone Info ID Epoch"}}},
        {{"Clone Info Transaction"}, "26", {{b + 992, bytes("1A00000000000000"), "Clone Info Transaction"}}},
        {{"Volume Group ID"}, "10000000-2000-3000-4000-500000000000",
         {{b + 1008, bytes("10000000200030004000500000000000"), "Volume Group ID"}}},
        {{"Integrity Metadata"}, "0x1B", {{b + 1024, bytes("1B00000000000000"), "Integrity Metadata"}}},
        {{"File Extent Tree"}, "0x1C", {{b + 1032, bytes("1C00000000000000"), "File Extent Tree"}}},
        {{"File Extent Tree Type"}, "0x1D", {{b + 1040, bytes("1D000000"), "File Extent Tree Type"}}},
        {{"Reserved Type"}, "0x1E", {{b + 1044, bytes("1E000000"), "Reserved Type"}}},
        {{"Reserved Object ID"}, "0x1F", {{b + 1048, bytes("1F00000000000000"), "Reserved Object ID"}}},
        {{"Next Object ID"}, "0x20", {{b + 176, bytes("2000000000000000"), "Next Object ID"}}},
    };
    test::runCommitCases(fixture, cases);

    // Derived rows, the modified-by identifiers and the times take no text.
    const auto rows = fixture.build(true).rows;
    // Last Modified is in this list because it is edited through its date editor instead of as
    // text. Entry 7 stands for the end of the history list.
    for (const std::vector<std::string>& path :
         std::vector<std::vector<std::string>>{{"Role"},
                                               {"Encrypted"},
                                               {"Metadata Encryption", "Protection Class"},
                                               {"Root Tree Storage"},
                                               {"Formatted By", "Program"},
                                               {"Formatted By", "Last Transaction ID"},
                                               {"Modified By", "7", "Program"},
                                               {"Last Modified"},
                                               {"Root Directory"}}) {
        const auto row = test::findRow(rows, path);
        // Must be fatal, since the next line dereferences the row.
        ASSERT_TRUE(row) << path.back();
        EXPECT_FALSE(row->onCommitText) << path.back();
    }
}

// The date editors take whole UTC seconds since 1970. The argument is signed so that a date before
// 1970 can be tried as well.
std::chrono::sys_seconds utcSeconds(std::int64_t seconds) {
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

// Each date editor stages 8 bytes at its own offset; dates outside the
// 64-bit nanosecond range stage nothing.
TEST_F(APFSVolumeImage, DateEditorsStageNanoseconds) {
    const std::uint64_t b = volume().startByteOffset;
    struct Case {
        std::vector<std::string> path;
        std::int64_t seconds;
        std::vector<StagedEdit> expected;
    };
    // One second is 1000000000 ns, or 0x3B9ACA00, stored as 00 CA 9A 3B and four zeros. The value
    // is unsigned: 18446744073 s still fits below 2^64 ns, one second more does not, and -1 s has
    // no representation. Both of those are refused.
    const std::vector<Case> cases{
        {{"Last Modified"}, 1, {{b + 256, test::hexBytes("00CA9A3B00000000"), "Last Modified"}}},
        {{"Last Unmounted"}, 2, {{b + 64, test::hexBytes("0094357700000000"), "Last Unmounted"}}},
        {{"Formatted By", "Time"}, 1, {{b + 304, test::hexBytes("00CA9A3B00000000"), "Time"}}},
        {{"Modified By", "0", "Time"}, 1, {{b + 352, test::hexBytes("00CA9A3B00000000"), "Time"}}},
        {{"Modified By", "7", "Time"}, 1, {{b + 688, test::hexBytes("00CA9A3B00000000"), "Time"}}},
        {{"Last Modified"}, -1, {}},
        {{"Last Modified"}, 18446744074, {}},
        {{"Last Modified"}, 18446744073, {{b + 256, test::hexBytes("001AB5D5FFFFFFFF"), "Last Modified"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.back() + " " + std::to_string(c.seconds));
        // A new fixture for each case keeps the list of staged edits free of earlier ones.
        PanelFixture fixture{volume()};
        const auto row = test::findRow(fixture.build(true).rows, c.path);
        ASSERT_TRUE(row && row->dateTimeEditor);
        // A refused case lists no edit to take the offset from. The refused cases here are both
        // for Last Modified, whose field is at 256.
        EXPECT_EQ(row->fieldOffset, c.expected.empty() ? b + 256 : c.expected[0].offset);
        const auto result = row->dateTimeEditor->commit(utcSeconds(c.seconds));
        EXPECT_EQ(fixture.actions->staged, c.expected);
        // A refused date returns no result, besides leaving the staged list empty.
        if (c.expected.empty()) {
            EXPECT_FALSE(result);
        } else {
            // The expected text is derived from the expected bytes, so what the row shows after a
            // commit has to agree with what was staged: the decimal nanoseconds, then the readable
            // time in parentheses.
            const std::uint64_t value = readUInt64LE(c.expected[0].bytes, 0);
            EXPECT_EQ(result, std::make_pair(std::to_string(value), "(" + apfsTimestampText(value) + ")"));
        }
    }
}

// A synthetic volume for the rows that hang on single values.
struct VolumePanel {
    // Must stay declared before record: members are initialised in this order, and record is bound
    // to an object inside the fixture.
    PanelFixture fixture;
    // Refers to the volume held in the node's kind, so tests can change fields directly. Giving
    // the node another kind would leave this reference dangling, and a copied panel would still
    // refer to the first panel's record.
    APFSVolumeSuperblock& record;

    // The assignment puts an APFSVolume into the kind and yields the variant itself, from which
    // std::get takes the volume just stored. The two default offsets differ, so one cannot pass
    // for the other.
    explicit VolumePanel(std::uint64_t base = 0x10000, std::uint64_t containerOffset = 0x2000)
        : fixture{}, record(std::get<DiskPartitionNodeKind::APFSVolume>(
                         fixture.node.kind.value = DiskPartitionNodeKind::APFSVolume{{}, containerOffset})
                                .volume) {
        fixture.node.startByteOffset = base;
    }
    // Rows are built anew on each call, so changes made to record beforehand show up. A row
    // without a value gives an empty string, the same as a row whose value is empty.
    std::string value(bool editable, const std::vector<std::string>& path) {
        const auto row = test::findRow(fixture.build(editable).rows, path);
        EXPECT_TRUE(row) << path.back();
        return row ? row->value.value_or("") : "";
    }
};

TEST(APFSVolumeSection, DerivedValues) {
    struct Case {
        // Serves as the label in failure messages; the change itself is made by set.
        const char* field;
        std::function<void(APFSVolumeSuperblock&)> set;
        std::vector<std::string> path;
        std::string expected;
    };
    // Encrypted reads No when bit 1 of fsFlags is set. Storage depends on the top two bits
    // together: 0x40000002 is Physical, while 0x80000002 and 0xC0000002 are Virtual, so testing
    // the 0x40000000 bit alone would get the last one wrong. Classes and roles without a name,
    // such as class 5 or role 3, show a dash.
    const std::vector<Case> cases{
        {"fsFlags 1", [](auto& r) { r.fsFlags = 1; }, {"Encrypted"}, "No"},
        {"fsFlags 0", [](auto& r) { r.fsFlags = 0; }, {"Encrypted"}, "Yes"},
        {"class 3", [](auto& r) { r.metaCrypto.persistentClass = 3; }, {"Metadata Encryption", "Protection Class"}, "C"},
        {"class 5", [](auto& r) { r.metaCrypto.persistentClass = 5; }, {"Metadata Encryption", "Protection Class"}, "\u2013"},
        {"role 64", [](auto& r) { r.role = 64; }, {"Role"}, "Data"},
        {"role 3", [](auto& r) { r.role = 3; }, {"Role"}, "\u2013"},
        {"physical", [](auto& r) { r.rootTreeType = 0x40000002; }, {"Root Tree Storage"}, "Physical"},
        {"virtual", [](auto& r) { r.extentRefTreeType = 0x00000002; }, {"Extent Reference Tree Storage"}, "Virtual"},
        {"both bits", [](auto& r) { r.snapMetaTreeType = 0x80000002; }, {"Snapshot Metadata Tree Storage"}, "Virtual"},
        {"ephemeral", [](auto& r) { r.fextTreeType = 0xC0000002; }, {"File Extent Tree Storage"}, "Virtual"},
        {"id", [](auto& r) { r.formattedBy.id = "newfs"; }, {"Formatted By", "Program"}, "newfs"},
        {"last xid", [](auto& r) { r.formattedBy.lastTransactionID = 42; }, {"Formatted By", "Last Transaction ID"}, "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Starts from a default record, so one case's change cannot affect the next.
        VolumePanel panel;
        c.set(panel.record);
        EXPECT_EQ(panel.value(false, c.path), c.expected);
        // Derived rows must read the same whether or not the panel is unlocked.
        EXPECT_EQ(panel.value(true, c.path), c.expected);
    }
}

TEST(APFSVolumeSection, EmptyNameAndZeroTimes) {
    VolumePanel panel;
    EXPECT_EQ(panel.value(false, {"Volume Name"}), "\u2013");
    // The dash is a placeholder for reading. In an editable row it would become part of the text,
    // so the value there is really empty.
    EXPECT_EQ(panel.value(true, {"Volume Name"}), "");
    EXPECT_EQ(panel.value(false, {"Last Unmounted"}), "0 (\u2013)");

    // A stored time of zero makes the editor start at the current time. The clock is read before
    // and after the build, cut to whole seconds like the editor's value, so the start must lie
    // between the two readings, ends included.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto row = test::findRow(panel.fixture.build(true).rows, {"Last Unmounted"});
    const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(row && row->dateTimeEditor);
    // Read-only, the row shows "0 (–)" as one value. When editable it is split, so that the number
    // alone is edited and the readable time follows as a suffix.
    EXPECT_EQ(row->value, "0");
    EXPECT_EQ(row->editText, "0");
    EXPECT_EQ(row->valueSuffix, "(\u2013)");
    EXPECT_EQ(row->dateTimeEditor->mode, PropertyNode::DateTimeMode::dateTime);
    EXPECT_GE(row->dateTimeEditor->initial, before);
    EXPECT_LE(row->dateTimeEditor->initial, after);

    // The editor works in whole seconds, so the 123456789 ns beyond 1500000000 s are dropped from
    // its starting value. The rows are built again below because the record has changed.
    panel.record.lastModifiedTime = 1'500'000'000'123'456'789;
    EXPECT_EQ(test::findRow(panel.fixture.build(true).rows, {"Last Modified"})->dateTimeEditor->initial,
              utcSeconds(1'500'000'000));
    EXPECT_FALSE(test::findRow(panel.fixture.build(false).rows, {"Last Modified"})->dateTimeEditor);
}

// The button leads to the volume's root directory in both modes, whatever
// block the superblock sits in.
TEST(APFSVolumeSection, RootDirectoryButton) {
    for (bool editable : {false, true}) {
        SCOPED_TRACE(editable);
        // The two offsets differ on purpose: the expected call carries 4096, the container's
        // 0x1000, and not the superblock's 0x7000.
        VolumePanel panel(0x7000, 0x1000);
        panel.record.volumeName = "Daten";
        const auto row = test::findRow(panel.fixture.build(editable).rows, {"Root Directory"});
        ASSERT_TRUE(row && row->action);
        // The button stands for no bytes on disk, so it has no offset.
        EXPECT_FALSE(row->fieldOffset);
        row->action();
        // Comparing the whole list also checks that one press makes exactly one call.
        EXPECT_EQ(panel.fixture.actions->calls,
                  std::vector<std::string>{"apfs directory 2 of Daten 4096 Root Directory"});
    }
}

} // namespace
} // namespace kx
