#include "HexViewTestSupport.h"

#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace kx {
namespace {

using test::Edit;
using test::ViewFixture;

void unlockWithCaret(ViewFixture& f, std::int64_t byte, SelectionPane pane) {
    f.settings().isLocked.set(false);
    f.settings().selectionPane.set(pane);
    f.settings().caret.set(CaretPosition{byte, CaretSide::before});
}

TEST(HexViewInput, HexDigitsMakeOneByteOnTheSecondKey) {
    ViewFixture f(test::counting(64));
    unlockWithCaret(f, 5, SelectionPane::hex);
    f.view->setFocus();
    QTest::keyClicks(f.view.get(), "4");
    EXPECT_TRUE(f.edits.empty());
    EXPECT_EQ(f.view->pendingHighNibble(), 4);
    QTest::keyClicks(f.view.get(), "x1");  // a non-digit is skipped
    ASSERT_EQ(f.edits.size(), 1u);
    EXPECT_EQ(f.edits[0], (Edit{5, 5, {0x41}}));
}

// Typed text is written in one edit as its UTF-8 bytes, whichever way it
// arrives: the text of a key press, an input method's commit, or a dead key
// and its letter. The UTF-16 pane writes code units, so that its two-byte
// cells stay aligned, and the hex pane skips what is no digit.
TEST(HexViewInput, TextPaneWritesTypedTextInItsEncoding) {
    enum class Path { keyText, altGr, ctrlAlt, inputMethod, deadKey };
    struct Case {
        TextEncodingMode encoding;
        const char* typed;  // UTF-8
        std::optional<Bytes> sent;
    };
    const Case cases[] = {
        {TextEncodingMode::ascii, "Hi", Bytes{'H', 'i'}},
        {TextEncodingMode::ascii, "\xC3\xA9", Bytes{0xC3, 0xA9}},
        {TextEncodingMode::ascii, "\xE2\x82\xAC", Bytes{0xE2, 0x82, 0xAC}},
        {TextEncodingMode::ascii, "@", Bytes{'@'}},
        {TextEncodingMode::unicode, "Hi", Bytes{'H', 0, 'i', 0}},
        {TextEncodingMode::unicode, "\xC3\xA9", Bytes{0xE9, 0x00}},
        {TextEncodingMode::unicode, "\xE2\x82\xAC", Bytes{0xAC, 0x20}},
        {TextEncodingMode::unicode, "\xF0\x9F\x98\x80", Bytes{0x3D, 0xD8, 0x00, 0xDE}},
        {TextEncodingMode::utf8, "\xC3\xA9", Bytes{0xC3, 0xA9}},
        {TextEncodingMode::utf8, "\xF0\x9F\x98\x80", Bytes{0xF0, 0x9F, 0x98, 0x80}},
    };
    const std::pair<Path, const char*> paths[] = {
        {Path::keyText, "key text"},         {Path::altGr, "AltGr as a group switch"},
        {Path::ctrlAlt, "AltGr as Ctrl+Alt"}, {Path::inputMethod, "input method"},
        {Path::deadKey, "dead key"}};
    for (const auto& [path, pathName] : paths) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(pathName) + ", " + c.typed + ", encoding " +
                         std::to_string(static_cast<int>(c.encoding)));
            ViewFixture f(test::counting(64));
            unlockWithCaret(f, 2, SelectionPane::text);
            f.settings().textEncoding.set(c.encoding);
            f.view->setFocus();
            const QString text = QString::fromUtf8(c.typed);
            switch (path) {
            case Path::keyText: {
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
                QApplication::sendEvent(f.view.get(), &press);
                break;
            }
            case Path::altGr:
            case Path::ctrlAlt: {
                const Qt::KeyboardModifiers mods = path == Path::altGr ? Qt::GroupSwitchModifier
                                                                       : Qt::ControlModifier | Qt::AltModifier;
                QKeyEvent press(QEvent::KeyPress, Qt::Key_E, mods, text);
                QApplication::sendEvent(f.view.get(), &press);
                break;
            }
            case Path::inputMethod: {
                QInputMethodEvent commit;
                commit.setCommitString(text);
                QApplication::sendEvent(f.view.get(), &commit);
                break;
            }
            case Path::deadKey: {
                // The accent key gives no text; the next key brings the composed letter.
                QKeyEvent accent(QEvent::KeyPress, Qt::Key_Dead_Acute, Qt::NoModifier, QString());
                QApplication::sendEvent(f.view.get(), &accent);
                QKeyEvent letter(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, text);
                QApplication::sendEvent(f.view.get(), &letter);
                break;
            }
            }
            if (c.sent) EXPECT_EQ(f.edits, (std::vector<Edit>{{2, 2, *c.sent}}));
            else EXPECT_TRUE(f.edits.empty());
        }
    }
    ViewFixture f(test::counting(64));
    unlockWithCaret(f, 2, SelectionPane::text);
    f.settings().textEncoding.set(TextEncodingMode::unicode);
    f.view->setFocus();
    QTest::keyClick(f.view.get(), 'H');
    EXPECT_EQ(f.edits, (std::vector<Edit>{{2, 2, {'H', 0}}}));
    f.settings().selectionPane.set(SelectionPane::hex);
    f.view->insertText(QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(f.edits.size(), 1u);

    // Ctrl, Alt or Meta alone make commands: their key text is never typed.
    f.settings().selectionPane.set(SelectionPane::text);
    for (const Qt::KeyboardModifiers mods :
         {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier,
          Qt::KeyboardModifiers(Qt::AltModifier), Qt::KeyboardModifiers(Qt::MetaModifier)}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_1, mods, QStringLiteral("1"));
        QApplication::sendEvent(f.view.get(), &press);
        EXPECT_EQ(f.edits.size(), 1u) << mods.toInt();
    }
}

// An input method or a dead key hands over composed text, not key presses:
// the finished text is typed as one, a composition in progress types nothing.
TEST(HexViewInput, ComposedTextIsTyped) {
    ViewFixture f(test::counting(64));
    unlockWithCaret(f, 2, SelectionPane::text);
    f.settings().textEncoding.set(TextEncodingMode::utf8);
    EXPECT_TRUE(f.view->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(static_cast<QWidget*>(f.view.get())->inputMethodQuery(Qt::ImEnabled).toBool());
    auto compose = [&](const char* preedit, const char* commit) {
        QInputMethodEvent event(QString::fromUtf8(preedit), {});
        event.setCommitString(QString::fromUtf8(commit));
        QApplication::sendEvent(f.view.get(), &event);
    };
    compose("\xC2\xB4", "");  // the dead acute accent, waiting for its letter
    EXPECT_TRUE(f.edits.empty());
    compose("", "\xC3\xA9");
    EXPECT_EQ(f.edits, (std::vector<Edit>{{2, 2, {0xC3, 0xA9}}}));
    f.settings().selectionPane.set(SelectionPane::hex);
    compose("", "\xEF\xBC\x94\xEF\xBC\x91");  // full-width 4 and 1 from an East Asian input method
    EXPECT_EQ(f.edits.back(), (Edit{2, 2, {0x41}}));
    f.settings().isLocked.set(true);
    compose("", "7F");
    EXPECT_EQ(f.edits.size(), 2u) << "a locked view takes nothing";
}

TEST(HexViewInput, LockedViewSelectsButNeverEdits) {
    ViewFixture f(test::counting(64));
    f.settings().caret.set(CaretPosition{3, CaretSide::before});
    f.view->setFocus();
    QTest::keyClicks(f.view.get(), "41");
    QTest::keyClick(f.view.get(), Qt::Key_Backspace);
    QTest::keyClick(f.view.get(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(f.edits.empty());
    EXPECT_EQ(f.settings().selection.get(), (ByteSelection{3, 3}));
}

TEST(HexViewInput, ShiftArrowsGrowAndShrinkFromTheAnchor) {
    ViewFixture f(test::counting(64));
    f.settings().caret.set(CaretPosition{5, CaretSide::before});
    f.view->setFocus();
    for (int i = 0; i < 3; ++i) QTest::keyClick(f.view.get(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(f.settings().selection.get(), (ByteSelection{5, 7}));
    EXPECT_EQ(f.settings().caret.get(), (CaretPosition{8, CaretSide::before}));
    QTest::keyClick(f.view.get(), Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(f.settings().selection.get(), (ByteSelection{5, 6}));
    // An unshifted move lands on the selection's edge and ends it.
    QTest::keyClick(f.view.get(), Qt::Key_Left);
    EXPECT_FALSE(f.settings().selection.get());
    EXPECT_EQ(f.settings().caret.get(), (CaretPosition{5, CaretSide::before}));
}

TEST(HexViewInput, VerticalMovesClampToBothEnds) {
    ViewFixture f(test::counting(40));
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    f.settings().caret.set(CaretPosition{3, CaretSide::before});
    f.view->moveCaret(-16, true, false);
    EXPECT_EQ(f.settings().caret.get(), (CaretPosition{0, CaretSide::before}));
    f.settings().caret.set(CaretPosition{35, CaretSide::before});
    f.view->moveCaret(16, true, false);
    EXPECT_EQ(f.settings().caret.get(), (CaretPosition{39, CaretSide::after}));
}

// Home/End: the caret's row; Ctrl+Home/End: the bytes; page keys: a page of
// rows. Shift extends the selection from where the caret was.
TEST(HexViewInput, NavigationKeysMoveTheCaretAndShiftSelects) {
    constexpr std::int64_t kCount = 1600;
    ViewFixture probe(test::counting(kCount));
    probe.settings().rowWidthOption.set(RowWidthOption::bytes16);
    const std::int64_t page = std::max<std::int64_t>(probe.view->visibleRowCount() - 1, 1) * 16;
    ASSERT_GT(page, 16);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        CaretPosition from;
        CaretPosition to;
        std::optional<ByteSelection> selection;
    };
    const Case cases[] = {
        {Qt::Key_Home, {}, {37, CaretSide::before}, {32, CaretSide::before}, std::nullopt},
        {Qt::Key_End, {}, {37, CaretSide::before}, {47, CaretSide::after}, std::nullopt},
        {Qt::Key_Home, {}, {47, CaretSide::after}, {32, CaretSide::before}, std::nullopt},
        {Qt::Key_End, {}, {47, CaretSide::after}, {47, CaretSide::after}, std::nullopt},
        {Qt::Key_Home, Qt::ShiftModifier, {37, CaretSide::before}, {32, CaretSide::before}, ByteSelection{32, 36}},
        {Qt::Key_End, Qt::ShiftModifier, {37, CaretSide::before}, {47, CaretSide::after}, ByteSelection{37, 47}},
        {Qt::Key_Home, Qt::ControlModifier, {900, CaretSide::before}, {0, CaretSide::before}, std::nullopt},
        {Qt::Key_End, Qt::ControlModifier, {37, CaretSide::before}, {kCount - 1, CaretSide::after}, std::nullopt},
        {Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, {37, CaretSide::before}, {kCount - 1, CaretSide::after},
         ByteSelection{37, kCount - 1}},
        {Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, {37, CaretSide::before}, {0, CaretSide::before},
         ByteSelection{0, 36}},
        {Qt::Key_PageDown, {}, {37, CaretSide::before}, {37 + page, CaretSide::before}, std::nullopt},
        {Qt::Key_PageDown, Qt::ShiftModifier, {37, CaretSide::before}, {37 + page, CaretSide::before},
         ByteSelection{37, 36 + page}},
        {Qt::Key_PageUp, {}, {37 + 2 * page, CaretSide::before}, {37 + page, CaretSide::before}, std::nullopt},
        {Qt::Key_PageUp, Qt::ShiftModifier, {37 + page, CaretSide::before}, {37, CaretSide::before},
         ByteSelection{37, 36 + page}},
        {Qt::Key_PageDown, {}, {kCount - 5, CaretSide::before}, {kCount - 1, CaretSide::after}, std::nullopt},
    };
    for (const Case& c : cases) {
        ViewFixture f(test::counting(kCount));
        f.settings().rowWidthOption.set(RowWidthOption::bytes16);
        f.settings().caret.set(c.from);
        f.view->scrollToCaret();
        f.view->setFocus();
        QTest::keyClick(f.view.get(), c.key, c.mods);
        const std::string what =
            QKeySequence(c.key | c.mods).toString().toStdString() + " from " + std::to_string(c.from.byte);
        EXPECT_EQ(f.settings().caret.get(), c.to) << what;
        EXPECT_EQ(f.settings().selection.get(), c.selection) << what;
        // The caret's row is on screen, so the next typed byte is seen.
        const std::int64_t row = c.to.byte / 16;
        EXPECT_GE(row, f.view->topRow()) << what;
        EXPECT_LT(row, f.view->topRow() + f.view->visibleRowCount()) << what;
    }
}

// End, then typing: the bytes go to the end of the row, where the caret is.
TEST(HexViewInput, TypingAfterEndInsertsAtTheRowEnd) {
    ViewFixture f(test::counting(64));
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    unlockWithCaret(f, 20, SelectionPane::hex);
    f.view->setFocus();
    QTest::keyClick(f.view.get(), Qt::Key_End);
    QTest::keyClicks(f.view.get(), "41");
    EXPECT_EQ(f.edits, (std::vector<Edit>{{32, 32, {0x41}}}));
}

TEST(HexViewInput, FixedSizeViewOverwritesAndZeroes) {
    ViewFixture f(test::counting(16), false);
    f.settings().isLocked.set(false);
    f.settings().selection.set(ByteSelection{4, 6});
    f.view->deleteForward();
    f.view->insertText("AB");
    f.settings().selection.set(std::nullopt);
    f.settings().caret.set(CaretPosition{15, CaretSide::after});
    f.view->insertText("CD");  // nowhere to go: a beep, no edit
    f.view->deleteForward();   // nothing after the last byte
    f.view->deleteBackward();
    EXPECT_EQ(f.edits, (std::vector<Edit>{{4, 7, {0, 0, 0}}, {4, 7, {0xAB}}, {15, 16, {0}}}));
}

// A typed character of several UTF-8 bytes overwrites as many bytes, over
// the selection too; a range past the end is sent, for the owner to refuse.
TEST(HexViewInput, FixedSizeViewOverwritesEveryByteOfTypedText) {
    ViewFixture f(test::counting(16), false);
    unlockWithCaret(f, 3, SelectionPane::text);
    f.view->insertText(QString::fromUtf8("\u00E4"));
    f.settings().selection.set(ByteSelection{8, 8});
    f.view->insertText(QString::fromUtf8("\u20AC"));
    f.settings().selection.set(ByteSelection{9, 12});
    f.view->insertText(QString::fromUtf8("\u00F6"));
    f.settings().selection.set(std::nullopt);
    f.settings().caret.set(CaretPosition{15, CaretSide::before});
    f.view->insertText(QString::fromUtf8("\u20AC"));
    EXPECT_EQ(f.edits, (std::vector<Edit>{{3, 5, {0xC3, 0xA4}},
                                          {8, 11, {0xE2, 0x82, 0xAC}},
                                          {9, 13, {0xC3, 0xB6}},
                                          {15, 18, {0xE2, 0x82, 0xAC}}}));
}

TEST(HexViewInput, ResizableViewWithoutCaretAppends) {
    ViewFixture f(test::counting(16));
    f.settings().isLocked.set(false);
    f.view->insertText("0a");
    EXPECT_EQ(f.edits, (std::vector<Edit>{{16, 16, {0x0A}}}));
}

// A revert to an empty file leaves the caret at (0, after), the end of no bytes.
TEST(HexViewInput, TheEndOfNoBytesIsGapZero) {
    ViewFixture f(std::make_shared<Bytes>());
    f.settings().isLocked.set(false);
    f.settings().caret.set(CaretPosition{0, CaretSide::after});
    f.view->deleteBackward();
    f.view->insertText("41");
    EXPECT_EQ(f.edits, (std::vector<Edit>{{0, 0, {0x41}}}));
}

TEST(HexViewMouse, DragSelectsInThePaneWhereItBegan) {
    ViewFixture f(test::counting(256));
    QTest::mousePress(f.view->viewport(), Qt::LeftButton, {}, f.pointOf(3, false));
    QTest::mouseMove(f.view->viewport(), f.pointOf(9, true));
    QMouseEvent move(QEvent::MouseMove, f.pointOf(9, true), f.view->viewport()->mapToGlobal(f.pointOf(9, true)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.view->viewport(), &move);
    QTest::mouseRelease(f.view->viewport(), Qt::LeftButton, {}, f.pointOf(9, true));
    EXPECT_EQ(f.settings().selection.get(), (ByteSelection{3, 9}));
    EXPECT_EQ(f.settings().selectionPane.get(), SelectionPane::text);
    EXPECT_EQ(f.settings().caret.get(), (CaretPosition{9, CaretSide::after}));

    // A click places the caret and drops the selection, and a pending digit.
    f.settings().isLocked.set(false);
    f.view->insertText("4");
    QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.pointOf(20, true));
    EXPECT_FALSE(f.settings().selection.get());
    EXPECT_EQ(f.settings().caret.get()->byte, 20);
    EXPECT_FALSE(f.view->pendingHighNibble());
}

// A click in the offset column, its margin or the gap between the panes puts
// the caret before the row's first byte in the text pane, so typing writes
// characters there; only the hex groups are the hex pane.
TEST(HexViewMouse, ClicksInTheOffsetColumnGoToTheTextPane) {
    ViewFixture f(test::counting(64));
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    f.settings().isLocked.set(false);
    const HexLayout& l = f.view->layout();
    const int y = static_cast<int>(l.rowHeight / 2);
    struct Case {
        double x;
        SelectionPane pane;
        CaretPosition caret;
    };
    const Case cases[] = {
        {l.hexPaneX() - 2, SelectionPane::text, {0, CaretSide::before}},
        {4, SelectionPane::text, {0, CaretSide::before}},
        {l.hexPaneX() + 1, SelectionPane::hex, {0, CaretSide::before}},
        {l.hexPaneX() + l.hexPaneWidth - 2, SelectionPane::hex, {15, CaretSide::after}},
        // Both halves of the gap between the panes: the row's first byte in the text pane.
        {l.dividerX() - 2, SelectionPane::text, {0, CaretSide::before}},
        {l.dividerX() + 1, SelectionPane::text, {0, CaretSide::before}},
    };
    for (const Case& c : cases) {
        f.settings().selectionPane.set(c.pane == SelectionPane::hex ? SelectionPane::text : SelectionPane::hex);
        QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, QPoint(static_cast<int>(c.x), y));
        EXPECT_EQ(f.settings().selectionPane.get(), c.pane) << c.x;
        EXPECT_EQ(f.settings().caret.get(), c.caret) << c.x;
    }
    const int rowTwo = y + static_cast<int>(l.rowHeight);
    QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, QPoint(4, rowTwo));
    EXPECT_EQ(f.settings().caret.get(), (CaretPosition{16, CaretSide::before})) << "the clicked row's first byte";
    f.edits.clear();
    QTest::keyClicks(f.view.get(), "41");
    EXPECT_EQ(f.edits, (std::vector<Edit>{{16, 16, {'4'}}, {16, 16, {'1'}}}));
}

TEST(HexViewMouse, HoldingTheDragBelowTheRowsKeepsScrollingAndSelecting) {
    ViewFixture f(test::counting(16 * 4000));
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    QWidget* vp = f.view->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, f.pointOf(0, true));
    const QPoint below(f.pointOf(0, true).x(), vp->height() + 40);
    QMouseEvent move(QEvent::MouseMove, below, vp->mapToGlobal(below), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    // The drag timer scrolls a row per tick; a slow (sanitized) build gets fewer ticks per second.
    for (int waited = 0; waited < 5000 && f.view->topRow() <= 3; waited += 20) QTest::qWait(20);
    const std::int64_t top = f.view->topRow();
    EXPECT_GT(top, 3);
    ASSERT_TRUE(f.settings().selection.get());
    EXPECT_GE(f.settings().selection.get()->high(), 16 * (top + f.view->visibleRowCount() - 1));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, below);
    QTest::qWait(150);
    EXPECT_EQ(f.view->topRow(), top) << "release stops the scrolling";
}

TEST(HexViewMouse, DoubleClickInTheHexPaneSelectsTheGroupAndHighlightsRepeats) {
    auto data = std::make_shared<Bytes>(Bytes{1, 2, 3, 4, 9, 9, 9, 9, 1, 2, 3, 4, 0, 0, 0, 0});
    ViewFixture f(data);
    f.settings().byteGrouping.set(ByteGrouping::dword);
    // What a desktop sends for a double click: press, release, double click, release.
    const QPoint p = f.pointOf(9, true);
    QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, p);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, p, f.view->viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(f.view->viewport(), &dbl);
    QTest::mouseRelease(f.view->viewport(), Qt::LeftButton, {}, p);
    EXPECT_EQ(f.settings().selection.get(), (ByteSelection{8, 11}));
    EXPECT_TRUE(f.settings().isGroupHighlighted(0, *data));
    EXPECT_FALSE(f.settings().isGroupHighlighted(4, *data));
}

TEST(HexViewDrawing, SelectionFillsOnlyItsOwnPane) {
    ViewFixture f(test::counting(256));
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    f.settings().select(0, 0, SelectionPane::hex);
    f.view->viewport()->repaint();
    const QImage image = f.view->viewport()->grab().toImage();
    const HexLayout& l = f.view->layout();
    const QColor base = f.view->palette().color(QPalette::Base);
    // A point in the selected hex cell that no digit covers (its bottom edge).
    const int y = static_cast<int>(l.rowHeight) - 1;
    EXPECT_NE(image.pixelColor(static_cast<int>(l.hexPaneX() + 1), y), base);
    EXPECT_EQ(image.pixelColor(static_cast<int>(l.hexPaneX() + l.groupCellWidth + 1), y), base);
    EXPECT_EQ(image.pixelColor(static_cast<int>(l.textPaneX() + 1), y - 3), base);
}

// A glyph wider than its cell (here a quadruple integral from a fallback font) stays
// in its cell: the blank cell after it shows no ink.
TEST(HexViewDrawing, AWideGlyphStaysInItsCell) {
    auto data = std::make_shared<Bytes>(Bytes{0x0C, 0x2A, 0x20, 0x00, 0x20, 0x00, 0x20, 0x00});
    ViewFixture f(data);
    f.settings().rowWidthOption.set(RowWidthOption::bytes8);
    f.settings().textEncoding.set(TextEncodingMode::unicode);
    f.view->viewport()->repaint();
    const QImage image = f.view->viewport()->grab().toImage();
    const HexLayout& l = f.view->layout();
    const QColor base = f.view->palette().color(QPalette::Base);
    const int firstInk = static_cast<int>(l.textPaneX());
    const int nextCell = static_cast<int>(std::ceil(l.textPaneX() + l.textUnitCellWidth));
    bool inked = false;
    for (int y = 0; y < static_cast<int>(l.rowHeight); ++y) {
        for (int x = firstInk; x < nextCell; ++x) inked = inked || image.pixelColor(x, y) != base;
        for (int x = nextCell; x < static_cast<int>(l.textPaneX() + 4 * l.textUnitCellWidth); ++x)
            ASSERT_EQ(image.pixelColor(x, y), base) << x << "," << y;
    }
    EXPECT_TRUE(inked) << "the glyph is drawn";
}

TEST(HexViewDrawing, OffsetsPastFourGiBKeepEveryDigit) {
    ViewFixture f(test::counting(64));
    f.view->setBaseOffset(std::int64_t{1} << 32);
    EXPECT_EQ(f.view->layout().offsetHexDigits, 9);
}

} // namespace
} // namespace kx
