#include "FileWindowTestSupport.h"

#include "filewindow/BitmapPalettePicker.h"
#include "filewindow/FileWindowControlRow.h"
#include "filewindow/StructureView.h"
#include "hexview/HexContentView.h"
#include "platform/IntStepperField.h"
#include "platform/NativeContextMenu.h"
#include "platform/ToolbarSegmentButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <fstream>

namespace kx {
namespace {

using test::ContentFixture;

// Replaces the field's whole content as a user would. Selecting everything first makes the typed
// text overwrite the old value instead of joining it, and Return commits the entry.
void typeInto(IntStepperField* field, const char* text) {
    field->lineEdit()->setFocus();
    field->lineEdit()->selectAll();
    QTest::keyClicks(field->lineEdit(), QString::fromLatin1(text));
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
}

// The caret sits on the selection's last byte, on its far side, so a mode that collapsed the
// selection or normalised the caret's side would be noticed.
TEST(FileWindowContent, SwitchingModesKeepsCaretAndSelection) {
    ContentFixture f(test::counting(256), true);
    auto& s = f.settings();
    s.caret.set(CaretPosition{0x21, CaretSide::after});
    s.select(0x10, 0x21, SelectionPane::hex);
    auto& row = f.content->controlRow();
    struct Step {
        DisplayMode mode;
        const char* widget;  // object name of the view expected, or empty for ours
    };
    for (const Step step : {Step{DisplayMode::structure, ""}, Step{DisplayMode::bitmap, "bitmapView"},
                            Step{DisplayMode::hex, ""}, Step{DisplayMode::structure, ""}}) {
        // The mode's numeric value doubles as the segment index, so the enum and the picker must
        // keep the same order: hex 0, bitmap 1, structure 2, diff 3.
        row.modePicker()->segment(static_cast<int>(step.mode))->click();
        EXPECT_EQ(s.displayMode.get(), step.mode);
        if (*step.widget) {
            EXPECT_EQ(f.content->currentModeWidget()->findChild<QWidget*>(step.widget) != nullptr, true) << step.widget;
        }
        EXPECT_EQ(s.caret.get(), (CaretPosition{0x21, CaretSide::after}));
        EXPECT_EQ(s.selection.get(), (ByteSelection{0x10, 0x21}));
    }
    // The loop ends on structure, which is also the mode the diff steps below must fall back to.
    EXPECT_EQ(f.content->currentModeWidget(), &f.content->structureView());

    // Diff before any comparison asks for the file on the next turn; a
    // cancelled choice keeps the mode, a chosen one starts the comparison.
    row.modePicker()->segment(3)->click();
    // The click alone changes nothing, because the request for a file is deferred to the event
    // loop. Processing events then runs it, and as comparisonFile is not set yet, the choice
    // counts as cancelled.
    EXPECT_EQ(s.displayMode.get(), DisplayMode::structure);
    QCoreApplication::processEvents();
    EXPECT_EQ(s.displayMode.get(), DisplayMode::structure) << "cancelled";
    // The temporary stream is destroyed at the end of its statement, so the three bytes are
    // written out before the segment is clicked.
    const auto other = f.folder / "other.bin";
    { std::ofstream(other, std::ios::binary) << "abc"; }
    f.comparisonFile = other;
    row.modePicker()->segment(3)->click();
    // The mode changes only some event turns after the click, hence the wait. A timeout ends the
    // test here, since the checks below need the diff view in place.
    ASSERT_TRUE(test::waitFor([&] { return s.displayMode.get() == DisplayMode::diff; }));
    EXPECT_EQ(f.content->diffModel().otherURL.get(), other);
    EXPECT_NE(f.content->currentModeWidget()->findChild<QWidget*>("diffView"), nullptr);
    EXPECT_EQ(s.selection.get(), (ByteSelection{0x10, 0x21}));
}

// Without the fixture's second argument the bitmap and diff views are absent. Their segments stay
// in the picker but are disabled, so the segment indices do not shift.
TEST(FileWindowContent, ModesWithoutTheirViewsAreOfferedDisabled) {
    ContentFixture f;
    auto* picker = f.content->controlRow().modePicker();
    EXPECT_TRUE(picker->segment(0)->isEnabled());
    EXPECT_FALSE(picker->segment(1)->isEnabled()) << "bitmap";
    EXPECT_TRUE(picker->segment(2)->isEnabled());
    EXPECT_FALSE(picker->segment(3)->isEnabled()) << "diff";
    // This call bypasses the disabled button, so the content itself has to refuse the mode and
    // stay in hex.
    f.content->chooseDisplayMode(DisplayMode::bitmap);
    EXPECT_EQ(f.settings().displayMode.get(), DisplayMode::hex);
}

TEST(FileWindowContent, ControlRowChangesTheSettingsItNames) {
    ContentFixture f(test::counting(64), true);
    auto& s = f.settings();
    auto& model = f.content->model();
    auto& row = f.content->controlRow();
    // The two lambdas capture by reference, so holds reads the live state after act has run.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<bool()> holds;
    };
    // The order matters, because each case starts from the state the previous ones left. The
    // offset cases need the dword grouping set before them: 0x13 rounds down to the four-byte
    // boundary 0x10 and raises the flash counter to 1. Typing 0x2000 goes past the 64 bytes, so it
    // is clamped to the last byte, 0x3F, and then rounded down to 0x3C. The cases from pixel
    // format on need the bitmap mode chosen just before them.
    const Case cases[] = {
        {"lock button", [&] { row.lockButton()->click(); }, [&] { return !s.isLocked.get(); }},
        {"inspector", [&] { row.inspectorButton()->click(); }, [&] { return model.isShowingDataInspector.get(); }},
        {"grouping", [&] { row.groupingPicker()->segment(2)->click(); }, [&] { return s.byteGrouping.get() == ByteGrouping::dword; }},
        {"endianness", [&] { row.endiannessPicker()->segment(1)->click(); }, [&] { return s.endianness.get() == Endianness::big; }},
        {"encoding", [&] { row.encodingPicker()->segment(2)->click(); }, [&] { return s.textEncoding.get() == TextEncodingMode::utf8; }},
        {"row width", [&] { row.rowWidthPicker()->segment(2)->click(); }, [&] { return s.rowWidthOption.get() == RowWidthOption::bytes16; }},
        {"offset rounded down to the group", [&] { typeInto(row.offsetField(), "0x13"); },
         [&] { return s.caret.get() == CaretPosition{0x10, CaretSide::before} && model.offsetAutoCorrectFlash.get() == 1; }},
        {"offset clamped", [&] { typeInto(row.offsetField(), "0x2000"); }, [&] { return s.caret.get()->byte == 0x3C; }},
        {"bitmap mode", [&] { row.modePicker()->segment(1)->click(); }, [&] { return s.displayMode.get() == DisplayMode::bitmap; }},
        {"pixel format", [&] { row.pixelFormatPicker()->segment(4)->click(); }, [&] { return s.bitmapPixelFormat.get() == PixelFormat::bit24; }},
        {"colour order", [&] { row.colorOrderPicker()->segment(1)->click(); }, [&] { return s.bitmapColorOrder.get() == ColorChannelOrder::rgb; }},
        {"palette", [&] {
             // The pixel format case left 24-bit pixels, which take no palette, so another format
             // has to be chosen before a palette can be.
             row.pixelFormatPicker()->segment(2)->click();
             row.palettePicker()->option(BitmapPalette::spectrum)->click();
         }, [&] { return s.bitmapPalette.get() == BitmapPalette::spectrum; }},
        {"row alignment", [&] { row.rowAlignmentToggle()->click(); }, [&] { return s.bitmapRowAlignment.get(); }},
        {"width", [&] { typeInto(row.bitmapWidthField(), "2"); }, [&] { return s.bitmapWidth.get() == 2; }},
        {"height", [&] { typeInto(row.bitmapHeightField(), "1"); }, [&] { return s.bitmapHeight.get() == 1; }},
        {"zoom", [&] { row.zoomInButton()->click(); }, [&] { return s.bitmapZoom.get() == 1.25 && row.zoomText()->text() == "1.25x"; }},
        {"flip", [&] { row.flipButton()->click(); }, [&] { return s.bitmapFlipVertical.get(); }},
    };
    for (const auto& c : cases) {
        // A failed expectation does not stop the loop. Because the cases build on each other, the
        // first name reported is the one to look at.
        c.act();
        EXPECT_TRUE(c.holds()) << c.name;
    }
    row.openFileButton()->click();
    EXPECT_EQ(f.openPanels, 1);
    EXPECT_FALSE(row.openDiskButton()->isEnabled()) << "no disk chooser yet";

    // The guide-line buttons beside the bitmap: apply moves the picture's
    // start to the base line, reset undoes it.
    auto* apply = f.content->findChild<QToolButton*>("applyGuideLines");
    auto* reset = f.content->findChild<QToolButton*>("resetGuideLines");
    ASSERT_TRUE(apply && reset);
    EXPECT_FALSE(apply->isEnabled());
    // In bitmap mode the caret marks the picture's first byte. The value is read here because the
    // cases above have already moved the caret.
    const std::int64_t start = s.caret.get()->byte;
    s.bitmapBaseLineRow.set(1);
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    // Only the direction is checked; the distance of one row depends on the pixel format, width
    // and row alignment set above.
    EXPECT_GT(s.caret.get()->byte, start);
    // The base line returns to row 0, because the row it marked is now the picture's first.
    EXPECT_EQ(s.bitmapBaseLineRow.get(), 0);
    EXPECT_TRUE(reset->isEnabled()) << "one step of undo";
    reset->click();
    EXPECT_EQ(s.caret.get()->byte, start);
    EXPECT_FALSE(reset->isEnabled());

    // Zoom stops at its ends.
    for (int i = 0; i < 80; ++i) row.zoomInButton()->click();
    // Eighty clicks are more than either end needs. Clicking a disabled button does nothing in Qt,
    // so the surplus clicks leave the zoom at its limit.
    EXPECT_EQ(row.zoomText()->text(), QStringLiteral("16x"));
    EXPECT_FALSE(row.zoomInButton()->isEnabled());
    for (int i = 0; i < 80; ++i) row.zoomOutButton()->click();
    EXPECT_EQ(row.zoomText()->text(), QStringLiteral("0.25x"));
}

// The bitmap's context menu: the band between the guide lines as raw bytes or
// as a picture, and a paste that overwrites only the band.
TEST(FileWindowContent, BitmapMenuCopiesAndPastesTheGuideBand) {
    ContentFixture f(test::counting(0x1000), true);
    auto& s = f.settings();
    // The fixture starts locked, and a locked file refuses the paste tested below.
    s.isLocked.set(false);
    f.content->chooseDisplayMode(DisplayMode::bitmap);
    s.bitmapPixelFormat.set(PixelFormat::bit8);
    s.bitmapWidth.set(16);
    s.bitmapHeight.set(100);
    s.caret.set(CaretPosition{0x100, CaretSide::before});
    s.bitmapBaseLineRow.set(2);
    s.bitmapLidLineRow.set(5);
    auto* view = f.content->findChild<QWidget*>(QStringLiteral("bitmapView"));
    ASSERT_NE(view, nullptr);
    auto* catcher = view->findChild<NativeContextMenuCatcher*>();
    ASSERT_NE(catcher, nullptr);
    struct Item {
        QString title;
        bool enabled;
    };
    // Asks for the menu anew on each call, so the enabled flags reflect the settings and
    // pasteboard of that moment.
    auto items = [&] {
        std::vector<Item> shown;
        const auto menu = catcher->menuForClick();
        for (QAction* action : menu->actions()) shown.push_back({action->text(), action->isEnabled()});
        return shown;
    };
    // Finds the entry by its localized title and triggers it. A title that is not in the menu is
    // recorded as a failure, so a missing entry cannot pass as an action without effect.
    auto trigger = [&](const char* key) {
        const auto menu = catcher->menuForClick();
        for (QAction* action : menu->actions())
            if (action->text() == QString::fromStdString(localized(key))) return action->trigger();
        ADD_FAILURE() << key;
    };
    auto titled = [](const char* key) { return QString::fromStdString(localized(key)); };
    auto shown = items();
    // The entries are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, titled("action_copy_raw"));
    EXPECT_EQ(shown[1].title, titled("action_copy_bitmap"));
    EXPECT_EQ(shown[2].title, titled("action_paste"));
    EXPECT_TRUE(shown[0].enabled && shown[1].enabled);
    EXPECT_FALSE(shown[2].enabled) << "nothing to paste";

    trigger("action_copy_raw");
    const Bytes all = test::counting(0x1000);
    EXPECT_EQ(f.pasteboard.data(), Bytes(all.begin() + 0x120, all.begin() + 0x150));

    trigger("action_copy_bitmap");
    // The picture reaches the pasteboard some time after the trigger returns, unlike the raw bytes
    // above.
    ASSERT_TRUE(test::waitFor([&] { return f.pasteboard.image().has_value(); }));
    EXPECT_FALSE(f.pasteboard.data().has_value()) << "the picture replaced the bytes";
    const Bytes png = *f.pasteboard.image();
    const QImage picture = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
    ASSERT_EQ(picture.size(), QSize(16, 3)) << "the three rows of the band";
    // The test data holds the low eight bits of each offset, and the pixels show them as grey
    // levels: offset 0x120 gives 0x20, and the band's last offset, 0x14F, gives 0x4F.
    EXPECT_EQ(qGray(picture.pixel(0, 0)), 0x20) << "the band's first byte, in grey";
    EXPECT_EQ(qGray(picture.pixel(15, 2)), 0x4F) << "its last byte";

    // One hundred bytes are offered to a band of 48, so the last 52 must be dropped. The value
    // 0xEE does not occur in the band beforehand, which makes every overwritten byte visible.
    copyBytesToPasteboard(f.pasteboard, Bytes(100, 0xEE));
    EXPECT_TRUE(items()[2].enabled);
    trigger("action_paste");
    const Bytes pasted = f.bytes();
    ASSERT_EQ(pasted.size(), all.size()) << "a paste into the band never changes the length";
    EXPECT_EQ(Bytes(pasted.begin() + 0x120, pasted.begin() + 0x150), Bytes(48, 0xEE));
    // The bytes directly after and before the band must be untouched; an error of one in either
    // bound would show here.
    EXPECT_EQ(pasted[0x150], all[0x150]);
    EXPECT_EQ(pasted[0x11F], all[0x11F]);

    // With both lines on row 2 the band has no rows. Paste must be off too, although the
    // pasteboard still holds bytes.
    s.bitmapLidLineRow.set(2);
    for (const Item& item : items()) EXPECT_FALSE(item.enabled) << item.title.toStdString() << ": no band";
    // Restoring the band leaves the lock as the one reason for paste to be disabled.
    s.bitmapLidLineRow.set(5);
    s.isLocked.set(true);
    EXPECT_FALSE(items()[2].enabled) << "locked";
}

// Uses isVisibleTo, which tells whether a control would show if the row did, so the result does
// not depend on the window being on screen.
TEST(FileWindowContent, ControlRowShowsWhatTheModeNeeds) {
    ContentFixture f(test::counting(64), true);
    auto& s = f.settings();
    auto& row = f.content->controlRow();
    EXPECT_FALSE(row.endiannessPicker()->isVisibleTo(&row)) << "byte grouping";
    // Byte order has no meaning for single bytes, so the picker appears with the first wider
    // grouping. The grouping stays at word for the loop below, where the picker must then follow
    // the hex group.
    s.byteGrouping.set(ByteGrouping::word);
    EXPECT_TRUE(row.endiannessPicker()->isVisibleTo(&row));
    struct Case {
        DisplayMode mode;
        bool hexGroup, bitmapGroup, structureGroup, inspector;
    };
    // The settings are written directly, so the row has to react to the change of the setting and
    // not just to clicks on its own picker.
    for (const Case c : {Case{DisplayMode::hex, true, false, false, true}, Case{DisplayMode::bitmap, false, true, false, false},
                         Case{DisplayMode::structure, false, false, true, false}}) {
        s.displayMode.set(c.mode);
        EXPECT_EQ(row.groupingPicker()->isVisibleTo(&row), c.hexGroup);
        EXPECT_EQ(row.rowWidthPicker()->isVisibleTo(&row), c.hexGroup);
        EXPECT_EQ(row.pixelFormatPicker()->isVisibleTo(&row), c.bitmapGroup);
        EXPECT_EQ(row.palettePicker()->isVisibleTo(&row), c.bitmapGroup) << "8-bit pixels";
        EXPECT_EQ(row.endiannessPicker()->isVisibleTo(&row), c.hexGroup) << "word grouping";
        EXPECT_EQ(row.bitmapHeightField()->isVisibleTo(&row), c.bitmapGroup);
        EXPECT_EQ(row.structurePicker()->isVisibleTo(&row), c.structureGroup);
        EXPECT_EQ(row.deleteButton()->isVisibleTo(&row), c.structureGroup);
        EXPECT_EQ(row.inspectorButton()->isVisibleTo(&row), c.inspector);
    }
    // 24-bit pixels take a channel order, 8-bit ones a palette.
    s.displayMode.set(DisplayMode::bitmap);
    s.bitmapPixelFormat.set(PixelFormat::bit24);
    EXPECT_TRUE(row.colorOrderPicker()->isVisibleTo(&row));
    EXPECT_FALSE(row.palettePicker()->isVisibleTo(&row));
    s.bitmapPixelFormat.set(PixelFormat::bit8);
    EXPECT_FALSE(row.colorOrderPicker()->isVisibleTo(&row));
    EXPECT_TRUE(row.palettePicker()->isVisibleTo(&row));
    EXPECT_EQ(row.byteCountLabel()->text(), QStringLiteral("64 bytes"));
    // The lock's help swaps with every press.
    const QString lockedHelp = row.lockButton()->toolTip();
    // The help text has to be read before this click, as the click replaces it.
    row.lockButton()->click();
    EXPECT_NE(row.lockButton()->toolTip(), lockedHelp);
}

// Which state feeds the status line depends on the mode: hex prefers the selection over the caret,
// structure uses the caret even when there is a selection, bitmap uses the clicked offset, and
// diff shows nothing.
TEST(FileWindowContent, StatusLineByMode) {
    ContentFixture f;
    auto& s = f.settings();
    struct Case {
        const char* name;
        DisplayMode mode;
        std::optional<ByteSelection> selection;
        std::optional<CaretPosition> caret;
        std::optional<std::int64_t> clicked;
        QStringList expected;
    };
    // Selection ends are inclusive and may come in either order. From 0x1F back to 0x10 the offset
    // shown is the lower end, 0x10, and the length is 0x1F - 0x10 + 1 = 16. Equal ends select one
    // byte, not none.
    const Case cases[] = {
        {"hex, backwards selection", DisplayMode::hex, ByteSelection{0x1F, 0x10}, CaretPosition{3}, std::nullopt,
         {"Offset:", "0x10", "Length:", "16 bytes"}},
        {"hex, one byte", DisplayMode::hex, ByteSelection{0xFF, 0xFF}, std::nullopt, std::nullopt,
         {"Offset:", "0xFF", "Length:", "1 bytes"}},
        {"hex, caret", DisplayMode::hex, std::nullopt, CaretPosition{0}, std::nullopt, {"Position:", "0x0"}},
        {"hex, nothing", DisplayMode::hex, std::nullopt, std::nullopt, std::nullopt, {}},
        {"structure, caret", DisplayMode::structure, ByteSelection{1, 2}, CaretPosition{0xAB}, std::nullopt, {"Position:", "0xAB"}},
        {"bitmap, clicked", DisplayMode::bitmap, std::nullopt, CaretPosition{1}, 0x42, {"Position:", "0x42"}},
        {"bitmap, not clicked", DisplayMode::bitmap, std::nullopt, CaretPosition{1}, std::nullopt, {}},
        {"diff", DisplayMode::diff, ByteSelection{1, 2}, CaretPosition{1}, 0x42, {}},
    };
    for (const auto& c : cases) {
        // All four inputs are set for each case, including the empty ones, so no value carries
        // over from the case before.
        s.displayMode.set(c.mode);
        s.selection.set(c.selection);
        s.caret.set(c.caret);
        s.bitmapClickedOffset.set(c.clicked);
        EXPECT_EQ(f.content->statusTexts(), c.expected) << c.name;
    }
}

TEST(FileWindowContent, GoToTakesDecimalAndHexAndRefusesGarbage) {
    ContentFixture f(test::counting(0x40));
    struct Case {
        const char* typed;
        std::optional<std::int64_t> caret;
    };
    // The file has 0x40 = 64 bytes, so 63 is the last offset accepted and 64 is refused, not
    // clamped as in the control row's offset field. Hex digits need the 0x prefix, which is why 1f
    // fails, and the prefix alone is no number. The row of nines does not fit into 64 bits.
    const Case cases[] = {
        {"16", 16}, {"0x10", 16}, {"0X1f", 31}, {"  7 ", 7}, {"0x3F", 63}, {"0", 0},
        {"64", std::nullopt}, {"0x40", std::nullopt}, {"-1", std::nullopt}, {"zz", std::nullopt},
        {"0x", std::nullopt}, {"1 2", std::nullopt}, {"", std::nullopt}, {"1f", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        // Byte 5 is not the target of an accepted entry, so finding the caret there afterwards
        // shows that a refused entry left it alone.
        f.settings().caret.set(CaretPosition{5, CaretSide::after});
        EXPECT_EQ(f.content->goTo(QString::fromLatin1(c.typed)), c.caret.has_value()) << c.typed;
        EXPECT_EQ(f.settings().caret.get()->byte, c.caret.value_or(5)) << c.typed;
    }
}

// The file window keeps its file writable, so the disk window opened over
// the same file must only read it; else a later save here would overwrite
// edits made there.
TEST(FileWindowContent, ReopenAsDiskImageAsksForAReadOnlyDocument) {
    ContentFixture f;
    f.settings().displayMode.set(DisplayMode::structure);
    auto* picker = f.content->controlRow().structurePicker();
    // The entry is looked up by its data, independent of its title and position. findData returns
    // -1 when there is no match, which the assertion below catches.
    const int vbr = picker->findData(FileWindowContent::macroId(StructureListMacro::vbr));
    ASSERT_GE(vbr, 0);
    const QString before = picker->currentText();

    // Calling the signal runs the connected handlers as a user's choice would, without opening the
    // popup. With an empty path the choice ends in a beep and no reopen request.
    picker->activated(vbr);  // never saved: no path to open
    EXPECT_EQ(f.beeps, 1);
    EXPECT_TRUE(f.reopens.empty());

    f.path = QStringLiteral("/tmp/disk.img");
    picker->activated(vbr);
    ASSERT_EQ(f.reopens.size(), 1u);
    EXPECT_EQ(f.reopens[0].path, f.path);
    EXPECT_EQ(f.reopens[0].analysis, StructureListMacro::vbr);
    EXPECT_TRUE(f.reopens[0].readOnly);
    EXPECT_FALSE(f.reopens[0].startUnlocked);
    // The macro entry is an action, not a structure, so it must not be stored as the selected one.
    EXPECT_EQ(f.settings().structureSelectedName.get(), std::nullopt) << "the choice stays";
    EXPECT_EQ(picker->currentText(), before);
}

TEST(FileWindowContent, EmptyFileShowsThePlaceholderAndStillPastes) {
    ContentFixture f(Bytes{});
    EXPECT_TRUE(f.content->showsEmptyPlaceholder());
    EXPECT_EQ(f.content->controlRow().offsetField()->lineEdit()->text(), QStringLiteral("0x0"));
    f.pasteboard.setString("0A0B");
    // The pasteboard already holds usable text, so the lock alone keeps paste off.
    EXPECT_FALSE(f.content->canPaste()) << "locked";
    f.settings().isLocked.set(false);
    EXPECT_TRUE(f.content->canPaste());
    f.content->paste();
    // The text is read as pairs of hex digits, so 0A0B becomes two bytes and not four characters.
    // The caret then ends after the last pasted byte, at offset 1.
    EXPECT_EQ(f.bytes(), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(f.editMarks, 1);
    EXPECT_FALSE(f.content->showsEmptyPlaceholder());
    EXPECT_EQ(f.settings().caret.get(), (CaretPosition{1, CaretSide::after}));
}

TEST(FileWindowContent, PasteIsOffInDiffMode) {
    ContentFixture f(test::counting(8), true);
    f.settings().isLocked.set(false);
    f.pasteboard.setString("FF");
    EXPECT_TRUE(f.content->canPaste());
    f.settings().displayMode.set(DisplayMode::diff);
    EXPECT_FALSE(f.content->canPaste());
    // Called despite canPaste being false: paste has to check the mode itself and leave the bytes
    // as they were.
    f.content->paste();
    EXPECT_EQ(f.bytes(), test::counting(8));
}

// Renders each mode with visible content, a caret and a selection. The order of the steps decides
// what each picture contains, as the settings carry over from one to the next.
TEST(FileWindowContent, ScreenshotsOfEachMode) {
    ContentFixture f(test::counting(4096), true);
    auto& s = f.settings();
    s.caret.set(CaretPosition{0x20, CaretSide::before});
    s.select(0x20, 0x27, SelectionPane::hex);
    f.content->model().isShowingDataInspector.set(true);
    f.content->toggleSearch();
    f.screenshot("filewindow_hex");
    s.displayMode.set(DisplayMode::structure);
    // front() needs at least one definition in the store; on an empty list it would be undefined
    // behaviour.
    s.structureSelectedName.set(f.store->definitions.get().front().name);
    f.screenshot("filewindow_structure");
    s.displayMode.set(DisplayMode::bitmap);
    f.screenshot("filewindow_bitmap");
    // Writing the setting directly bypasses the mode picker, so no comparison file is asked for.
    s.displayMode.set(DisplayMode::diff);
    f.screenshot("filewindow_diff");
    // The placeholder belongs to a file without bytes, so it takes a second fixture.
    ContentFixture empty(Bytes{});
    empty.screenshot("filewindow_empty");
}

} // namespace
} // namespace kx
