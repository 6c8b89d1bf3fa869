/*
 * Checks the rows that attributeGroup makes of a single NTFS attribute: their titles, values,
 * jumps to raw bytes and typed edits. No image is read; two builder functions fill attributes by
 * hand, and a Fixture puts them in a view with a known record address, cluster size and volume
 * start. Jumps and edits end up in the Fixture's recorder, so a test runs a row's action and then
 * compares the recorded text with offsets it works out itself.
 */
#include "FSViewTestSupport.h"

#include "fsviews/NTFSMFTRecordView.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::findRow;

constexpr std::uint64_t kRecordAt = 4096;
constexpr int kAttributeAt = 56;
// The attribute's address on the disk, 4096 + 56 = 4152. A field's expected offset is this plus
// its place in the attribute, so the name length at 9 is edited at 4161.
constexpr std::uint64_t kB = kRecordAt + kAttributeAt;

// The view holds a pointer to the recorder beside it, so a copied Fixture would still report to
// the original's recorder.
struct Fixture {
    test::RecordingActions actions;
    NTFSMFTRecordView view;

    explicit Fixture(bool editable) {
        NTFSMFTRecord record;
        record.absoluteOffset = kRecordAt;
        // Three words from 48 end at 54, just before the attribute at 56. They cover a record of
        // two 512-byte sectors.
        record.header.updateSequenceArrayOffset = 48;
        record.header.updateSequenceArraySize = 3;
        view.record = record;
        view.ntfs.bytesPerSector = 512;
        view.ntfs.sectorsPerCluster = 8;
        view.volumeStartOffset = 0x100000;
        view.isEditable = editable;
        view.actions = &actions;
    }
};

NTFSAttribute nonResidentData(std::vector<NTFSDataRun> runs, std::string name = {}) {
    NTFSAttribute a;
    a.offsetInRecord = kAttributeAt;
    a.type = 0x80;
    a.recordLength = 72;
    a.isResident = false;
    a.nonResidentFlagRaw = 1;
    a.name = name;
    a.nameLength = int(name.size());
    // The name starts at 64 in an attribute of 72 bytes, which leaves room for exactly four UTF-16
    // units. The edit cases further down depend on that limit.
    a.nameOffset = 64;
    a.nonResidentRuns = std::move(runs);
    a.runArrayOffset = 64;
    a.lowestVCN = 0;
    a.highestVCN = 0;
    a.allocatedSize = 4096;
    a.realSize = 1000;
    return a;
}

NTFSAttribute residentSI(std::size_t valueBytes) {
    NTFSAttribute a;
    a.offsetInRecord = kAttributeAt;
    a.type = 0x10;
    // A resident attribute is its 24-byte header and then the value, so 48 value bytes make a
    // length of 72.
    a.recordLength = std::uint32_t(24 + valueBytes);
    a.residentValue = Bytes(valueBytes, 0);
    a.residentValueOffsetInAttribute = 24;
    a.residentValueOffsetInRecord = kAttributeAt + 24;
    a.realSize = valueBytes;
    return a;
}

TEST(NTFSAttributeRowsTest, TitlesNamesRunsAndJumps) {
    Fixture f(false);
    const auto data = f.view.attributeGroup(nonResidentData({{1, 10}}));
    // The size in the title is realSize, 1000, and not the 4096 bytes allocated.
    EXPECT_EQ(data->title, "$DATA \u2014 non-resident, 1000 bytes");
    EXPECT_FALSE(findRow({data}, "Name offset"));
    EXPECT_EQ(f.view.attributeGroup(nonResidentData({{1, 10}}, "ads"))->title.substr(0, 11), "$DATA (ads)");
    EXPECT_EQ(findRow({data}, "LCN", "Run 0")->value, "10");
    findRow({data}, "Data (hex) (Raw run list)")->action();
    findRow({data}, "Data (hex)")->action();
    // The raw run list is what lies between its offset and the attribute's end, 72 - 64 = 8 bytes.
    // The data jump goes to LCN 10 times 8 * 512 bytes, counted from the volume's start: 1048576 +
    // 40960 = 1089536. Its length is again the real size, so the cluster's slack stays out.
    EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"bytes " + std::to_string(kB + 64) + " 8 Raw run list",
                                                         "bytes " + std::to_string(0x100000 + 10 * 4096) + " 1000 $DATA (Hex)"}));

    // The first run has no cluster on disk, so its LCN row names it sparse and no plain data jump
    // is offered, although the second run does have a place.
    auto sparse = nonResidentData({{2, std::nullopt}, {1, 10}});
    sparse.flags = 0x8001;
    // An offset equal to the attribute's length leaves no bytes for the run list, and its jump
    // must vanish.
    sparse.runArrayOffset = 72;
    const auto sparseGroup = f.view.attributeGroup(sparse);
    EXPECT_EQ(findRow({sparseGroup}, "LCN", "Run 0")->value, "Sparse");
    EXPECT_FALSE(findRow({sparseGroup}, "Data (hex)"));
    EXPECT_FALSE(findRow({sparseGroup}, "Data (hex) (Raw run list)"));
    EXPECT_EQ(findRow({sparseGroup}, "Flags")->value, "0x8001 (Compressed, Sparse)");

    // Compressed units are never offered as the data: the jump names them.
    auto compressed = nonResidentData({{4, 10}});
    compressed.flags = 0x0001;
    const auto compressedGroup = f.view.attributeGroup(compressed);
    EXPECT_FALSE(findRow({compressedGroup}, "Data (hex)"));
    const auto units = findRow({compressedGroup}, "Compressed units on disk, not decoded (hex)");
    ASSERT_TRUE(units);
    f.actions.calls.clear();
    units->action();
    EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"bytes " + std::to_string(0x100000 + 10 * 4096) +
                                                         " 1000 $DATA (compressed, not decoded)"}));
}

TEST(NTFSAttributeRowsTest, ResidentValues) {
    Fixture f(false);
    auto rowsOf = [&](const NTFSAttribute& a) { return f.view.attributeGroup(a)->children; };
    auto titles = [](const std::vector<PropertyNodePtr>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows)
            out.push_back(row->title);
        return out;
    };
    const auto shortSI = titles(rowsOf(residentSI(48)));
    // Eight rows for the attribute's own header come first and are skipped. The 48-byte value then
    // adds five decoded rows before the raw value and the jump.
    EXPECT_EQ(std::vector<std::string>(shortSI.begin() + 8, shortSI.end()),
              (std::vector<std::string>{"Created", "Modified", "MFT record modified", "Accessed", "File attributes",
                                        "Raw value", "Data (hex)"}));
    // A 72-byte value decodes to twelve rows. One of 40 bytes is too short for even the first
    // five, so just the raw value and the jump follow the header rows.
    EXPECT_EQ(rowsOf(residentSI(72)).size(), 8u + 12 + 2);
    EXPECT_EQ(rowsOf(residentSI(40)).size(), 8u + 2);
    EXPECT_FALSE(findRow(rowsOf(residentSI(0)), "Raw value"));
    EXPECT_EQ(findRow(rowsOf(residentSI(48)), "Raw value")->fieldOffset, kB + 24);
}

TEST(NTFSAttributeRowsTest, EditsStageExactBytes) {
    // Each case gives a row's title, the typed text, and the offset and hex bytes expected.
    // Numbers are stored low byte first, so 72 becomes 4800. "abc" is padded with a zero unit to
    // the four units that "name" occupies. The cases with offset 0 hold text that cannot fit: 300
    // exceeds one byte, "abcde" needs ten bytes where there are eight, and a size cannot be
    // negative.
    const test::TypedEdit cases[] = {
        {"Name length", "4", kB + 9, "04"},
        {"Name length", "300", 0, ""},
        {"Run array offset", "72", kB + 32, "4800"},
        {"Name", "abc", kB + 64, "6100620063000000"},
        {"Name", "abcde", 0, ""},
        {"Type", "0x80", kB, "80000000"},
        {"Real size", "-1", 0, ""},
        {"Allocated size", "8192", kB + 40, "0020000000000000"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps edits recorded by one from being counted in the next.
        Fixture f(true);
        test::expectTypedEdit({f.view.attributeGroup(nonResidentData({{1, 10}}, "name"))}, c, f.actions);
    }
}

}  // namespace
}  // namespace kx
