// The panel's header rows, content identity and the attachment of findings.
#include "DiskPanelTestSupport.h"

#include "foundation/Localizer.h"
#include "foundation/LocatedDiagnosticText.h"
#include "partitions/PartitionDiagnostic.h"

namespace kx {
namespace {

using test::PanelFixture;

// Builds a fixture whose node holds a boot record with one filled partition entry, so expected
// rows can be worked out by hand. The byte offset is derived with 512, matching the fixture's
// default sectorSize: sector 63 gives 63 * 512 = 32256 = 0x7E00. A test that changes sectorSize
// would have to change this factor too.
PanelFixture mbrPanel(std::uint64_t startSector, std::uint64_t sectorCount) {
    PanelFixture fixture;
    fixture.node.startSector = startSector;
    fixture.node.startByteOffset = startSector * 512;
    fixture.node.sectorCount = sectorCount;
    MasterBootRecord record;
    record.entries[0].typeByte = 0x83;
    // The jump button test relies on this value: 2048 * 512 = 1048576 is the byte offset it
    // expects in the recorded call.
    record.entries[0].startLBA = 2048;
    record.hasValidBootSignature = true;
    record.bootSignatureHex = "55AA";
    fixture.node.kind.value = DiskPartitionNodeKind::MasterBootRecordSector{record};
    return fixture;
}

// The Size row shows up from two sectors on; counts of 0 and 1 go straight from Start Offset to
// the section.
TEST(DiskPanelFrame, HeaderRowsFollowTheSectorCount) {
    struct Case {
        std::uint64_t startSector, sectorCount;
        std::string expected;
    };
    const std::vector<Case> cases{
        {0, 0, "Start Offset | 0x0 (Sector 0) | - | - | - | -\nBoot Loader"},
        {0, 1, "Start Offset | 0x0 (Sector 0) | - | - | - | -\nBoot Loader"},
        {63, 2, "Start Offset | 0x7E00 (Sector 63) | - | - | - | -\nSize | 2 Sectors | - | - | - | -\nBoot Loader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sectorCount);
        const auto tree = mbrPanel(c.startSector, c.sectorCount).build(false);
        // Compares just the start of the dump, cut to the length of the expected text. Each case
        // ends in the bare title "Boot Loader", so the rest of that row and the rows below it can
        // change without touching this test.
        EXPECT_EQ(test::dump(tree.rows).substr(0, c.expected.size()), c.expected);
        EXPECT_TRUE(tree.rows[0]->titleItalic);
    }
}

// Where a reader stopped at the node, its diagnostics are a group under the
// header rows: the text alone, so it runs across the row, and the finding,
// whose place the tooltip shows.
TEST(DiskPanelFrame, ReaderDiagnosticsAreAGroupUnderTheHeader) {
    PanelFixture fixture = mbrPanel(100, 1);
    // The place is an absolute byte offset: 100 * 512 + 470 = 51670 = 0xC9D6, which the tooltip
    // text repeats. The index counts from zero while the texts count from one, so index 1 reads as
    // "EBR 2".
    const LocatedDiagnostic loop =
        partitionDiagnostic("partition_ebr_link_loops", "partition_structure_ebr", 1, 100 * 512 + 470, 4);
    fixture.node.diagnostics = {loop};
    const auto tree = fixture.build(false);
    // Fatal on purpose: the lines below index rows 1 and 2 directly, which would run past the end
    // of a shorter tree.
    ASSERT_GE(tree.rows.size(), 3u);
    EXPECT_EQ(tree.rows[1]->title, "Read problems");
    ASSERT_EQ(tree.rows[1]->children.size(), 1u);
    const auto& row = *tree.rows[1]->children[0];
    EXPECT_EQ(row.title, "The link of EBR 2 leads back to an EBR already read; the chain ends here.");
    EXPECT_FALSE(row.value);
    EXPECT_EQ(row.plausibilityFinding, loop);
    EXPECT_EQ(diagnosticPlace(*row.plausibilityFinding), "Extended boot record chain, EBR 2, at 0xC9D6");
    EXPECT_EQ(tree.rows[2]->title, "Boot Loader");
    // Without diagnostics the section follows the header at once.
    EXPECT_EQ(mbrPanel(100, 1).build(false).rows[1]->title, "Boot Loader");
}

// A volume's boot sector cut short is placed at the volume's node, after
// the node's own findings; a whole one adds nothing.
TEST(DiskPanelFrame, ABootSectorCutShortJoinsTheReadProblems) {
    // One zeroed buffer serves both halves of the test: its first 64 bytes stand for the sector
    // cut short, all 512 for the whole one. The bytes are alike, so the differing results come
    // from the length.
    const Bytes sector(512, 0);
    struct Case {
        const char* what;
        DiskPartitionNodeKind::Volume volume;
        std::string text;
        std::string place;
    };
    // Texts and places are set here and the volumes filled in below, because each record has to be
    // parsed from the buffer. The expected place is the node's start, 2048 * 512 = 1048576 =
    // 0x100000, not the byte at which the data ended.
    Case cases[] = {
        {"FAT", {}, "The boot sector ends before its 512 bytes; the volume's layout is not read.",
         "FAT boot sector, at 0x100000"},
        {"exFAT", {}, "The boot sector ends before its 512 bytes; the fields past its end read as 0.",
         "exFAT boot sector, at 0x100000"},
    };
    cases[0].volume.fsType = DiskFileSystemType::fat16;
    cases[0].volume.fat = FATBootRecord::parse(ByteView(sector).first(64), false);
    cases[1].volume.fsType = DiskFileSystemType::exFAT;
    cases[1].volume.exFAT = ExFATBootRecord::parse(ByteView(sector).first(64));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelFixture fixture;
        fixture.node.startSector = 2048;
        fixture.node.startByteOffset = 2048 * 512;
        fixture.node.kind.value = c.volume;
        // A finding the node already has, so the order can be checked: it must stay child 0, with
        // the one for the short sector after it as child 1.
        const LocatedDiagnostic own =
            partitionDiagnostic("partition_ebr_link_loops", "partition_structure_ebr", 2, 100 * 512 + 470, 4);
        fixture.node.diagnostics = {own};
        const auto tree = fixture.build(false);
        ASSERT_GE(tree.rows.size(), 2u);
        EXPECT_EQ(tree.rows[1]->title, "Read problems");
        ASSERT_EQ(tree.rows[1]->children.size(), 2u);
        EXPECT_EQ(tree.rows[1]->children[0]->plausibilityFinding, own);
        EXPECT_EQ(tree.rows[1]->children[1]->title, c.text);
        ASSERT_TRUE(tree.rows[1]->children[1]->plausibilityFinding);
        EXPECT_EQ(diagnosticPlace(*tree.rows[1]->children[1]->plausibilityFinding), c.place);

        // The case is const, so the copy is what gets the full record. Each test of a member picks
        // the record this case carries and leaves the other absent; filling both would describe a
        // volume of two file systems.
        auto whole = c.volume;
        if (whole.fat) whole.fat = FATBootRecord::parse(sector, false);
        if (whole.exFAT) whole.exFAT = ExFATBootRecord::parse(sector);
        fixture.node.kind.value = whole;
        // The fixture is rebuilt after its node changed. The group is still there because the
        // node's own finding remains, so the expected count is 1 and not 0.
        EXPECT_EQ(fixture.build(false).rows[1]->children.size(), 1u);
    }
}

// The identity is the node's id, the editable flag and the findings as offset:severity, joined by
// "#" and commas. Severity suspicious is written as 1 and invalid as 2; the kind of a finding, "a"
// or "b" here, does not appear.
TEST(DiskPanelFrame, ContentIdentityJoinsNodeLockAndFindingsInTextOrder) {
    const PanelFixture fixture = mbrPanel(0, 1);
    const std::string id = fixture.node.id.text();
    struct Case {
        bool editable;
        PlausibilityFindings findings;
        std::string suffix;
    };
    // Offsets are ordered as text, not as numbers: "1024" comes before "446" because '1' sorts
    // before '4'.
    const std::vector<Case> cases{
        {false, {}, "#false#"},
        {true, {}, "#true#"},
        {true, {{446, plausibilityFinding(PlausibilitySeverity::suspicious, "a")}, {510, plausibilityFinding(PlausibilitySeverity::invalid, "b")}},
         "#true#446:1,510:2"},
        {false, {{1024, plausibilityFinding(PlausibilitySeverity::invalid, "a")}, {446, plausibilityFinding(PlausibilitySeverity::suspicious, "b")}},
         "#false#1024:2,446:1"},
        // No row carries offset 3, yet the identity changes.
        {false, {{3, plausibilityFinding(PlausibilitySeverity::invalid, "a")}}, "#false#3:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        EXPECT_EQ(fixture.build(c.editable, c.findings).contentIdentity, id + c.suffix);
    }
    // The cases above compare against this same id, so an empty one would pass them unnoticed.
    // Requiring 36 characters, the length of a UUID in its usual text form, rules that out.
    EXPECT_EQ(id.size(), 36u);
}

// Three findings cover three outcomes: 446 is 0x1BE, the first byte of partition entry 1, and
// marks a nested row; 510 marks a row at the top level; 7 belongs to no row's offset and must
// leave Boot Loader unmarked.
TEST(DiskPanelFrame, FindingsMarkTheirRowAndEveryGroupAbove) {
    const PanelFixture fixture = mbrPanel(0, 1);
    const auto tree = fixture.build(false, {{446, plausibilityFinding(PlausibilitySeverity::suspicious, "flag")},
                                            {510, plausibilityFinding(PlausibilitySeverity::invalid, "signature")},
                                            {7, plausibilityFinding(PlausibilitySeverity::invalid, "nowhere")}});
    const auto bootable = test::findRow(tree.rows, {"Partition Table", "0x1BE Partition 1", "Bootable"});
    ASSERT_TRUE(bootable);
    EXPECT_EQ(bootable->plausibility, PlausibilitySeverity::suspicious);
    EXPECT_EQ(bootable->plausibilityFinding->kind, "flag");
    // A group takes over the severity found beneath it but gets a kind of its own, not the child's
    // "flag". Both stay suspicious although 510 is invalid, since Boot Signature lies outside the
    // Partition Table group.
    for (const auto& group : {test::findRow(tree.rows, {"Partition Table"}),
                              test::findRow(tree.rows, {"Partition Table", "0x1BE Partition 1"})}) {
        EXPECT_EQ(group->plausibility, PlausibilitySeverity::suspicious);
        EXPECT_EQ(group->plausibilityFinding->kind, "plaus_group_contains_findings");
    }
    EXPECT_EQ(test::findRow(tree.rows, {"Boot Signature"})->plausibility, PlausibilitySeverity::invalid);
    EXPECT_FALSE(test::findRow(tree.rows, {"Boot Loader"})->plausibility);
    EXPECT_FALSE(test::findRow(tree.rows, {"Start Offset"})->plausibility);
}

TEST(DiskPanelFrame, WithoutFindingsNothingIsMarked) {
    const auto tree = mbrPanel(0, 1).build(true);
    // A copy of the top level used as a stack, so nested rows of any depth are visited without
    // recursion. The visiting order is of no importance, as each row is checked on its own.
    std::vector<PropertyNodePtr> pending = tree.rows;
    while (!pending.empty()) {
        // Taken by value, because pop_back destroys the element and the insert below may move the
        // vector's storage.
        auto row = pending.back();
        pending.pop_back();
        EXPECT_FALSE(row->plausibility) << row->title;
        pending.insert(pending.end(), row->children.begin(), row->children.end());
    }
}

TEST(DiskPanelFrame, ReadOnlyRowsHaveNoCommitButButtonsStillNavigate) {
    PanelFixture fixture = mbrPanel(0, 1);
    const auto tree = fixture.build(false);
    std::vector<PropertyNodePtr> pending = tree.rows;
    while (!pending.empty()) {
        auto row = pending.back();
        pending.pop_back();
        // Both ways of editing have to be absent: free text through onCommitText and dates through
        // dateTimeEditor. Checking one alone would let the other kind of row stay editable in a
        // locked panel.
        EXPECT_FALSE(row->onCommitText) << row->title;
        EXPECT_FALSE(row->dateTimeEditor) << row->title;
        pending.insert(pending.end(), row->children.begin(), row->children.end());
    }
    // Locking the panel must not take away navigation. The entry's first sector 2048 becomes byte
    // 1048576, and comparing the whole call list also shows that one press makes one request.
    test::findRow(tree.rows, {"Partition Table", "0x1BE Partition 1", "First Sector (LBA)"})->action();
    EXPECT_EQ(fixture.actions->calls, std::vector<std::string>{"node 1048576 Partition 1"});
}

} // namespace
} // namespace kx
