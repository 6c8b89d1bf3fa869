// The code side of a disk session over Mach-O files linked at test time: a
// universal file with an x86_64 and an arm64 slice and a thin x86_64 file.
// Screens are titled by their slice, go-to and jumps follow the slice that
// holds the offset, each slice has its own names file, and the analysis
// starts again from the bytes after a staged patch, a discard and an apply.
#include "SessionTestSupport.h"

#include "TestSupport.h"
#include "analysis/CustomNamesFile.h"
#include "executables/MachOConstants.h"
#include "session/CustomNamesFileStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>

namespace kx {
namespace {
namespace slices {
using kx::test::SessionHarness;

namespace fs = std::filesystem;

// Where a function lies, by the linker's symbol table and the slice's
// __TEXT segment, as the LLVM tools read them.
struct SliceFacts {
    // Where the slice begins in the universal file; zero for the thin file, so the same arithmetic
    // serves both.
    std::int64_t sliceOffset = 0;
    std::uint64_t start = 0;   // address of _start
    std::uint64_t helper = 0;  // address of _helper
    std::uint64_t textAddress = 0;
    // Counted from the start of the slice, not of the whole file.
    std::uint64_t textFileOffset = 0;

    // File offset in the whole file.
    std::uint64_t offsetOf(std::uint64_t address) const {
        // With a slice at 0x4000 and __TEXT at address 0x100000000 and file offset 0, the address
        // 0x100000340 gives 0x4000 + 0 + 0x340 = 0x4340. Only addresses inside __TEXT can be
        // converted this way.
        return static_cast<std::uint64_t>(sliceOffset) + textFileOffset + (address - textAddress);
    }
};

struct MachOFixture {
    fs::path fat;
    fs::path thin;
    std::map<std::string, SliceFacts> slices;  // by CPU name; the thin file is "thin"

    // Throws for an unknown name, so a slice missing from the tool output fails the test that asks
    // for it instead of giving zeros.
    const SliceFacts& at(const std::string& cpu) const { return slices.at(cpu); }
};

// Looks for a global text symbol in the nm listing. The newline in the pattern keeps a longer name
// with the same beginning from matching. A missing symbol records a failure and gives 0, so the
// remaining facts are still collected.
std::uint64_t symbolAddress(const std::string& nm, const std::string& name) {
    const std::regex row("([0-9a-f]+) T " + name + "\n");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(nm, m, row)) << name << " not in\n" << nm;
    return m.empty() ? 0 : std::stoull(m[1].str(), nullptr, 16);
}

// The expected values come from separate tools rather than from the analyzer under test. The
// architecture is passed to both tools so that they print one slice of a universal file, and it is
// equally valid for the thin one.
SliceFacts factsOf(const fs::path& file, const std::string& arch, std::int64_t sliceOffset) {
    const std::string path = test::shellQuoted(file.string());
    SliceFacts facts;
    facts.sliceOffset = sliceOffset;
    const std::string nm = test::runChecked("llvm-nm-14 --arch=" + arch + " " + path);
    facts.start = symbolAddress(nm, "_start");
    facts.helper = symbolAddress(nm, "_helper");
    const std::string headers = test::runChecked("llvm-objdump-14 --macho --private-headers --arch=" + arch + " " + path);
    // The address is printed in hexadecimal and the file offset in decimal, hence the different
    // bases below. The size between them is matched only to be skipped.
    static const std::regex text(R"(segname __TEXT\s+vmaddr (0x[0-9a-f]+)\s+vmsize \S+\s+fileoff (\d+))");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(headers, m, text)) << headers;
    if (!m.empty()) {
        facts.textAddress = std::stoull(m[1].str(), nullptr, 16);
        facts.textFileOffset = std::stoull(m[2].str());
    }
    return facts;
}

// Linked once for the whole program.
const MachOFixture& fixture() {
    // Static because the tests open the linked files from this folder long after the build has
    // ended.
    static const test::TemporaryFolder folder;
    // Compiles and links one program per CPU, joins the two into the universal file and then reads
    // the facts back from the results. The static makes this run on the first call only.
    static const MachOFixture built = [] {
        const std::string d = test::shellQuoted(folder.path().string());
        // noinline keeps helper a function of its own, with its own symbol and a call to it from
        // start. Mach-O puts an underscore before C names, which is why the tests look for _start
        // and _helper.
        test::writeFileText(folder / "m.c",
                            "__attribute__((noinline)) int helper(int x) { return x * 3 + 1; }\n"
                            "int start(void) { return helper(2) + 4; }\n");
        // Each output is named after its CPU: lipo takes the two files under these names, and the
        // x86_64 one is used again as the thin file.
        for (const std::string arch : {"x86_64", "arm64"})
            test::runChecked("cd " + d + " && clang-14 -target " + arch + "-apple-macos11 -O1 -c m.c -o " + arch +
                             ".o && ld64.lld-14 -arch " + arch + " -platform_version macos 11.0 11.0 -e _start -o " +
                             arch + " " + arch + ".o");
        test::runChecked("cd " + d + " && llvm-lipo-14 -create x86_64 arm64 -output fat");
        MachOFixture fixture{folder / "fat", folder / "x86_64", {}};
        const std::string headers =
            test::runChecked("llvm-objdump-14 --macho --universal-headers " + test::shellQuoted(fixture.fat.string()));
        // The lazy part runs over line ends to the nearest offset after each architecture, so a
        // slice is not paired with the offset of the next one.
        static const std::regex slice(R"(architecture (\S+)[\s\S]*?offset (\d+))");
        for (std::sregex_iterator it(headers.begin(), headers.end(), slice), end; it != end; ++it)
            fixture.slices[(*it)[1].str()] = factsOf(fixture.fat, (*it)[1].str(), std::stoll((*it)[2].str()));
        fixture.slices["thin"] = factsOf(fixture.thin, "x86_64", 0);
        // Two slices and the thin file; a smaller number means the header listing was not matched
        // as expected.
        EXPECT_EQ(fixture.slices.size(), 3u) << headers;
        return fixture;
    }();
    return built;
}

// The digits are upper case, so 48879 becomes "0xBEEF". This text is both what the tests enter in
// go-to and the title they expect, also for jumps, where the session is given only the number.
std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Slices are found by the name made from their CPU type and subtype. If none fits, the failure is
// recorded and an empty slice is returned so that the caller can go on.
MachOSlice sliceNamed(DiskSession& session, const std::string& cpu) {
    for (const MachOSlice& slice : session.code().sliceMenuEntries())
        if (cpuTypeName(slice.cpuType, slice.cpuSubtype) == cpu) return slice;
    ADD_FAILURE() << "no slice " << cpu;
    return {};
}

// The title shown for a screen can differ from the one stored in it: a go-to stores its number,
// but its breadcrumb shows the symbol and the slice. The navigation test compares both.
std::vector<std::string> breadcrumbs(DiskSession& session) {
    std::vector<std::string> titles;
    for (const auto& screen : session.history.get()) titles.push_back(session.breadcrumbTitle(screen));
    return titles;
}

const std::string kEntryPrefix = "Entry Point: ";

// One row of the navigation test. The steps and the stored title are functions of the fixture
// because the addresses are known only after linking, and the rows are created before any test has
// run.
struct NavigationCase {
    std::string name;
    bool universal;
    // Steps after the entry point of the preferred slice was opened.
    std::function<void(DiskSession&, const MachOFixture&)> steps;
    // The code screens' breadcrumbs after the root's, and the current one.
    std::vector<std::string> breadcrumbs;
    // Counts the whole history including the root, so 1 is the entry point although it comes first
    // in breadcrumbs above.
    std::int64_t currentIndex;
    std::optional<std::string> sliceTitle;
    // The stored title of the current screen.
    std::function<std::string(const MachOFixture&)> currentTitle;
};

std::function<std::string(const MachOFixture&)> titled(std::string title) {
    return [title](const MachOFixture&) { return title; };
}
// A go-to or jump is titled by its number.
std::function<std::string(const MachOFixture&)> hexTitled(std::function<std::uint64_t(const MachOFixture&)> value) {
    // The inner function is called with the built fixture during the test, not when the row is
    // created.
    return [value](const MachOFixture& f) { return hex(value(f)); };
}

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// bytes of the struct.
void PrintTo(const NavigationCase& c, std::ostream* out) { *out << c.name; }

class SliceNavigationTest : public testing::TestWithParam<NavigationCase> {};

TEST_P(SliceNavigationTest, TitlesAndSlicesFollowTheOffset) {
    const auto& c = GetParam();
    const MachOFixture& built = fixture();
    SessionHarness harness;
    harness.openImage(c.universal ? built.fat : built.thin);
    ASSERT_TRUE(harness->code().currentAnalyzer());
    harness->code().openEntryPoint();
    // The entry point is loaded before the steps start, so each case begins on a finished code
    // screen at index 1.
    harness.run();
    // Cases that check only the entry point leave the steps empty, and calling an empty
    // std::function would throw.
    if (c.steps) c.steps(*harness, built);
    harness.run();

    auto titles = breadcrumbs(*harness);
    ASSERT_FALSE(titles.empty());
    titles.erase(titles.begin());  // the root's node screen
    EXPECT_EQ(titles, c.breadcrumbs);
    EXPECT_EQ(harness->currentIndex.get(), c.currentIndex);
    EXPECT_EQ(harness->code().selectedSliceTitle(), c.sliceTitle);
    ASSERT_TRUE(harness->currentScreen());
    EXPECT_EQ(harness->currentScreen()->title, c.currentTitle(built));
    EXPECT_FALSE(harness->code().disassemblyInstructions.get().empty());
}

// The number goes in as text, as a user would enter it, so the parsing is covered too. An address
// is looked up in the current slice, whereas an offset, as used by the next helper, can select the
// other one.
void goToAddress(DiskSession& session, std::uint64_t address) {
    EXPECT_TRUE(session.code().goTo(hex(address), DiskCodeModel::GoToKind::address));
}
void goToOffset(DiskSession& session, std::uint64_t offset) {
    EXPECT_TRUE(session.code().goTo(hex(offset), DiskCodeModel::GoToKind::fileOffset));
}

// Built from kEntryPrefix, which must stay above it: constants in one file are initialized in the
// order they are written, and the cases below use all three.
const std::string kX86Entry = kEntryPrefix + "_start (x86_64)";
const std::string kArmEntry = kEntryPrefix + "_start (arm64)";

// The factory prefers the arm64 slice.
INSTANTIATE_TEST_SUITE_P(
    MachO, SliceNavigationTest,
    testing::Values(
        NavigationCase{"UniversalEntry", true, {}, {kArmEntry}, 1, "arm64", titled(kArmEntry)},
        NavigationCase{"GoToAddressIsTitledByItsSymbolAndSlice", true,
                       [](DiskSession& s, const MachOFixture& f) { goToAddress(s, f.at("arm64").helper); },
                       {kArmEntry, "_helper (arm64)"}, 2, "arm64",
                       hexTitled([](const MachOFixture& f) { return f.at("arm64").helper; })},
        NavigationCase{"ChoosingAnotherSliceCutsTheCodeScreens", true,
                       [](DiskSession& s, const MachOFixture& f) {
                           // The go-to adds a second arm64 code screen first. Both then have to
                           // disappear in favour of the x86_64 entry point, which leaves a single
                           // code screen at index 1.
                           goToAddress(s, f.at("arm64").helper);
                           s.code().selectSlice(sliceNamed(s, "x86_64"));
                       },
                       {kX86Entry}, 1, "x86_64", titled(kX86Entry)},
        NavigationCase{"ChoosingTheCurrentSliceKeepsTheHistory", true,
                       [](DiskSession& s, const MachOFixture& f) {
                           // With the same slice chosen again, the entry point becomes current at
                           // index 1, but the _helper screen stays in the history after it.
                           goToAddress(s, f.at("arm64").helper);
                           s.code().selectSlice(sliceNamed(s, "arm64"));
                       },
                       {kArmEntry, "_helper (arm64)"}, 1, "arm64", titled(kArmEntry)},
        NavigationCase{"GoToAddressInTheChosenSlice", true,
                       [](DiskSession& s, const MachOFixture& f) {
                           // Nothing is run between the two steps, so the address must be resolved
                           // in the new slice as soon as it is chosen.
                           s.code().selectSlice(sliceNamed(s, "x86_64"));
                           goToAddress(s, f.at("x86_64").helper);
                       },
                       {kX86Entry, "_helper (x86_64)"}, 2, "x86_64",
                       hexTitled([](const MachOFixture& f) { return f.at("x86_64").helper; })},
        NavigationCase{"GoToAnOffsetOfTheOtherSliceSwitchesAndKeepsOldTitles", true,
                       [](DiskSession& s, const MachOFixture& f) {
                           // The offset alone switches the slice. The new breadcrumb reads as an
                           // entry point because the offset is that of _start, and the older
                           // screen keeps its arm64 title.
                           goToOffset(s, f.at("x86_64").offsetOf(f.at("x86_64").start));
                       },
                       {kArmEntry, kX86Entry}, 2, "x86_64",
                       hexTitled([](const MachOFixture& f) { return f.at("x86_64").offsetOf(f.at("x86_64").start); })},
        NavigationCase{"JumpFromCodeIntoTheOtherSlice", true,
                       [](DiskSession& s, const MachOFixture& f) {
                           // Crosses the slice border twice, first by a go-to and then by a jump,
                           // so three screens of alternating slices must each keep their own
                           // title.
                           goToOffset(s, f.at("x86_64").offsetOf(f.at("x86_64").helper));
                           s.jumpToOffset(f.at("arm64").offsetOf(f.at("arm64").helper));
                       },
                       {kArmEntry, "_helper (x86_64)", "_helper (arm64)"}, 3, "arm64",
                       hexTitled([](const MachOFixture& f) { return f.at("arm64").offsetOf(f.at("arm64").helper); })},
        NavigationCase{"GoingBackReloadsInTheSliceOfTheScreen", true,
                       [](DiskSession& s, const MachOFixture& f) {
                           // Going back has to select arm64 again for the older screen, while the
                           // x86_64 screen remains in the history ahead of it.
                           goToOffset(s, f.at("x86_64").offsetOf(f.at("x86_64").helper));
                           s.goBack();
                       },
                       {kArmEntry, "_helper (x86_64)"}, 1, "arm64", titled(kArmEntry)},
        NavigationCase{"ThinEntryHasNoSlice", false, {}, {kEntryPrefix + "_start"}, 1, "x86_64",
                       titled(kEntryPrefix + "_start")},
        NavigationCase{"ThinGoToAddress", false,
                       [](DiskSession& s, const MachOFixture& f) { goToAddress(s, f.at("thin").helper); },
                       {kEntryPrefix + "_start", "_helper"}, 2, "x86_64",
                       hexTitled([](const MachOFixture& f) { return f.at("thin").helper; })}),
    [](const testing::TestParamInfo<NavigationCase>& info) { return info.param.name; });

TEST(SliceChoice, ANewTreeForgetsTheChosenSlice) {
    SessionHarness harness;
    harness.openImage(fixture().fat);
    // The preferred slice is arm64, so only a choice of the other one can show that it was
    // forgotten.
    harness->code().selectSlice(sliceNamed(*harness, "x86_64"));
    harness.run();
    ASSERT_EQ(harness->code().selectedSliceTitle(), "x86_64");
    // Opening again analyses the source again: a new tree.
    harness.openImage(fixture().fat);
    // No choice is left, and the title therefore falls back to the preferred slice.
    EXPECT_FALSE(harness->code().selectedSliceOffset.get());
    EXPECT_EQ(harness->code().selectedSliceTitle(), "arm64");
}

// Names go to the names file of the slice they were given in.
class SliceNamesTest : public testing::Test {
protected:
    // Points the data folder at a temporary one, so the names files of the person running the
    // tests are neither read nor changed. The old value is copied because setenv may invalidate
    // the pointer from getenv.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) savedDataHome = old;
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    }
    // A variable that was not set before is removed again; setting it to an empty text would not
    // be the same state.
    void TearDown() override {
        if (savedDataHome) ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    // The folder may not exist before the first save, which gives an empty list. The 16
    // hexadecimal digits in a name are replaced, so "fat-arm64-0123456789abcdef.json" is listed as
    // "fat-arm64-#.json". Sorting is needed because a directory has no fixed order.
    std::vector<std::string> namesFiles() const {
        std::vector<std::string> files;
        if (fs::exists(CustomNamesFile::folderURL()))
            for (const auto& entry : fs::directory_iterator(CustomNamesFile::folderURL()))
                files.push_back(std::regex_replace(entry.path().filename().string(), std::regex("[0-9a-f]{16}"), "#"));
        std::sort(files.begin(), files.end());
        return files;
    }

    test::TemporaryFolder home;
    std::optional<std::string> savedDataHome;
};

TEST_F(SliceNamesTest, EachSliceHasItsOwnNames) {
    const MachOFixture& built = fixture();
    SessionHarness harness;
    harness->setCustomNamesStore(std::make_shared<CustomNamesFileStore>());
    harness.openImage(built.fat);
    harness->code().openEntryPoint();
    harness.run();
    const auto arm = built.at("arm64");
    const auto x86 = built.at("x86_64");
    ASSERT_EQ(harness->code().selectedSliceTitle(), "arm64");
    ASSERT_TRUE(harness->code().setCustomName("arm_name", arm.helper));
    EXPECT_EQ(harness->code().currentAnalyzer()->addressForName("arm_name"), arm.helper);

    harness->code().selectSlice(sliceNamed(*harness, "x86_64"));
    harness.run();
    ASSERT_EQ(harness->code().selectedSliceTitle(), "x86_64");
    // The names held by the session are those of the slice now chosen, so the arm64 name must be
    // gone from both the list and the analyzer, and _helper must still have its linker name.
    EXPECT_TRUE(harness->code().customNames.get().empty());
    EXPECT_FALSE(harness->code().currentAnalyzer()->addressForName("arm_name"));
    EXPECT_EQ(harness->code().currentAnalyzer()->symbolName(x86.helper), "_helper");
    ASSERT_TRUE(harness->code().setCustomName("x86_name", x86.helper));

    // Returns by an offset rather than by selectSlice(), so the names must also be exchanged when
    // a go-to causes the switch.
    goToOffset(*harness, arm.offsetOf(arm.start));
    harness.run();
    ASSERT_EQ(harness->code().selectedSliceTitle(), "arm64");
    EXPECT_EQ(harness->code().currentAnalyzer()->addressForName("arm_name"), arm.helper);
    EXPECT_FALSE(harness->code().currentAnalyzer()->addressForName("x86_name"));
    EXPECT_EQ(namesFiles(), (std::vector<std::string>{"fat-arm64-#.json", "fat-x86_64-#.json"}));
}

// After the bytes under the executable changed, the analysis is dropped and
// the code screen reloads with its selection.
struct EditCase {
    // Also the suffix of the generated test name, so it may hold only letters and digits and must
    // be unique.
    std::string name;
    // Changes the bytes (or their staged state) of the selected instruction
    // at the offset and calls checkDropped as soon as the refresh has run.
    std::function<void(SessionHarness&, std::uint64_t offset, const Bytes& bytes,
                       const std::function<void()>& checkDropped)>
        change;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class AnalysisRefreshTest : public testing::TestWithParam<EditCase> {};

// Loads a code screen with flow analysis and a selection, lets the case change the bytes, and
// checks twice: right after the refresh, when the old results must be gone, and after the queued
// work, when they must be back.
TEST_P(AnalysisRefreshTest, FlowIsDroppedAndTheSelectionComesBack) {
    const MachOFixture& built = fixture();
    const test::TemporaryFolder folder;
    const fs::path image = folder / "thin";
    // The cases edit the file, so each works on its own copy and the shared fixture stays as it
    // was linked.
    fs::copy_file(built.thin, image);
    SessionHarness harness;
    harness.openImage(image);
    harness->unlockForEditing();
    harness.run();
    ASSERT_TRUE(harness->isEditingEnabled());
    // Turned on before the code is opened, so that there is a flow and an execution context to be
    // dropped later.
    harness->code().setFollowsCallChain(true);
    harness->code().openEntryPoint();
    harness.run();

    const auto& shown = harness->code().disassemblyInstructions.get();
    ASSERT_GE(shown.size(), 2u);
    // The address and the instruction are copied because shown refers to the session's own list,
    // which the reload replaces.
    const auto selected = shown[1]->address();
    const auto instruction = shown[1];
    harness->code().setSelectedDisassemblyAddress(selected);
    harness.run();
    const auto& before = harness->code().cachedAnalyzer.get();
    // Without a flow and a context at this point, their absence after the edit would prove
    // nothing.
    ASSERT_TRUE(before && before->codeFlow());
    ASSERT_TRUE(harness->code().executionContext.get());
    const auto loads = harness->loadGeneration.get();

    // Guards against a case that returns without calling the check, for instance after a failed
    // ASSERT inside its own function.
    bool checked = false;
    auto checkDropped = [&] {
        checked = true;
        const auto& analyzer = harness->code().cachedAnalyzer.get();
        // Only the results of the analysis are dropped; an analyzer itself must still be there. A
        // failure here leaves the lambda, not the test.
        ASSERT_TRUE(analyzer);
        EXPECT_FALSE(analyzer->codeFlow());
        EXPECT_FALSE(harness->code().callGraph.get());
        EXPECT_FALSE(harness->code().executionContext.get());
        EXPECT_EQ(harness->code().contextStatus.get().state, ContextStatus::Case::idle);
        // The selection waits here until the reload has the instructions to select it in.
        EXPECT_EQ(harness->code().pendingSelectionAfterReload.get(), selected);
    };
    const auto offset = built.at("thin").offsetOf(selected);
    const Bytes bytes(instruction->bytes().begin(), instruction->bytes().end());
    GetParam().change(harness, offset, bytes, checkDropped);
    EXPECT_TRUE(checked);
    // Runs the reload that was still waiting during the first check.
    harness.run();

    EXPECT_GT(harness->loadGeneration.get(), loads) << "the code screen was not reloaded";
    EXPECT_EQ(harness->code().selectedDisassemblyAddress.get(), selected);
    // Restoring the selection also uses up the pending one, so a later reload does not select this
    // address again.
    EXPECT_FALSE(harness->code().pendingSelectionAfterReload.get());
    ASSERT_TRUE(harness->code().cachedAnalyzer.get());
    EXPECT_TRUE(harness->code().cachedAnalyzer.get()->codeFlow());
    // Holds for all the cases: a staged patch stays in memory, discarding and locking give up the
    // edit, and applying writes bytes equal to the old ones.
    EXPECT_EQ(test::readFileBytes(image), test::readFileBytes(built.thin));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, AnalysisRefreshTest,
    testing::Values(
        EditCase{"StagedPatch",
                 [](SessionHarness& h, std::uint64_t, const Bytes& bytes, const std::function<void()>& check) {
                     // The target comes from the selection made by the test, which is why this
                     // case ignores the offset.
                     const auto target = h->code().patchTargetForSelection();
                     ASSERT_TRUE(target);
                     ASSERT_TRUE(h->code().stagePatch(*target, bytes, "same bytes"));
                     check();
                 }},
        EditCase{"Discard",
                 [](SessionHarness& h, std::uint64_t offset, const Bytes&, const std::function<void()>& check) {
                     // The byte differs from the file's content for a moment, and the analysis has
                     // to start again from the original bytes once the edit is discarded.
                     h->addPendingEdit(offset, {0xCC}, "int3");
                     h->discardPendingEdits();
                     check();
                 }},
        EditCase{"Lock",
                 [](SessionHarness& h, std::uint64_t offset, const Bytes&, const std::function<void()>& check) {
                     // Locking is done with an edit still pending, so it has to drop the edit and
                     // refresh the analysis just as a discard does.
                     h->addPendingEdit(offset, {0xCC}, "int3");
                     h->lockEditing();
                     check();
                 }},
        EditCase{"Apply",
                 [](SessionHarness& h, std::uint64_t offset, const Bytes& bytes, const std::function<void()>& check) {
                     // Equal bytes let the write really happen while the final comparison with the
                     // fixture still holds.
                     h->addPendingEdit(offset, bytes, "same bytes");
                     // Stays empty if the completion is not called, which the comparison with true
                     // then reports along with a failed apply.
                     std::optional<bool> result;
                     // The completion runs right after the refresh, before the reload.
                     h->applyPendingEdits([&](bool ok) {
                         result = ok;
                         check();
                     });
                     h.run();
                     EXPECT_EQ(result, true);
                 }}),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

} // namespace slices
} // namespace
} // namespace kx
