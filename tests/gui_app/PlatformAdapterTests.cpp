/*
 * Checks two adapters against real Qt objects: the pasteboard over the system clipboard and the
 * context menu over a plain widget. The clipboard test writes through one side and reads through
 * the other, in both directions. The menu test sends clicks to a widget that counts those it
 * receives, then swaps the entries the catcher is given.
 */
#include "AppTestSupport.h"

#include "pasteboard/Pasteboard.h"
#include "platform/NativeContextMenu.h"

#include <QClipboard>
#include <QMenu>
#include <QMimeData>

namespace kx {
namespace {

TEST(ClipboardPasteboard, OffersRawBytesAndTextTogetherAndReadsOthersText) {
    test::app();
    ClipboardPasteboard pasteboard;
    copyBytesToPasteboard(pasteboard, Bytes{0x00, 0x41, 0xE9});
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    // The length is passed explicitly because the data begins with a zero byte, which would
    // otherwise end the string.
    EXPECT_EQ(mime->data("application/octet-stream"), QByteArray("\x00\x41\xE9", 3));
    // Each byte becomes the character of the same number. 0xE9 takes two bytes in UTF-8, so the
    // literal is four bytes long.
    EXPECT_EQ(mime->text(), QString::fromUtf8("\0A\u00E9", 4));
    EXPECT_EQ(readPasteboardBytes(pasteboard), (Bytes{0x00, 0x41, 0xE9}));

    // Another program's text replaces everything; it pastes as hex when it reads so.
    QGuiApplication::clipboard()->setText(QStringLiteral("0a 0B"));
    EXPECT_FALSE(pasteboard.hasData());
    EXPECT_EQ(readPasteboardBytes(pasteboard), (Bytes{0x0A, 0x0B}));
    QGuiApplication::clipboard()->setText(QStringLiteral("hi"));
    // "hi" is no hex, so its characters' own bytes are taken.
    EXPECT_EQ(readPasteboardBytes(pasteboard), (Bytes{'h', 'i'}));
    pasteboard.setString("only text");
    EXPECT_FALSE(pasteboard.hasData()) << "a form added to someone else's clipboard starts afresh";
}

// Counts the presses that reach the widget; one taken by the catcher would not show up here.
struct ClickTarget : QWidget {
    int presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(NativeContextMenu, TakesRightAndControlClicksOnlyWhenThereAreEntries) {
    test::app();
    ClickTarget target;
    target.resize(100, 100);
    int provided = 0;
    std::vector<NativeContextMenuEntry> entries;
    NativeContextMenuCatcher catcher(&target, [&] {
        ++provided;
        return entries;
    });

    QTest::mouseClick(&target, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 5));
    EXPECT_EQ(target.presses, 1) << "an empty list leaves the click to the widget";
    QTest::mouseClick(&target, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(target.presses, 2);
    EXPECT_EQ(provided, 1) << "plain clicks never ask for entries";

    int chosen = 0;
    // The provider returns this variable afresh on each call, so assigning it changes the next
    // menu without rebuilding the catcher.
    entries = {{QStringLiteral("Info"), QStringLiteral("info"), true, QKeySequence(Qt::CTRL | Qt::Key_I), [&] { ++chosen; }},
               {QStringLiteral("Gone"), std::nullopt, false, {}, [&] { chosen += 100; }}};
    auto menu = catcher.menuForClick();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    EXPECT_FALSE(menu->actions()[1]->isEnabled());
    menu->actions()[0]->trigger();
    EXPECT_EQ(chosen, 1);
}

} // namespace
} // namespace kx
