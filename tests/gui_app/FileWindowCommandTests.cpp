/*
 * Drives the main menu's commands against a document window and checks what they do to its caret,
 * selection, bytes and views. Each test opens a file of counting bytes, activates its window so
 * that the menus target it, and triggers actions as a user would. Where the test depends on which
 * items are enabled, refreshCommandItems() comes first. Searching, diffing and drawing finish
 * later, so their results are awaited rather than read at once.
 */
#include "AppTestSupport.h"

#include "platform/GoToPanel.h"
#include "document/DiskWindowActionBridge.h"
#include "filewindow/BitmapView.h"
#include "filewindow/DiffView.h"
#include "filewindow/FileWindowContent.h"
#include "pasteboard/Pasteboard.h"
#include "foundation/Localizer.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace kx {
namespace {

using test::AppFixture;

TEST(FileWindowCommands, FindOpensTheActiveWindowsBar) {
    AppFixture f;
    GeneralDocument* d = f.open(f.writeFile("a.bin", test::counting(64)));
    ASSERT_NE(d, nullptr);
    f.activate(d);
    auto& menus = f.kestrelix->menus();
    menus.refreshCommandItems();
    EXPECT_TRUE(menus.findAction()->isEnabled());
    menus.findAction()->trigger();
    EXPECT_TRUE(d->window()->content().searchState().isShowing.get());

    // A disk window's code search wins over the file window's bar.
    int codeSearches = 0;
    DisassembleActions code;
    // Both flags are set along with the callback, so the bridge offers a code search that is ready
    // to run.
    code.searchesCode = true;
    code.canSearch = true;
    code.search = [&] { ++codeSearches; };
    DiskWindowActionBridge::shared().setDisassembleActions(code);
    // The first trigger left the bar open. Closing it lets the last check tell whether the second
    // trigger opened it again.
    d->window()->content().searchState().close();
    menus.findAction()->trigger();
    EXPECT_EQ(codeSearches, 1);
    EXPECT_FALSE(d->window()->content().searchState().isShowing.get());
    // The bridge is shared by the whole process and its callback refers to a local counter, so it
    // has to be cleared before this test returns.
    DiskWindowActionBridge::shared().setDisassembleActions(std::nullopt);
}

TEST(FileWindowCommands, GoToPanelMovesTheCaretOrSaysNotFound) {
    AppFixture f;
    GeneralDocument* d = f.open(f.writeFile("b.bin", test::counting(64)));
    ASSERT_NE(d, nullptr);
    f.activate(d);
    auto& menus = f.kestrelix->menus();
    menus.refreshCommandItems();
    ASSERT_TRUE(menus.goToAction()->isEnabled());
    menus.goToAction()->trigger();
    GoToPanel* panel = d->window()->goToPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->goButton()->isEnabled()) << "nothing typed";
    panel->field()->setText(QStringLiteral("0x20"));
    panel->goButton()->click();
    // "0x20" is read as hexadecimal, so the caret lands on byte 32 of the 64.
    EXPECT_EQ(d->window()->settings().caret.get()->byte, 0x20);
    EXPECT_FALSE(panel->showsNotFound());
    EXPECT_TRUE(panel->isVisible()) << "stays open for the next go-to";
    panel->field()->setText(QStringLiteral("nonsense"));
    QTest::keyClick(panel->field(), Qt::Key_Return);
    EXPECT_TRUE(panel->showsNotFound());
    // Text that is no offset leaves the caret where the last successful go-to put it.
    EXPECT_EQ(d->window()->settings().caret.get()->byte, 0x20);
    QTest::keyClick(panel->field(), Qt::Key_1);
    EXPECT_FALSE(panel->showsNotFound()) << "an edit clears the line";
    // Asking again brings the same panel forward.
    menus.goToAction()->trigger();
    EXPECT_EQ(d->window()->goToPanel(), panel);
}

// The program's own window shows the bitmap and diff views, not placeholders.
TEST(FileWindowCommands, BitmapAndDiffModesShowTheirViews) {
    AppFixture f;
    GeneralDocument* d = f.open(f.writeFile("picture.bin", test::counting(64 * 64)));
    ASSERT_NE(d, nullptr);
    f.activate(d);
    DocumentWindow* window = d->window();
    window->resize(1000, 700);
    FileWindowContent& content = window->content();

    content.chooseDisplayMode(DisplayMode::bitmap);
    // The view may appear some time after the mode is chosen, so it is looked up anew on each try
    // instead of being held from the start.
    test::waitFor([&] { return window->findChild<BitmapView*>() && window->findChild<BitmapView*>()->isVisible(); });
    ASSERT_NE(window->findChild<BitmapView*>(), nullptr);
    QTest::qWait(1000);  // the picture renders in the background
    window->grab().save(QStringLiteral("gui_app_bitmap_mode.png"));

    Bytes other = test::counting(64 * 64);
    // Flipping all bits guarantees that byte 100 differs. It is the sole difference, so the diff
    // should end up with exactly one range.
    other[100] ^= 0xFF;
    // One file is chosen, with a message saying what for.
    f.dialogs.fileToOpen = f.writeFile("other.bin", other);
    content.chooseDisplayMode(DisplayMode::diff);
    test::waitFor([&] { return window->findChild<DiffView*>() && window->findChild<DiffView*>()->isVisible(); });
    EXPECT_EQ(f.dialogs.singleFileMessages, QStringList{QString::fromStdString(localized("diff_open_panel_message"))});
    EXPECT_EQ(f.dialogs.singleFileFolders, QStringList{f.dir.path()}) << "the panel starts beside the document";
    ASSERT_NE(window->findChild<DiffView*>(), nullptr);
    // The comparison's result arrives later; until then the differing count is not above zero and
    // the ranges would be checked too early.
    test::waitFor([&] { return content.diffModel().diff.get().differingByteCount > 0; });
    EXPECT_EQ(content.diffModel().diff.get().ranges.size(), 1u);
    window->grab().save(QStringLiteral("gui_app_diff_mode.png"));
}

// The Edit menu has what a Linux desktop expects of it, and its items act on
// the file window in front.
TEST(FileWindowCommands, EditMenuHasTheDesktopItemsAndTheyActOnTheFileWindow) {
    AppFixture f;
    GeneralDocument* d = f.open(f.writeFile("c.bin", test::counting(128)));
    ASSERT_NE(d, nullptr);
    f.activate(d);
    auto& menus = f.kestrelix->menus();
    menus.refreshCommandItems();
    using Keys = QList<QKeySequence>;
    // Whole lists are compared, so an extra shortcut or a different order fails too. The first
    // entry matters because it is the one Qt returns from shortcut().
    EXPECT_EQ(menus.cutAction()->shortcuts(), Keys{QKeySequence(Qt::CTRL | Qt::Key_X)});
    EXPECT_EQ(menus.selectAllAction()->shortcuts(), Keys{QKeySequence(Qt::CTRL | Qt::Key_A)});
    EXPECT_EQ(menus.findNextAction()->shortcuts(), (Keys{QKeySequence(Qt::Key_F3), QKeySequence(Qt::CTRL | Qt::Key_G)}));
    EXPECT_EQ(menus.findPreviousAction()->shortcuts(),
              (Keys{QKeySequence(Qt::SHIFT | Qt::Key_F3), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)}));
    EXPECT_EQ(menus.duplicateAction()->text(), QString::fromStdString(localized("save_as_menu_item")));
    EXPECT_EQ(menus.duplicateAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    EXPECT_FALSE(menus.lockAction()->shortcut().isEmpty());
    // Preferences sit under Edit; nothing takes Ctrl+H.
    QStringList editItems;
    for (QAction* item : menus.editMenu()->actions()) editItems << item->text();
    EXPECT_TRUE(editItems.contains(QString::fromStdString(localized("settings_menu_item"))));
    for (QMenu* menu : {menus.applicationMenu(), menus.fileMenu(), menus.editMenu(), menus.viewMenu(), menus.helpMenu()})
        for (QAction* item : menu->actions())
            EXPECT_NE(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H)) << item->text().toStdString();

    // The lock: a new window is locked, and Cut changes nothing then.
    HexViewSettings& settings = d->window()->settings();
    EXPECT_TRUE(menus.lockAction()->isEnabled());
    EXPECT_TRUE(menus.lockAction()->isChecked());
    // Both ends are included: 2 to 5 selects four bytes.
    settings.selection.set(ByteSelection{2, 5});
    menus.cutAction()->trigger();
    EXPECT_EQ(test::documentBytes(d), test::counting(128));
    menus.lockAction()->trigger();
    EXPECT_FALSE(settings.isLocked.get());
    EXPECT_FALSE(menus.lockAction()->isChecked());

    // Cut takes the selected bytes out onto the clipboard.
    ASSERT_TRUE(menus.cutAction()->isEnabled());
    menus.cutAction()->trigger();
    EXPECT_EQ(readPasteboardBytes(f.pasteboard), (Bytes{2, 3, 4, 5}));
    Bytes expected = test::counting(128);
    // The iterators are half-open, so erasing from 2 up to 6 removes the same bytes as the
    // inclusive selection 2 to 5.
    expected.erase(expected.begin() + 2, expected.begin() + 6);
    EXPECT_EQ(test::documentBytes(d), expected);
    EXPECT_TRUE(d->isEdited());

    menus.selectAllAction()->trigger();
    ASSERT_TRUE(settings.selection.get());
    EXPECT_EQ(settings.selection.get()->low(), 0);
    // 128 bytes less the four cut leaves 124, whose last offset is 123.
    EXPECT_EQ(settings.selection.get()->high(), 123);

    // Find Next without a query opens the bar; with one it finds the next match.
    HexSearchState& search = d->window()->content().searchState();
    // Without a selection and with the caret at the start, the search below has one clear place to
    // begin.
    settings.selection.set(std::nullopt);
    settings.caret.set(CaretPosition{0, CaretSide::before});
    menus.findNextAction()->trigger();
    EXPECT_TRUE(search.isShowing.get());
    search.switchMode(HexSearchMode::text);
    search.query.set("A");
    // 'A' is 0x41 and stood at offset 65. The cut removed four bytes before it, so it is now at
    // 61, and the half-open match is 61 to 62.
    const ByteRange match{0x41 - 4, 0x41 - 3};
    menus.findNextAction()->trigger();
    ASSERT_TRUE(test::waitFor([&] { return search.currentRange.get().has_value(); }));
    EXPECT_EQ(*search.currentRange.get(), match);
    // Find Previous searches back from a caret after the match.
    search.resetResults();
    settings.caret.set(CaretPosition{100, CaretSide::before});
    // The lowercase 'a' (0x61) now sits at 93, closer to the caret at 100 than the 'A' at 61.
    // Expecting 61 therefore also demands that case counts.
    menus.findPreviousAction()->trigger();
    ASSERT_TRUE(test::waitFor([&] { return search.currentRange.get().has_value(); }));
    EXPECT_EQ(*search.currentRange.get(), match);
}

} // namespace
} // namespace kx
