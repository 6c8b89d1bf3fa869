// The code screen's widgets offscreen: a real PE function in the listing,
// the patch and name sheets, the PDB bar. Each test leaves a screenshot in
// the working folder.
#include "../codeviews/PEListingFixture.h"
#include "isa/x86/X86Assembler.h"

#include "codeviews/CodeDisassemblyPane.h"
#include "codeviews/CodePatchSheetDialog.h"
#include "codeviews/NameEditSheetDialog.h"
#include "codeviews/PDBStatusBarWidget.h"
#include "foundation/SettingsStore.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/PropertyGridView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace kx {
namespace {
namespace code_view_widgets {

// The Fusion style is set even when another test made the application first, so the widgets do not
// take the look of the platform's own style. The lambda runs once, and argc and argv are statics
// because QApplication goes on using them.
QApplication& app() {
    static int argc = 1;
    static char name[] = "test_gui_codeviews";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        // The panel tests in this program may have made the application first.
        auto* application = QApplication::instance() ? qApp : new QApplication(argc, argv);
        application->setStyle(QStringLiteral("Fusion"));
        return application;
    }();
    return *instance;
}

// Handling one event may post others, such as a layout followed by a repaint, so several passes
// are made. Their number is fixed, so a widget that keeps posting events cannot hang the test.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void screenshot(QWidget& widget, const char* file) {
    widget.show();
    settle();
    EXPECT_TRUE(widget.grab().save(QString::fromUtf8(file)));
}

TEST(CodeDisassemblyPane, ShowsARealFunctionAndKeepsRowsForTheSameContent) {
    app();
    const auto& fixture = test::peListingFixture({"i686-pc-windows-msvc", "x86"});
    CodeDisassemblyView view = fixture.listing("measure");
    std::vector<std::uint64_t> selected;
    view.onSelect = [&](std::uint64_t a) { selected.push_back(a); };
    // The marks below use instructions 3 and 5, so the function in the fixture must have at least
    // six.
    view.currentAddress = view.instructions[3]->address();

    // The store lives in memory, so the test leaves no settings behind, and it is declared before
    // the pane so that it outlives it.
    MemorySettingsStore settings;
    CodeDisassemblyPane pane(settings);
    pane.resize(1100, 1300);
    pane.setView(view);
    screenshot(pane, "gui_codeviews_listing.png");
    ASSERT_EQ(pane.grid()->roots().size(), 1u);
    // The address of the group serves as its identity: the same pointer after setView() means that
    // the rows were kept. After the rebuild it is only compared and not followed, as the old group
    // may be gone.
    const PropertyNode* shownGroup = pane.grid()->roots()[0].get();
    // The group holds more rows than there are instructions, so a row number must not be taken as
    // an instruction index.
    EXPECT_GT(shownGroup->children.size(), view.instructions.size());

    // A new current address only moves the mark.
    view.currentAddress = view.instructions[5]->address();
    pane.setView(view);
    EXPECT_EQ(pane.grid()->roots()[0].get(), shownGroup);
    // A new load generation rebuilds the rows.
    view.loadGeneration = 1;
    pane.setView(view);
    EXPECT_NE(pane.grid()->roots()[0].get(), shownGroup);
}

// Builds a sheet for one instruction and records what is staged or cancelled. The callbacks hold a
// pointer to this object, so it has to outlive the dialog made from the sheet.
struct PatchFixture {
    std::vector<std::pair<Bytes, std::string>> staged;
    int cancelled = 0;
    CodePatchSheet sheet(int available) {
        // These three bytes are mov eax, [ebp-8], placed at 0x401000. How many bytes a patch may
        // take is passed separately, so a test can offer fewer than the instruction has.
        const auto instruction = test::decodeX86("8B 45 F8", 0x401000).at(0);
        return CodePatchSheet(instruction, available, "401000", std::make_shared<X86Assembler>(X86AddressMode::protected32),
                              [this](const Bytes& b, const std::string& t) { staged.emplace_back(b, t); },
                              [this] { ++cancelled; });
    }
};

TEST(CodePatchSheetDialog, OffersTheEncodingsAndStagesTheChosenOne) {
    app();
    PatchFixture f;
    CodePatchSheetDialog dialog(f.sheet(3));
    // The dialog opens with text already in the field, so it is cleared before anything is typed.
    dialog.field()->clear();
    QTest::keyClicks(dialog.field(), QStringLiteral("add eax, 1"));
    EXPECT_EQ(dialog.sheet().text(), "add eax, 1");
    EXPECT_EQ(std::size_t(dialog.encodings()->count()), dialog.sheet().candidates().size());
    ASSERT_NE(dialog.sheet().selectedAssembly(), nullptr);
    // In 32-bit code, add eax, 1 can be 83 C0 01 with 3 bytes or 05 01 00 00 00 with 5. With 3
    // bytes available, only the short form may be selected.
    EXPECT_LE(dialog.sheet().selectedAssembly()->bytes.size(), 3u);
    EXPECT_TRUE(dialog.stageButton()->isEnabled());
    // The dialog has not been shown yet, so isVisible() would be false for every child;
    // isVisibleTo() tells whether the label would show along with the dialog.
    EXPECT_TRUE(dialog.hintLabel()->isVisibleTo(&dialog));
    screenshot(dialog, "gui_codeviews_patch_sheet.png");
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    ASSERT_EQ(f.staged.size(), 1u);
    EXPECT_EQ(f.staged[0].first, dialog.sheet().selectedAssembly()->bytes);

    dialog.field()->clear();
    QTest::keyClicks(dialog.field(), QStringLiteral("frobnicate eax"));
    EXPECT_FALSE(dialog.stageButton()->isEnabled());
    EXPECT_FALSE(dialog.encodings()->isVisibleTo(&dialog));
    dialog.field()->clear();
    // The start of a mnemonic is not yet an instruction, but it brings up the row of completions.
    QTest::keyClicks(dialog.field(), QStringLiteral("mo"));
    EXPECT_TRUE(dialog.completionRow()->isVisibleTo(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(f.cancelled, 1);
    EXPECT_EQ(f.staged.size(), 1u);
}

TEST(CodePatchSheetDialog, NothingFitsShowsTheShortestLength) {
    app();
    PatchFixture f;
    // Nothing is typed here: the instruction's own text already needs more than the single byte
    // offered, so the dialog must refuse from the start.
    CodePatchSheetDialog dialog(f.sheet(1));
    EXPECT_FALSE(dialog.stageButton()->isEnabled());
    EXPECT_EQ(dialog.statusLabel()->text().toStdString(),
              "\u26A0 The shortest encoding needs 3 bytes; only 1 are available");
    screenshot(dialog, "gui_codeviews_patch_sheet_too_long.png");
}

TEST(NameEditSheetDialog, ApplyRemoveAndCancel) {
    app();
    std::vector<std::string> applied;
    int removed = 0, cancelled = 0;
    NameEditSheet sheet{"401040", true, [&](const std::string& t) { applied.push_back(t); }, [&] { ++removed; },
                        [&] { ++cancelled; }, "measure"};
    NameEditSheetDialog dialog(sheet);
    screenshot(dialog, "gui_codeviews_name_sheet.png");
    ASSERT_NE(dialog.removeButton(), nullptr);
    dialog.field()->clear();
    QTest::keyClicks(dialog.field(), QStringLiteral("   "));
    EXPECT_FALSE(dialog.applyButton()->isEnabled());
    // Return in the field does not go through the disabled button, so it has to refuse a blank
    // name on its own.
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    EXPECT_TRUE(applied.empty());
    // The three spaces from before are still in the field, and the name is passed on untrimmed:
    // the result begins with them and keeps the space at the end.
    QTest::keyClicks(dialog.field(), QStringLiteral("my name "));
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    EXPECT_EQ(applied, std::vector<std::string>{"   my name "});
    dialog.removeButton()->click();
    EXPECT_EQ(removed, 1);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);

    // With false in the second field there is no remove button at all, so callers must expect a
    // null pointer. The empty name leaves apply disabled.
    NameEditSheetDialog plain(NameEditSheet{"401040", false, {}, {}, {}, ""});
    EXPECT_EQ(plain.removeButton(), nullptr);
    EXPECT_FALSE(plain.applyButton()->isEnabled());
}

TEST(PDBStatusBarWidget, PulseChooseAndStates) {
    app();
    std::vector<std::string> chosen;
    PDBStatusBarWidget bar;
    QString answer;
    // Stands in for the file dialog, which would block the test. It reads answer at the time of
    // the click, so the test can change the reply later; an empty reply means that no file was
    // chosen.
    bar.setFileChooser([&](QWidget*) { return answer; });
    bar.resize(700, 30);
    const auto make = [&](PDBLoadState state) {
        return PDBStatusBar{std::move(state), "app.pdb", [&](const std::string& p) { chosen.push_back(p); }};
    };

    bar.setBar(make(PDBLoadState::of(PDBLoadState::Case::notFound)));
    EXPECT_TRUE(bar.isHighlighted());
    screenshot(bar, "gui_codeviews_pdb_bar_not_found.png");
    std::string phases;
    // The bar starts highlighted and each step flips it: off, on, off, on, off. It ends unlit,
    // which lets the next check tell a pulse left alone from one that was restarted.
    for (int k = 0; k < 5; ++k) {
        bar.pulseStep();
        phases += bar.isHighlighted() ? 'R' : '.';
    }
    EXPECT_EQ(phases, ".R.R.");
    // The same state leaves the pulse alone; another restarts it.
    bar.setBar(make(PDBLoadState::of(PDBLoadState::Case::notFound)));
    EXPECT_FALSE(bar.isHighlighted());
    bar.setBar(make(PDBLoadState::of(PDBLoadState::Case::mismatch)));
    EXPECT_TRUE(bar.isHighlighted());
    bar.setBar(make(PDBLoadState::of(PDBLoadState::Case::loading)));
    EXPECT_FALSE(bar.isHighlighted());
    EXPECT_TRUE(bar.spinner()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.chooseButton()->isVisibleTo(&bar));

    bar.setBar(make(PDBLoadState::of(PDBLoadState::Case::mismatch)));
    // The answer is still empty, so this click must not report a path; the second click, with a
    // path set, reports it once.
    bar.chooseButton()->click();
    EXPECT_TRUE(chosen.empty());
    answer = QStringLiteral("/tmp/other.pdb");
    bar.chooseButton()->click();
    EXPECT_EQ(chosen, std::vector<std::string>{"/tmp/other.pdb"});

    bar.setBar(make(PDBLoadState::loaded("app.pdb", 120, 4000)));
    EXPECT_FALSE(bar.chooseButton()->isVisibleTo(&bar));
    EXPECT_EQ(bar.messageLabel()->text().toStdString(), "PDB app.pdb: 120 symbols, 4000 lines");
    screenshot(bar, "gui_codeviews_pdb_bar_loaded.png");
}

} // namespace code_view_widgets
} // namespace
} // namespace kx
