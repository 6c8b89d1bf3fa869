// The bitmap settings of the disk window's control bar drive the bitmap
// screen's picture; its guide-line buttons move the offset to the lines and
// back; the data inspector beside the hex dump decodes the caret's bytes.
#include "DiskWindowTestSupport.h"

#include "diskwindow/DiskBitmapScreen.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskHexContentView.h"
#include "diskwindow/DiskHexScreen.h"
#include "diskwindow/DiskWindow.h"
#include "hexlayout/HexFontMetrics.h"
#include "filewindow/BitmapGuideLineButtons.h"
#include "filewindow/BitmapPalettePicker.h"
#include "filewindow/BitmapSettingsControls.h"
#include "filewindow/BitmapView.h"
#include "filewindow/DataInspectorView.h"
#include "platform/IntStepperField.h"
#include "platform/LabeledPicker.h"
#include "platform/ToolbarSegmentButton.h"
#include "session/DiskSession.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::DiskWindowHarness;

// 256 × 256 bytes, so 8-bit pixels at the automatic size make a square picture with nothing left
// over.
constexpr std::int64_t kImageSize = 65536;

// Neighbouring bytes differ by 7. The second term is needed because 256 * 7 is 0 modulo 256:
// without it, rows of 256 bytes would be the same and a wrong row would go unnoticed. Byte 2563
// gives (17941 + 130) & 0xFF = 151.
std::uint8_t imageByte(std::int64_t i) { return static_cast<std::uint8_t>((i * 7 + (i >> 8) * 13) & 0xFF); }

// A raw image of 64 KiB whose bytes differ from row to row; a 32-bit value
// may be written at an offset.
fs::path makeImage(const fs::path& folder, std::int64_t valueAt = -1, std::uint32_t value = 0) {
    Bytes bytes(static_cast<std::size_t>(kImageSize));
    for (std::int64_t i = 0; i < kImageSize; ++i) bytes[static_cast<std::size_t>(i)] = imageByte(i);
    // The value goes in low byte first: 0x12345678 becomes 78 56 34 12. A negative valueAt skips
    // the loop; otherwise valueAt + 3 must stay inside the image.
    for (int k = 0; valueAt >= 0 && k < 4; ++k)
        bytes[static_cast<std::size_t>(valueAt + k)] = static_cast<std::uint8_t>(value >> (8 * k));
    const fs::path path = folder / "pattern.img";
    // The temporary stream closes at the end of this statement, so the data is written out before
    // the path is handed to a test.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The segments of the pixel format picker are clicked by position, and this counts a format's
// place in allCases, so the picker has to list the formats in the same order. An unlisted format
// gives -1.
int pixelFormatIndex(PixelFormat format) {
    int index = 0;
    for (PixelFormat f : allCases<PixelFormat>()) {
        if (f == format) return index;
        ++index;
    }
    return -1;
}

// setText replaces the old number as a whole, where key clicks could add to it; Return then
// commits the entry as a user would.
void typeInto(IntStepperField* field, const QString& text) {
    field->lineEdit()->setText(text);
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
}

// Each test calls open first: it sets document_, which window(), bar() and session() dereference.
// The tests then act on a control or a setting and compare the other side: the settings, the
// screen or the painted pixels.
class DiskBitmapInspectorTest : public testing::Test {
protected:
    // Segment 0 shows the hex screen and 1 the bitmap screen. The window size is fixed so that the
    // layout stays alike from test to test, and h.run lets the screen load before a test looks at
    // it.
    void open(const fs::path& image, int modeSegment) {
        document_ = h.openImage(image);
        window().resize(1100, 760);
        window().show();
        bar().displayModePicker()->segment(modeSegment)->click();
        h.run();
    }
    DiskWindow& window() { return *document_->window(); }
    DiskControlBar& bar() { return *window().controlBar(); }
    DiskSession& session() { return document_->session(); }
    DiskBitmapScreen& bitmapScreen() {
        // Looked up at each call, so a call after a mode change gets the screen shown then; the
        // cast fails if it is of another kind.
        auto* screen = qobject_cast<DiskBitmapScreen*>(window().screenView());
        EXPECT_NE(screen, nullptr);
        return *screen;
    }
    DiskHexScreen& hexScreen() {
        auto* screen = qobject_cast<DiskHexScreen*>(window().screenView());
        EXPECT_NE(screen, nullptr);
        return *screen;
    }
    // Paints, runs the renders and paints what they made.
    QImage settle(BitmapView& view) {
        h.run();
        view.viewport()->grab();
        h.run();
        return view.viewport()->grab().toImage();
    }
    // The viewport pixel inside a picture pixel (display rows), away from its edges.
    QPoint pixelInside(BitmapView& view, std::int64_t column, std::int64_t row) {
        // Adding 0.5 aims at the centre of the pixel: column 3, row 10 is (3.5, 10.5) at zoom 1
        // and (5.25, 15.75) at zoom 1.5.
        const QPointF p = view.viewportPoint(QPointF((column + 0.5) * view.zoom(), (row + 0.5) * view.zoom()));
        // Rounded down, since toPoint would round 3.5 up to 4, the next column at zoom 1.
        return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
    }
    void saveScreenshot(const char* name) {
        h.run();
        ASSERT_TRUE(window().grab().save(QString::fromLatin1(name)));
        std::cout << "screenshot: " << fs::absolute(name).string() << "\n";
    }

    DiskWindowHarness h;
    DiskDocument* document_ = nullptr;
};

TEST_F(DiskBitmapInspectorTest, BitmapSettingsInTheBarChangeThePictureOfTheScreen) {
    open(makeImage(h.folder.path()), 1);
    BitmapSettingsControls& controls = bar().bitmapSettings();
    HexViewSettings& s = session().hexSettings;
    // The sizes and offsets below are worked out for the whole image, so the test stops here if
    // the screen holds less.
    ASSERT_EQ(bitmapScreen().windowData().size(), static_cast<std::size_t>(kImageSize));
    EXPECT_TRUE(controls.widthField()->isVisibleTo(&bar()));

    // Each case starts from 8-bit grey pixels at the automatic size (256 × 256)
    // and acts on one control of the bar. The pixel clicked at display
    // column 3, row 10 names the byte the picture shows there.
    struct Case {
        const char* name;
        std::function<void()> act;
        // The bytes limit the height to whole rows: 65536 / (256 * 4) = 64 for 32-bit pixels, and
        // 65536 / 400 = 163.84 gives 163. Width 100 would leave room for 655 rows, yet the height
        // stays 256.
        BitmapSize size;
        double zoom;
        // Row 10 starts at ten times the bytes per row and column 3 adds three pixels: 10 * 256 +
        // 3 = 2563 for 8-bit pixels, and four times that, 10252, for 32-bit ones.
        std::int64_t clickedOffset;
        bool grey;  // 8-bit grey: the pixel shows the byte as its grey level
    };
    const Case cases[] = {
        {"automatic 8-bit", [] {}, {256, 256}, 1, 10 * 256 + 3, true},
        {"32-bit pixels keep the width; four bytes a pixel",
         [&] { controls.pixelFormatPicker()->segment(pixelFormatIndex(PixelFormat::bit32))->click(); }, {256, 64}, 1,
         (10 * 256 + 3) * 4, false},
        {"a typed width keeps the height the bytes fill",
         [&] { typeInto(controls.widthField(), QStringLiteral("100")); }, {100, 256}, 1, 10 * 100 + 3, true},
        {"a typed width too wide for the height refits it",
         [&] {
             // The height is typed first to set up the conflict: 200 rows fit at width 256 (51200
             // bytes), but 400 * 200 = 80000 exceeds the 65536 bytes, so the width wins and the
             // height drops to 163.
             typeInto(controls.heightField(), QStringLiteral("200"));
             typeInto(controls.widthField(), QStringLiteral("400"));
         },
         {400, 163}, 1, 10 * 400 + 3, true},
        {"a typed height keeps the width", [&] { typeInto(controls.heightField(), QStringLiteral("40")); },
         {256, 40}, 1, 10 * 256 + 3, true},
        {"row alignment pads rows of 30 pixels to 32 bytes",
         [&] {
             // Rows of 30 bytes begin 32 bytes apart once aligned, so row 10 starts at 320 and the
             // click gives 323; unaligned it would be 303.
             typeInto(controls.widthField(), QStringLiteral("30"));
             controls.rowAlignmentToggle()->click();
         },
         {30, 256}, 1, 10 * 32 + 3, true},
        {"flip puts the last row on top", [&] { controls.flipButton()->click(); }, {256, 256}, 1,
         (255 - 10) * 256 + 3, true},
        {"zoom scales the pixels",
         [&] {
             controls.zoomInButton()->click();
             controls.zoomInButton()->click();
         },
         {256, 256}, 1.5, 10 * 256 + 3, true},
        {"the spectrum palette colours the bytes",
         [&] { controls.palettePicker()->option(BitmapPalette::spectrum)->click(); }, {256, 256}, 1,
         10 * 256 + 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one session, so every setting a case touches is put back first. Width
        // and height 0 ask for the automatic size.
        s.bitmapPixelFormat.set(PixelFormat::bit8);
        s.bitmapPalette.set(BitmapPalette::grayscale);
        s.bitmapWidth.set(0);
        s.bitmapHeight.set(0);
        s.bitmapRowAlignment.set(false);
        s.bitmapZoom.set(1);
        s.bitmapFlipVertical.set(false);
        c.act();
        BitmapView& view = *bitmapScreen().bitmapView();
        const QImage shown = settle(view);
        EXPECT_EQ((BitmapSize{view.pictureWidth(), view.pictureHeight()}), c.size);
        EXPECT_EQ(view.zoom(), c.zoom);
        // The bar's steppers show the screen's picture size.
        EXPECT_EQ(controls.widthField()->lineEdit()->text(), QString::number(c.size.width));
        EXPECT_EQ(controls.heightField()->lineEdit()->text(), QString::number(c.size.height));

        // The point is worked out after settle, when the new size and zoom are in place. The image
        // was taken before the click, so nothing the click paints can change the colour compared.
        const QPoint inside = pixelInside(view, 3, 10);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, inside);
        EXPECT_EQ(s.bitmapClickedOffset.get(), c.clickedOffset);
        const QColor colour = shown.pixelColor(inside);
        // Equal channels mean grey. The 32-bit case cannot look grey by chance: the bytes at 10252
        // are 92, 99, 106 and 113, no two of them equal.
        const bool grey = colour.red() == colour.green() && colour.green() == colour.blue();
        EXPECT_EQ(grey, c.grey) << colour.name().toStdString();
        if (c.grey) {
            EXPECT_EQ(colour.red(), imageByte(c.clickedOffset));
        }
    }

    // Wide pixels swap the palette picker for the colour order picker and back.
    controls.pixelFormatPicker()->segment(pixelFormatIndex(PixelFormat::bit16))->click();
    // 16-bit pixels still go with the palette picker; the colour order takes its place at 24 bits.
    EXPECT_TRUE(controls.palettePicker()->isVisibleTo(&bar()));
    EXPECT_FALSE(controls.colorOrderPicker()->isVisibleTo(&bar()));
    controls.pixelFormatPicker()->segment(pixelFormatIndex(PixelFormat::bit24))->click();
    EXPECT_FALSE(controls.palettePicker()->isVisibleTo(&bar()));
    EXPECT_TRUE(controls.colorOrderPicker()->isVisibleTo(&bar()));
    saveScreenshot("gui_diskwindow_bitmap_settings.png");

    // Outside bitmap mode the group is gone and its values stay.
    bar().displayModePicker()->segment(0)->click();
    h.run();
    EXPECT_FALSE(controls.widthField()->isVisibleTo(&bar()));
    EXPECT_FALSE(controls.colorOrderPicker()->isVisibleTo(&bar()));
    EXPECT_EQ(s.bitmapPixelFormat.get(), PixelFormat::bit24);
    // Coming back keeps the chosen format (the disk default is set once).
    bar().displayModePicker()->segment(1)->click();
    h.run();
    EXPECT_EQ(s.bitmapPixelFormat.get(), PixelFormat::bit24);
    EXPECT_TRUE(controls.colorOrderPicker()->isVisibleTo(&bar()));
}

TEST_F(DiskBitmapInspectorTest, GuideLinesAreDrawnAtTheirRowsAndApplyMovesTheOffset) {
    open(makeImage(h.folder.path()), 1);
    HexViewSettings& s = session().hexSettings;
    BitmapSettingsControls& controls = bar().bitmapSettings();
    controls.pixelFormatPicker()->segment(pixelFormatIndex(PixelFormat::bit32))->click();
    // 64 pixels of 4 bytes make rows of 256 bytes. Zoom 4, set next, puts the top of row 3 at y =
    // 12 and that of row 10 at y = 40.
    typeInto(controls.widthField(), QStringLiteral("64"));
    s.bitmapZoom.set(4);
    BitmapGuideLineButtons& buttons = *bitmapScreen().guideLineButtons();
    EXPECT_FALSE(buttons.applyButton()->isEnabled());
    EXPECT_FALSE(buttons.resetButton()->isEnabled());

    // The lines as a drag on the picture leaves them: base at row 3, lid at 10.
    s.bitmapBaseLineRow.set(3);
    s.bitmapLidLineRow.set(10);
    EXPECT_TRUE(buttons.applyButton()->isEnabled());
    EXPECT_TRUE(buttons.resetButton()->isEnabled());
    BitmapView& view = *bitmapScreen().bitmapView();
    const QImage shown = settle(view);
    // Right of the picture, on each line: blue for the base, red for the lid.
    const double handleX = 64 * view.zoom() + BitmapView::handleMargin / 2;
    const QColor base = shown.pixelColor(view.viewportPoint(QPointF(handleX, 3 * view.zoom())).toPoint());
    const QColor lid = shown.pixelColor(view.viewportPoint(QPointF(handleX, 10 * view.zoom())).toPoint());
    // Row 20 lies below both lines, so this samples the margin with no line on it.
    const QColor between = shown.pixelColor(view.viewportPoint(QPointF(handleX, 20 * view.zoom())).toPoint());
    EXPECT_GT(base.blue(), 200);
    EXPECT_LT(base.red(), 60);
    EXPECT_GT(lid.red(), 200);
    EXPECT_LT(lid.blue(), 100);
    EXPECT_NE(between, base);
    EXPECT_NE(between, lid);
    saveScreenshot("gui_diskwindow_bitmap_guide_lines.png");

    // Apply: three rows of 256 bytes on, and the picture ends at the lid.
    const std::int64_t storedHeight = s.bitmapHeight.get();
    buttons.applyButton()->click();
    h.run();
    // Base row 3 * 64 pixels * 4 bytes = 768. The height becomes 10 - 3 = 7, the rows from the
    // base line to the lid.
    EXPECT_EQ(session().currentOffset.get(), 768u);
    EXPECT_EQ(bitmapScreen().windowStart(), 768u);
    EXPECT_EQ(s.bitmapWidth.get(), 64);
    EXPECT_EQ(s.bitmapHeight.get(), 7);
    EXPECT_EQ(s.bitmapBaseLineRow.get(), 0);
    EXPECT_FALSE(s.bitmapLidLineRow.get().has_value());
    // Offset, width and height from before Apply. With the lines back at their start, this record
    // is what keeps Reset enabled.
    EXPECT_EQ(s.bitmapApplyUndo.get(), (BitmapApplyUndo{0, 64, storedHeight}));
    // Byte 768 is 39 while byte 0 is 0, so this shows that the data moved along with the offset.
    EXPECT_EQ(bitmapScreen().windowData()[0], imageByte(768));
    EXPECT_FALSE(buttons.applyButton()->isEnabled());
    EXPECT_TRUE(buttons.resetButton()->isEnabled());

    // Reset: back to the old start and size; nothing left to undo.
    buttons.resetButton()->click();
    h.run();
    EXPECT_EQ(session().currentOffset.get(), 0u);
    EXPECT_EQ(bitmapScreen().windowStart(), 0u);
    EXPECT_EQ(s.bitmapWidth.get(), 64);
    EXPECT_EQ(s.bitmapHeight.get(), storedHeight);
    EXPECT_FALSE(s.bitmapApplyUndo.get().has_value());
    EXPECT_FALSE(buttons.applyButton()->isEnabled());
    EXPECT_FALSE(buttons.resetButton()->isEnabled());
}

TEST_F(DiskBitmapInspectorTest, TheInspectorDecodesTheCaretsBytesInTheSessionsByteOrder) {
    constexpr std::int64_t valueAt = 0x230;
    // Stored as 78 56 34 12: little-endian reads 0x12345678 = 305419896, big-endian 0x78563412 =
    // 2018915346.
    open(makeImage(h.folder.path(), valueAt, 0x12345678), 0);
    DiskHexScreen& screen = hexScreen();
    HexViewSettings& s = session().hexSettings;
    ToolbarSegmentButton* toggle = bar().dataInspectorToggle();
    EXPECT_TRUE(toggle->isVisibleTo(&bar()));
    EXPECT_FALSE(screen.dataInspector()->isVisibleTo(&screen));
    toggle->click();
    h.run();
    EXPECT_TRUE(toggle->isActive());
    DataInspectorView& inspector = *screen.dataInspector();
    EXPECT_TRUE(inspector.isVisibleTo(&screen));

    int uint32Row = -1;
    for (int row = 0; row < DataInspectorView::rowCount; ++row)
        if (inspector.rowLabel(row) == QStringLiteral("data_inspector_uint32_label")) uint32Row = row;
    ASSERT_GE(uint32Row, 0);
    const std::int64_t base = session().hex().hexWindowBaseOffset.get();
    ASSERT_LE(base, valueAt);
    // The caret counts from the start of the loaded hex window, not of the disk, so the base is
    // subtracted; the assertion above keeps the result from going negative.
    s.caret.set(CaretPosition{valueAt - base, CaretSide::before});
    h.run();

    // The order comes from the session's settings and the inspector's picker
    // writes it there.
    struct Case {
        const char* name;
        std::function<void()> choose;
        Endianness expected;
        const char* value;
    };
    // The cases build on one another: the order alternates, so from the second on each has to
    // change what the one before left.
    const Case cases[] = {
        {"little from the settings", [&] { s.endianness.set(Endianness::little); }, Endianness::little, "305419896"},
        {"big from the inspector's picker", [&] { inspector.endiannessPicker()->segment(1)->click(); },
         Endianness::big, "2018915346"},
        {"little from the inspector's picker", [&] { inspector.endiannessPicker()->segment(0)->click(); },
         Endianness::little, "305419896"},
        {"big from the settings", [&] { s.endianness.set(Endianness::big); }, Endianness::big, "2018915346"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.choose();
        EXPECT_EQ(s.endianness.get(), c.expected);
        ASSERT_TRUE(inspector.showsValues());
        EXPECT_EQ(inspector.rowValue(uint32Row), QString::fromLatin1(c.value));
    }
    // Without a caret there is nothing to decode.
    s.caret.set(std::nullopt);
    // Checked without h.run: the inspector has to follow the caret at once.
    EXPECT_FALSE(inspector.showsValues());
    s.caret.set(CaretPosition{valueAt - base, CaretSide::before});
    saveScreenshot("gui_diskwindow_hex_inspector.png");

    // The toggle belongs to hex mode; leaving it keeps the flag.
    bar().displayModePicker()->segment(1)->click();
    h.run();
    EXPECT_FALSE(toggle->isVisibleTo(&bar()));
    EXPECT_TRUE(toggle->isActive());
    bar().displayModePicker()->segment(2)->click();
    h.run();
    EXPECT_FALSE(toggle->isVisibleTo(&bar()));
    bar().displayModePicker()->segment(0)->click();
    h.run();
    EXPECT_TRUE(toggle->isVisibleTo(&bar()));
    // The hex screen is fetched anew, because the mode changes may have replaced the one held in
    // screen.
    EXPECT_TRUE(hexScreen().dataInspector()->isVisibleTo(&hexScreen()));
}

TEST_F(DiskBitmapInspectorTest, TogglingTheInspectorRefitsTheRowWidth) {
    open(makeImage(h.folder.path()), 0);
    const HexViewSettings& s = session().hexSettings;
    const std::int64_t end = session().hex().hexWindowBaseOffset.get() +
                             static_cast<std::int64_t>(session().hex().hexWindowData.get().size());
    // The expected widths come from the fitting function itself, fed with the session's grouping
    // and encoding and the font's character width, so no pixel width has to be written down for
    // one particular font.
    auto fit = [&](double width) {
        return DiskHexContentView::fittingRowWidth(width, end, s.byteGrouping.get(), s.textEncoding.get(),
                                                   HexFontMetrics::shared().characterWidth);
    };
    // The narrowest screen that holds 64 bytes a row; 100 points more still
    // loses them to the inspector.
    int wide = 200;
    while (fit(wide) != RowWidthOption::bytes64) ++wide;
    const int screenWidth = wide + 100;
    // The premise of the test: the inspector takes more than the 100 spare points, and what is
    // left fits 32 bytes a row.
    ASSERT_EQ(fit(screenWidth - DiskHexScreen::dataInspectorWidth), RowWidthOption::bytes32);
    // The window grows by what the screen lacks, which works as long as the rest of the window
    // keeps its width; the assertion below confirms it.
    window().resize(window().width() + screenWidth - hexScreen().width(), 760);
    h.run();
    ASSERT_EQ(hexScreen().width(), screenWidth);
    EXPECT_EQ(s.rowWidthOption.get(), RowWidthOption::bytes64);

    bar().dataInspectorToggle()->click();
    // Compared straight after the click, so the refit has to happen within it.
    EXPECT_EQ(s.rowWidthOption.get(), RowWidthOption::bytes32);
    bar().dataInspectorToggle()->click();
    EXPECT_EQ(s.rowWidthOption.get(), RowWidthOption::bytes64);
}

} // namespace
} // namespace kx
