// Code screens of the disk session over PE images with PDBs and Mach-O
// files linked at test time: go-to, disassembly with the PDB's names and
// lines, the remembered selection, stale loads and the slice menu.
#include "CodeFixture.h"
#include "SessionTestSupport.h"

#include "executables/MachOConstants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using namespace kx;
using kx::test::CodeFixture;
using kx::test::SessionHarness;

namespace {

// Both executables are linked once for the whole program.
const CodeFixture& fixtureFor(const std::string& target) {
    // Declared before the map because statics made here live until the program ends and go in
    // reverse order, so the folder outlasts the fixtures whose files were built in it.
    static const test::TemporaryFolder folder;
    // A std::map never moves its elements, so a reference returned for one target, and the pointer
    // a test keeps to it, stays valid when the other target is added.
    static std::map<std::string, CodeFixture> built;
    auto found = built.find(target);
    if (found == built.end()) found = built.emplace(target, test::buildCodeFixture(folder.path(), target)).first;
    return found->second;
}

// Answers null when there is no screen or it is not a disassembly. Otherwise it copies the screen
// into a static, since currentScreen() is only held in a local here. Every successful call
// overwrites that one copy, so a pointer kept across a jump shows the newer screen; read what you
// need before calling again.
const DiskScreenKind::Disassembly* codeScreen(DiskSession& session) {
    const auto screen = session.currentScreen();
    static DiskScreenKind::Disassembly last;
    if (!screen || !screen->kind.as<DiskScreenKind::Disassembly>()) return nullptr;
    last = *screen->kind.as<DiskScreenKind::Disassembly>();
    return &last;
}

// Runs each test once per target name. The linked files are shared by all the tests, while the
// session is new for each one, so tests must not change the files in the fixture.
class CodeSessionTest : public testing::TestWithParam<std::string> {
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on an open
    // source.
    void SetUp() override {
        fixture = &fixtureFor(GetParam());
        harness.openImage(fixture->exe);
        ASSERT_TRUE(harness->source.get());
    }
    // The entry point's screen, loaded: the PDB is attached and the flow built.
    void openEntry() {
        // Opening only queues the load and leaves the PDB state at loading; run() must follow
        // before the instructions, symbols or flow can be checked.
        harness->code().openEntryPoint();
        harness.run();
    }
    // An empty listing gives 0, so a comparison with a function's address fails instead of calling
    // front() on nothing.
    std::uint64_t firstShownAddress() {
        const auto& shown = harness->code().disassemblyInstructions.get();
        return shown.empty() ? 0 : shown.front()->address();
    }

    // Not owned: it points into the static map in fixtureFor.
    const CodeFixture* fixture = nullptr;
    SessionHarness harness;
};

TEST_P(CodeSessionTest, EntryPointLoadAttachesThePDBOnce) {
    EXPECT_EQ(harness->code().pdbState.get().state, PDBLoadState::Case::none);
    harness->code().openEntryPoint();
    // The state changes inside openEntryPoint, before any queued work has run.
    EXPECT_EQ(harness->code().pdbState.get().state, PDBLoadState::Case::loading);
    harness.run();
    const auto state = harness->code().pdbState.get();
    ASSERT_EQ(state.state, PDBLoadState::Case::loaded);
    EXPECT_EQ(state.fileName, "prog.pdb");
    EXPECT_GT(state.symbols, 0);
    EXPECT_GT(state.lines, 0);
    const auto* screen = codeScreen(*harness);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->loadAddress, fixture->at("entry"));
    EXPECT_EQ(firstShownAddress(), fixture->at("entry"));
    EXPECT_FALSE(harness->isLoading.get());

    // A second screen makes no second lookup.
    const auto analyzer = harness->code().cachedAnalyzer.get();
    // Compared twice on purpose: a new lookup would show as loading right after the jump, and the
    // second check, after run(), catches a state changed by the finished load.
    ASSERT_TRUE(harness->code().goTo("leaf", DiskCodeModel::GoToKind::fileOffset));
    EXPECT_EQ(harness->code().pdbState.get(), state);
    harness.run();
    EXPECT_EQ(harness->code().pdbState.get(), state);
    EXPECT_EQ(harness->code().cachedAnalyzer.get()->debugSymbols(), analyzer->debugSymbols());

    // message takes the greeting's address: its screen previews the text.
    ASSERT_TRUE(harness->code().goTo("message", DiskCodeModel::GoToKind::fileOffset));
    harness.run();
    // The previews are keyed entries whose second part is the text. The search is for a substring,
    // so quotes or other text around the greeting do not matter.
    const auto& comments = harness->code().stringComments.get();
    EXPECT_TRUE(std::any_of(comments.begin(), comments.end(), [](const auto& comment) {
        return comment.second.find("hello from kestrel") != std::string::npos;
    })) << comments.size() << " previews";
}

TEST_P(CodeSessionTest, GoToByNameAndByAddress) {
    openEntry();
    // A code screen is showing, so a typed number is taken as an address by default. The same
    // question is asked again below, once a hex view is showing.
    EXPECT_EQ(harness->code().preferredGoToKind(), DiskCodeModel::GoToKind::address);
    // Jumps, lets the load finish, then checks the screen, the first decoded instruction, the
    // title and the offset together. An ASSERT inside the lambda leaves only the lambda, so a
    // failed jump is reported and the later ones still run.
    const auto goesTo = [&](const std::string& text, DiskCodeModel::GoToKind kind, std::uint64_t address,
                            const std::string& title) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(harness->code().goTo(text, kind));
        harness.run();
        const auto* screen = codeScreen(*harness);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->loadAddress, address);
        EXPECT_EQ(firstShownAddress(), address);
        EXPECT_EQ(harness->currentScreen()->title, title);
        EXPECT_EQ(harness->currentOffset.get(), screen->offset);
    };
    // A name works whatever the kind; "add" is a name before it is a number.
    goesTo("middle", DiskCodeModel::GoToKind::fileOffset, fixture->at("middle"), "middle");
    // The blanks and the tab around the name are dropped. Read as a number, the same text would be
    // 0xADD, or 2781.
    goesTo(" \tadd ", DiskCodeModel::GoToKind::address, fixture->at("add"), "add");
    char text[32];
    // Covers the trailing h form of a hex number, with a leading blank. Since the place is given
    // by number, the expected title is that number in upper-case hex and not the symbol leaf.
    std::snprintf(text, sizeof text, " %llxh", static_cast<unsigned long long>(fixture->at("leaf")));
    char title[32];
    std::snprintf(title, sizeof title, "0x%llX", static_cast<unsigned long long>(fixture->at("leaf")));
    goesTo(text, DiskCodeModel::GoToKind::address, fixture->at("leaf"), title);
    // Jumps by name first, only to learn the file offset of twice from its screen. EXPECT is used
    // because ASSERT returns without a value, which a lambda that returns one does not allow.
    const std::uint64_t twiceOffset = [&] {
        EXPECT_TRUE(harness->code().goTo("twice", DiskCodeModel::GoToKind::address));
        harness.run();
        return codeScreen(*harness)->offset;
    }();
    std::snprintf(text, sizeof text, "0X%llX", static_cast<unsigned long long>(twiceOffset));
    // A file offset in code opens the disassembly there: the screen of twice again.
    goesTo(text, DiskCodeModel::GoToKind::fileOffset, fixture->at("twice"), "twice");

    // A data address opens the hex view at its file offset.
    ASSERT_TRUE(harness->code().goTo("counter", DiskCodeModel::GoToKind::address));
    // Both the hex screen and the display mode are in place before run(): the jump itself is
    // immediate, and only the reading is left for later.
    EXPECT_EQ(harness->currentScreen()->kind.kindCase(), DiskScreenKind::Case::hexJump);
    EXPECT_EQ(harness->hexSettings.displayMode.get(), DisplayMode::hex);
    harness.run();
    EXPECT_EQ(harness->code().preferredGoToKind(), DiskCodeModel::GoToKind::fileOffset);

    // Also the first offset out of range: valid ones go from 0 to size - 1, and both sides of that
    // limit are tried below.
    const auto size = harness->source.get()->totalByteCount();
    // Kept to show that a refused text leaves no screen behind.
    const auto history = harness->history.get();
    // In turn: nothing, only blanks, a prefix without digits, a suffix without digits, a negative
    // number, an unknown name, a 1 with sixteen zeros, which in hex is 2^64 and one more than 64
    // bits hold, and a digit that is not hex.
    for (const std::string refused : {"", "  ", "0x", "h", "-1", "nosuchname", "10000000000000000", "0x1g"}) {
        EXPECT_FALSE(harness->code().goTo(refused, DiskCodeModel::GoToKind::fileOffset)) << refused;
        EXPECT_FALSE(harness->code().goTo(refused, DiskCodeModel::GoToKind::address)) << refused;
    }
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(size));
    EXPECT_FALSE(harness->code().goTo(text, DiskCodeModel::GoToKind::fileOffset));
    EXPECT_FALSE(harness->code().goTo("7fff0000", DiskCodeModel::GoToKind::address));  // not mapped
    EXPECT_EQ(harness->history.get(), history);
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(size - 1));
    EXPECT_TRUE(harness->code().goTo(text, DiskCodeModel::GoToKind::fileOffset));
    // A sign alone is no reason to refuse: -0 is still offset 0, while -1 above is out of range.
    // Numbers are hex without a prefix too, so +10 ends at 0x10 and not at 10.
    EXPECT_TRUE(harness->code().goTo("-0", DiskCodeModel::GoToKind::fileOffset));
    EXPECT_TRUE(harness->code().goTo("+10", DiskCodeModel::GoToKind::fileOffset));
    harness.run();
    EXPECT_EQ(harness->currentOffset.get(), 0x10u);
}

TEST_P(CodeSessionTest, DisassemblyOfAPDBFunctionHasLabelsXrefsAndSourceLines) {
    openEntry();
    ASSERT_TRUE(harness->code().goTo("middle", DiskCodeModel::GoToKind::address));
    harness.run();
    const auto analyzer = harness->code().cachedAnalyzer.get();
    ASSERT_TRUE(analyzer && analyzer->debugSymbols() && analyzer->codeFlow());
    const std::uint64_t middle = fixture->at("middle");
    EXPECT_EQ(analyzer->symbolName(middle), "middle");
    const auto line = analyzer->sourceLine(middle);
    ASSERT_TRUE(line);
    // Only the end of the path is compared, because the part before it depends on where the file
    // was compiled.
    EXPECT_TRUE(line->file.ends_with("prog.c")) << line->file;
    EXPECT_EQ(line->line, test::kMiddleLine);

    // The calls of middle reach leaf and twice, whose labels list the call sites.
    std::vector<std::uint64_t> callees;
    // The listing can run on past the end of middle, so the walk stops at entry, which lies after
    // it. Without this the calls made by entry would be counted too.
    for (const auto& instruction : harness->code().disassemblyInstructions.get()) {
        if (instruction->address() >= fixture->at("entry")) break;
        // A call through a register or memory has no direct target, so there is no label to look
        // up.
        if (instruction->branchKind() != BranchKind::call || !instruction->directTarget()) continue;
        const std::uint64_t callee = *instruction->directTarget();
        callees.push_back(callee);
        const auto label = analyzer->label(callee);
        ASSERT_TRUE(label) << callee;
        EXPECT_TRUE(std::any_of(label->xrefs.begin(), label->xrefs.end(),
                                [&](const CodeXref& x) { return x.fromAddress == instruction->address(); }));
    }
    // The whole list is compared, so the order of the two calls counts and a further call would
    // fail.
    EXPECT_EQ(callees, (std::vector<std::uint64_t>{fixture->at("leaf"), fixture->at("twice")}));
    // The first address of a function already belongs to that function, not to the one before it.
    EXPECT_EQ(analyzer->owningFunction(callees.front()), fixture->at("leaf"));
}

TEST_P(CodeSessionTest, SelectionIsRememberedPerScreenAndMovesTheOffset) {
    openEntry();
    ASSERT_TRUE(harness->code().goTo("middle", DiskCodeModel::GoToKind::address));
    harness.run();
    const auto shown = harness->code().disassemblyInstructions.get();
    // The third instruction is picked below. It is not the first, so the offset has to move.
    ASSERT_GE(shown.size(), 3u);
    const std::uint64_t picked = shown[2]->address();
    const auto screenOffset = codeScreen(*harness)->offset;
    harness->code().setSelectedDisassemblyAddress(picked);
    // The offset moves as far as the address does: an instruction 5 bytes after middle puts it 5
    // bytes after the screen's own offset.
    EXPECT_EQ(harness->currentOffset.get(), screenOffset + (picked - fixture->at("middle")));

    ASSERT_TRUE(harness->code().goTo("leaf", DiskCodeModel::GoToKind::address));
    harness.run();
    // Nothing has been picked on the screen of leaf yet, and the pick made on middle must not
    // carry over to it.
    EXPECT_EQ(harness->code().selectedDisassemblyAddress.get(), std::nullopt);
    harness->goBack();
    harness.run();
    // The pick comes back once the screen of middle is loaded again.
    EXPECT_EQ(harness->code().selectedDisassemblyAddress.get(), picked);

    // Clearing the selection records nothing and leaves the offset.
    const auto offset = harness->currentOffset.get();
    harness->code().setSelectedDisassemblyAddress(std::nullopt);
    EXPECT_EQ(harness->currentOffset.get(), offset);
    // The memory is keyed by the screen's file offset, and the entry for middle still holds the
    // old pick after the clearing.
    EXPECT_EQ(harness->code().disassemblySelectionMemory.get().at(screenOffset), picked);

    // Leaving code returns to the executable's node screen.
    harness->code().leaveCodeScreens();
    EXPECT_EQ(harness->currentScreen()->kind.kindCase(), DiskScreenKind::Case::node);
    // With no code screen at or before the node screen, the entry point opens anew.
    harness->code().openEntryPoint();
    ASSERT_TRUE(codeScreen(*harness));
    // It lands on entry, not on middle, which was the code screen showing when code was left.
    EXPECT_EQ(codeScreen(*harness)->loadAddress, fixture->at("entry"));
}

TEST_P(CodeSessionTest, StaleLoadKeepsItsAnalysisButNotItsInstructions) {
    harness->code().openEntryPoint();
    // The entry load runs off the main thread; its result waits while the
    // user opens another screen.
    ASSERT_TRUE(harness.executor.runOneBackground());
    // Makes the waiting result stale: the current screen is now 16 bytes of boot code from offset
    // 0.
    harness->code().disassembleBootCode(0, 16, "Boot");
    harness.run();
    // The symbols and the flow describe the executable and not one screen, so they are kept
    // although the entry screen has been left.
    EXPECT_EQ(harness->code().pdbState.get().state, PDBLoadState::Case::loaded);
    ASSERT_TRUE(harness->code().cachedAnalyzer.get()->codeFlow());
    // Boot code is listed from 0x7C00, where a PC BIOS loads it. Any other address here would mean
    // that the entry's instructions had replaced it.
    EXPECT_EQ(firstShownAddress(), 0x7C00u);
}

TEST_P(CodeSessionTest, LoadForOldOptionsDoesNotReplaceTheAnalyzer) {
    openEntry();
    ASSERT_TRUE(harness->code().goTo("leaf", DiskCodeModel::GoToKind::address));
    // The load started for the old register assumption finishes after the change.
    ASSERT_TRUE(harness.executor.runOneBackground());
    // Puts an analyzer for the new assumption in place at once, while the old load's result is
    // still queued.
    harness->code().setRegisterAssumption(RegisterAssumption::undefined);
    // Delivers just that one result, so the next check sees its effect before the new load can
    // hide it. A plain run() would finish both and prove less.
    ASSERT_TRUE(harness.executor.runOneMain());  // the old load's result
    EXPECT_EQ(harness->code().cachedAnalyzer.get()->registerAssumption(), RegisterAssumption::undefined);
    harness.run();
    const auto analyzer = harness->code().cachedAnalyzer.get();
    EXPECT_EQ(analyzer->registerAssumption(), RegisterAssumption::undefined);
    // The flow and the symbols must be there for the new analyzer too, not just the changed
    // option.
    EXPECT_TRUE(analyzer->codeFlow());
    EXPECT_TRUE(analyzer->debugSymbols());
    EXPECT_EQ(firstShownAddress(), fixture->at("leaf"));
}

TEST_P(CodeSessionTest, PDBFoundByALoadForOldOptionsReachesTheNewAnalyzer) {
    harness->code().openEntryPoint();
    ASSERT_TRUE(harness.executor.runOneBackground());  // the lookup is done, its result waits
    // The PDB that was found belongs to the file and not to the options, so it must reach the new
    // analyzer even though the load that found it is out of date.
    harness->code().setRegisterAssumption(RegisterAssumption::undefined);
    harness.run();
    EXPECT_EQ(harness->code().pdbState.get().state, PDBLoadState::Case::loaded);
    const auto analyzer = harness->code().cachedAnalyzer.get();
    EXPECT_EQ(analyzer->registerAssumption(), RegisterAssumption::undefined);
    EXPECT_TRUE(analyzer->debugSymbols()) << "the state says loaded but the analyzer has no symbols";
    EXPECT_EQ(analyzer->symbolName(fixture->at("middle")), "middle");
}

TEST_P(CodeSessionTest, ModulePickerOpensTheModulesFirstCode) {
    EXPECT_FALSE(harness->code().moduleAtSelection()) << "no code screen yet";
    openEntry();
    ASSERT_TRUE(harness->code().goTo("middle", DiskCodeModel::GoToKind::address));
    harness.run();
    const auto module = harness->code().moduleAtSelection();
    ASSERT_TRUE(module);
    EXPECT_TRUE(module->name.ends_with("prog.obj")) << module->name;
    // Takes the module's index, despite the name; the model finds the code address itself.
    harness->code().showDisassemblyAtAddress(module->index);
    harness.run();
    // The object's code starts with add, the first function of the source.
    ASSERT_TRUE(codeScreen(*harness));
    EXPECT_EQ(codeScreen(*harness)->loadAddress, fixture->at("add"));
    EXPECT_EQ(harness->currentScreen()->title, module->name);
}

// Runs every test of the suite on a 32-bit and a 64-bit image.
INSTANTIATE_TEST_SUITE_P(Targets, CodeSessionTest, testing::Values("i686", "x86_64"));

TEST(CodeSession, BootCodeIsRealModeWithAppliedEditsLaidOver) {
    SessionHarness harness;
    // mov ax, 0x1234 ; int 0x10 ; nop ; nop
    Bytes bytes(512, 0x90);
    const Bytes code = test::hexBytes("B8 34 12 CD 10");
    std::copy(code.begin(), code.end(), bytes.begin() + 0x20);
    harness.install(std::make_shared<MemorySectorSource>(bytes));
    harness->unlockForEditing();
    // These bytes are no executable, so there is no analyzer and the session falls back to 16-bit
    // real mode.
    EXPECT_FALSE(harness->code().currentAnalyzer());
    EXPECT_TRUE(std::holds_alternative<RealMode16Disassembler>(harness->code().currentDisassembler()));
    // One edit starts before the screen, two overlap: the later one wins.
    harness->addPendingEdit(0x1E, test::hexBytes("90 90 B8 FF"), "a");
    harness->addPendingEdit(0x22, test::hexBytes("EE EE"), "b");
    harness->addPendingEdit(0x23, test::hexBytes("CC"), "c");
    harness->code().disassembleBootCode(0x20, 8, "Boot");
    harness.run();
    // A reference into the model, not a copy: after the apply below the same name reads the
    // reloaded listing.
    const auto& shown = harness->code().disassemblyInstructions.get();
    ASSERT_GE(shown.size(), 2u);
    // Still the source's bytes, as the three edits are only staged.
    EXPECT_EQ(hexBytesText(*shown[0]), "B8 34 12");
    // Stays empty until the callback runs, so the check below tells a callback that never came
    // from an apply that failed.
    std::optional<bool> applied;
    harness->applyPendingEdits([&](bool ok) { applied = ok; });
    harness.run();
    ASSERT_EQ(applied, true);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0]->address(), 0x7C00u);
    EXPECT_EQ(hexBytesText(*shown[0]), "B8 FF EE");
    // The operand FF EE is little-endian, so it reads as EEFF; the leading 0 keeps a number that
    // begins with a letter from looking like a name.
    EXPECT_EQ(shown[0]->text(), "mov ax, 0EEFFh");
    EXPECT_EQ(hexBytesText(*shown[1]), "CC");
    EXPECT_TRUE(harness->code().virtualCalls.get().empty());

    harness->code().setSelectedDisassemblyAddress(shown[1]->address());
    // The mov takes three bytes, so the next instruction is at 0x7C03, and 3 past the screen's
    // 0x20 is 0x23.
    EXPECT_EQ(harness->currentOffset.get(), 0x23u);
    // The screen covers 8 bytes, 0x7C00 to 0x7C07, so this is the first address outside it. The
    // offset stays where it was and does not go to 0x28.
    harness->code().setSelectedDisassemblyAddress(0x7C00 + 8);  // past the screen
    EXPECT_EQ(harness->currentOffset.get(), 0x23u);
}

// Boot code has no executable behind it; like an executable's listing it
// shows the source's bytes, so a staged patch shows only once it is applied.
TEST(CodeSession, BootCodeShowsTheSourceUntilApply) {
    SessionHarness harness;
    // mov ax, 0x1234 ; int 0x10 ; nop ; nop
    Bytes bytes(512, 0x90);
    const Bytes code = test::hexBytes("B8 34 12 CD 10");
    std::copy(code.begin(), code.end(), bytes.begin() + 0x20);
    harness.install(std::make_shared<MemorySectorSource>(bytes));
    harness->unlockForEditing();
    harness->code().disassembleBootCode(0x20, 8, "Boot");
    harness.run();
    // One change to the session and the first instruction expected once its work has run.
    struct Step {
        const char* change;
        std::function<void()> apply;
        const char* firstInstruction;
    };
    // The order matters, as each step starts from the state the one before it left. The byte F4 is
    // hlt and 90 is nop, and both replace the B8 that starts the mov. From the apply on, the
    // source itself holds F4, so neither a newly staged nop nor the locking changes the listing.
    const Step steps[] = {
        {"staged", [&] { harness->addPendingEdit(0x20, {0xF4}, "hlt"); }, "mov ax, 1234h"},
        {"discarded", [&] { harness->discardPendingEdits(); }, "mov ax, 1234h"},
        {"staged again", [&] { harness->addPendingEdit(0x20, {0xF4}, "hlt"); }, "mov ax, 1234h"},
        {"applied", [&] { harness->applyPendingEdits([](bool ok) { EXPECT_TRUE(ok); }); }, "hlt"},
        {"staged over the applied", [&] { harness->addPendingEdit(0x20, {0x90}, "nop"); }, "hlt"},
        {"locked", [&] { harness->lockEditing(); }, "hlt"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        harness.run();
        const auto& shown = harness->code().disassemblyInstructions.get();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0]->address(), 0x7C00u);
        EXPECT_EQ(shown[0]->text(), step.firstInstruction);
    }
}

} // namespace

namespace {

TEST(CodeSessionPDB, MismatchThenTheChosenFileLoadsAndReloads) {
    const test::TemporaryFolder folder;
    // Linked anew and not taken from fixtureFor, because the test moves the PDB away and the
    // shared files must stay whole for other tests.
    const CodeFixture built = test::buildCodeFixture(folder.path(), "i686");
    // The PDB beside the image belongs to another link.
    const auto kept = folder / "kept.pdb";
    std::filesystem::rename(built.pdb, kept);
    // A real PDB under the expected name, but from the other target's link, so the lookup finds a
    // file and has to refuse it by its contents.
    std::filesystem::copy_file(fixtureFor("x86_64").pdb, built.pdb);

    SessionHarness harness;
    harness.openImage(built.exe);
    harness->code().openEntryPoint();
    harness.run();
    EXPECT_EQ(harness->code().pdbState.get().state, PDBLoadState::Case::mismatch);
    EXPECT_FALSE(harness->code().cachedAnalyzer.get()->debugSymbols());
    // Taken before any file is chosen, so that the last check can show that choosing the right one
    // loads the screen again.
    const auto loads = harness->loadGeneration.get();

    // No such file exists. The state still goes through loading and ends at notFound, not at the
    // mismatch from before.
    harness->code().loadChosenPDB(folder / "nothing.pdb");
    EXPECT_EQ(harness->code().pdbState.get().state, PDBLoadState::Case::loading);
    harness.run();
    EXPECT_EQ(harness->code().pdbState.get().state, PDBLoadState::Case::notFound);

    // The right PDB under another name: what counts is that it belongs to this link, and the state
    // then shows the chosen file's own name.
    harness->code().loadChosenPDB(kept);
    harness.run();
    EXPECT_EQ(harness->code().pdbState.get().state, PDBLoadState::Case::loaded);
    EXPECT_EQ(harness->code().pdbState.get().fileName, "kept.pdb");
    EXPECT_EQ(harness->code().cachedAnalyzer.get()->symbolName(built.at("middle")), "middle");
    EXPECT_GT(harness->loadGeneration.get(), loads) << "the screen was not reloaded";
}

} // namespace

namespace {

// Universal and thin Mach-O files: the slice menu lists the slices as
// llvm-objdump reads the universal header, and the preferred slice is
// analysed.
TEST(CodeSessionMachO, SliceMenuListsTheUniversalHeader) {
    const test::TemporaryFolder folder;
    const std::string d = test::shellQuoted(folder.path().string());
    test::writeFileText(folder / "m.c", "int start(void) { return 1; }\n");
    // Leaves two thin executables, each named after its architecture. The entry is _start because
    // C names get a leading underscore in Mach-O.
    for (const std::string arch : {"x86_64", "arm64"})
        test::runChecked("cd " + d + " && clang-14 -target " + arch + "-apple-macos11 -O2 -c m.c -o " + arch +
                         ".o && ld64.lld-14 -arch " + arch + " -platform_version macos 11.0 11.0 -e _start -o " +
                         arch + " " + arch + ".o");
    test::runChecked("cd " + d + " && llvm-lipo-14 -create x86_64 arm64 -output fat");
    const std::string headers =
        test::runChecked("llvm-objdump-14 --macho --universal-headers " + test::shellQuoted((folder / "fat").string()));
    std::vector<std::pair<std::string, std::int64_t>> expected;
    // Captures an architecture's name and the first offset after it. The two are on different
    // lines, hence [\s\S], and the lazy *? keeps the first name from being paired with the last
    // slice's offset.
    static const std::regex slice(R"(architecture (\S+)[\s\S]*?offset (\d+))");
    for (std::sregex_iterator it(headers.begin(), headers.end(), slice), end; it != end; ++it)
        expected.emplace_back((*it)[1].str(), std::stoll((*it)[2].str()));
    // Without this, a change in the tool's output could leave the list empty and the comparison
    // below would prove nothing.
    ASSERT_EQ(expected.size(), 2u);

    SessionHarness harness;
    harness.openImage(folder / "fat");
    std::vector<std::pair<std::string, std::int64_t>> listed;
    for (const MachOSlice& s : harness->code().sliceMenuEntries())
        listed.emplace_back(cpuTypeName(s.cpuType, s.cpuSubtype), s.fileOffset);
    // The order of the slices is compared as well as their names and offsets.
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(harness->code().currentAnalyzer());
    // The chosen slice has a disassembler of its own, not the real-mode one used for bytes without
    // an executable.
    EXPECT_FALSE(std::holds_alternative<RealMode16Disassembler>(harness->code().currentDisassembler()));
    EXPECT_TRUE(harness->code().goTo("0x20", DiskCodeModel::GoToKind::fileOffset));
    // No name matches here, and the text cannot pass as a number either, since s is not a hex
    // digit.
    EXPECT_FALSE(harness->code().goTo("start", DiskCodeModel::GoToKind::address));

    // A thin file has no universal header, so there is nothing to choose between and the menu is
    // empty.
    SessionHarness thin;
    thin.openImage(folder / "x86_64");
    EXPECT_TRUE(thin->code().sliceMenuEntries().empty());
}

} // namespace
