// The program's menu commands on disk windows: Copy, Paste, Find and Go To
// reach the active disk window through its published records; the go-to
// and search tool panels, one per window and kind.
#include "CodeFixture.h"
#include "DiskImageFixtures.h"
#include "DirectoryScreenSuite.h"
#include "DiskWindowTestSupport.h"

#include "app/AppMenus.h"
#include "app/DocumentController.h"
#include "app/DocumentMenuBridge.h"
#include "app/RecentDocumentsStore.h"
#include "codeviews/CodePatchSheetDialog.h"
#include "codeviews/NameEditSheetDialog.h"
#include "codeviews/SearchPanel.h"
#include "diskwindow/CodeScreenRegistration.h"
#include "diskwindow/DiskCodeScreen.h"
#include "diskwindow/DiskHexScreen.h"
#include "diskwindow/DiskISOFinderScreen.h"
#include "diskwindow/DiskSheetPresenter.h"
#include "diskwindow/DiskWindow.h"
#include "diskwindow/DiskWindowActionPublisher.h"
#include "diskwindow/ToolPanelController.h"
#include "document/DiskWindowActionBridge.h"
#include "fsviews/FileURLMimeData.h"
#include "platform/GoToPanel.h"
#include "session/DiskSession.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

namespace kx {
namespace {

using test::DiskWindowHarness;
using Kind = ToolPanelController::Kind;

// The image is built on the first call and shared by later tests. The folder is declared before
// the fixture, so it exists when the build writes into it and is destroyed after it at program
// exit.
const test::CodeFixture& peFixture() {
    static const test::TemporaryFolder folder;
    static const test::CodeFixture built = test::buildCodeFixture(folder.path(), "x86_64");
    return built;
}

// One bridge serves the whole process, so what it holds depends on which window was activated
// last, not on which session a test is looking at.
DiskWindowActionBridge& bridge() { return DiskWindowActionBridge::shared(); }

class DiskWindowCommandTest : public testing::Test {
protected:
    // Besides opening the image, this puts the menus into its window and activates it, which the
    // commands need to find their target. The check is EXPECT because the ASSERT macros return
    // without a value and cannot stand in a function that returns a reference.
    DiskWindow& open(const std::filesystem::path& image) {
        document = h.openImage(image);
        EXPECT_NE(document, nullptr);
        DiskWindow& window = *document->window();
        menus.installInto(window);
        activate(window);
        return window;
    }
    // activateWindow() only asks the window system, which may answer late or not at all;
    // setActiveWindow() changes Qt's own idea of the active window at once. The run afterwards
    // lets the events of the change be handled before a test reads the bridge.
    void activate(QWidget& window) {
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        h.run();
    }
    // Follows the document opened last. A test with two windows has to keep its own reference to
    // the first session before it opens the second.
    DiskSession& session() { return document->session(); }
    // A relative name ends up in the working directory, so the absolute path is printed. A failed
    // save ends only this helper, not the calling test.
    static void saveScreenshot(QWidget& widget, const char* name) {
        ASSERT_TRUE(widget.grab().save(QString::fromLatin1(name)));
        std::cout << "screenshot: " << std::filesystem::absolute(name).string() << "\n";
    }
    // Null when the current session has no go-to panel, which the tests use to tell a closed panel
    // from an open one.
    GoToPanel* goToPanel() { return qobject_cast<GoToPanel*>(ToolPanelController::panel(Kind::goTo, session())); }
    // Replaces the whole text, then presses Return in the field as a user would, so the panel's
    // own key handling is part of what is tested.
    void submit(GoToPanel* panel, const QString& text) {
        panel->field()->setText(text);
        QTest::keyClick(panel->field(), Qt::Key_Return);
        h.run();
    }

    // Members are built in the order they are declared and destroyed in reverse. The harness comes
    // first because the controller takes its settings, executor and pasteboard; the menus come
    // last because they take the three objects above them.
    DiskWindowHarness h;
    // The program's menus without the rest of the program.
    DocumentController documents{h.settings, h.executor, h.pasteboard};
    DocumentMenuBridge documentBridge{documents};
    RecentDocumentsStore recents;
    AppMenus menus{documents, documentBridge, recents};
    // Set by open() or by the test itself. Nothing here resets it when a window closes or the
    // document is deleted, so session() may be used only while that document lives.
    DiskDocument* document = nullptr;
};

// Runs one hex window through the states that decide its commands: nothing selected, a selection
// while locked, then unlocked. The record is fetched from the bridge again at each check, after
// h.run() has let the change be published.
TEST_F(DiskWindowCommandTest, EditCommandsActOnTheActiveDiskWindow) {
    DiskWindow& window = open(test::makeMBRImage(h.folder));
    session().switchDisplayMode(DisplayMode::hex);
    h.run();
    ASSERT_NE(qobject_cast<DiskHexScreen*>(window.screenView()), nullptr);
    ASSERT_TRUE(bridge().hexEditorActions.get().value);
    EXPECT_FALSE(bridge().hexEditorActions.get().value->canCopy);
    EXPECT_FALSE(bridge().hexEditorActions.get().value->canPaste);

    // A selection offers Copy: the selected bytes of the window.
    session().hexSettings.selection.set(ByteSelection{1, 4});
    h.run();
    EXPECT_TRUE(bridge().hexEditorActions.get().value->canCopy);
    menus.copyAction()->trigger();
    const Bytes& shown = session().hex().hexWindowData.get();
    // The selection covers bytes 1 to 4, so the expected range ends at begin + 5 and the window
    // must hold at least five bytes for that iterator to be valid.
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(h.pasteboard.data(), Bytes(shown.begin() + 1, shown.begin() + 5));

    // Unlocked, Paste stages the bytes over the selection.
    session().unlockForEditing();
    h.run();
    ASSERT_TRUE(session().isEditingEnabled());
    EXPECT_TRUE(bridge().hexEditorActions.get().value->canPaste);
    h.pasteboard.setData(Bytes{0xAB, 0xCD});
    menus.pasteAction()->trigger();
    h.run();
    // Two bytes pasted over four selected ones make a single edit of two bytes; the paste is not
    // stretched to fill the selection.
    ASSERT_EQ(session().pendingEdits.get().size(), 1u);
    // The selection counts from the start of the loaded hex window, the edit from the start of the
    // disk. With the window at 0x200, for instance, selected byte 1 would be staged at 0x201.
    EXPECT_EQ(session().pendingEdits.get()[0].offset, std::uint64_t(session().hex().hexWindowBaseOffset.get()) + 1);
    EXPECT_EQ(session().pendingEdits.get()[0].newBytes, (Bytes{0xAB, 0xCD}));

    // Find opens the hex screen's find bar.
    auto* hex = qobject_cast<DiskHexScreen*>(window.screenView());
    EXPECT_FALSE(hex->searchState().isShowing.get());
    // No h.run() follows, so the bar has to be open by the time trigger() returns.
    menus.findAction()->trigger();
    EXPECT_TRUE(hex->searchState().isShowing.get());
}

// Copying a finder entry puts a file URL on the system clipboard, while copying hex bytes fills
// the harness's pasteboard. Checking both shows which of the two paths the one Copy command took.
TEST_F(DiskWindowCommandTest, CopyInTheISOFinderCopiesTheSelectedEntryAsAFile) {
    test::runChecked("mkdir -p " + test::shellQuoted((h.folder / "isotree").string()) + " && echo Inhalt > " +
                     test::shellQuoted((h.folder / "isotree/datei.txt").string()));
    const std::filesystem::path iso = h.folder / "disk.iso";
    // The -J option adds Joliet names, which keep lower case; the search for the entry below
    // compares with "datei.txt" exactly.
    test::runChecked("xorriso -as mkisofs -quiet -J -V KXTEST -o " + test::shellQuoted(iso.string()) + " " +
                     test::shellQuoted((h.folder / "isotree").string()) + " 2>/dev/null");
    open(iso);
    session().showISORootForFinder();
    h.run();
    ASSERT_TRUE(session().currentScreen());
    ASSERT_EQ(session().currentScreen()->kind.kindCase(), DiskScreenKind::Case::isoDirectory);
    // The finder is up but no entry is selected yet, so there is nothing to copy.
    EXPECT_FALSE(bridge().hexEditorActions.get().value->canCopy);
    const auto& entries = session().fileSystems().isoDirectoryEntries.get();
    const auto file = std::find_if(entries.begin(), entries.end(),
                                   [](const ISO9660DirectoryEntry& e) { return e.name == "datei.txt"; });
    ASSERT_NE(file, entries.end());
    session().isoFinder().isoFinderSelection.set(*file);
    h.run();
    EXPECT_TRUE(bridge().hexEditorActions.get().value->canCopy);
    // Emptied first, so that a URL left on the clipboard by something else cannot pass for the
    // result of this copy.
    QApplication::clipboard()->clear();
    menus.copyAction()->trigger();
    h.run();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->urls().size(), 1);
    // The URL must lead to a readable local file with the entry's content. That is seven bytes:
    // echo ended the six letters with a newline.
    EXPECT_EQ(test::readFileBytes(copied->urls()[0].toLocalFile().toStdString()), (Bytes{'I', 'n', 'h', 'a', 'l', 't', '\n'}));
    // The hex bytes of the window are not what was copied.
    EXPECT_FALSE(h.pasteboard.hasData());
}

// Follows one panel through its life: opened by key, used, refused, asked for again, closed and
// made anew. The pointer is a QPointer, which turns null when the panel is destroyed, so reuse and
// destruction can be told apart.
TEST_F(DiskWindowCommandTest, GoToPanelJumpsOrSaysNotFoundAndStaysOnePerWindow) {
    DiskWindow& window = open(test::makeMBRImage(h.folder));
    ASSERT_TRUE(bridge().disassembleActions.get().value);
    EXPECT_TRUE(bridge().disassembleActions.get().value->canGoTo);
    // No executable: nothing to disassemble or search, no kind picker.
    EXPECT_FALSE(bridge().disassembleActions.get().value->canSearch);
    // The key is sent to the window instead of triggering the action, so the shortcut itself is
    // covered here; the later requests go through the action.
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    h.run();
    QPointer<GoToPanel> panel = goToPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_FALSE(panel->kindPicker()->isVisibleTo(panel));
    EXPECT_EQ(panel->field()->placeholderText().toStdString(), localized("goto_sheet_placeholder"));
    EXPECT_EQ(QApplication::focusWidget(), panel->field());

    // An accepted offset also leaves the structure view: the jump switches the window to hex mode
    // and sets the current offset to 0x600, which is byte 1536.
    submit(panel, QStringLiteral("0x600"));
    EXPECT_FALSE(panel->showsNotFound());
    EXPECT_EQ(session().hexSettings.displayMode.get(), DisplayMode::hex);
    EXPECT_EQ(session().currentOffset.get(), 0x600u);
    EXPECT_TRUE(qobject_cast<DiskHexScreen*>(window.screenView()));

    // One input is no number and names no symbol; the other is a well-formed number, 2^40 - 1,
    // that the disk does not reach. Both must end in the same message.
    for (const QString& refused : {QStringLiteral("no_such_symbol"), QStringLiteral("0xFFFFFFFFFF")}) {
        submit(panel, refused);
        EXPECT_TRUE(panel->showsNotFound()) << refused.toStdString();
        // Editing the text, here by a single space, takes the message away. The space stays in the
        // field, which is why the check after the second request uses startsWith.
        panel->field()->setText(panel->field()->text() + QLatin1Char(' '));
        EXPECT_FALSE(panel->showsNotFound());
    }

    // Asking again brings the same panel forward with its text.
    activate(window);
    ASSERT_TRUE(bridge().disassembleActions.get().value);
    menus.goToAction()->trigger();
    h.run();
    EXPECT_EQ(goToPanel(), panel.data());
    EXPECT_TRUE(panel->field()->text().startsWith(QStringLiteral("0xFFFFFFFFFF")));

    // Closed with Escape, the next request makes a fresh one.
    QTest::keyClick(panel->field(), Qt::Key_Escape);
    h.run();
    // Null means that the panel was destroyed, not merely hidden; otherwise the next request could
    // bring back its old text.
    EXPECT_FALSE(panel);
    EXPECT_EQ(goToPanel(), nullptr);
    activate(window);
    menus.goToAction()->trigger();
    h.run();
    ASSERT_NE(goToPanel(), nullptr);
    EXPECT_TRUE(goToPanel()->field()->text().isEmpty());
}

// Panels are found by session and kind. The test opens several across two windows, closes the
// windows one after the other, and checks after each step which pointers have gone null.
TEST_F(DiskWindowCommandTest, ClosingTheWindowClosesItsPanelsAndWithdrawsItsRecords) {
    DiskWindow& first = open(test::makeMBRImage(h.folder));
    // Kept because session() moves on to the second document at the next open().
    DiskSession& firstSession = session();
    QPointer<QWidget> panel = ToolPanelController::show(Kind::goTo, firstSession, h.executor, &first);
    QPointer<QWidget> search = ToolPanelController::show(Kind::search, firstSession, h.executor, &first);
    h.run();
    EXPECT_NE(panel.data(), search.data());

    // A second window: its own panels, and only the active window's records.
    DiskWindow& second = open(test::makeGPTImage(h.folder));
    EXPECT_NE(&session(), &firstSession);
    QPointer<QWidget> other = ToolPanelController::show(Kind::goTo, session(), h.executor, &second);
    EXPECT_NE(other.data(), panel.data());
    // Showing an open panel with another parent neither moves nor re-parents it.
    const QPoint at = panel->pos();
    EXPECT_EQ(ToolPanelController::show(Kind::goTo, firstSession, h.executor, &second), panel.data());
    EXPECT_EQ(panel->parentWidget(), &first);
    EXPECT_EQ(panel->pos(), at);

    activate(first);
    ASSERT_TRUE(bridge().disassembleActions.get().value);
    activate(second);
    ASSERT_TRUE(bridge().disassembleActions.get().value);
    // The records are the active window's: its go-to brings its own panel.
    other->close();
    h.run();
    activate(second);
    // The second window's own panel has just been closed, so goTo() has to make one. Finding it
    // under the second session, with the second window as parent, shows whose record was called.
    bridge().disassembleActions.get().value->goTo();
    other = ToolPanelController::panel(Kind::goTo, session());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->parentWidget(), &second);
    EXPECT_TRUE(panel);
    first.close();
    h.run();
    EXPECT_FALSE(panel);
    EXPECT_FALSE(search);
    EXPECT_EQ(ToolPanelController::panel(Kind::goTo, firstSession), nullptr);
    // Closing the first window must not touch the panel of the second.
    EXPECT_TRUE(other);
    second.close();
    h.run();
    EXPECT_FALSE(other);
    // With the last disk window gone, all four records must be empty. One left behind would keep a
    // menu command pointing at a closed window.
    EXPECT_FALSE(bridge().disassembleActions.get().value);
    EXPECT_FALSE(bridge().hexEditorActions.get().value);
    EXPECT_FALSE(bridge().hexSearchActions.get().value);
    EXPECT_FALSE(bridge().diskWriteActions.get().value);
}

// Takes Find and Go To through a code screen and then off it again, since the same two commands
// change what they open with the screen that is showing.
TEST_F(DiskWindowCommandTest, FindOnACodeScreenSearchesSymbolsAndOpensTheHit) {
    // Done before the window opens its first code, so that the cast to DiskCodeScreen below has a
    // screen of that type to find.
    registerCodeScreens();
    DiskWindow& window = open(peFixture().exe);
    session().code().openEntryPoint();
    h.run();
    ASSERT_NE(qobject_cast<DiskCodeScreen*>(window.screenView()), nullptr);
    // A reference into the bridge's current record, so it is read only here, before the next
    // command can lead to a new one being published.
    const auto& code = bridge().disassembleActions.get().value;
    ASSERT_TRUE(code);
    EXPECT_TRUE(code->searchesCode);
    EXPECT_TRUE(code->canName);
    EXPECT_TRUE(code->canShowCallGraph);

    menus.findAction()->trigger();
    h.run();
    QWidget* panel = ToolPanelController::panel(Kind::search, session());
    ASSERT_NE(panel, nullptr);
    // The tool panel is a container; the search widget with the query field and the hits lies
    // inside it.
    auto* search = panel->findChild<SearchPanel*>();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), search->queryField());
    QTest::keyClicks(search->queryField(), QStringLiteral("middle"));
    h.run();
    ASSERT_FALSE(search->model().hits.get().empty());
    EXPECT_EQ(search->model().hits.get()[0].address, peFixture().at("middle"));
    saveScreenshot(*panel, "gui_diskwindow_search_panel.png");
    // No hit has been chosen, so Return has to open the first one, whose address was compared with
    // that of "middle" above.
    QTest::keyClick(search->queryField(), Qt::Key_Return);
    h.run();
    const auto screen = session().currentScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->kind.kindCase(), DiskScreenKind::Case::disassembly);
    EXPECT_EQ(screen->title, "middle");
    ASSERT_NE(qobject_cast<DiskCodeScreen*>(window.screenView()), nullptr);

    // On the code screen the go-to panel offers the kind picker, address first.
    activate(window);
    menus.goToAction()->trigger();
    h.run();
    GoToPanel* goTo = goToPanel();
    ASSERT_NE(goTo, nullptr);
    EXPECT_TRUE(goTo->kindPicker()->isVisibleTo(goTo));
    EXPECT_EQ(goTo->kind(), 0);
    saveScreenshot(*goTo, "gui_diskwindow_goto_panel.png");
    // Only the digits are put in upper case, not the prefix: 0x1a2b would be typed as "0x1A2B".
    // The exact spelling matters because the title check below compares it as text.
    const QString leaf = QStringLiteral("0x") + QString::number(peFixture().at("leaf"), 16).toUpper();
    submit(goTo, leaf);
    EXPECT_FALSE(goTo->showsNotFound());
    // A screen reached by a typed address is titled with the address as typed, not with the symbol
    // "leaf" that lies there.
    EXPECT_EQ(session().currentScreen()->title, leaf.toStdString());

    // Off the code screens, the active window's records follow: no naming,
    // and Find is the hex find again.
    goTo->close();
    activate(window);
    session().code().leaveCodeScreens();
    h.run();
    ASSERT_TRUE(bridge().disassembleActions.get().value);
    EXPECT_FALSE(bridge().disassembleActions.get().value->canName);
    EXPECT_FALSE(bridge().disassembleActions.get().value->searchesCode);
    // Two flags that differ here: searching stays possible because the file is still an
    // executable, but Find no longer goes to the code search off its screens.
    EXPECT_TRUE(bridge().disassembleActions.get().value->canSearch);
}

// Edit > Find is enabled only where it opens something: the hex screen's
// find bar, or the code search of an executable's code screen.
TEST_F(DiskWindowCommandTest, FindIsEnabledOnlyWhereItHasSomethingToOpen) {
    registerCodeScreens();
    struct Case {
        const char* screen;
        bool executable;
        std::function<void()> enter;
        bool enabled;
    };
    // The rows depend on their order. Neighbours with the same executable flag share one window,
    // so each starts on the screen the row before left. The lambdas call session() only when run,
    // so they reach whichever document is open by then.
    const Case cases[] = {
        {"MBR node", false, [] {}, false},
        {"MBR hex", false, [&] { session().switchDisplayMode(DisplayMode::hex); }, true},
        {"MBR bitmap", false, [&] { session().switchDisplayMode(DisplayMode::bitmap); }, false},
        {"MBR boot code",
         false,
         [&] {
             // The row before left the window in bitmap mode, so structure mode is restored before
             // the boot code is opened.
             session().switchDisplayMode(DisplayMode::structure);
             // The boot code area of an MBR is the 446 bytes before its partition table. The
             // result is a code screen without an executable behind it, so Find stays disabled.
             session().code().disassembleBootCode(0, 446, "Boot");
         },
         false},
        {"PE node", true, [] {}, false},
        {"PE code", true, [&] { session().code().openEntryPoint(); }, true},
        {"PE hex", true, [&] { session().switchDisplayMode(DisplayMode::hex); }, true},
    };
    std::optional<bool> openedExecutable;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        // An empty optional differs from both true and false, so the first row opens its image
        // too.
        if (openedExecutable != c.executable) {
            if (document) {
                // The old document goes, and its remaining events are handled, before the next one
                // opens; its window could otherwise still be publishing records.
                delete document;
                h.run();
            }
            open(c.executable ? peFixture().exe : test::makeMBRImage(h.folder));
            openedExecutable = c.executable;
        }
        c.enter();
        h.run();
        // Brings the items' enabled state up to date with the records now published, before it is
        // read below.
        menus.refreshCommandItems();
        EXPECT_EQ(menus.findAction()->isEnabled(), c.enabled);
    }
}


// Ctrl+V in an unlocked ISO finder imports the files on the clipboard: the
// window's Edit > Paste holds the key and hands it to the finder.
class DiskWindowFinderCommandTest : public DiskWindowCommandTest {
protected:
    // Registered once for this suite and withdrawn at its end, so that suites running later in the
    // same program do not get these screens.
    static void SetUpTestSuite() { registerDirectoryScreens(); }
    static void TearDownTestSuite() { test::unregisterDirectoryScreens(); }
};

TEST_F(DiskWindowFinderCommandTest, PasteInTheISOFinderImportsTheClipboardsFiles) {
    // The harness answers the question for the new file's path with this one, so no dialog waits
    // for a user.
    h.prompts.newISOPath = QString::fromStdString((h.folder / "neu.iso").string());
    // This does not go through open(), so the menus are installed and the window activated by hand
    // below; without them Ctrl+V would have no command to reach.
    document = DiskDocument::createNewISOImage(*h.services, nullptr);
    ASSERT_NE(document, nullptr);
    DiskWindow& window = *document->window();
    menus.installInto(window);
    activate(window);
    h.run();
    ASSERT_EQ(session().hexSettings.displayMode.get(), DisplayMode::isoFinder);
    ASSERT_TRUE(bridge().hexEditorActions.get().value);
    // Nothing here unlocks the session: a newly created image accepts files from the start.
    EXPECT_TRUE(bridge().hexEditorActions.get().value->canPaste);

    const std::filesystem::path file = h.folder / "notiz.txt";
    test::runChecked("printf Inhalt > " + test::shellQuoted(file.string()));
    // The clipboard takes ownership of the data it is given, hence release() instead of get().
    QApplication::clipboard()->setMimeData(fileURLMimeData({file}).release());
    ASSERT_NE(qobject_cast<DiskISOFinderScreen*>(window.screenView()), nullptr);
    QTest::keyClick(&window, Qt::Key_V, Qt::ControlModifier);
    // Fetches the list anew on each call, because the import changes it. Either spelling counts:
    // plain ISO 9660 names are upper case, while extended names keep the file's own.
    auto imported = [&] {
        const auto& entries = session().fileSystems().isoDirectoryEntries.get();
        return std::any_of(entries.begin(), entries.end(), [](const ISO9660DirectoryEntry& e) {
            return e.name == "NOTIZ.TXT" || e.name == "notiz.txt";
        });
    };
    // The import need not be done after one pass of the event loop. The limit of 200 passes lets a
    // missing import fail at the check below instead of hanging the program.
    for (int i = 0; i < 200 && !imported(); ++i) h.run();
    EXPECT_TRUE(imported());
}

} // namespace
} // namespace kx

namespace kx {
namespace {

// Patch… and Name… of the menus open the window's own sheets; Patch is
// offered only while the disk is unlocked and an instruction is selected.
TEST_F(DiskWindowCommandTest, PatchAndNameCommandsOpenTheWindowsSheets) {
    registerCodeScreens();
    DiskWindow& window = open(peFixture().exe);
    session().code().openEntryPoint();
    h.run();
    ASSERT_FALSE(session().code().disassemblyInstructions.get().empty());
    // With an instruction selected, the lock is the only condition left unmet, so the refusal
    // below is due to it alone.
    session().code().setSelectedDisassemblyAddress(session().code().disassemblyInstructions.get().front()->address());
    h.run();
    ASSERT_TRUE(bridge().disassembleActions.get().value);
    EXPECT_FALSE(bridge().disassembleActions.get().value->canPatch);

    session().unlockForEditing();
    h.run();
    // A copy, not a reference: the record is used again for name() after several runs of the event
    // loop, in which the bridge may publish another.
    const auto code = bridge().disassembleActions.get().value;
    ASSERT_TRUE(code);
    EXPECT_TRUE(code->canPatch);
    code->patch();
    h.run();
    QPointer<CodePatchSheetDialog> patch = window.sheets().patchSheet();
    ASSERT_NE(patch, nullptr);
    patch->reject();
    h.run();
    // Cancelling must also clear the stored target, not just close the dialog.
    EXPECT_FALSE(window.sheets().patchTarget());

    ASSERT_TRUE(code->canName);
    code->name();
    h.run();
    QPointer<NameEditSheetDialog> name = window.sheets().nameSheet();
    ASSERT_NE(name, nullptr);
    name->reject();
    h.run();
}

} // namespace
} // namespace kx
