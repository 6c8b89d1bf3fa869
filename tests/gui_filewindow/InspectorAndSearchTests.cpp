/*
 * Checks the data inspector and the search bar through the widgets a user would touch. Inspector
 * tests move the caret in the shared settings and read the decoded rows back, with expected
 * numbers written out or taken from DataInspectorValues. Search tests type into the query field,
 * press Return, wait for the search state to go idle and then read the match, the caret or the
 * status message. Byte order, display mode and selected pane also live in those settings, so
 * setting them steers both parts.
 */
#include "FileWindowTestSupport.h"

#include "disk/SectorSource.h"
#include "document/DataInspectorValues.h"
#include "filewindow/DataInspectorView.h"
#include "filewindow/FileWindowControlRow.h"
#include "filewindow/HexSearchBar.h"
#include "hexview/HexContentView.h"
#include "platform/ToolbarSegmentButton.h"

#include <QAction>
#include <QLineEdit>
#include <QWindow>
#include <QToolButton>

namespace kx {
namespace {

using test::ContentFixture;

TEST(DataInspector, FifteenRowsInBothByteOrders) {
    // The high bits sit where signed and unsigned rows must differ in little-endian order only: 41
    // FF reads as 0xFF41, which is 65345 or -191, while big-endian 0x41FF is 16895 in both rows.
    const Bytes group{0x41, 0xFF, 0x00, 0x80, 0x01, 0x02, 0x03, 0x84};
    Bytes bytes = group;
    // A ninth byte gives offset 7 exactly two bytes to decode, enough for the 16-bit rows but not
    // for the wider ones.
    bytes.push_back(0x99);
    ContentFixture f(bytes);
    f.content->model().isShowingDataInspector.set(true);
    f.settings().caret.set(CaretPosition{0, CaretSide::before});
    auto& inspector = f.content->inspector();
    ASSERT_TRUE(inspector.showsValues());
    ASSERT_EQ(inspector.rowLabel(0), QStringLiteral("data_inspector_binary_label"));
    struct Order {
        Endianness endianness;
        std::vector<const char*> integers;  // the first nine rows
    };
    const Order orders[] = {
        {Endianness::little,
         {"01000001", "65", "65", "-191", "65345", "-2147418303", "2147548993", "-8934295030307160255", "9512449043402391361"}},
        {Endianness::big,
         {"01000001", "65", "65", "16895", "16895", "1107230848", "1107230848", "4755520281299256196", "4755520281299256196"}},
    };
    for (const auto& order : orders) {
        // Through the panel's own picker.
        inspector.endiannessPicker()->segment(order.endianness == Endianness::big ? 1 : 0)->click();
        // The click has to reach the shared settings, not just the panel, since the window's other
        // parts read the byte order from there.
        EXPECT_EQ(f.settings().endianness.get(), order.endianness);
        for (int row = 0; row < 9; ++row)
            EXPECT_EQ(inspector.rowValue(row).toStdString(), order.integers[static_cast<std::size_t>(row)]) << row;
        // The rest in their rows: floats, the character and three times.
        const auto values = DataInspectorValues::make(group, 0, order.endianness == Endianness::big);
        // Listed in row order from row 9, so rest[row - 9] works only while the panel has at most
        // fifteen rows.
        const std::string rest[] = {values.float32,    values.float64,        values.asciiChar,
                                    values.unixTime32, values.ntfsFileTime64, values.apfsTime64};
        for (int row = 9; row < DataInspectorView::rowCount; ++row)
            EXPECT_EQ(inspector.rowValue(row).toStdString(), rest[row - 9]) << row;
        // A single byte reads the same in both orders: 0x41 is the letter A.
        EXPECT_EQ(inspector.rowValue(11), QStringLiteral("'A'"));
    }
    // Shows that the two orders really give different floats here. If they agreed, the loop above
    // could not tell a panel that ignores the byte order.
    EXPECT_NE(DataInspectorValues::make(group, 0, false).float64, DataInspectorValues::make(group, 0, true).float64);

    // Near the end the wide rows show the dash; at the end all of them do;
    // no caret means nothing to decode.
    f.settings().caret.set(CaretPosition{7, CaretSide::before});
    // One byte is left for this row to need, and 0x84 without a sign is 132.
    EXPECT_EQ(inspector.rowValue(2), QStringLiteral("132"));
    // Big-endian is still set from the last pass of the loop: 0x84 * 256 + 0x99 = 33792 + 153 =
    // 33945.
    EXPECT_EQ(inspector.rowValue(4), QStringLiteral("33945")) << "0x84 0x99, big-endian";
    // Four bytes are needed and two remain. The expected text comes from decoding no bytes, so the
    // test does not spell out the dash itself.
    EXPECT_EQ(inspector.rowValue(5), QString::fromStdString(DataInspectorValues::make(Bytes{}, 0, false).int32));
    f.settings().caret.set(std::nullopt);
    EXPECT_FALSE(inspector.showsValues());
}

TEST(DataInspector, OffsetsOutsideTheBytesShowNoSelection) {
    test::app();
    Endianness order = Endianness::little;
    // The view owns no byte order: it reads it through the first callback and reports a change
    // through the second, so the local variable must outlive it.
    DataInspectorView view([&] { return order; }, [&](Endianness e) { order = e; });
    const ByteStore store(Bytes{1, 2, 3});
    struct Case {
        std::optional<std::int64_t> offset;
        bool values;
    };
    // With three bytes, offset 3 is the place after the last byte and still counts as a position,
    // while 4 lies beyond it.
    for (const Case c : {Case{std::nullopt, false}, Case{-1, false}, Case{4, false}, Case{3, true}, Case{0, true}}) {
        view.show(store.snapshot(), c.offset);
        // -99 only labels the case without an offset in a failure message.
        EXPECT_EQ(view.showsValues(), c.values) << c.offset.value_or(-99);
    }
    view.show(ByteStore().snapshot(), 0);
    EXPECT_TRUE(view.showsValues()) << "the end of no bytes";
}

// In a 900-pixel window every value shows whole, on one line, inside the
// panel: the widest integers and the longest double included.
TEST(DataInspector, WidestValuesShowWholeInANarrowWindow) {
    struct Case {
        Bytes bytes;
        int row;
        const char* text;
    };
    // Read little-endian, the first group has just the sign bit set, the smallest 64-bit integer.
    // The second is 2^64 - 1. The third is 0x8010000000000000, the negative normal double closest
    // to zero, whose 17 significant digits and three-digit exponent make a long text.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, 7, "-9223372036854775808"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, "18446744073709551615"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x80}, 10, "-2.2250738585072014e-308"},
    };
    Bytes bytes;
    // The groups are laid end to end, so case i starts at offset 8 * i, where the loop below puts
    // the caret.
    for (const Case& c : cases) bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    ContentFixture f(bytes);
    f.content->resize(900, 640);
    f.content->model().isShowingDataInspector.set(true);
    auto& inspector = f.content->inspector();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        f.settings().caret.set(CaretPosition{static_cast<std::int64_t>(8 * i), CaretSide::before});
        // Lets pending layout work run, so the sizes measured below belong to the new texts.
        QCoreApplication::processEvents();
        ASSERT_TRUE(inspector.showsValues());
        EXPECT_EQ(inspector.rowValue(cases[i].row), QString::fromLatin1(cases[i].text));
        EXPECT_LT(inspector.width(), f.content->width() / 2) << "the hex view keeps most of the window";
        for (int row = 0; row < DataInspectorView::rowCount; ++row) {
            const QLabel* value = inspector.valueLabel(row);
            // The label sits in a body widget, and that widget in the viewport. Another layer
            // between them would make this the wrong widget to measure against.
            const QWidget* viewport = value->parentWidget()->parentWidget();
            const QRect shown = QRect(value->mapTo(viewport, QPoint(0, 0)), value->size());
            const int textWidth = value->fontMetrics().horizontalAdvance(value->text());
            const std::string context = std::to_string(i) + " " + value->objectName().toStdString() + " " +
                                        value->text().toStdString();
            // A label narrower than its text would cut it off, although text() would still return
            // the whole string.
            EXPECT_GE(value->contentsRect().width(), textWidth) << context;
            EXPECT_LE(shown.right(), viewport->width()) << context;
            // Less than two line heights means that the text did not wrap.
            EXPECT_LT(value->height(), 2 * value->fontMetrics().lineSpacing()) << context;
        }
    }
}

// Each test gets a fresh window over the same 256 bytes, with the bar still closed.
class FindBar : public ::testing::Test {
protected:
    FindBar() : f(bytes()) {}

    // AB CD stands at 0x10 and 0x80 among zeros, so a search has exactly two places to stop and
    // both directions can be seen to wrap. Being static, this can run before the fixture member is
    // built.
    static Bytes bytes() {
        Bytes b(0x100, 0);
        for (std::size_t at : {0x10u, 0x80u}) {
            b[at] = 0xAB;
            b[at + 1] = 0xCD;
        }
        return b;
    }

    // Runs one search as a user would and returns the start of the match, or nothing. Calling it
    // again with the same query leaves the field alone and just presses Return, so the search goes
    // on from the current match. The wait also passes at once when the press started no search, as
    // a refused query may do.
    std::optional<std::int64_t> search(const char* query, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        auto& bar = f.content->searchBar();
        if (bar.queryField()->text() != QString::fromUtf8(query)) bar.queryField()->setText(QString::fromUtf8(query));
        QTest::keyClick(bar.queryField(), Qt::Key_Return, modifiers);
        EXPECT_TRUE(test::waitFor([&] { return !f.content->searchState().isSearching.get(); }));
        const auto& range = f.content->searchState().currentRange.get();
        return range ? std::optional(range->lower) : std::nullopt;
    }

    ContentFixture f;
};

TEST_F(FindBar, FindsForwardsAndBackwardsAndWraps) {
    f.content->toggleSearch();
    ASSERT_TRUE(f.content->searchBar().isVisibleTo(f.content.get()));
    // Hex digits are matched in the order typed, AB then CD.
    EXPECT_EQ(search("0xABCD"), 0x10);
    EXPECT_EQ(f.settings().caret.get(), (CaretPosition{0x10, CaretSide::before})) << "the caret follows the match";
    EXPECT_EQ(search("0xABCD"), 0x80);
    EXPECT_EQ(search("0xABCD"), 0x10) << "wraps at the end";
    EXPECT_EQ(search("0xABCD", Qt::ShiftModifier), 0x80) << "Shift-Return searches backwards, wrapping at the start";
    // Shift turned round that one search and left the stored direction as it was.
    EXPECT_EQ(f.content->searchState().direction.get(), HexSearchDirection::forward);
    f.content->searchBar().directionButton()->click();
    EXPECT_EQ(f.content->searchState().direction.get(), HexSearchDirection::backward);
    // The last match was at 0x80, so a plain Return now steps back to 0x10.
    EXPECT_EQ(search("0xABCD"), 0x10);
    EXPECT_TRUE(f.content->searchBar().statusMessage().isEmpty());
}

TEST_F(FindBar, SaysWhenNothingIsFoundOrTheQueryIsInvalid) {
    f.content->toggleSearch();
    struct Case {
        const char* query;
        const char* messageKey;
    };
    // 0xEEEE is a valid number that is not in the bytes, while zz cannot be read as a number. Both
    // give no match, so only the message tells them apart.
    for (const Case c : {Case{"0xEEEE", "search_bar_no_matches"}, Case{"zz", "search_bar_invalid_query"}}) {
        EXPECT_EQ(search(c.query), std::nullopt) << c.query;
        EXPECT_EQ(f.content->searchBar().statusMessage(), QString::fromStdString(localized(c.messageKey))) << c.query;
    }
    // Editing the query drops the message.
    QTest::keyClick(f.content->searchBar().queryField(), Qt::Key_Z);
    // The last case left its message standing, so an empty one here is the work of the key press.
    EXPECT_TRUE(f.content->searchBar().statusMessage().isEmpty());
    // Escape closes the bar and starts the next one empty.
    QTest::keyClick(f.content->searchBar().queryField(), Qt::Key_Escape);
    EXPECT_FALSE(f.content->searchState().isShowing.get());
    EXPECT_TRUE(f.content->searchBar().queryField()->text().isEmpty());
}

// The number field takes 0x with up to 16 hex digits or a decimal number;
// the placeholder and the refusal say so, and a refused text says why.
TEST_F(FindBar, SaysWhatTheFieldTakes) {
    f.content->toggleSearch();
    ASSERT_EQ(f.content->searchState().mode.get(), HexSearchMode::number);
    // Checks for fragments, so the wording around them is free to change, but the text must stay
    // English for "decimal" to be found.
    auto mentionsTheNumberForms = [](const QString& message) {
        return message.contains(QStringLiteral("0x")) && message.contains(QStringLiteral("16")) &&
               message.contains(QStringLiteral("decimal"));
    };
    EXPECT_TRUE(mentionsTheNumberForms(f.content->searchBar().queryField()->placeholderText()))
        << f.content->searchBar().queryField()->placeholderText().toStdString();
    // The first has no 0x prefix, the second has more than 16 digits although its leading zeros
    // add nothing to the value, and the third has a sign.
    for (const char* query : {"AB CD", "0x00000000000000ABC", "-1"}) {
        EXPECT_EQ(search(query), std::nullopt) << query;
        EXPECT_TRUE(mentionsTheNumberForms(f.content->searchBar().statusMessage())) << query;
    }
    // Unlike hex digits, a decimal number is laid out in the window's byte order before it is
    // searched for.
    EXPECT_EQ(search("52651"), 0x10) << "52651 is 0xCDAB, written little-endian as AB CD";

    // Changing the pane while the bar is open switches its mode as well, so the same field now
    // takes text.
    f.settings().selectionPane.set(SelectionPane::text);
    ASSERT_EQ(f.content->searchState().mode.get(), HexSearchMode::text);
    EXPECT_EQ(search("\xE2\x82\xAC"), std::nullopt) << "the euro sign has no ASCII-setting byte";
    EXPECT_EQ(f.content->searchBar().statusMessage(), QString::fromStdString(localized("search_bar_invalid_text_query")));
}

// Keys the user types right after Find, before the window has drawn the bar,
// wait in the queue behind the shortcut: they belong to the query, and none
// may reach the bytes.
TEST_F(FindBar, KeysTypedRightAfterFindGoToTheField) {
    // The bytes must be editable here. In a locked window the final checks would hold even if the
    // keys went astray.
    f.settings().isLocked.set(false);
    QAction find(f.content.get());
    find.setShortcut(QKeySequence::Find);
    QObject::connect(&find, &QAction::triggered, f.content.get(), [&] { f.content->toggleSearch(); });
    f.content->addAction(&find);
    f.content->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.content.get()));
    // A click into the hex digits, as the user did before pressing Find.
    const int hexX = static_cast<int>(f.content->hexView().layout().hexPaneX()) + 2;
    QTest::mouseClick(f.content->hexView().viewport(), Qt::LeftButton, {}, QPoint(hexX, 5));
    // This is the dangerous starting point: the hex view has the focus, so keys that are not
    // redirected would be typed into the bytes.
    ASSERT_EQ(QApplication::focusWidget(), &f.content->hexView());
    const Bytes before = f.bytes();

    // One burst: the shortcut and the keys are handed over without a turn of
    // the event loop in between.
    QWindow* window = f.content->windowHandle();
    // The events are addressed to the window and not to a widget, so Qt itself matches the
    // shortcut and picks the receiver. Sending them to the field would bypass what is being
    // tested.
    auto press = [&](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text);
        qt_handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, text);
    };
    press(Qt::Key_F, Qt::ControlModifier, QString());
    // For these characters the Qt key code equals the upper-case character code, while the text
    // keeps the case typed, so x arrives as a small letter. The others are hex digits, which the
    // hex view could take as edits.
    for (QChar c : QStringLiteral("0x4E45")) press(c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QCoreApplication::processEvents();

    EXPECT_TRUE(f.content->searchState().isShowing.get());
    EXPECT_EQ(f.content->searchState().mode.get(), HexSearchMode::number);
    // The whole query must arrive: a missing first character would mean that the focus moved too
    // late.
    EXPECT_EQ(f.content->searchBar().queryField()->text(), QStringLiteral("0x4E45"));
    EXPECT_EQ(f.bytes(), before);
    EXPECT_EQ(f.editMarks, 0);
}

// A medium that fails every read, as a damaged disk does.
class FailingSource final : public SectorSource {
public:
    std::uint64_t totalByteCount() const override { return 4096; }
    int sectorSize() const override { return 512; }
    // The source claims 4096 bytes, eight sectors of 512, so getting nothing at offset 0 cannot be
    // mistaken for the end of the data.
    Bytes read(std::uint64_t, std::int64_t) override { return {}; }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}
};

TEST_F(FindBar, ShowsTheReadFailure) {
    auto& state = f.content->searchState();
    state.show(HexSearchMode::number);
    // searchSource takes no query, so the text has to be in place before it is called.
    f.content->searchBar().queryField()->setText(QStringLiteral("0xABCD"));
    // Called on the state directly, because the fixture's own document is in memory and its reads
    // succeed.
    state.searchSource(std::make_shared<FailingSource>(), 0, HexSearchDirection::forward, Endianness::little,
                       TextEncodingMode::ascii);
    ASSERT_TRUE(test::waitFor([&] { return !state.isSearching.get(); }));
    EXPECT_EQ(f.content->searchBar().statusMessage(), QString::fromStdString(localized("hex_search_read_failed")));
}

TEST_F(FindBar, FindOpensTheBarOnlyInHexMode) {
    f.settings().displayMode.set(DisplayMode::structure);
    // In structure mode the request is ignored and not kept for later: the bar opens below only
    // after a second call.
    f.content->toggleSearch();
    EXPECT_FALSE(f.content->searchState().isShowing.get());
    f.settings().displayMode.set(DisplayMode::hex);
    // Set before the bar opens, so it has to come up in text mode straight away.
    f.settings().selectionPane.set(SelectionPane::text);
    f.content->toggleSearch();
    EXPECT_TRUE(f.content->searchState().isShowing.get());
    EXPECT_EQ(f.content->searchState().mode.get(), HexSearchMode::text);
    EXPECT_EQ(f.content->searchBar().queryField()->placeholderText(),
              QString::fromStdString(localized("search_bar_text_placeholder")));
}

} // namespace
} // namespace kx
