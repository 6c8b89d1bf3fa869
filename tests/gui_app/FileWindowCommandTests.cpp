#include "AppTestSupport.h"

#include "platform/GoToPanel.h"
#include "document/DiskWindowActionBridge.h"
#include "filewindow/BitmapView.h"
#include "filewindow/DiffView.h"
#include "filewindow/FileWindowContent.h"

#include <QLineEdit>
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
    code.searchesCode = true;
    code.canSearch = true;
    code.search = [&] { ++codeSearches; };
    DiskWindowActionBridge::shared().setDisassembleActions(code);
    d->window()->content().searchState().close();
    menus.findAction()->trigger();
    EXPECT_EQ(codeSearches, 1);
    EXPECT_FALSE(d->window()->content().searchState().isShowing.get());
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
    EXPECT_EQ(d->window()->settings().caret.get()->byte, 0x20);
    EXPECT_FALSE(panel->showsNotFound());
    EXPECT_TRUE(panel->isVisible()) << "stays open for the next go-to";
    panel->field()->setText(QStringLiteral("nonsense"));
    QTest::keyClick(panel->field(), Qt::Key_Return);
    EXPECT_TRUE(panel->showsNotFound());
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
    test::waitFor([&] { return window->findChild<BitmapView*>() && window->findChild<BitmapView*>()->isVisible(); });
    ASSERT_NE(window->findChild<BitmapView*>(), nullptr);
    QTest::qWait(1000);  // the picture renders in the background
    window->grab().save(QStringLiteral("gui_app_bitmap_mode.png"));

    Bytes other = test::counting(64 * 64);
    other[100] ^= 0xFF;
    f.dialogs.filesToOpen = {f.writeFile("other.bin", other)};
    content.chooseDisplayMode(DisplayMode::diff);
    test::waitFor([&] { return window->findChild<DiffView*>() && window->findChild<DiffView*>()->isVisible(); });
    ASSERT_NE(window->findChild<DiffView*>(), nullptr);
    test::waitFor([&] { return content.diffModel().diff.get().differingByteCount > 0; });
    EXPECT_EQ(content.diffModel().diff.get().ranges.size(), 1u);
    window->grab().save(QStringLiteral("gui_app_diff_mode.png"));
}

} // namespace
} // namespace kx
