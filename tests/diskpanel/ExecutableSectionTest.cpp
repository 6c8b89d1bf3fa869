// Executable rows: the inspection's field trees wrapped as read-only rows
// with byte ranges and jumps, warnings, and the entry-point buttons.
#include "DiskPanelTestSupport.h"

#include "executables/ExecutableInspector.h"

#include <map>
#include <regex>

namespace kx {
namespace {

using test::PanelFixture;

namespace fs = std::filesystem;

// Puts the inspection into a fixture whose node begins at base. The start sector is derived from
// the same number, since the Start Offset row prints both: 1048576 / 512 gives Sector 2048. The
// inspection is taken by value and moved on, so a caller in a loop can pass the same one again.
PanelFixture executablePanel(ExecutableInspection inspection, std::uint64_t base = 0) {
    PanelFixture fixture;
    fixture.node.startByteOffset = base;
    fixture.node.startSector = base / 512;
    fixture.node.kind.value = DiskPartitionNodeKind::Executable{std::move(inspection)};
    return fixture;
}

// An empty offset stands for a field with no place in the file, and a length of 0 for one without
// a byte range. The target is where the field's value points, as opposed to where the field itself
// lies. Children and the computed flag keep their defaults until a test sets them.
ExecutableField field(std::string name, std::string value, std::optional<std::int64_t> offset, std::int64_t length,
                      std::optional<std::int64_t> target = std::nullopt) {
    ExecutableField f;
    f.name = std::move(name);
    f.value = std::move(value);
    f.offset = offset;
    f.length = length;
    f.target = target;
    return f;
}

// Five shapes of field go through the same build at two base offsets. The expected dumps differ
// only in the Start Offset row and the byte ranges, which shows that those follow the node while
// values and tree shape do not.
TEST(ExecutableSection, FieldRowsCarryHelpRangeAndJump) {
    ExecutableField lfanew = field("e_lfanew", "0x80", 0x3C, 4);
    // Lies at 0x40 but points to 0x200, so the click below can tell which of the two the button
    // uses.
    ExecutableField pointer = field("Pointer", "0x200", 0x40, 4, 0x200);
    // Without an offset or a target there is nothing to open: no button, no help, no range. The
    // computed flag shows up as an italic title.
    ExecutableField plain = field("Derived", "7", std::nullopt, 0);
    plain.computed = true;
    // A negative offset cannot be turned into a position, so the row keeps its button but
    // inactive, and has no range.
    ExecutableField negative = field("Broken", "?", -4, 4);
    // Has an offset but no length: it can be shown in the binary view, yet covers no bytes of its
    // own, so the range column stays empty.
    ExecutableField parent = field("Parent", "", 0x10, 0);
    parent.children = {plain};
    ExecutableInspection inspection;
    ExecutableField group = field("DOS", "", std::nullopt, 0);
    // This order fixes the indexes used below: 0 is e_lfanew, 1 Pointer, 2 Parent and 3 Broken.
    group.children = {lfanew, pointer, parent, negative};
    inspection.groups = {group};

    struct Case {
        std::uint64_t base;
        std::string expected;
    };
    // Ranges are half-open and absolute. Offset 0x3C with length 4 gives 60-64 at base 0 and
    // 1048636-1048640 at base 1048576.
    const std::vector<Case> cases{
        {0, "Start Offset | 0x0 (Sector 0) | - | - | - | -\n"
            "DOS |  | - | - | - | -\n"
            "  e_lfanew | 0x80 | - | - | button:binary | 60-64\n"
            "  Pointer | 0x200 | - | - | button:binary | 64-68\n"
            "  Parent |  | - | - | button:binary | -\n"
            "    Derived | 7 | - | - | - | -\n"
            "  Broken | ? | - | - | inactive:binary | -\n"},
        {1048576, "Start Offset | 0x100000 (Sector 2048) | - | - | - | -\n"
                  "DOS |  | - | - | - | -\n"
                  "  e_lfanew | 0x80 | - | - | button:binary | 1048636-1048640\n"
                  "  Pointer | 0x200 | - | - | button:binary | 1048640-1048644\n"
                  "  Parent |  | - | - | button:binary | -\n"
                  "    Derived | 7 | - | - | - | -\n"
                  "  Broken | ? | - | - | inactive:binary | -\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // A new fixture for each base starts with an empty call list, so the comparison at the end
        // sees the clicks of this round alone.
        PanelFixture fixture = executablePanel(inspection, c.base);
        // Unlocked or not, no row takes text.
        const auto rows = fixture.build(true).rows;
        EXPECT_EQ(test::dump(rows), c.expected);
        const auto dos = test::findRow(rows, {"DOS"});
        // The help text counts from the start of the executable, so it stays 0x3C at either base,
        // unlike the range column.
        EXPECT_EQ(dos->children[0]->help, "File offset 0x3C");
        EXPECT_EQ(dos->children[0]->actionTitle, "Show");
        EXPECT_EQ(dos->children[1]->actionTitle, localized("goto_button_title"));
        // The empty string given to Parent arrives as an absent value, not as an empty one.
        EXPECT_FALSE(dos->children[2]->value);
        EXPECT_FALSE(dos->children[2]->startExpanded);
        EXPECT_TRUE(dos->children[2]->children[0]->titleItalic);
        EXPECT_FALSE(dos->children[2]->children[0]->help);
        // The first button opens the field's own place, base + 60. The second follows the target,
        // base + 0x200 = base + 512, and not the pointer's own place at base + 64.
        dos->children[0]->action();
        dos->children[1]->action();
        EXPECT_EQ(fixture.actions->calls, (std::vector<std::string>{"hex " + std::to_string(c.base + 60) + " e_lfanew",
                                                                    "hex " + std::to_string(c.base + 512) + " Pointer"}));
    }
}

// The entry lies at the header size plus CS:IP, both counted in paragraphs of 16 bytes, with CS:IP
// wrapped to 20 bits.
TEST(ExecutableSection, DOSEntryPointUsesRealModeArithmetic) {
    struct Case {
        std::uint16_t paragraphs, cs, ip;
        std::uint64_t offset;
    };
    // First case: 2 × 16 + 0x100 = 288. Second: 0xFFFF0 + 0x10 = 0x100000 wraps to 0, leaving the
    // 32 header bytes. Third: 4 × 16 + 0x10 × 16 = 320. Without the wrap the second case would
    // land a megabyte too far.
    const std::vector<Case> cases{{2, 0, 0x100, 288}, {2, 0xFFFF, 0x10, 32}, {4, 0x10, 0, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        ExecutableInspection inspection;
        MZExecutable mz;
        mz.header.headerParagraphs = c.paragraphs;
        mz.header.initialCS = c.cs;
        mz.header.initialIP = c.ip;
        inspection.executable = mz;
        inspection.groups = {field("DOS", "", std::nullopt, 0)};
        inspection.groups[0].children = {field("e_magic", "MZ", 0, 2)};
        PanelFixture fixture = executablePanel(inspection);
        const auto dos = test::findRow(fixture.build(false).rows, {"DOS"});
        // The entry row follows the header's own fields here, so it is child 1 after e_magic. The
        // PE and Mach-O groups below put it first instead.
        ASSERT_EQ(dos->children.size(), 2u);
        EXPECT_EQ(dos->children[1]->title, "DOS Entry Point");
        dos->children[1]->action();
        EXPECT_EQ(fixture.actions->calls, std::vector<std::string>{"code " + std::to_string(c.offset) + " DOS Entry Point"});
    }
}

TEST(ExecutableSection, WarningsComeFirst) {
    ExecutableInspection inspection;
    inspection.groups = {field("DOS", "", std::nullopt, 0)};
    // With no diagnostics there is no Warnings row at all, and the first group comes straight
    // after Start Offset.
    EXPECT_EQ(executablePanel(inspection).build(false).rows[1]->title, "DOS");
    inspection.addDiagnostic({.kind = "exe_truncated", .structure = "DOS", .index = {}, .offset = 0, .length = 2, .arguments = {}});
    // Same kind as the one before but with another structure and offset. Its text is the same, so
    // it must not add a second row.
    inspection.addDiagnostic({.kind = "exe_truncated", .structure = {}, .index = {}, .offset = 8, .length = 2, .arguments = {}});
    inspection.addDiagnostic({.kind = "exe_bad_magic", .structure = {}, .index = {}, .offset = 0, .length = 2, .arguments = {}});
    const auto rows = executablePanel(inspection).build(false).rows;
    // Start Offset, Warnings and DOS. Three diagnostics leave two warning texts, in the order they
    // were added.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]->title, "Warnings");
    ASSERT_EQ(rows[1]->children.size(), 2u);
    EXPECT_EQ(rows[1]->children[0]->title, inspection.warnings()[0]);
    EXPECT_EQ(rows[1]->children[1]->title, inspection.warnings()[1]);
    // No value, help or button: the text runs across the row.
    EXPECT_FALSE(rows[1]->children[0]->value);
    EXPECT_FALSE(rows[1]->children[0]->help);
    EXPECT_FALSE(rows[1]->children[0]->actionTitle);
    // Each text once, located where it was first met: the finding carries
    // the place to the tooltip.
    EXPECT_EQ(rows[1]->children[0]->plausibilityFinding, inspection.diagnostics[0]);
}

// A console program linked by lld-link: every row mirrors its field, and the
// entry point leads the PE group at the file offset of its RVA.
class PEImage : public ::testing::Test {
protected:
    // Compiling and linking run once for the whole suite. The folder has to exist before anything
    // is written into it, and the image has to be linked before it is analysed.
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder;
        const std::string d = folder_->path().string();
        // The program uses no runtime library, so it can be linked with /nodefaultlib and its one
        // function can serve as the entry.
        test::writeFileText(*folder_ / "app.c", "int mainCRTStartup(void) { return 42; }\n");
        test::runChecked("clang-14 --target=x86_64-pc-windows-msvc -O1 -c " + d + "/app.c -o " + d + "/app.obj");
        test::runChecked("lld-link-14 /machine:x64 /nodefaultlib /entry:mainCRTStartup /subsystem:console /out:" + d +
                         "/app.exe " + d + "/app.obj");
        root_ = new DiskPartitionNode(test::analyzeImage(*folder_ / "app.exe"));
    }
    // Runs after the last test of the suite. Deleting a null pointer does nothing, so this also
    // holds when the setup stopped before filling both.
    static void TearDownTestSuite() {
        delete root_;
        delete folder_;
    }
    static inline test::TemporaryFolder* folder_ = nullptr;
    // Shared by the tests of this suite, so a test that wants other values changes a copy and
    // leaves this node as it is.
    static inline DiskPartitionNode* root_ = nullptr;
};

// Compares one row with its field and then descends into the children. The nested traces make a
// failure print the names on the way down. The range is checked against the bare field offset, so
// the node must start at byte 0 and offsets must not be negative.
void expectMirrors(const PropertyNodePtr& row, const ExecutableField& f) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(row->title, f.name);
    EXPECT_EQ(row->titleItalic, f.computed);
    // Checked on rows built with editing on, so this proves that unlocking does not make them
    // editable.
    EXPECT_FALSE(row->onCommitText);
    EXPECT_FALSE(row->fieldOffset);
    if (f.offset && f.length > 0)
        EXPECT_EQ(row->byteRange, (PropertyByteRange{std::uint64_t(*f.offset), std::uint64_t(*f.offset + f.length)}));
    else
        EXPECT_FALSE(row->byteRange);
    // Either a place or a target is enough for a button, even where the field has no byte range.
    EXPECT_EQ(bool(row->action), f.offset.has_value() || f.target.has_value());
    const auto children = f.allChildren();
    // In a helper, ASSERT leaves just this call. That keeps the loop below from indexing past a
    // shorter row list, while the caller goes on with the next field.
    ASSERT_EQ(row->children.size(), children.size());
    for (std::size_t i = 0; i < children.size(); ++i)
        expectMirrors(row->children[i], children[i]);
}

TEST_F(PEImage, RowsMirrorTheFieldTreeAndOfferTheEntryPoint) {
    const auto* payload = root_->kind.as<DiskPartitionNodeKind::Executable>();
    ASSERT_TRUE(payload);
    const ExecutableInspection& inspection = payload->inspection;
    // The fixture gets its own copy of the node, while payload and inspection still refer to the
    // shared one.
    PanelFixture fixture{*root_};
    const auto rows = fixture.build(true).rows;
    // Index of the first group row: Start Offset is there in either case, Size appears when the
    // node has more than one sector, and Warnings when there are any. With Size and no warnings
    // the groups start at row 2.
    const std::size_t first = 1 + (root_->sectorCount > 1 ? 1 : 0) + (inspection.warnings().empty() ? 0 : 1);
    ASSERT_EQ(rows.size(), first + inspection.groups.size());

    const auto pe = test::findRow(rows, {"PE (64 Bit)"});
    ASSERT_TRUE(pe);
    ASSERT_FALSE(pe->children.empty());
    EXPECT_EQ(pe->children[0]->title, "Entry Point");
    pe->children[0]->action();
    const auto pex = std::get_if<PEExecutable>(&*inspection.executable);
    ASSERT_TRUE(pex);
    // This checks that the button uses the inspection's own address mapping. The comparison with
    // llvm-readobj below checks the mapping itself, which this line alone could not do.
    const auto entry = inspection.fileOffsetForRVA(pex->entryPointRVA(), 1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(fixture.actions->calls, std::vector<std::string>{"code " + std::to_string(*entry) + " Entry Point"});
    // The same offset from llvm-readobj's header and section table.
    const std::string headers =
        test::runChecked("llvm-readobj-14 --file-headers --sections " + (folder_->path() / "app.exe").string());
    // Reads the number after the first occurrence of label at or behind from. Base 0 accepts both
    // 0x-prefixed and decimal text, and a missing label gives -1.
    auto number = [&headers](const std::string& label, std::size_t from = 0) {
        const auto at = headers.find(label, from);
        return at == std::string::npos ? std::int64_t(-1) : std::stoll(headers.substr(at + label.size()), nullptr, 0);
    };
    // Searching from here on takes the addresses out of the .text entry and not from a section
    // listed before it.
    const auto text = headers.find("Name: .text");
    ASSERT_NE(text, std::string::npos);
    // File offset = entry RVA - section RVA + raw data position. For instance, an entry at 0x1010
    // in a section mapped at 0x1000 and stored at 0x400 lies at 0x410.
    EXPECT_EQ(*entry, number("AddressOfEntryPoint: ") - number("VirtualAddress: ", text) +
                          number("PointerToRawData: ", text));

    for (std::size_t g = 0; g < inspection.groups.size(); ++g) {
        const auto& group = rows[first + g];
        EXPECT_EQ(group->title, inspection.groups[g].name);
        // Compares the nodes themselves, not their titles: findRow has to hand back the very node
        // held in rows. In that group the entry row comes first and pushes the fields down by one
        // index.
        const bool withEntry = group == pe;
        const auto children = inspection.groups[g].allChildren();
        ASSERT_EQ(group->children.size(), children.size() + (withEntry ? 1 : 0));
        for (std::size_t i = 0; i < children.size(); ++i)
            expectMirrors(group->children[i + (withEntry ? 1 : 0)], children[i]);
    }
}

TEST_F(PEImage, EntryOutsideEverySectionGetsNoRow) {
    // Works on a copy, because the header is about to be changed and the other test reads the
    // shared node.
    DiskPartitionNode node = *root_;
    auto& inspection = node.kind.as<DiskPartitionNodeKind::Executable>()->inspection;
    auto& pe = std::get<PEExecutable>(*inspection.executable);
    // The optional header is a variant, so a generic visitor sets the field whichever form is
    // held. The address lies far beyond the sections of so small a program, so no file offset can
    // be found for it.
    std::visit([](auto& header) { header.entryPointRVA = 0x7FFFFFF0; }, pe.optionalHeader);
    const auto rows = PanelFixture{node}.build(false).rows;
    const auto group = test::findRow(rows, {"PE (64 Bit)"});
    ASSERT_TRUE(group);
    // The group remains with its ordinary fields. Here at() throws on an empty list, where
    // operator[] would be undefined.
    EXPECT_NE(group->children.at(0)->title, "Entry Point");
}

// Programs linked by ld64.lld for x86_64 and arm64 and a universal file of
// both: each slice's LC_MAIN entry leads its load-commands group, at the
// offset llvm-objdump reads from the load command and the universal header.
class MachOImage : public ::testing::Test {
protected:
    // The thin programs are named after their architecture, which path() and the lipo call rely
    // on. They must exist before they can be joined into the universal file.
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder;
        const std::string d = test::shellQuoted(folder_->path().string());
        // C names get a leading underscore in Mach-O, so start is passed to the linker as _start.
        test::writeFileText(*folder_ / "m.c", "int helper(int x) { return x * 3; }\nint start(void) { return helper(2); }\n");
        for (const std::string arch : {"x86_64", "arm64"})
            test::runChecked("cd " + d + " && clang-14 -target " + arch + "-apple-macos11 -O1 -c m.c -o " + arch +
                             ".o && ld64.lld-14 -arch " + arch + " -platform_version macos 11.0 11.0 -e _start -o " +
                             arch + " " + arch + ".o");
        test::runChecked("cd " + d + " && llvm-lipo-14 -create x86_64 arm64 -output fat");
    }
    static void TearDownTestSuite() { delete folder_; }

    static std::string path(const std::string& name) { return (folder_->path() / name).string(); }
    // LC_MAIN's entryoff as llvm-objdump prints it.
    static std::int64_t entryOffset(const std::string& name) {
        const std::string commands = test::runChecked("llvm-objdump-14 --macho --private-headers " + path(name));
        // The match holds iterators into commands, so that string must outlive it. The pattern
        // uses [\s\S] because a dot does not cross line ends, and the lazy repeat stops at the
        // first entryoff after LC_MAIN.
        const std::smatch m = [&] {
            std::smatch found;
            std::regex_search(commands, found, std::regex(R"(cmd LC_MAIN[\s\S]*?entryoff (\d+))"));
            return found;
        }();
        return m.empty() ? -1 : std::stoll(m[1].str());
    }
    static inline test::TemporaryFolder* folder_ = nullptr;
};

TEST_F(MachOImage, ThinFileLeadsItsLoadCommandsWithTheEntry) {
    for (const std::string arch : {"x86_64", "arm64"}) {
        SCOPED_TRACE(arch);
        const std::int64_t entry = entryOffset(arch);
        // entryOffset gives -1 when it finds no LC_MAIN. Stopping here keeps that from being
        // compared as if it were a real offset.
        ASSERT_GT(entry, 0);
        PanelFixture fixture{test::analyzeImage(path(arch))};
        const auto rows = fixture.build(false).rows;
        const auto commands = test::findRow(rows, {"Mach-O Load Commands"});
        ASSERT_TRUE(commands);
        ASSERT_FALSE(commands->children.empty());
        const auto& row = commands->children[0];
        EXPECT_EQ(row->title, "Entry Point");
        EXPECT_EQ(row->actionTargetKind, PropertyNode::ActionTargetKind::binary);
        // The value is present but empty; an absent one would not compare equal. The row stands
        // for a position and not for a field, so it also has no byte range.
        EXPECT_EQ(row->value, "");
        EXPECT_FALSE(row->byteRange);
        row->action();
        EXPECT_EQ(fixture.actions->calls, std::vector<std::string>{"code " + std::to_string(entry) + " Entry Point"});
    }
}

TEST_F(MachOImage, UniversalFileGetsOneEntryPerSlice) {
    const std::string headers = test::runChecked("llvm-objdump-14 --macho --universal-headers " + path("fat"));
    // Sorted by name, so arm64 comes before x86_64 whatever their order in the file. The clicks
    // and the expected calls are made in the same loop and so share that order.
    std::map<std::string, std::int64_t> sliceOffsets;
    // Pairs each architecture name with the first offset after it, which is where that slice
    // begins in the universal file.
    static const std::regex slice(R"(architecture (\S+)[\s\S]*?offset (\d+))");
    for (std::sregex_iterator it(headers.begin(), headers.end(), slice), end; it != end; ++it)
        sliceOffsets[(*it)[1].str()] = std::stoll((*it)[2].str());
    ASSERT_EQ(sliceOffsets.size(), 2u);

    PanelFixture fixture{test::analyzeImage(path("fat"))};
    const auto rows = fixture.build(false).rows;
    // The title without an architecture belongs to thin files; here each group names its slice.
    EXPECT_FALSE(test::findRow(rows, {"Mach-O Load Commands"}));
    std::vector<std::string> expectedCalls;
    for (const auto& [arch, offset] : sliceOffsets) {
        SCOPED_TRACE(arch);
        const auto commands = test::findRow(rows, {"Mach-O " + arch + " Load Commands"});
        ASSERT_TRUE(commands);
        ASSERT_FALSE(commands->children.empty());
        EXPECT_EQ(commands->children[0]->title, "Entry Point (" + arch + ")");
        commands->children[0]->action();
        // LC_MAIN counts from the start of its slice, so the slice's own offset is added. A slice
        // at 16384 with entryoff 1000 gives 17384.
        expectedCalls.push_back("code " + std::to_string(offset + entryOffset(arch)) + " Entry Point (" + arch + ")");
    }
    EXPECT_EQ(fixture.actions->calls, expectedCalls);
}

// A thread-state entry (LC_UNIXTHREAD) is an address: it gets a row where
// file bytes back it, none where it lies outside every segment's file range.
TEST(ExecutableSection, MachOThreadStateEntryNeedsFileBytes) {
    struct Case {
        std::uint64_t address;
        std::optional<std::uint64_t> offset;
    };
    // 0x100000F00 - 0x100000000 + file offset 0 = 0xF00, inside the 0x1000 file bytes. 0x100002000
    // is the first address after the segment's 0x2000 bytes of memory, so nothing in the file
    // corresponds to it.
    const std::vector<Case> cases{{0x100000F00, 0xF00}, {0x100002000, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        MachOSlice slice;
        slice.cpuType = 0x01000007;
        slice.cpuSubtype = 3;
        slice.is64 = true;
        // Slice, segment data and file all end at 0x1000, so 0xF00 lies within each of these
        // limits.
        slice.size = 0x1000;
        MachOSegment text;
        text.name = "__TEXT";
        text.vmAddress = 0x100000000;
        text.vmSize = 0x2000;
        text.fileOffset = 0;
        text.fileSize = 0x1000;
        text.initProtection = text.maxProtection = 5;
        slice.segments = {text};
        // Wrapped in its own type because this entry is a virtual address, which has to go through
        // the segments, whereas LC_MAIN gives a file offset.
        slice.entryPoint = MachOEntryVirtualAddress{c.address};
        MachOExecutable machO;
        machO.slices = {slice};
        ExecutableInspection inspection;
        inspection.fileSize = 0x1000;
        inspection.executable = machO;
        inspection.groups = {field("Mach-O Load Commands", "", std::nullopt, 0)};
        inspection.groups[0].children = {field("LC_UNIXTHREAD", "", 0x20, 0xB8)};
        PanelFixture fixture = executablePanel(inspection);
        const auto commands = test::findRow(fixture.build(false).rows, {"Mach-O Load Commands"});
        ASSERT_TRUE(commands);
        // The load command is there either way; the entry row is the one that comes and goes.
        ASSERT_EQ(commands->children.size(), c.offset ? 2u : 1u);
        if (!c.offset) continue;
        commands->children[0]->action();
        EXPECT_EQ(fixture.actions->calls, std::vector<std::string>{"code " + std::to_string(*c.offset) + " Entry Point"});
    }
}

} // namespace
} // namespace kx
