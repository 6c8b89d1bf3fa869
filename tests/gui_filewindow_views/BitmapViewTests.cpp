/*
 * Drives a bitmap view through painting, mouse and wheel input and checks the pixels it draws and
 * the settings it writes. The fixture fills the shared settings, builds a view on the model,
 * document and executor, then lets a paint start renders, runs them and paints the outcome. Input
 * goes to the viewport, and its effect is read back from settings such as the zoom, the guide line
 * rows and the clicked offset. Expected colours and offsets are worked out from the bytes put in.
 * A changed setting shows in a grabbed image once the renders have been run.
 */
#include "filewindow/BitmapView.h"

#include "ViewsTestSupport.h"
#include "platform/QtExecutor.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::sendMouse;

// Holds one set of models and one view per test. show() may be called again within a test; it
// replaces the view but keeps the models, so settings carry over from one picture to the next.
class BitmapViewTest : public ::testing::Test {
protected:
    // A picture of the bytes at a fixed size and zoom, shown and rendered.
    void show(Bytes bytes, PixelFormat format, std::int64_t width, std::int64_t height, double zoom,
              QSize size = {360, 260}) {
        models.setBytes(std::move(bytes));
        // Written before the view exists, so its first paint already has the final format, size
        // and zoom. Flip, row alignment, guide lines and caret are not touched here; a test that
        // depends on them sets them itself.
        auto& s = models.model.settings;
        s.displayMode.set(DisplayMode::bitmap);
        s.bitmapPixelFormat.set(format);
        s.bitmapWidth.set(width);
        s.bitmapHeight.set(height);
        s.bitmapZoom.set(zoom);
        view = std::make_unique<BitmapView>(models.model, models.document, models.executor);
        view->resize(size);
        view->show();
        settle();
    }
    // Paints, runs the renders and paints what they made.
    QImage settle() {
        // The order matters: the first grab is made for its side effect, since painting is what
        // hands a render to the executor, where it waits until run. The second grab holds the
        // finished picture.
        QApplication::processEvents();
        view->viewport()->grab();
        models.executor.runUntilIdle();
        QApplication::processEvents();
        return view->viewport()->grab().toImage();
    }
    // The viewport point at the centre of a picture pixel (display rows).
    QPointF pixelCentre(std::int64_t column, std::int64_t row) {
        // Works in content coordinates first and lets the view take off its scroll position. At
        // zoom 4, column 1 spans 4 to 8, so its centre is at 6; sampling there keeps clear of the
        // grid lines on the pixel edges.
        const double z = view->zoom();
        return view->viewportPoint(QPointF((column + 0.5) * z, (row + 0.5) * z));
    }
    QColor colourAt(const QImage& image, std::int64_t column, std::int64_t row) {
        return image.pixelColor(pixelCentre(column, row).toPoint());
    }
    // Sends two moves, one halfway and one at the end, so a line has to follow the pointer rather
    // than jump once. Coordinates are viewport points and may lie outside the picture, which is
    // how the stops at its edges are tested.
    void drag(double fromY, double toY) {
        QWidget* target = view->viewport();
        sendMouse(target, QEvent::MouseButtonPress, QPointF(5, fromY));
        sendMouse(target, QEvent::MouseMove, QPointF(5, (fromY + toY) / 2));
        sendMouse(target, QEvent::MouseMove, QPointF(5, toY));
        sendMouse(target, QEvent::MouseButtonRelease, QPointF(5, toY));
    }

    // Declared before the view and so destroyed after it: the view is built on the model, document
    // and executor in here.
    test::WindowModels models;
    std::unique_ptr<BitmapView> view;
};

// Byte i is i * 7 modulo 256. As 7 is odd, the first 256 bytes all differ, so a pixel read from
// the wrong place in that range shows a wrong level.
Bytes counting(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

// Ctrl+wheel zooms by quarter steps between 0.25 and 16; a fine-grained wheel
// adds up to whole steps; a plain wheel scrolls and leaves the zoom.
TEST_F(BitmapViewTest, CtrlWheelZoomsWithinTheStepperRange) {
    show(Bytes(64 * 64, 0x80), PixelFormat::bit8, 64, 64, 1);
    // Quarter steps are exact in binary, so the zoom can be compared with plain equality below.
    auto& zoom = models.model.settings.bitmapZoom;
    // The delta goes in as an angle delta, where 120 is one notch of a common wheel. The pixel
    // delta stays empty.
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        const QPointF at(10, 10);
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    };
    // One notch gives 1 + 0.25 = 1.25, and two notches back give 1.25 - 0.5 = 0.75.
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(zoom.get(), 1.25);
    wheel(-240, Qt::ControlModifier);
    EXPECT_EQ(zoom.get(), 0.75);
    wheel(60, Qt::ControlModifier);
    EXPECT_EQ(zoom.get(), 0.75) << "half a notch";
    wheel(60, Qt::ControlModifier);
    EXPECT_EQ(zoom.get(), 1.0) << "the second half completes the step";
    // Ten steps down from 1.0 would reach -1.5 and stop at 0.25; a hundred steps up would reach
    // 25.25 and stop at 16.
    wheel(-120 * 10, Qt::ControlModifier);
    EXPECT_EQ(zoom.get(), 0.25);
    wheel(120 * 100, Qt::ControlModifier);
    EXPECT_EQ(zoom.get(), 16.0);
    wheel(-120, Qt::NoModifier);
    EXPECT_EQ(zoom.get(), 16.0);
    settle();
    EXPECT_EQ(view->zoom(), 16.0) << "the view follows the setting";
}

TEST_F(BitmapViewTest, GuideLineDragsMoveTheBand) {
    struct Case {
        const char* name;
        bool flip;
        std::int64_t base;
        std::optional<std::int64_t> lid;
        double fromY, toY;  // viewport y at zoom 4 over a 16-row picture (bottom edge at 64)
        std::int64_t expectedBase;
        std::optional<std::int64_t> expectedLid;
    };
    const Case cases[] = {
        {"base from the top edge down 3 rows", false, 0, std::nullopt, 0, 12, 3, std::nullopt},
        {"base grabbed 6 points off its line", false, 0, std::nullopt, 6, 18, 3, std::nullopt},
        {"base above the top stops at 0", false, 2, std::nullopt, 8, -40, 0, std::nullopt},
        {"base stops at the lid", false, 2, 5, 8, 60, 5, 5},
        {"lid from the bottom edge up 2 rows", false, 0, std::nullopt, 64, 56, 0, 14},
        {"lid past the bottom rests there unset", false, 0, 10, 40, 100, 0, std::nullopt},
        {"lid above the base stops at the base", false, 5, std::nullopt, 64, 0, 5, 5},
        {"flipped: base on the bottom edge moves up", true, 0, std::nullopt, 64, 52, 3, std::nullopt},
        {"flipped: lid on the top edge moves down", true, 0, std::nullopt, 0, 8, 0, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(counting(256), PixelFormat::bit8, 16, 16, 4);
        // The lines are set after the view is shown, and the drag follows with no settle()
        // between, so the view has to place its lines from the current settings when the press
        // comes.
        auto& s = models.model.settings;
        s.bitmapFlipVertical.set(c.flip);
        s.bitmapBaseLineRow.set(c.base);
        s.bitmapLidLineRow.set(c.lid);
        drag(c.fromY, c.toY);
        EXPECT_EQ(s.bitmapBaseLineRow.get(), c.expectedBase);
        EXPECT_EQ(s.bitmapLidLineRow.get(), c.expectedLid);
        EXPECT_FALSE(s.bitmapClickedOffset.get()) << "a drag is no click";
    }
}

TEST_F(BitmapViewTest, DraggedLinesSetWhereApplyMovesTheOffset) {
    show(counting(2048), PixelFormat::bit8, 16, 64, 4);
    auto& s = models.model.settings;
    // The caret is where the picture starts. From byte 32 there are 2016 bytes left, 126 rows of
    // 16, so the picture still has its 64 rows and its bottom edge stays at y = 256.
    s.caret.set(CaretPosition{32, CaretSide::before});
    settle();
    drag(0, 12);   // base to row 3
    drag(256, 40); // lid from the bottom edge to row 10
    ASSERT_EQ(s.bitmapBaseLineRow.get(), 3);
    ASSERT_EQ(s.bitmapLidLineRow.get(), 10);
    // Applying crops the picture to the band: the start moves on by 3 rows of 16 bytes, from 32 to
    // 80, the height becomes 10 - 3 = 7, and both lines return to their resting places.
    models.model.applyBitmapGuideLines();
    EXPECT_EQ(s.caret.get()->byte, 32 + 3 * 16);
    EXPECT_EQ(s.bitmapHeight.get(), 7);
    EXPECT_EQ(s.bitmapBaseLineRow.get(), 0);
    EXPECT_FALSE(s.bitmapLidLineRow.get());
}

TEST_F(BitmapViewTest, PressFarFromTheLinesIsAClickNotADrag) {
    show(counting(256), PixelFormat::bit8, 16, 16, 4);
    // The base line at y = 0 is grabbed from up to 6 points away, so 6.5 just misses it and lands
    // in row 1 (6.5 / 4 = 1.6). The move to y = 30 must neither drag the line nor shift the offset
    // to row 7.
    sendMouse(view->viewport(), QEvent::MouseButtonPress, QPointF(1, 6.5));
    sendMouse(view->viewport(), QEvent::MouseMove, QPointF(1, 30));
    EXPECT_EQ(models.model.settings.bitmapClickedOffset.get(), 16) << "row 1, column 0";
    EXPECT_EQ(models.model.settings.bitmapBaseLineRow.get(), 0);
}

TEST_F(BitmapViewTest, ClickLandsOnTheByteHoldingThePixel) {
    struct Case {
        const char* name;
        double zoom;
        PixelFormat format;
        bool aligned, flip;
        std::int64_t width, height, caret, column, row;  // row as displayed
        std::optional<std::int64_t> lid;
        std::int64_t expected;
    };
    // Rows lie more than 6 points from the guide lines, which a press there would grab.
    const Case cases[] = {
        {"8 bit at 1x", 1, PixelFormat::bit8, false, false, 16, 16, 0, 3, 7, std::nullopt, 7 * 16 + 3},
        {"8 bit at 4x from the caret", 4, PixelFormat::bit8, false, false, 16, 16, 10, 3, 2, std::nullopt, 45},
        {"8 bit at 0.5x", 0.5, PixelFormat::bit8, false, false, 64, 32, 0, 21, 14, std::nullopt, 14 * 64 + 21},
        {"8 bit at 2.75x", 2.75, PixelFormat::bit8, false, false, 20, 20, 0, 7, 13, std::nullopt, 13 * 20 + 7},
        {"24 bit aligned rows", 8, PixelFormat::bit24, true, false, 3, 4, 100, 2, 1, std::nullopt, 100 + 12 + 6},
        {"1 bit rows run on mid-byte", 4, PixelFormat::bit1, false, false, 10, 8, 0, 5, 2, std::nullopt, 25 / 8},
        {"1 bit aligned rows", 16, PixelFormat::bit1, true, false, 10, 8, 0, 9, 1, std::nullopt, 4 + 1},
        {"4 bit flipped: the top row is the last", 3, PixelFormat::bit4, false, true, 8, 10, 0, 3, 0, 5, 9 * 4 + 1},
        {"64 bit at 12x", 12, PixelFormat::bit64, false, false, 4, 4, 8, 1, 2, std::nullopt, 8 + 9 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models.model.settings.bitmapRowAlignment.set(c.aligned);
        models.model.settings.bitmapFlipVertical.set(c.flip);
        models.model.settings.caret.set(CaretPosition{c.caret, CaretSide::before});
        // Cleared so that a press which sets nothing cannot pass on the offset left by the case
        // before.
        models.model.settings.bitmapClickedOffset.set(std::nullopt);
        models.model.settings.bitmapLidLineRow.set(c.lid);
        show(counting(4096), c.format, c.width, c.height, c.zoom, {400, 400});
        // The expected offsets are computed from the width and height asked for, so the view must
        // have taken both unchanged.
        ASSERT_EQ(view->pictureWidth(), c.width);
        ASSERT_EQ(view->pictureHeight(), c.height);
        sendMouse(view->viewport(), QEvent::MouseButtonPress, pixelCentre(c.column, c.row));
        sendMouse(view->viewport(), QEvent::MouseButtonRelease, pixelCentre(c.column, c.row));
        EXPECT_EQ(models.model.settings.bitmapClickedOffset.get(), c.expected);
    }
}

TEST_F(BitmapViewTest, DrawsKnownBytesInTwoPixelFormats) {
    // 8-bit grey: byte i at pixel i.
    Bytes grey(64);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 4);
    show(grey, PixelFormat::bit8, 8, 8, 6);
    QImage shot = settle();
    shot.save(test::artefactPath("bitmap-gray8-zoom6.png"));
    // With 8 pixels a row, column 2 of row 3 is byte 26 and so level 104. The last byte is 63 * 4
    // = 252, so no level wraps.
    for (auto [column, row] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {5, 0}, {2, 3}, {7, 7}}) {
        const int level = static_cast<int>(row * 8 + column) * 4;
        EXPECT_EQ(colourAt(shot, column, row), QColor(level, level, level)) << column << "," << row;
    }
    // Flipped, row 0 is drawn at the bottom.
    models.model.settings.bitmapFlipVertical.set(true);
    shot = settle();
    // Displayed row 7 is now data row 0, where byte 5 has level 20. Displayed row 0 is data row 7,
    // where column 2 is byte 7 * 8 + 2 = 58.
    EXPECT_EQ(colourAt(shot, 5, 7), QColor(20, 20, 20));
    EXPECT_EQ(colourAt(shot, 2, 0), QColor(4 * 58, 4 * 58, 4 * 58));

    // 24-bit colour in both channel orders.
    Bytes rgb(4 * 4 * 3);
    // Each channel gets its own pattern, so swapped channels or a wrong pixel show up. Column 1 of
    // row 2 is pixel 9: the bytes 144, 64, 246. In the other channel order the first and third
    // trade places and the middle one stays.
    for (std::size_t p = 0; p < 16; ++p) {
        rgb[3 * p] = static_cast<std::uint8_t>(p * 16);
        rgb[3 * p + 1] = 0x40;
        rgb[3 * p + 2] = static_cast<std::uint8_t>(255 - p);
    }
    models.model.settings.bitmapFlipVertical.set(false);
    models.model.settings.bitmapColorOrder.set(ColorChannelOrder::rgb);
    show(rgb, PixelFormat::bit24, 4, 4, 10);
    shot = settle();
    shot.save(test::artefactPath("bitmap-rgb24-zoom10.png"));
    EXPECT_EQ(colourAt(shot, 1, 2), QColor(9 * 16, 0x40, 255 - 9));
    models.model.settings.bitmapColorOrder.set(ColorChannelOrder::bgr);
    shot = settle();
    EXPECT_EQ(colourAt(shot, 1, 2), QColor(255 - 9, 0x40, 9 * 16));
}

TEST_F(BitmapViewTest, GridAndGuideLinesAreDrawn) {
    show(Bytes(256, 0), PixelFormat::bit8, 16, 16, 8);
    models.model.settings.bitmapBaseLineRow.set(4);
    models.model.settings.bitmapLidLineRow.set(12);
    QImage shot = settle();
    shot.save(test::artefactPath("bitmap-grid-lines-zoom8.png"));
    // A grid line brightens black pixels; the middle of a pixel stays black.
    EXPECT_GT(shot.pixelColor(view->viewportPoint(QPointF(16, 20)).toPoint()).red(), 0);
    EXPECT_EQ(colourAt(shot, 1, 1), QColor(0, 0, 0));
    // The lines lie at y = 4 * 8 = 32 and 12 * 8 = 96. x = 20 is the middle of a column, so no
    // vertical grid line mixes into the sampled colour.
    const QColor base = shot.pixelColor(view->viewportPoint(QPointF(20, 32)).toPoint());
    const QColor lid = shot.pixelColor(view->viewportPoint(QPointF(20, 96)).toPoint());
    EXPECT_GT(base.blue(), 200);
    EXPECT_LT(base.red(), 60);
    EXPECT_GT(lid.red(), 200);
    EXPECT_LT(lid.blue(), 100);
    // The handle sits right of the picture.
    EXPECT_GT(shot.pixelColor(view->viewportPoint(QPointF(16 * 8 + 11, 32)).toPoint()).blue(), 200);
}

TEST_F(BitmapViewTest, RendersOnlyTheExposedRectangle) {
    // A 4096 x 4096 picture; the viewport shows a small part of it.
    Bytes bytes(std::size_t{4096} * 4096);
    // i >> 12 is the row and the low bits of i hold the column, so each byte is row ^ column
    // modulo 256. The level checked below therefore depends on both coordinates.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i >> 12) ^ i);
    show(std::move(bytes), PixelFormat::bit8, 4096, 4096, 1);
    auto rect = view->renderedRect();
    ASSERT_TRUE(rect);
    // The viewport covers at most 360 x 260 picture pixels at zoom 1. The bound leaves room for a
    // margin around them but is far below the 16 million of the whole picture.
    EXPECT_LT(rect->width * rect->height, 1000 * 1000);
    // Puts picture pixel (3000, 2500) in the top left corner, far outside the first rendered part,
    // so a new render has to cover it.
    view->scrollContentTo(3000, 2500);
    QImage shot = settle();
    rect = view->renderedRect();
    ASSERT_TRUE(rect);
    EXPECT_LE(rect->x, 3000);
    EXPECT_LE(rect->y, 2500);
    for (auto [column, row] : {std::pair<std::int64_t, std::int64_t>{3000, 2500}, {3100, 2600}}) {
        const int level = static_cast<std::uint8_t>(row ^ column);
        EXPECT_EQ(colourAt(shot, column, row), QColor(level, level, level)) << column << "," << row;
    }
}

TEST_F(BitmapViewTest, RendersAgainOnlyWhenThePictureChanges) {
    show(counting(256), PixelFormat::bit8, 16, 16, 4);
    const int first = view->renderCount();
    ASSERT_GE(first, 1);
    struct Change {
        const char* name;
        std::function<void()> apply;
        bool renders;
    };
    auto& s = models.model.settings;
    // The changes build on each other and are not undone, so their order counts. Rows of 16 bytes
    // are a multiple of 4 already, so the alignment case renders although no pixel moves. The edit
    // at byte 20 comes after the caret has moved to 16, and so still falls inside the picture.
    const Change changes[] = {
        {"zoom in: the pixels on screen are rendered already", [&] { s.bitmapZoom.set(8); }, false},
        {"flip", [&] { s.bitmapFlipVertical.set(true); }, false},
        {"guide line", [&] { s.bitmapBaseLineRow.set(2); }, false},
        {"lock", [&] { s.isLocked.set(false); }, false},
        {"palette", [&] { s.bitmapPalette.set(BitmapPalette::spectrum); }, true},
        {"colour order of a grey picture still renders", [&] { s.bitmapColorOrder.set(ColorChannelOrder::rgb); }, true},
        {"row alignment", [&] { s.bitmapRowAlignment.set(true); }, true},
        {"caret", [&] { s.caret.set(CaretPosition{16, CaretSide::before}); }, true},
        {"an edit of the bytes", [&] { models.document.replace(20, 21, Bytes{0xFF}); }, true},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const int before = view->renderCount();
        c.apply();
        settle();
        EXPECT_EQ(view->renderCount() > before, c.renders);
    }
}

TEST_F(BitmapViewTest, StaleRenderIsDropped) {
    show(Bytes(256, 0x80), PixelFormat::bit8, 16, 16, 4);
    // Two renders start before either finishes; only the second shows.
    models.model.settings.bitmapPalette.set(BitmapPalette::spectrum);
    // This paint starts the spectrum render and leaves it waiting in the executor, which settle()
    // runs together with the later one.
    view->viewport()->grab();
    models.model.settings.bitmapPalette.set(BitmapPalette::grayscale);
    // Without this edit the wanted picture would equal the one show() already drew, and the test
    // would pass even if nothing new was shown.
    models.document.replace(0, 1, Bytes{0x10});
    QImage shot = settle();
    EXPECT_EQ(colourAt(shot, 0, 0), QColor(0x10, 0x10, 0x10));
    EXPECT_EQ(colourAt(shot, 1, 0), QColor(0x80, 0x80, 0x80));
}

TEST_F(BitmapViewTest, RendersOnTheThreadPoolAndShowsOnTheMainThread) {
    models.setBytes(counting(4096));
    models.model.settings.bitmapZoom.set(3);
    // Uses a view of its own, as the fixture's view is tied to the executor that the test runs by
    // hand.
    BitmapView threaded(models.model, models.document, QtExecutor::shared());
    threaded.resize(300, 300);
    threaded.show();
    // The result is delivered through the main thread's event loop, so the wait has to keep
    // processing events. The deadline turns a render that never arrives into a failure instead of
    // a hang.
    QDeadlineTimer deadline(10'000);
    while (!threaded.renderedRect() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(threaded.renderedRect());
    const QImage shot = threaded.viewport()->grab().toImage();
    const std::int64_t width = threaded.pictureWidth();
    // The centre of column 5, row 2 at zoom 3. The width is left at its default, so the byte index
    // 2 * width + 5 uses the width the view reports.
    const QPointF centre = threaded.viewportPoint(QPointF(5 * 3 + 1.5, 2 * 3 + 1.5));
    const int level = static_cast<std::uint8_t>((2 * width + 5) * 7);
    EXPECT_EQ(shot.pixelColor(centre.toPoint()), QColor(level, level, level));
}

TEST_F(BitmapViewTest, ViewIsNoLargerThanThePicture) {
    show(counting(256), PixelFormat::bit8, 16, 16, 4, {1000, 1000});
    const int extent = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The picture takes 64 points, followed by a strip of 22 for the line handles and room for a
    // scroll bar. The request for 1000 x 1000 must be cut down to that.
    EXPECT_LE(view->width(), 16 * 4 + 22 + extent);
    EXPECT_LE(view->height(), 16 * 4 + extent);
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    // No events are processed between the new zoom and the resize, so the size limit has to grow
    // as soon as the setting changes. The picture is then 256 points wide, 278 with the handle
    // strip.
    models.model.settings.bitmapZoom.set(16);
    view->resize(1000, 1000);
    EXPECT_GE(view->width(), 16 * 16 + 22);
}

TEST_F(BitmapViewTest, EmptyPictureShowsNothing) {
    show(Bytes{}, PixelFormat::bit8, 0, 0, 4, {300, 200});
    EXPECT_EQ(view->pictureWidth(), 0);
    EXPECT_EQ(view->size(), QSize(300, 200)) << "no size of its own";
    EXPECT_EQ(view->renderCount(), 0);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
    // Close to the top edge, where a picture would have its base line and first pixels; with no
    // bytes there is no offset to report.
    sendMouse(view->viewport(), QEvent::MouseButtonPress, QPointF(2, 2));
    EXPECT_FALSE(models.model.settings.bitmapClickedOffset.get());
}

} // namespace
} // namespace kx
