// The sheets, the code controls of the control bar and the module header of a
// disk window, over executables built at test time: a PE of two object files
// with its PDB (clang-cl, lld-link), thin x86-64 and arm64 Mach-O files and a
// universal one of both (clang, ld64.lld, llvm-lipo).
#include "DiskWindowTestSupport.h"
#include "MachOFixtures.h"

#include "codeviews/CodePatchSheetDialog.h"
#include "codeviews/NameEditSheetDialog.h"
#include "diskwindow/CodeScreenRegistration.h"
#include "diskwindow/DiskCodeScreen.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskModulePicker.h"
#include "diskwindow/DiskSheetPresenter.h"
#include "diskwindow/DiskStructureLensPanel.h"
#include "diskwindow/DiskWindow.h"
#include "executables/MachOConstants.h"
#include "foundation/Localizer.h"
#include "platform/LabeledPicker.h"
#include "session/DiskSession.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <regex>

using namespace kx;
using namespace kx::test;

namespace {

// Two object files, so that the PDB knows two modules with code.
constexpr const char* kFirstModule = R"(int helper(int x);
__declspec(noinline) int twice(int x) { return x + x; }
int entry(void) { return helper(7) + twice(3); }
)";
constexpr const char* kSecondModule = R"(__declspec(noinline) int helper(int x) { return x * 5 + 1; }
)";

struct PEFixture {
    std::filesystem::path exe;
    std::map<std::string, std::uint64_t> addresses;  // from the linker's map
};

const PEFixture& twoModulePE() {
    static const TemporaryFolder folder;
    static const PEFixture built = [] {
        const std::string d = shellQuoted(folder.path().string());
        writeFileText(folder / "first.c", kFirstModule);
        writeFileText(folder / "second.c", kSecondModule);
        runChecked("cd " + d +
                   " && clang-cl-14 --target=x86_64-pc-windows-msvc /nologo /c /Z7 /GR- /GS- /Od -- first.c second.c");
        runChecked("cd " + d +
                   " && lld-link-14 /nologo /debug /entry:entry /subsystem:console /nodefaultlib /machine:X64"
                   " /out:prog.exe /pdb:prog.pdb /map:prog.map first.obj second.obj");
        PEFixture fixture{folder / "prog.exe", {}};
        std::ifstream map(folder / "prog.map");
        static const std::regex row(R"(^\s*[0-9a-f]{4}:[0-9a-f]{8}\s+_?(\w+)\s+([0-9a-f]{16})\s)");
        std::smatch m;
        for (std::string line; std::getline(map, line);)
            if (std::regex_search(line, m, row)) fixture.addresses[m[1].str()] = std::stoull(m[2].str(), nullptr, 16);
        return fixture;
    }();
    return built;
}

Bytes fileBytes(const std::filesystem::path& path, std::uint64_t offset, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

class DiskCodeSheetsTest : public testing::Test {
protected:
    void SetUp() override { registerCodeScreens(); }
    void open(const std::filesystem::path& path) {
        document = h.openImageShown(path);
        ASSERT_NE(document, nullptr);
    }
    DiskSession& session() { return document->session(); }
    DiskWindow& window() { return *document->window(); }
    DiskSheetPresenter& sheets() { return window().sheets(); }
    DiskControlBar& bar() { return *window().controlBar(); }
    DiskModulePicker* modulePicker() { return window().findChild<DiskModulePicker*>(); }
    DiskStructureLensPanel* lensPanel() { return window().findChild<DiskStructureLensPanel*>(); }
    std::optional<DiskScreenKind::Disassembly> codeScreenKind() {
        const auto screen = session().currentScreen();
        if (!screen) return std::nullopt;
        if (const auto* code = screen->kind.as<DiskScreenKind::Disassembly>()) return *code;
        return std::nullopt;
    }
    std::shared_ptr<const DecodedInstruction> instructionAt(std::uint64_t address) {
        for (const auto& instruction : session().code().disassemblyInstructions.get())
            if (instruction->address() == address) return instruction;
        return nullptr;
    }
    void saveScreenshot(QWidget& widget, const char* name) {
        h.run();
        ASSERT_TRUE(widget.grab().save(QString::fromLatin1(name)));
        std::cout << "screenshot: " << std::filesystem::absolute(name).string() << "\n";
    }

    DiskWindowHarness h;
    DiskDocument* document = nullptr;
};

// The patch sheet on x86 and on ARM64 code: the chosen encoding, padded with
// the processor's nops, is staged at the instruction's place in the file and
// described with the address and the assembled text; the listing shows the
// file's instruction until Apply, and the patched one after it.
TEST_F(DiskCodeSheetsTest, PatchSheetStagesTheChosenEncodingAtTheInstruction) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> file;
        const char* typed;
        // The encodings the processor's manual gives for the typed line.
        std::vector<Bytes> encodings;
        const char* shownMnemonic;
    };
    const Case cases[] = {
        {"x86-64 PE", [] { return twoModulePE().exe; }, "xor eax, eax", {{0x31, 0xC0}, {0x33, 0xC0}}, "xor"},
        // movz w0, #7: 0x528000E0, little-endian.
        {"arm64 Mach-O", [] { return machOFile("arm64"); }, "mov w0, #7", {{0xE0, 0x00, 0x80, 0x52}}, "mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = c.file();
        open(path);
        session().unlockForEditing();
        session().code().openEntryPoint();
        h.run();
        ASSERT_TRUE(codeScreenKind());
        // An instruction long enough for the typed one.
        std::shared_ptr<const DecodedInstruction> target;
        for (const auto& instruction : session().code().disassemblyInstructions.get())
            if (instruction->bytes().size() >= c.encodings.front().size() && instruction->mnemonic() != "nop") {
                target = instruction;
                break;
            }
        ASSERT_NE(target, nullptr);
        session().code().setSelectedDisassemblyAddress(target->address());
        sheets().beginPatch();
        QPointer<CodePatchSheetDialog> sheet = sheets().patchSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheets().patchTarget());
        EXPECT_EQ(sheet->field()->text().toStdString(), target->text());
        sheet->field()->selectAll();
        QTest::keyClicks(sheet->field(), c.typed);
        const CodeAssembly* chosen = sheet->sheet().selectedAssembly();
        ASSERT_NE(chosen, nullptr) << sheet->statusLabel()->text().toStdString();
        EXPECT_NE(std::find(c.encodings.begin(), c.encodings.end(), chosen->bytes), c.encodings.end());
        const CodeAssembly assembled = *chosen;
        const auto capacity = session().code().patchCapacity(*sheets().patchTarget());
        if (std::string(c.name) == "arm64 Mach-O") saveScreenshot(*sheet, "gui_diskwindow_patch_sheet.png");
        sheet->stageButton()->click();
        h.run();
        EXPECT_TRUE(sheet.isNull());
        EXPECT_FALSE(sheets().patchTarget());

        ASSERT_EQ(session().pendingEdits.get().size(), 1u);
        const auto& edit = session().pendingEdits.get().front();
        // The bytes at the staged offset of the file are the replaced instruction's.
        EXPECT_EQ(fileBytes(path, edit.offset, target->bytes().size()),
                  Bytes(target->bytes().begin(), target->bytes().end()));
        ASSERT_EQ(static_cast<std::int64_t>(edit.newBytes.size()), capacity);
        EXPECT_TRUE(std::equal(assembled.bytes.begin(), assembled.bytes.end(), edit.newBytes.begin()));
        EXPECT_EQ(edit.fieldDescription,
                  localizedFormat("patch_pending_description",
                                  {session().code().cachedAnalyzer.get()->addressText(target->address()), assembled.text}));
        const auto staged = instructionAt(target->address());
        ASSERT_NE(staged, nullptr);
        EXPECT_EQ(staged->text(), target->text());
        EXPECT_EQ(Bytes(staged->bytes().begin(), staged->bytes().end()),
                  Bytes(target->bytes().begin(), target->bytes().end()));
        std::optional<bool> applied;
        session().applyPendingEdits([&](bool ok) { applied = ok; });
        h.run();
        ASSERT_EQ(applied, true);
        const auto patched = instructionAt(target->address());
        ASSERT_NE(patched, nullptr);
        EXPECT_EQ(patched->mnemonic(), c.shownMnemonic);
        EXPECT_EQ(Bytes(patched->bytes().begin(), patched->bytes().end()), assembled.bytes);
        delete document;
        h.run();
    }
}

// Locked, or with nothing selected, the session gives no patch target: the
// patch action opens no sheet and stages nothing.
TEST_F(DiskCodeSheetsTest, PatchNeedsAnUnlockedDiskAndASelection) {
    open(twoModulePE().exe);
    session().code().openEntryPoint();
    h.run();
    ASSERT_FALSE(session().code().disassemblyInstructions.get().empty());
    session().code().setSelectedDisassemblyAddress(session().code().disassemblyInstructions.get().front()->address());
    sheets().beginPatch();
    EXPECT_EQ(sheets().patchSheet(), nullptr);
    EXPECT_FALSE(sheets().patchTarget());

    // An image unlocks once the background look for loop devices over it ends.
    session().unlockForEditing();
    h.run();
    session().code().setSelectedDisassemblyAddress(std::nullopt);
    sheets().beginPatch();
    EXPECT_EQ(sheets().patchSheet(), nullptr);

    // Escape dismisses the sheet and clears its target.
    session().code().setSelectedDisassemblyAddress(session().code().disassemblyInstructions.get().front()->address());
    sheets().beginPatch();
    QPointer<CodePatchSheetDialog> sheet = sheets().patchSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Escape);
    h.run();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_FALSE(sheets().patchTarget());
    EXPECT_TRUE(session().pendingEdits.get().empty());
}

// The name sheet: without a selection it names the first instruction's
// function, the remove button only for a name of the user's, a name of
// spaces removes it, and off a code screen nothing opens.
TEST_F(DiskCodeSheetsTest, NameSheetFollowsTheSelectionAndTheNameKind) {
    const PEFixture& pe = twoModulePE();
    open(pe.exe);
    session().code().showCodeAt(pe.addresses.at("entry"), "entry");
    h.run();
    session().code().setSelectedDisassemblyAddress(std::nullopt);
    sheets().beginNaming();
    QPointer<NameEditSheetDialog> sheet = sheets().nameSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheets().nameTarget());
    EXPECT_EQ(sheets().nameTarget()->address, pe.addresses.at("entry"));
    ASSERT_TRUE(sheets().nameTarget()->name);
    EXPECT_EQ(sheet->field()->text().toStdString(), *sheets().nameTarget()->name);
    EXPECT_EQ(sheet->removeButton(), nullptr);
    sheet->field()->selectAll();
    QTest::keyClicks(sheet->field(), "start here");
    sheet->applyButton()->click();
    h.run();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_FALSE(sheets().nameTarget());

    sheets().beginNaming();
    sheet = sheets().nameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("start_here"));
    ASSERT_NE(sheet->removeButton(), nullptr);
    saveScreenshot(*sheet, "gui_diskwindow_name_sheet.png");
    sheet->removeButton()->click();
    h.run();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_TRUE(session().code().customNames.get().empty());

    EXPECT_TRUE(session().code().setCustomName("again", pe.addresses.at("entry")));
    EXPECT_FALSE(session().code().customNames.get().empty());
    EXPECT_TRUE(session().code().setCustomName("   ", pe.addresses.at("entry")));
    EXPECT_TRUE(session().code().customNames.get().empty());

    session().code().leaveCodeScreens();
    h.run();
    ASSERT_FALSE(codeScreenKind());
    sheets().beginNaming();
    EXPECT_EQ(sheets().nameSheet(), nullptr);
    EXPECT_FALSE(sheets().nameTarget());
}

// The disassemble button trails the display modes only for executables,
// opens the entry point, stays inert on a code screen and marks it.
TEST_F(DiskCodeSheetsTest, DisassembleButtonOpensTheEntryOnce) {
    const auto blank = h.folder / "blank.img";
    std::ofstream(blank, std::ios::binary) << std::string(64 * 1024, '\0');
    open(blank);
    EXPECT_FALSE(bar().disassembleButton()->isVisibleTo(&bar()));
    delete document;
    h.run();

    open(twoModulePE().exe);
    QToolButton* button = bar().disassembleButton();
    ASSERT_TRUE(button->isVisibleTo(&bar()));
    EXPECT_FALSE(button->property("highlighted").toBool());
    EXPECT_NE(bar().displayModePicker()->selectedIndex(), -1);
    button->click();
    h.run();
    const auto opened = codeScreenKind();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(button->property("highlighted").toBool());
    EXPECT_EQ(bar().displayModePicker()->selectedIndex(), -1);
    const auto historySize = session().history.get().size();
    const auto index = session().currentIndex.get();
    button->click();
    h.run();
    EXPECT_EQ(session().history.get().size(), historySize);
    EXPECT_EQ(session().currentIndex.get(), index);

    // Structure from the picker goes back to the screen the code was opened from.
    const int structure = 2;
    bar().displayModePicker()->onChosen(structure);
    h.run();
    EXPECT_FALSE(codeScreenKind());
    EXPECT_EQ(session().hexSettings.displayMode.get(), DisplayMode::structure);
    EXPECT_FALSE(button->property("highlighted").toBool());
}

// The slice menu: only for a universal file, its label and checkmark on the
// analysed slice, and a choice opens the entry of the chosen slice.
TEST_F(DiskCodeSheetsTest, SliceMenuSwitchesTheAnalysedSlice) {
    open(machOFile("arm64"));
    EXPECT_FALSE(bar().sliceMenuButton()->parentWidget()->isVisibleTo(&bar()));
    delete document;
    h.run();

    open(machOFile("fat"));
    QToolButton* button = bar().sliceMenuButton();
    ASSERT_TRUE(button->parentWidget()->isVisibleTo(&bar()));
    const auto slices = session().code().sliceMenuEntries();
    ASSERT_EQ(slices.size(), 2u);
    const auto titles = [&] {
        std::vector<std::pair<std::string, bool>> items;
        for (QAction* action : button->menu()->actions())
            items.emplace_back(action->text().toStdString(), action->isChecked());
        return items;
    };
    const std::string first = session().code().selectedSliceTitle().value_or("");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(button->text().toStdString(), first);
    for (const auto& [title, checked] : titles()) EXPECT_EQ(checked, title == first) << title;

    // The slice that is not analysed now.
    const MachOSlice* other = nullptr;
    int otherRow = 0;
    for (const MachOSlice& slice : slices) {
        if (cpuTypeName(slice.cpuType, slice.cpuSubtype) != first) {
            other = &slice;
            break;
        }
        ++otherRow;
    }
    ASSERT_NE(other, nullptr);
    const std::string otherTitle = cpuTypeName(other->cpuType, other->cpuSubtype);
    button->menu()->popup(window().mapToGlobal(QPoint(300, 80)));
    saveScreenshot(*button->menu(), "gui_diskwindow_slice_menu.png");
    button->menu()->actions().at(otherRow)->trigger();
    button->menu()->hide();
    h.run();

    EXPECT_EQ(session().code().selectedSliceTitle(), otherTitle);
    EXPECT_EQ(button->text().toStdString(), otherTitle);
    for (const auto& [title, checked] : titles()) EXPECT_EQ(checked, title == otherTitle) << title;
    const auto code = codeScreenKind();
    ASSERT_TRUE(code);
    EXPECT_GE(code->offset, static_cast<std::uint64_t>(other->fileOffset));
    EXPECT_LT(code->offset, static_cast<std::uint64_t>(other->fileOffset + other->size));
    const bool arm = otherTitle.find("arm") != std::string::npos;
    EXPECT_EQ(session().code().cachedAnalyzer.get()->architecture() == ExecutableAnalyzer::Architecture::arm64, arm);
}

// The module header: on code with a PDB it replaces the structure lens, lists
// the modules with code, jumps to another module's first code and shows
// "module_none" for a selection outside every module.
TEST_F(DiskCodeSheetsTest, ModulePickerNamesAndJumpsBetweenModules) {
    const PEFixture& pe = twoModulePE();
    open(pe.exe);
    session().code().showCodeAt(pe.addresses.at("entry"), "entry");
    h.run();
    ASSERT_TRUE(session().code().cachedAnalyzer.get()->debugSymbols());
    DiskModulePicker* header = modulePicker();
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isVisibleTo(&window()));
    EXPECT_FALSE(lensPanel()->isVisibleTo(&window()));
    QComboBox* modules = header->modulePicker();
    QStringList names;
    for (int i = 0; i < modules->count(); ++i) names << modules->itemText(i);
    EXPECT_EQ(names, (QStringList{QStringLiteral("first.obj"), QStringLiteral("second.obj")}));
    EXPECT_EQ(modules->currentText(), QStringLiteral("first.obj"));
    saveScreenshot(window(), "gui_diskwindow_code_module_picker.png");

    // The module shown now: nothing happens.
    const auto before = session().history.get().size();
    Q_EMIT modules->activated(modules->currentIndex());
    h.run();
    EXPECT_EQ(session().history.get().size(), before);

    Q_EMIT modules->activated(names.indexOf(QStringLiteral("second.obj")));
    h.run();
    ASSERT_TRUE(codeScreenKind());
    EXPECT_EQ(session().currentScreen()->title, "second.obj");
    ASSERT_FALSE(session().code().disassemblyInstructions.get().empty());
    EXPECT_EQ(session().code().disassemblyInstructions.get().front()->address(), pe.addresses.at("helper"));
    EXPECT_EQ(modules->currentText(), QStringLiteral("second.obj"));

    // The image's headers lie in no module.
    session().code().setSelectedDisassemblyAddress(session().code().cachedAnalyzer.get()->addressMap().imageBase().value);
    h.run();
    const QString none = QString::fromStdString(localized("module_none"));
    EXPECT_EQ(modules->currentText(), none);
    EXPECT_EQ(modules->itemText(0), none);
    EXPECT_EQ(header->libraryPicker()->currentText(), none);
    EXPECT_FALSE(header->libraryPicker()->isEnabled());
    delete document;
    h.run();

    // Code without debug information keeps the structure lens.
    open(machOFile("x86_64"));
    session().code().openEntryPoint();
    h.run();
    ASSERT_TRUE(codeScreenKind());
    EXPECT_FALSE(modulePicker()->isVisibleTo(&window()));
    EXPECT_TRUE(lensPanel()->isVisibleTo(&window()));
}

} // namespace
