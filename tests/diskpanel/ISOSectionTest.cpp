// Primary and Joliet descriptor rows over images written by xorriso.
#include "DiskPanelTestSupport.h"

namespace kx {
namespace {

using test::CommitCase;
using test::PanelFixture;
using test::StagedEdit;
using test::hexBytes;

namespace fs = std::filesystem;

// Fixed volume dates and identifiers so the rows do not depend on the day.
DiskPartitionNode isoImage(const test::TemporaryFolder& folder, const std::string& name, bool joliet) {
    // Both images are built from the same content folder. create_directories accepts an existing
    // path, so the second call does not fail. The single "docs" directory determines the path
    // table sizes that the dumps expect, so adding files or folders here can change sizes and
    // block numbers below.
    const fs::path content = folder / "content";
    fs::create_directories(content / "docs");
    test::writeFileText(content / "docs" / "readme.txt", "hello\n");
    const fs::path image = folder / name;
    // The two images differ in the -joliet switch and the output name. The pinned date is what the
    // Created and Modified rows show, and KESTREL and KESTRELIX reappear as volume and preparer
    // identifiers.
    test::runChecked("xorriso -outdev " + test::shellQuoted(image.string()) +
                     " -volid KESTREL -preparer_id KESTRELIX -joliet " + (joliet ? "on" : "off") +
                     " -volume_date uuid 2024010112000000 -map " + test::shellQuoted(content.string()) +
                     " / >/dev/null 2>&1");
    return test::analyzeImage(image);
}

class ISOImages : public ::testing::Test {
protected:
    // Runs once for the suite, because writing and analysing two images for every test would be
    // wasteful. Tests that need a Joliet descriptor use withJoliet_, and those about its absence
    // use plain_.
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder;
        withJoliet_ = new DiskPartitionNode(isoImage(*folder_, "joliet.iso", true));
        plain_ = new DiskPartitionNode(isoImage(*folder_, "plain.iso", false));
    }
    // Frees what SetUpTestSuite allocated; the trees go before the folder that holds their images.
    static void TearDownTestSuite() {
        delete withJoliet_;
        delete plain_;
        delete folder_;
    }
    // The root node stands for the primary descriptor, and the Joliet descriptor is its first
    // child. The index is unchecked, so this needs an image whose root has at least one child.
    static const DiskPartitionNode& jolietNode() { return (*withJoliet_->children)[0]; }

    static inline test::TemporaryFolder* folder_ = nullptr;
    static inline DiskPartitionNode* withJoliet_ = nullptr;
    static inline DiskPartitionNode* plain_ = nullptr;
};

// The primary descriptor sits at byte 32768, which is 2048-byte block 16 but sector 64 in the
// panel's 512-byte sectors. Row offsets add the field position to that base, for instance 32768 +
// 80 = 32848 for Volume Space Size. Locations such as 54 for the path table count 2048-byte blocks
// instead.
TEST_F(ISOImages, PrimaryDescriptorRows) {
    // Long byte fields show their first 12 bytes and an ellipsis, with a button to the hex view
    // for the rest; the 8 bytes at 72–79 fit and appear whole. The path table has 22 bytes: 10 for
    // the root record and 12 for "DOCS". Read-only dates add a readable form, except for unset
    // ones made of zeros.
    EXPECT_EQ(test::dump(PanelFixture{*withJoliet_}.build(false).rows), R"(Start Offset | 0x8000 (Sector 64) | - | - | - | -
Descriptor Type | 1 | 32768 | - | - | -
Signature | CD001 | 32769 | - | - | -
Version | 1 | 32774 | - | - | -
Unused Byte 7 | 00 | 32775 | - | - | -
System Identifier |  | 32776 | - | - | -
Volume Identifier | KESTREL | 32808 | - | - | -
Unused Bytes 72–79 | 0000000000000000 | 32840 | - | - | -
Volume Space Size | 62 | 32848 | - | - | -
Unused Bytes 88–119 | 000000000000000000000000… | 32856 | - | button:binary | -
Volume Set Size | 1 | 32888 | - | - | -
Volume Sequence Number | 1 | 32892 | - | - | -
Logical Block Size | 2048 | 32896 | - | - | -
Joliet | Present | - | - | button:structure | -
Directory Trees |  | - | - | - | -
  ISO 9660 Tree |  | - | - | button:structure | -
  Joliet Tree |  | - | - | button:structure | -
Path Table Size | 22 bytes | 32900 | - | - | -
File Structure Version | 1 | 33649 | - | - | -
Unused Byte 882 | 00 | 33650 | - | - | -
Application Use | 202020202020202020202020… | 33651 | - | button:binary | -
Reserved | 000000000000000000000000… | 34163 | - | button:binary | -
Path Tables and Root |  | - | - | - | -
  Type-L Path Table | 54 | 32908 | - | button:binary | -
  Optional Type-L Path Table | 0 | 32912 | - | - | -
  Type-M Path Table | 55 | 32916 | - | - | -
  Optional Type-M Path Table | 0 | 32920 | - | - | -
  Root Directory Extent | 51 | 32926 | - | button:structure | -
  Root Directory Size | 2048 bytes | 32934 | - | - | -
Identifiers |  | - | - | - | -
  Volume Set Identifier |  | 32958 | - | - | -
  Publisher Identifier |  | 33086 | - | - | -
  Data Preparer Identifier | KESTRELIX | 33214 | - | - | -
  Application Identifier |  | 33342 | - | - | -
  Copyright File |  | 33470 | - | - | -
  Abstract File |  | 33507 | - | - | -
  Bibliographic File |  | 33544 | - | - | -
Dates |  | - | - | - | -
  Created | 2024010112000000 (Jan 1, 2024, 12:00:00 PM) | 33581 | - | - | -
  Modified | 2024010112000000 (Jan 1, 2024, 12:00:00 PM) | 33598 | - | - | -
  Expires | 0000000000000000 | 33615 | - | - | -
  Effective | 0000000000000000 | 33632 | - | - | -
)");
}

// Editable: the UCS-2 identifiers stay read-only, everything else with
// bytes behind it accepts text or a date.
TEST_F(ISOImages, JolietDescriptorRows) {
    // jolietNode() indexes the child list directly, so a missing descriptor has to stop the test
    // here.
    ASSERT_TRUE(withJoliet_->children && !withJoliet_->children->empty());
    // This descriptor follows one 2048-byte block after the primary, so a field's offset is the
    // primary's plus 2048: 32848 becomes 34896. The path table grows from 22 to 26 bytes because
    // the four letters of "docs" take two bytes each. The Joliet and Directory Trees rows are
    // absent, as they belong to the primary panel. In the edit column, "e" marks text input and
    // "date" the date editor.
    EXPECT_EQ(test::dump(PanelFixture{jolietNode()}.build(true).rows), R"(Start Offset | 0x8800 (Sector 68) | - | - | - | -
Descriptor Type | 2 | 34816 | e | - | -
Signature | CD001 | 34817 | e | - | -
Version | 1 | 34822 | e | - | -
Unused Byte 7 | 00 | 34823 | e | - | -
System Identifier |  | 34824 | - | - | -
Volume Identifier | KESTREL | 34856 | - | - | -
Unused Bytes 72–79 | 0000000000000000 | 34888 | e | - | -
Volume Space Size | 62 | 34896 | e | - | -
Escape Sequences | 252F45000000000000000000… | 34904 | - | button:binary | -
Volume Set Size | 1 | 34936 | e | - | -
Volume Sequence Number | 1 | 34940 | e | - | -
Logical Block Size | 2048 | 34944 | e | - | -
Path Table Size | 26 | 34948 | e | - | -
File Structure Version | 1 | 35697 | e | - | -
Unused Byte 882 | 00 | 35698 | e | - | -
Application Use | 000000000000000000000000… | 35699 | - | button:binary | -
Reserved | 000000000000000000000000… | 36211 | - | button:binary | -
Path Tables and Root |  | - | - | - | -
  Type-L Path Table | 58 | 34956 | e | button:binary | -
  Optional Type-L Path Table | 0 | 34960 | e | - | -
  Type-M Path Table | 59 | 34964 | e | - | -
  Optional Type-M Path Table | 0 | 34968 | e | - | -
  Root Directory Extent | 56 | 34974 | e | button:structure | -
  Root Directory Size | 2048 | 34982 | e | - | -
Identifiers |  | - | - | - | -
  Volume Set Identifier |  | 35006 | - | - | -
  Publisher Identifier |  | 35134 | - | - | -
  Data Preparer Identifier | KESTRELIX | 35262 | - | - | -
  Application Identifier |  | 35390 | - | - | -
  Copyright File |  | 35518 | - | - | -
  Abstract File |  | 35555 | - | - | -
  Bibliographic File |  | 35592 | - | - | -
Dates |  | - | - | - | -
  Created | 2024010112000000 | 35629 | date | - | -
  Modified | 2024010112000000 | 35646 | date | - | -
  Expires | 0000000000000000 | 35663 | date | - | -
  Effective | 0000000000000000 | 35680 | date | - | -
)");
}

// Without a Joliet descriptor and without a way to add one.
TEST_F(ISOImages, EditablePrimaryWithoutJoliet) {
    // The retrofit rows stay visible but inactive. Identifiers are editable here, unlike in the
    // Joliet panel, while long byte fields still offer just the hex button. Numbers lose their
    // unit and dates their readable form, leaving text that can be committed. The root directory
    // is at block 50 and the first path table at 53, one lower each than in the Joliet image.
    EXPECT_EQ(test::dump(PanelFixture{*plain_}.build(true).rows), R"(Start Offset | 0x8000 (Sector 64) | - | - | - | -
Descriptor Type | 1 | 32768 | e | - | -
Signature | CD001 | 32769 | e | - | -
Version | 1 | 32774 | e | - | -
Unused Byte 7 | 00 | 32775 | e | - | -
System Identifier |  | 32776 | e | - | -
Volume Identifier | KESTREL | 32808 | e | - | -
Unused Bytes 72–79 | 0000000000000000 | 32840 | e | - | -
Volume Space Size | 57 | 32848 | e | - | -
Unused Bytes 88–119 | 000000000000000000000000… | 32856 | - | button:binary | -
Volume Set Size | 1 | 32888 | e | - | -
Volume Sequence Number | 1 | 32892 | e | - | -
Logical Block Size | 2048 | 32896 | e | - | -
Joliet | Not Present | - | - | inactive:structure | -
Directory Trees |  | - | - | - | -
  ISO 9660 Tree |  | - | - | button:structure | -
  Joliet Tree | Not possible for this image | - | - | inactive:structure | -
Path Table Size | 22 | 32900 | e | - | -
File Structure Version | 1 | 33649 | e | - | -
Unused Byte 882 | 00 | 33650 | e | - | -
Application Use | 202020202020202020202020… | 33651 | - | button:binary | -
Reserved | 000000000000000000000000… | 34163 | - | button:binary | -
Path Tables and Root |  | - | - | - | -
  Type-L Path Table | 53 | 32908 | e | button:binary | -
  Optional Type-L Path Table | 0 | 32912 | e | - | -
  Type-M Path Table | 54 | 32916 | e | - | -
  Optional Type-M Path Table | 0 | 32920 | e | - | -
  Root Directory Extent | 50 | 32926 | e | button:structure | -
  Root Directory Size | 2048 | 32934 | e | - | -
Identifiers |  | - | - | - | -
  Volume Set Identifier |  | 32958 | e | - | -
  Publisher Identifier |  | 33086 | e | - | -
  Data Preparer Identifier | KESTRELIX | 33214 | e | - | -
  Application Identifier |  | 33342 | e | - | -
  Copyright File |  | 33470 | e | - | -
  Abstract File |  | 33507 | e | - | -
  Bibliographic File |  | 33544 | e | - | -
Dates |  | - | - | - | -
  Created | 2024010112000000 | 33581 | date | - | -
  Modified | 2024010112000000 | 33598 | date | - | -
  Expires | 0000000000000000 | 33615 | date | - | -
  Effective | 0000000000000000 | 33632 | date | - | -
)");
}

// Covers how the Joliet Tree row depends on two flags: whether the panel is unlocked and whether
// the image can take a Joliet tree. The button keeps its title in each state, and the value
// explains why it is disabled. A locked panel on a suitable image asks to be unlocked, while an
// unlocked one on an unsuitable image says it is impossible.
TEST_F(ISOImages, JolietRetrofitStates) {
    struct Case {
        bool editable, canRetrofit;
        std::string value, button;
        bool enabled;
    };
    const std::vector<Case> cases{
        {true, true, "", "Create", true},
        {true, false, "Not possible for this image", "Create", false},
        {false, true, "Unlock to add", "Create", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // A new fixture for each case starts with an empty call log, so the single "retrofit"
        // entry must come from this case's click.
        PanelFixture fixture{*plain_};
        // The context is filled in by hand because the test has to set the retrofit flag itself,
        // next to the editable flag. The panel reports to the fixture's recorder.
        const auto rows = DiskPropertyPanel::build(DiskPanelContext{fixture.node, 512, c.editable, {}, fixture.actions,
                                                                    &Localizer::shared(), c.canRetrofit})
                              .rows;
        const auto row = test::findRow(rows, {"Directory Trees", "Joliet Tree"});
        EXPECT_EQ(row->value, c.value);
        EXPECT_EQ(row->actionTitle, c.button);
        // A disabled button is one with a title but an empty action, which is how "inactive"
        // arises in the dumps. The click below is therefore made just for the enabled case.
        EXPECT_EQ(bool(row->action), c.enabled);
        if (row->action) {
            row->action();
            EXPECT_EQ(fixture.actions->calls, std::vector<std::string>{"retrofit"});
        }
    }
}

// Both-endian numbers stage the little-endian and the big-endian half as
// one edit; the type-M path table is big-endian only.
TEST_F(ISOImages, CommitsStageExactBytesAndRefuseBadText) {
    const std::vector<std::string> root{"Path Tables and Root"};
    auto in = [](std::vector<std::string> path, std::string title) {
        path.push_back(std::move(title));
        return path;
    };
    // Text fields are filled up with spaces to their full width, so a shorter value leaves no
    // remains of the old one. The size must not be below the text length, since resize would cut
    // the text.
    auto padded = [](std::string text, std::size_t size) {
        text.resize(size, ' ');
        return Bytes(text.begin(), text.end());
    };
    const std::vector<CommitCase> primaryCases{
        {{"Descriptor Type"}, "+1", {{32768, {0x01}, "Descriptor Type"}}},
        {{"Descriptor Type"}, "-0", {{32768, {0x00}, "Descriptor Type"}}},
        {{"Descriptor Type"}, "256", {}},
        {{"Descriptor Type"}, "-1", {}},
        {{"Descriptor Type"}, " ", {}},
        {{"Signature"}, "CD001", {{32769, padded("CD001", 5), "Signature"}}},
        {{"Signature"}, "CD0011", {}},
        {{"Version"}, "2", {{32774, {0x02}, "Version"}}},
        {{"Volume Identifier"}, "DATA", {{32808, padded("DATA", 32), "Volume Identifier"}}},
        {{"Volume Identifier"}, std::string(33, 'A'), {}},
        {{"Volume Space Size"}, "1000", {{32848, hexBytes("E8030000000003E8"), "Volume Space Size"}}},
        {{"Volume Space Size"}, "4294967296", {}},
        {{"Volume Set Size"}, "1", {{32888, hexBytes("01000001"), "Volume Set Size"}}},
        {{"Volume Sequence Number"}, "65535", {{32892, hexBytes("FFFFFFFF"), "Volume Sequence Number"}}},
        {{"Logical Block Size"}, "2048", {{32896, hexBytes("00080800"), "Logical Block Size"}}},
        {{"Logical Block Size"}, "65536", {}},
        {{"Path Table Size"}, "22", {{32900, hexBytes("1600000000000016"), "Path Table Size"}}},
        {{"File Structure Version"}, "1", {{33649, {0x01}, "File Structure Version"}}},
        {{"Unused Byte 7"}, "00", {{32775, {0x00}, "Unused Byte 7"}}},
        {in(root, "Type-L Path Table"), "20", {{32908, hexBytes("14000000"), "Type-L Path Table"}}},
        {in(root, "Optional Type-L Path Table"), "0", {{32912, hexBytes("00000000"), "Optional Type-L Path Table"}}},
        {in(root, "Type-M Path Table"), "21", {{32916, hexBytes("00000015"), "Type-M Path Table"}}},
        {in(root, "Optional Type-M Path Table"), "x", {}},
        {in(root, "Root Directory Extent"), "51", {{32926, hexBytes("3300000000000033"), "Root Directory Extent"}}},
        {in(root, "Root Directory Size"), "4096", {{32934, hexBytes("0010000000001000"), "Root Directory Size"}}},
        {{"Identifiers", "Publisher Identifier"}, "ME", {{33086, padded("ME", 128), "Publisher Identifier"}}},
        {{"Identifiers", "Copyright File"}, std::string(38, 'C'), {}},
    };
    PanelFixture primary{*withJoliet_};
    test::runCommitCases(primary, primaryCases);

    // The same fields in the second descriptor must land 2048 bytes further on: 32926 becomes
    // 34974 for the root extent. An edit that used the primary's base would change the wrong
    // descriptor.
    const std::vector<CommitCase> jolietCases{
        {{"Volume Space Size"}, "62", {{34896, hexBytes("3E0000000000003E"), "Volume Space Size"}}},
        {in(root, "Root Directory Extent"), "56", {{34974, hexBytes("3800000000000038"), "Root Directory Extent"}}},
    };
    PanelFixture joliet{jolietNode()};
    test::runCommitCases(joliet, jolietCases);
}

// A volume date is 16 digits plus one offset byte, 17 bytes in total, as the distance from 33581
// to 33598 shows. The editor replaces the digits and leaves the last byte out of the edit, so the
// stored time zone offset stays.
TEST_F(ISOImages, DateEditorStagesDigitsAndKeepsHundredths) {
    PanelFixture fixture{*withJoliet_};
    const auto row = test::findRow(fixture.build(true).rows, {"Dates", "Created"});
    ASSERT_TRUE(row->dateTimeEditor);
    using namespace std::chrono;
    // The slashes are the chrono date operators, giving 3 February 2025, 04:05:06. Single-digit
    // parts check that the digits are padded with zeros.
    const auto date = sys_days{year{2025} / 2 / 3} + hours{4} + minutes{5} + seconds{6};
    ASSERT_TRUE(row->dateTimeEditor->commit(date));
    // Year, month, day, hour, minute and second come from the editor, which has no finer unit; the
    // final "00" is the hundredths already on disk.
    const std::string digits = "2025020304050600";
    EXPECT_EQ(fixture.actions->staged,
              (std::vector<StagedEdit>{{33581, Bytes(digits.begin(), digits.end()), "Created"}}));
}

// Checks both the target and the title each button hands over. Path table offsets are block ×
// 2048: 54 gives 110592 for the primary and 58 gives 118784 for Joliet. The tree buttons and the
// root extent button pass a descriptor rather than a byte offset, which the recorder logs by the
// primary's root block, 51.
TEST_F(ISOImages, ButtonsNavigateWithTheirTitles) {
    PanelFixture fixture{*withJoliet_};
    const auto rows = fixture.build(false).rows;
    for (const auto& path : std::vector<std::vector<std::string>>{{"Unused Bytes 88\u2013119"},
                                                                  {"Joliet"},
                                                                  {"Directory Trees", "ISO 9660 Tree"},
                                                                  {"Directory Trees", "Joliet Tree"},
                                                                  {"Path Tables and Root", "Type-L Path Table"},
                                                                  {"Path Tables and Root", "Root Directory Extent"}}) {
        const auto row = test::findRow(rows, path);
        // Stops at a missing row or a disabled button before the action is called, and names the
        // row in the failure.
        ASSERT_TRUE(row && row->action) << path.back();
        row->action();
    }
    // The Joliet descriptor's path table uses its own location; its root
    // button hands over the primary descriptor.
    const auto joliet = PanelFixture{jolietNode(), fixture.actions}.build(false).rows;
    // The second panel was given the first fixture's recorder, so these clicks are appended to the
    // same list and follow the six from the loop.
    test::findRow(joliet, {"Path Tables and Root", "Type-L Path Table"})->action();
    test::findRow(joliet, {"Path Tables and Root", "Root Directory Extent"})->action();
    test::findRow(joliet, {"Escape Sequences"})->action();
    // The order here is the click order, so a new path in the loop needs its entry at the same
    // position. The last entry shows that the Escape Sequences button, at 34816 + 88 = 34904,
    // opens under the title used for bytes 88–119 in the primary descriptor.
    EXPECT_EQ(fixture.actions->calls,
              (std::vector<std::string>{"hex 32856 Unused Bytes 88\u2013119",
                                        "node 34816 " + jolietNode().title, "primary root 51",
                                        "joliet root of primary 51", "hex 110592 Path Table", "primary root 51",
                                        "hex 118784 Path Table", "joliet root of primary 51",
                                        "hex 34904 Unused Bytes 88\u2013119"}));
}

} // namespace
} // namespace kx
