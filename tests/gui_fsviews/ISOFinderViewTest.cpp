/*
 * Drives a real finder view through menus, keys, mouse, clipboard and drag events, and checks what
 * it asks of its actions and which dialog it presents. The actions do no work: they log each
 * request and keep its completion callback. A test first pushes a state into the view, then acts,
 * then answers the stored callback to play the end of a write. Selection makes a round trip, since
 * the view reports it through an action and the next pushed state hands it back.
 */
#include "FinderTestSupport.h"

#include "fsviews/FileURLMimeData.h"
#include "fsviews/ISOCopyProgressOverlay.h"
#include "fsviews/ISOFinderGridModel.h"
#include "fsviews/ISOFinderView.h"
#include "fsviews/ISONamePromptSheet.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>

namespace kx {
namespace {

using test::fileEntry;
using test::folderEntry;
using test::tr;
using Presentation = ISOFinderView::Presentation;

// A finder whose actions only record what they were asked.
struct RecordingFinder {
    // Verb and entry name in the order requested, such as "enter DOCS" or "delete A.TXT". Imports
    // are not logged here but in the list below.
    std::vector<std::string> calls;
    // One inner list per request, so a test can tell one import of two files from two imports of
    // one.
    std::vector<std::vector<std::filesystem::path>> imports;
    // Runs parallel to imports: the callback at index i answers the request at index i. Answered
    // callbacks are not removed, so indices stay fixed for the whole test.
    std::vector<ISOFinderActions::Done> pendingImports;
    // Creates and deletes end when the test answers them.
    std::vector<ISOFinderActions::Done> pendingChanges;
    // Written by the view through onSelectionChanged, and by tests directly. A direct write
    // reaches the view only with the next setState.
    std::optional<ISO9660DirectoryEntry> selection;
    // Declared last so that it is destroyed first: its actions hold a pointer to this object and
    // write to the members above.
    std::unique_ptr<ISOFinderView> view;

    // The actions capture this, so the object must stay where it was built. The application is set
    // up first because no widget can exist without one.
    RecordingFinder() {
        test::app();
        ISOFinderActions actions;
        // Builds a callback for each verb. The inner lambda keeps the bare pointer, which is fine
        // for string literals because they outlive the view.
        auto record = [this](const char* what) {
            return [this, what](const ISO9660DirectoryEntry& e) { calls.push_back(std::string(what) + " " + e.name); };
        };
        actions.onOpenSubdirectory = record("enter");
        actions.onOpenInDefaultApp = record("open");
        actions.onOpenWithKestrelix = record("document");
        actions.onJumpToHex = record("hex");
        actions.onCopyToPasteboard = record("copy");
        actions.onCreateFolder = [this](const std::string& name, ISOFinderActions::Done done) {
            calls.push_back("folder " + name);
            pendingChanges.push_back(std::move(done));
        };
        actions.onCreateFile = [this](const std::string& name, ISOFinderActions::Done done) {
            calls.push_back("file " + name);
            pendingChanges.push_back(std::move(done));
        };
        actions.onDelete = [this](const ISO9660DirectoryEntry& e, ISOFinderActions::Done done) {
            calls.push_back("delete " + e.name);
            pendingChanges.push_back(std::move(done));
        };
        actions.onDropEntries = [this](std::vector<std::filesystem::path> items, ISOFinderActions::Done done) {
            imports.push_back(std::move(items));
            pendingImports.push_back(std::move(done));
        };
        actions.onSelectionChanged = [this](std::optional<ISO9660DirectoryEntry> e) { selection = std::move(e); };
        view = std::make_unique<ISOFinderView>(std::move(actions));
        // The fixed size matters to tests that click near the right and bottom edges and expect
        // empty background there.
        view->resize(520, 360);
        view->show();
    }

    // By default row 0 is the folder DOCS and row 1 the file A.TXT, and the tests address them by
    // these rows. The error and note are set before a callback is answered, because the view takes
    // its alert text from the state.
    void setState(bool canCreate, std::vector<ISO9660DirectoryEntry> entries = {folderEntry("DOCS"), fileEntry("A.TXT")},
                  std::optional<std::string> error = std::nullopt, std::optional<std::string> note = std::nullopt) {
        ISOFinderState state;
        state.directoryName = "Root";
        state.entries = std::move(entries);
        state.canCreate = canCreate;
        state.lastWriteErrorMessage = std::move(error);
        state.lastChangeNote = std::move(note);
        // Hands back the last selection the view reported, so pushing a new state does not by
        // itself deselect anything.
        state.selection = selection;
        view->setState(std::move(state));
    }
    // Null when no dialog is up and also when the dialog is the name prompt, so tests assert on it
    // before they read from it.
    QMessageBox* alert() const { return qobject_cast<QMessageBox*>(view->presentedDialog()); }
    QPoint pointOf(int row) const { return view->grid()->visualRect(view->model()->index(row)).center(); }
};

// The menu lives only until the end of this statement, so the titles are copied out of it rather
// than its actions returned.
QStringList menuTitles(RecordingFinder& f, QPoint point) { return test::titlesOf(*f.view->menuAt(point)); }

TEST(ISOFinderView, MenusOfCellsAndBackground) {
    RecordingFinder f;
    f.setState(true);
    EXPECT_EQ(menuTitles(f, f.pointOf(0)),
              (QStringList{tr("action_open"), tr("action_copy"), tr("iso_finder_info_menu_item"), tr("action_delete")}));
    EXPECT_EQ(menuTitles(f, f.pointOf(1)),
              (QStringList{tr("action_open"), tr("iso_entry_open_with_kestrelix_label"), tr("iso_entry_binary_view_label"),
                           tr("action_copy"), tr("iso_finder_info_menu_item"), tr("action_delete")}));
    // Five pixels in from the bottom right corner, well clear of the two cells at the start of the
    // grid.
    const QPoint empty(f.view->grid()->viewport()->width() - 5, f.view->grid()->viewport()->height() - 5);
    EXPECT_EQ(menuTitles(f, empty), (QStringList{tr("iso_new_folder_menu_item"), tr("iso_new_file_menu_item")}));

    // Copy selects first; open leaves the selection alone.
    auto fileMenu = f.view->menuAt(f.pointOf(1));
    test::actionTitled(*fileMenu, tr("action_open"))->trigger();
    EXPECT_FALSE(f.selection);
    test::actionTitled(*fileMenu, tr("action_copy"))->trigger();
    ASSERT_TRUE(f.selection);
    EXPECT_EQ(f.selection->name, "A.TXT");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"open A.TXT", "copy A.TXT"}));
    // The same menu title leads to different actions: a folder is entered, while the file above
    // went to the default application.
    test::actionTitled(*f.view->menuAt(f.pointOf(0)), tr("action_open"))->trigger();
    EXPECT_EQ(f.calls.back(), "enter DOCS");

    // Locked: disabled entries, no alert.
    f.setState(false);
    const auto lockedMenu = f.view->menuAt(empty);  // the menu owns its actions: keep it alive
    for (auto* action : lockedMenu->actions()) EXPECT_FALSE(action->isEnabled());
    EXPECT_FALSE(test::actionTitled(*f.view->menuAt(f.pointOf(1)), tr("action_delete"))->isEnabled());
    EXPECT_EQ(f.view->presentation(), Presentation::none);
}

// The lock is checked before anything else. The delete key with nothing selected still raises the
// alert here, though in an unlocked finder it does nothing.
TEST(ISOFinderView, LockedChangesShowTheLockedAlert) {
    RecordingFinder f;
    f.setState(false);
    const auto files = fileURLMimeData({"/tmp/a", "/tmp/b"});
    struct Case {
        const char* label;
        std::function<void()> act;
    } cases[] = {
        {"new folder key", [&] { f.view->newFolderFromKeyboard(); }},
        {"delete key, nothing selected", [&] { f.view->deleteSelectionFromKeyboard(); }},
        {"paste", [&] { f.view->pasteFrom(files.get()); }},
        {"drop", [&] {
             // Calls the handler directly, without going through the grid's viewport. The event
             // must end up not accepted, so that the source does not take the drop as done.
             QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, files.get(), Qt::LeftButton, {});
             f.view->handleDrop(&drop);
             EXPECT_FALSE(drop.isAccepted());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.act();
        EXPECT_EQ(f.view->presentation(), Presentation::locked);
        ASSERT_TRUE(f.alert());
        EXPECT_EQ(f.alert()->text(), tr("iso_locked_alert_title"));
        // Each case has to leave no dialog behind, or the next one would pass on the alert of the
        // case before it.
        f.alert()->buttons().first()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(f.view->presentation(), Presentation::none);
    }
    EXPECT_TRUE(f.imports.empty());
    EXPECT_TRUE(f.calls.empty());
}

TEST(ISOFinderView, KeysWithNothingSelectedDoNothing) {
    RecordingFinder f;
    f.setState(true);
    f.view->deleteSelectionFromKeyboard();
    f.view->showInfoForSelection();
    EXPECT_EQ(f.view->presentation(), Presentation::none);
    // A click on empty space clears the selection.
    f.selection = fileEntry("A.TXT");
    f.setState(true);
    // The selection written by the test has arrived in the grid; without this check the click on
    // empty space could pass with nothing to clear.
    EXPECT_EQ(f.view->grid()->selectionModel()->selectedIndexes().size(), 1);
    QTest::mouseClick(f.view->grid()->viewport(), Qt::LeftButton, {},
                      QPoint(f.view->grid()->viewport()->width() - 5, f.view->grid()->viewport()->height() - 5));
    EXPECT_FALSE(f.selection);
    QTest::mouseClick(f.view->grid()->viewport(), Qt::LeftButton, {}, f.pointOf(0));
    ASSERT_TRUE(f.selection);
    EXPECT_EQ(f.selection->name, "DOCS");
    // A double click opens: a folder is entered, a file opened elsewhere.
    for (int row : {0, 1}) {
        // Each row gets a single click before the double click, yet only one call per row is
        // expected below, so a single click must not open anything.
        QTest::mouseClick(f.view->grid()->viewport(), Qt::LeftButton, {}, f.pointOf(row));
        QTest::mouseDClick(f.view->grid()->viewport(), Qt::LeftButton, {}, f.pointOf(row));
    }
    EXPECT_EQ(f.calls, (std::vector<std::string>{"enter DOCS", "open A.TXT"}));
    f.selection = folderEntry("DOCS");
    f.setState(true);
    f.view->showInfoForSelection();
    EXPECT_EQ(f.view->presentation(), Presentation::info);
}

TEST(ISOFinderView, DeleteConfirmation) {
    RecordingFinder f;
    f.setState(true);
    // Cancel keeps the entry and clears the pending one.
    f.view->requestDelete(fileEntry("A.TXT"));
    ASSERT_EQ(f.view->presentation(), Presentation::deleteConfirmation);
    EXPECT_EQ(f.alert()->text(), QString::fromStdString(localizedFormat("iso_delete_confirm_format", {"A.TXT"})));
    // Wide enough for the title bar, whose title names the entry, with its buttons.
    EXPECT_GE(f.alert()->sizeHint().width(),
              f.alert()->fontMetrics().horizontalAdvance(f.alert()->windowTitle()) + 100);
    // The loop walks one list of buttons taken at the start, so alert() is not asked again after
    // the click has closed the dialog.
    for (auto* button : f.alert()->buttons())
        if (button->text() == tr("action_cancel")) button->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.view->pendingDeleteEntry());
    EXPECT_TRUE(f.calls.empty());

    auto clickDelete = [&] {
        for (auto* button : f.alert()->buttons())
            if (button->text() == tr("action_delete")) button->click();
        QCoreApplication::processEvents();
    };
    f.view->requestDelete(fileEntry("A.TXT"));
    clickDelete();
    EXPECT_EQ(f.calls, (std::vector<std::string>{"delete A.TXT"}));
    // The pending entry is cleared on confirmation, while the write itself is still unanswered.
    EXPECT_FALSE(f.view->pendingDeleteEntry());
    ASSERT_EQ(f.pendingChanges.size(), 1u);
    f.pendingChanges[0](true);
    EXPECT_EQ(f.view->presentation(), Presentation::none);

    // A delete that fails once its write has ended shows the session's reason.
    f.setState(true, {fileEntry("A.TXT")}, "in use");
    f.view->requestDelete(fileEntry("A.TXT"));
    clickDelete();
    ASSERT_EQ(f.pendingChanges.size(), 2u);
    // Index 1, because the callback of the first delete is still in the list. The reason shown
    // comes from the state pushed above; the callback carries only success or failure.
    f.pendingChanges[1](false);
    ASSERT_EQ(f.view->presentation(), Presentation::deleteFailed);
    EXPECT_EQ(f.alert()->text(), tr("iso_delete_failed_title"));
    EXPECT_EQ(f.alert()->informativeText(), QStringLiteral("in use"));
}

TEST(ISOFinderView, NamePromptCreates) {
    RecordingFinder f;
    f.setState(true);
    // Null while an alert is up instead of the prompt, so a non-null result also proves which kind
    // of dialog is shown.
    auto prompt = [&] { return qobject_cast<ISONamePromptSheet*>(f.view->presentedDialog()); };
    // The point lies near the corner of the 520 by 360 view, on the background, where the menu
    // offers the two create items.
    test::actionTitled(*f.view->menuAt({500, 340}), tr("iso_new_file_menu_item"))->trigger();
    ASSERT_TRUE(prompt());
    EXPECT_EQ(prompt()->field()->text(), tr("iso_new_file_default_name"));
    prompt()->cancelButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.view->presentation(), Presentation::none);
    EXPECT_TRUE(f.calls.empty());

    f.view->newFolderFromKeyboard();
    ASSERT_TRUE(prompt());
    // The blanks around the name must be gone by the time the action is called: " Photos " is
    // requested as "Photos".
    prompt()->field()->setText(QStringLiteral(" Photos "));
    prompt()->confirmButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.calls, (std::vector<std::string>{"folder Photos"}));
    ASSERT_EQ(f.pendingChanges.size(), 1u);
    f.pendingChanges[0](true);
    EXPECT_EQ(f.view->presentation(), Presentation::none);

    f.setState(true, {}, "name taken");
    f.view->newFolderFromKeyboard();
    // The field is left as it was prefilled, and confirming it must still send a request.
    prompt()->confirmButton()->click();
    // Nothing is shown until the write has ended.
    EXPECT_EQ(f.view->presentation(), Presentation::none);
    ASSERT_EQ(f.pendingChanges.size(), 2u);
    f.pendingChanges[1](false);
    ASSERT_EQ(f.view->presentation(), Presentation::createFailed);
    EXPECT_EQ(f.alert()->text(), tr("iso_create_failed_title"));
    EXPECT_EQ(f.alert()->informativeText(), QStringLiteral("name taken"));

    // A change that succeeded with a note (it reached one tree only) says it.
    f.setState(true, {}, std::nullopt, "reached one tree");
    // The failure alert from the step before was never dismissed by the test, so the prompt has to
    // take its place.
    f.view->newFolderFromKeyboard();
    prompt()->confirmButton()->click();
    ASSERT_EQ(f.pendingChanges.size(), 3u);
    // Success alone shows nothing, as the first create proved; it is the note in the state that
    // brings up this alert, with an information icon rather than as a failure.
    f.pendingChanges[2](true);
    ASSERT_EQ(f.view->presentation(), Presentation::changeNote);
    EXPECT_EQ(f.alert()->icon(), QMessageBox::Information);
    EXPECT_EQ(f.alert()->text(), tr("iso_change_note_title"));
    EXPECT_EQ(f.alert()->informativeText(), QStringLiteral("reached one tree"));
}

TEST(ISOFinderView, DropsAreCopiesAndPastesImportOneByOne) {
    RecordingFinder f;
    f.setState(true, {});
    auto data = fileURLMimeData({"/tmp/x/one", "/tmp/x/two"});
    // Adds a web address to the two files. It must not stop the drop, and it must not appear among
    // the imported paths.
    data->setUrls(data->urls() << QUrl(QStringLiteral("https://example.invalid/three")));

    // The source proposes a move; the finder only ever takes a copy.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    // Both actions are allowed but move is the proposed one, so the view has to change it to copy
    // itself. If a move were reported back, the source could delete its files.
    enter.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(f.view->grid()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    drop.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(f.view->grid()->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    ASSERT_EQ(f.imports.size(), 1u);
    // A drop hands over all its files in a single request, unlike the paste further down.
    EXPECT_EQ(f.imports[0], (std::vector<std::filesystem::path>{"/tmp/x/one", "/tmp/x/two"}));

    // A move-only drag is refused.
    QDropEvent moveOnly(QPointF(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(f.view->grid()->viewport(), &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted());
    EXPECT_EQ(f.imports.size(), 1u);

    // A paste of three files: three imports of one each.
    auto three = fileURLMimeData({"/tmp/p1", "/tmp/p2", "/tmp/p3"});
    f.view->pasteFrom(three.get());
    // One import from the drop plus three from the paste.
    ASSERT_EQ(f.imports.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(f.imports[i].size(), 1u);

    // Only the file managers' own list on the clipboard.
    QMimeData managerOnly;
    // The first line of this format is the verb and the rest are URLs, one per line. The verb and
    // the web address must be skipped and the %20 decoded, which leaves the single path "/tmp/with
    // space".
    managerOnly.setData(QStringLiteral("x-special/gnome-copied-files"),
                        "copy\nfile:///tmp/with%20space\nhttps://example.invalid/x\n");
    f.view->pasteFrom(&managerOnly);
    ASSERT_EQ(f.imports.size(), 5u);
    EXPECT_EQ(f.imports[4], (std::vector<std::filesystem::path>{"/tmp/with space"}));

    // A failed import shows the create-failed alert, a good one nothing.
    f.pendingImports[0](true);
    EXPECT_EQ(f.view->presentation(), Presentation::none);
    // Index 1 is the first pasted file, "/tmp/p1". No error message was put in the state, so the
    // alert must come up even without a reason to show.
    f.pendingImports[1](false);
    EXPECT_EQ(f.view->presentation(), Presentation::createFailed);
}

TEST(ISOFinderView, ScreenshotOfTheGrid) {
    RecordingFinder f;
    ISOFinderState state;
    state.directoryName = "Root";
    state.canCreate = true;
    state.entries = {folderEntry("DOCS", 40), fileEntry("README.TXT", 50), fileEntry("PHOTO.JPG", 60),
                     fileEntry("ARCHIVE.TAR.GZ", 70), fileEntry("A_VERY_LONG_FILE_NAME_THAT_WRAPS.BIN", 80),
                     fileEntry("BOOT.CAT", 90)};
    state.copyOutProgress[state.entries[2].id()] = {42, 100};
    // A copy whose total is zero has no fraction to draw, so the cell must cope with it without
    // dividing by the total.
    state.copyOutProgress[state.entries[3].id()] = {0, 0};
    state.selection = state.entries[1];
    state.importProgress = ISOFinderState::Progress{30, 100};
    f.view->setState(state);
    EXPECT_TRUE(f.view->importPanel()->isVisible());
    const QPoint centre = f.view->importPanel()->geometry().center();
    // The distance adds the horizontal and vertical offsets, so 2 allows one pixel of rounding in
    // each direction.
    EXPECT_LE((centre - f.view->rect().center()).manhattanLength(), 2);
    test::screenshot(*f.view, "iso_finder_grid");

    // Only the entries and the import progress are cleared. The selection and the copy progress
    // still refer to entries that are gone, and the view has to show its placeholder regardless.
    state.entries.clear();
    state.importProgress.reset();
    f.view->setState(state);
    EXPECT_TRUE(f.view->placeholder()->isVisible());
    EXPECT_FALSE(f.view->importPanel()->isVisible());
    test::screenshot(*f.view, "iso_finder_empty");
}

} // namespace
} // namespace kx
