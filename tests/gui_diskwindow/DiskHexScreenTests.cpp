// The disk window's hex screen over real images: typed and pasted bytes
// become staged edits at absolute offsets, copy, the find match clipped to
// the window, sector shading, row width fitting and the offset steppers.
#include "DiskImageFixtures.h"
#include "DiskWindowTestSupport.h"

#include "diskwindow/DiskBitmapScreen.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskHexContentView.h"
#include "diskwindow/DiskHexScreen.h"
#include "diskwindow/DiskOffsetSteppers.h"
#include "diskwindow/DiskWindow.h"
#include "diskwindow/DiskWindowTexts.h"
#include "filewindow/BitmapView.h"
#include "filewindow/HexSearchBar.h"
#include "platform/IntStepperField.h"
#include "platform/LabeledPicker.h"
#include "platform/ToolbarSegmentButton.h"
#include "session/DiskSession.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::DiskWindowHarness;

// Image files with a chosen sector size.
class SectorSizeSources final : public DiskSourceFactory {
public:
    explicit SectorSizeSources(int sectorSize) : sectorSize_(sectorSize) {}
    // The int handed in by the caller is ignored; the size given to the constructor decides how
    // the image is divided into sectors.
    std::shared_ptr<SectorSource> openImage(const fs::path& path, int, LocatedDiagnostic* failure) override {
        return ImageFileSectorSource::open(path, sectorSize_, failure);
    }
    // These tests work on image files, so opening a device yields no source.
    std::shared_ptr<SectorSource> openDevice(const DiskDevice&, SecretText) override { return nullptr; }

private:
    int sectorSize_;
};

// The document pointer is null until openHex has run, and session(), window() and staged()
// dereference it. What a test changes in the harness's services, such as the source factory, has
// to be in place before openHex opens the image.
class DiskHexScreenTest : public testing::Test {
protected:
    // Opens the MBR fixture in hex mode, unlocked when asked.
    DiskHexScreen& openHex(bool unlocked, std::optional<fs::path> image = std::nullopt) {
        document_ = h.openImage(image ? *image : makeMBRImage(h.folder));
        DiskWindow& window = *document_->window();
        window.controlBar()->displayModePicker()->segment(0)->click();
        h.run();
        if (unlocked) session().unlockForEditing();
        // Unlocking finishes in the background, so editing is not enabled until this run has
        // worked it off.
        h.run();
        auto* screen = qobject_cast<DiskHexScreen*>(window.screenView());
        // gtest's ASSERT macros return without a value and do not compile in a function with a
        // result, hence EXPECT.
        EXPECT_NE(screen, nullptr);
        return *screen;
    }
    DiskSession& session() { return document_->session(); }
    DiskWindow& window() { return *document_->window(); }
    // Sorted by offset, then by bytes, so that the expected lists do not depend on the order in
    // which the session keeps its edits.
    std::vector<std::pair<std::uint64_t, Bytes>> staged() {
        std::vector<std::pair<std::uint64_t, Bytes>> edits;
        for (const auto& edit : session().pendingEdits.get()) edits.emplace_back(edit.offset, edit.newBytes);
        std::sort(edits.begin(), edits.end());
        return edits;
    }
    void saveScreenshot(const char* name) {
        window().resize(1100, 760);
        h.run();
        ASSERT_TRUE(window().grab().save(QString::fromLatin1(name)));
        std::cout << "screenshot: " << fs::absolute(name).string() << "\n";
    }

    DiskWindowHarness h;
    DiskDocument* document_ = nullptr;
};

// The hex view counts bytes from the start of the loaded window, while a staged edit holds an
// offset on the disk, so the offset is the window's base plus the index. The test types at the
// same index 0x10 under two different bases to tell the two apart.
TEST_F(DiskHexScreenTest, TypedHexIsStagedAtAbsoluteOffsetsAlsoAfterAPrepend) {
    DiskHexScreen& screen = openHex(true);
    DiskSession& model = session();
    ASSERT_TRUE(model.isEditingEnabled());
    EXPECT_FALSE(screen.readOnlyNotice()->isVisibleTo(&screen));

    // Deep into the image: the window starts past 0, typing lands there.
    const std::uint64_t target = 0x300000;
    model.jumpToOffset(target);
    h.run();
    const std::int64_t base = model.hex().hexWindowBaseOffset.get();
    // With a base of 0 index and disk offset would be equal, and the checks below could not tell
    // them apart.
    ASSERT_GT(base, 0);
    model.hexSettings.caret.set(CaretPosition{0x10, CaretSide::before});
    screen.hexView()->setFocus();
    screen.hexView()->insertText(QStringLiteral("4B58"));
    // Two digits make a byte and each byte is an edit of its own: 4B goes to base + 0x10, 58 to
    // base + 0x11. The caret ends behind the second one.
    EXPECT_EQ(staged(), (std::vector<std::pair<std::uint64_t, Bytes>>{
                            {static_cast<std::uint64_t>(base + 0x10), Bytes{0x4B}},
                            {static_cast<std::uint64_t>(base + 0x11), Bytes{0x58}}}));
    EXPECT_EQ(model.hex().hexWindowData.get()[0x10], 0x4B);
    EXPECT_EQ(model.hexSettings.caret.get(), (CaretPosition{0x11, CaretSide::after}));
    // toUpper changes the prefix as well, so it is put back: 0x2ff010 becomes 0X2FF010 and then
    // 0x2FF010.
    EXPECT_EQ(model.pendingEdits.get()[0].fieldDescription,
              localizedFormat("disk_hex_edit_field_description",
                              {QStringLiteral("0x%1").arg(base + 0x10, 0, 16).toUpper().replace("0X", "0x")
                                   .toStdString()}));

    // The bytes before the window are put in front of it; the same screen
    // index now means a later byte of the window.
    model.hex().loadPrecedingHexWindow();
    h.run();
    const std::int64_t prepended = model.hex().hexWindowBaseOffset.get();
    ASSERT_LT(prepended, base);
    EXPECT_EQ(screen.hexView()->baseOffset(), prepended);
    // Clears the two edits typed before, so that staged() holds just the one made under the new
    // base.
    model.discardPendingEdits();
    model.hexSettings.caret.set(CaretPosition{0x10, CaretSide::before});
    screen.hexView()->insertText(QStringLiteral("AA"));
    EXPECT_EQ(staged(), (std::vector<std::pair<std::uint64_t, Bytes>>{
                            {static_cast<std::uint64_t>(prepended + 0x10), Bytes{0xAA}}}));
    // The caret follows into the session's offset.
    EXPECT_EQ(model.currentOffset.get(), static_cast<std::uint64_t>(prepended + 0x10));
    saveScreenshot("gui_diskwindow_hex_edit.png");
}

// Layouts that need AltGr for @ and { report it as a group switch or as Ctrl+Alt.
TEST_F(DiskHexScreenTest, TextTypedWithAltGrIsStagedFromTheTextPane) {
    DiskHexScreen& screen = openHex(true);
    DiskSession& model = session();
    const std::int64_t base = model.hex().hexWindowBaseOffset.get();
    // In the text pane a typed character stands for its own bytes, not for a hex digit, so the
    // pane is chosen before the keys are sent.
    model.hexSettings.selectionPane.set(SelectionPane::text);
    model.hexSettings.caret.set(CaretPosition{0x20, CaretSide::before});
    screen.hexView()->setFocus();
    // The byte has to come from the event's text, not from its key: the key is Q, the text is @.
    QKeyEvent at(QEvent::KeyPress, Qt::Key_Q, Qt::GroupSwitchModifier, QStringLiteral("@"));
    QApplication::sendEvent(screen.hexView(), &at);
    // The same with Ctrl+Alt. A view that took Ctrl for a shortcut would drop this character.
    QKeyEvent brace(QEvent::KeyPress, Qt::Key_7, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("{"));
    QApplication::sendEvent(screen.hexView(), &brace);
    EXPECT_EQ(staged(), (std::vector<std::pair<std::uint64_t, Bytes>>{
                            {static_cast<std::uint64_t>(base + 0x20), Bytes{'@'}},
                            {static_cast<std::uint64_t>(base + 0x21), Bytes{'{'}}}));
}

// Typed in the text pane, a character overwrites as many bytes as its UTF-8
// has, over one byte or a selection, as the file window writes it; bytes the
// disk cannot hold are refused with a message, never cut.
TEST_F(DiskHexScreenTest, TypedTextIsStagedWithEveryByteOfItsUTF8) {
    // mkfs.fat -C creates the file itself and takes its size in blocks of 1024 bytes, so the disk
    // has 1440 * 1024 = 1474560 bytes. Sector 2000 starts at 1024000, well inside.
    const fs::path floppy = h.folder / "floppy.img";
    test::runChecked("mkfs.fat -C " + shellQuoted(floppy.string()) + " 1440 >/dev/null");
    DiskHexScreen& screen = openHex(true, floppy);
    DiskSession& model = session();
    const std::uint64_t total = 1440 * 1024;
    const std::uint64_t sector2000 = 2000 * 512;
    model.jumpToOffset(sector2000);
    h.run();
    const auto base = static_cast<std::uint64_t>(model.hex().hexWindowBaseOffset.get());
    // A jump puts the caret on the target, counted from the window's base. The typing below relies
    // on starting there.
    ASSERT_EQ(model.hexSettings.caret.get(), (CaretPosition{static_cast<std::int64_t>(sector2000 - base), CaretSide::before}));
    model.hexSettings.selectionPane.set(SelectionPane::text);
    screen.hexView()->setFocus();
    // A German layout: the umlauts have keys of their own, the euro sign is AltGr+E.
    auto type = [&](Qt::Key key, const char* utf8, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString::fromUtf8(utf8));
        QApplication::sendEvent(screen.hexView(), &press);
    };
    type(Qt::Key_A, "a");
    type(Qt::Key_Adiaeresis, "\u00E4");
    type(Qt::Key_E, "\u20AC", Qt::GroupSwitchModifier);
    type(Qt::Key_Odiaeresis, "\u00F6");
    type(Qt::Key_B, "b");
    // One, two, three, two and one bytes for the five characters: nine bytes from five edits, each
    // starting where the one before ended.
    const Bytes typed{0x61, 0xC3, 0xA4, 0xE2, 0x82, 0xAC, 0xC3, 0xB6, 0x62};
    // Reads the source with the staged edits laid over it, that is, what the disk would hold after
    // they are written.
    EXPECT_EQ(model.pendingEditOverlay().read(*model.source.get(), sector2000, 9), typed);
    EXPECT_EQ(staged().size(), 5u) << "one edit per character";
    const auto at = static_cast<std::ptrdiff_t>(sector2000 - base);
    EXPECT_EQ(Bytes(model.hex().hexWindowData.get().begin() + at, model.hex().hexWindowData.get().begin() + at + 9), typed);
    // The caret stands after the last of the nine bytes, index at + 8, and not after the first
    // byte of the last character typed.
    EXPECT_EQ(model.hexSettings.caret.get(), (CaretPosition{at + 8, CaretSide::after}));

    // Over a selection: the character's bytes from its start, whether the
    // selection is shorter or longer.
    struct Case {
        std::int64_t selected;
        const char* text;
        Bytes stagedBytes;
    };
    // In the last case four bytes are selected and two are typed: C3 B6 is staged at 0x20 and
    // 0x21, and nothing is staged for 0x22 and 0x23.
    const Case cases[] = {
        {1, "\u00E4", {0xC3, 0xA4}},
        {2, "\u20AC", {0xE2, 0x82, 0xAC}},
        {4, "\u00F6", {0xC3, 0xB6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        model.discardPendingEdits();
        h.run();
        // Both ends of a selection are included, hence the - 1: four bytes from 0x20 run to 0x23.
        model.hexSettings.select(at + 0x20, at + 0x20 + c.selected - 1, SelectionPane::text);
        screen.hexView()->insertText(QString::fromUtf8(c.text));
        EXPECT_EQ(staged(), (std::vector<std::pair<std::uint64_t, Bytes>>{{sector2000 + 0x20, c.stagedBytes}}));
        EXPECT_FALSE(model.hexSettings.selection.get().has_value());
    }

    // At the disk's end: what fits is staged, what runs past it is refused and said.
    model.discardPendingEdits();
    model.jumpToOffset(total - 2);
    h.run();
    const auto end = static_cast<std::int64_t>(total) - model.hex().hexWindowBaseOffset.get();
    // The window has to reach exactly to the disk's last byte; otherwise end - 2 would not be the
    // last two bytes of the disk.
    ASSERT_EQ(static_cast<std::int64_t>(model.hex().hexWindowData.get().size()), end);
    model.hexSettings.selectionPane.set(SelectionPane::text);
    model.hexSettings.caret.set(CaretPosition{end - 2, CaretSide::before});
    const Bytes before = model.hex().hexWindowData.get();
    // Three bytes for the two that are left: the whole character is refused, not staged in part,
    // the window stays as it was and one message appears.
    screen.hexView()->insertText(QString::fromUtf8("\u20AC"));
    EXPECT_TRUE(staged().empty());
    EXPECT_EQ(model.hex().hexWindowData.get(), before);
    ASSERT_EQ(h.prompts.messages.size(), 1);
    EXPECT_TRUE(h.prompts.messages[0].startsWith(uiText("disk_hex_edit_past_end_title"))) << h.prompts.messages[0].toStdString();
    // Two bytes fit exactly. The refused character left the caret in place, so this one lands on
    // total - 2, and the message count stays at 1.
    screen.hexView()->insertText(QString::fromUtf8("\u00E4"));
    EXPECT_EQ(staged(), (std::vector<std::pair<std::uint64_t, Bytes>>{{total - 2, Bytes{0xC3, 0xA4}}}));
    EXPECT_EQ(h.prompts.messages.size(), 1);
}

// The window ends before the disk does: a character over its last byte is
// staged whole, and the window shows the part it holds.
TEST_F(DiskHexScreenTest, TypedTextOverTheWindowsEndIsStagedWhole) {
    DiskHexScreen& screen = openHex(true);
    DiskSession& model = session();
    const auto base = static_cast<std::uint64_t>(model.hex().hexWindowBaseOffset.get());
    const auto size = static_cast<std::int64_t>(model.hex().hexWindowData.get().size());
    // The case needs disk behind the window's end; without it the character would be refused as in
    // the test before.
    ASSERT_LT(base + static_cast<std::uint64_t>(size), model.source.get()->totalByteCount());
    model.hexSettings.selectionPane.set(SelectionPane::text);
    model.hexSettings.caret.set(CaretPosition{size - 1, CaretSide::before});
    screen.hexView()->insertText(QString::fromUtf8("\u20AC"));
    EXPECT_EQ(staged(), (std::vector<std::pair<std::uint64_t, Bytes>>{
                            {base + static_cast<std::uint64_t>(size) - 1, Bytes{0xE2, 0x82, 0xAC}}}));
    // The edit holds three bytes, but just the first, E2, lies in the window; the other two belong
    // to the two offsets behind it.
    EXPECT_EQ(model.hex().hexWindowData.get().back(), 0xE2);
    // The caret stops at the window's last byte instead of moving on with the two bytes that lie
    // outside.
    EXPECT_EQ(model.hexSettings.caret.get(), (CaretPosition{size - 1, CaretSide::after}));
    EXPECT_TRUE(h.prompts.messages.isEmpty());
}

TEST_F(DiskHexScreenTest, NothingIsStagedWhileLockedOrWhileEditsAreWritten) {
    DiskHexScreen& screen = openHex(false);
    DiskSession& model = session();
    EXPECT_TRUE(screen.readOnlyNotice()->isVisibleTo(&screen));
    EXPECT_FALSE(screen.editing().stageHexEdit(0, 1, Bytes{0x01}));
    EXPECT_TRUE(model.pendingEdits.get().empty());

    model.unlockForEditing();
    h.run();
    EXPECT_FALSE(screen.readOnlyNotice()->isVisibleTo(&screen));
    // The end is exclusive: 0x1BC - 0x1B8 = 4, as many as the bytes given.
    ASSERT_TRUE(screen.editing().stageHexEdit(0x1B8, 0x1BC, Bytes{1, 2, 3, 4}));
    // Taken after the edit was staged, so it contains those four bytes; the refused edit below
    // must leave exactly this.
    const Bytes before = model.hex().hexWindowData.get();
    // While the write runs (its background work not yet done) no field is
    // editable: an edit now would be cleared with the written ones.
    bool written = false;
    model.applyPendingEdits([&written](bool ok) { written = ok; });
    ASSERT_TRUE(model.isApplyingEdits.get());
    EXPECT_FALSE(model.isEditingEnabled());
    EXPECT_TRUE(screen.readOnlyNotice()->isVisibleTo(&screen));
    EXPECT_FALSE(screen.editing().stageHexEdit(0, 1, Bytes{0x09}));
    EXPECT_EQ(model.hex().hexWindowData.get(), before);
    // Lets the write finish. After it the callback has reported success, the edits are gone and
    // editing is enabled again.
    h.run();
    EXPECT_TRUE(written);
    EXPECT_TRUE(model.pendingEdits.get().empty());
    EXPECT_TRUE(model.isEditingEnabled());
}

TEST_F(DiskHexScreenTest, PasteFillsTheSelectionOrRunsFromTheCaret) {
    DiskHexScreen& screen = openHex(true);
    DiskSession& model = session();
    const auto size = static_cast<std::int64_t>(model.hex().hexWindowData.get().size());
    const auto base = static_cast<std::uint64_t>(model.hex().hexWindowBaseOffset.get());
    // The small fixed indices in the cases, up to 19, have to lie well inside the window.
    ASSERT_GT(size, 64);
    struct Case {
        const char* name;
        std::optional<ByteSelection> selection;
        std::optional<CaretPosition> caret;
        Bytes pasted;
        std::optional<std::uint64_t> stagedAt;  // none: refused
        // Behind the last pasted byte when the paste is taken; when it is refused, the same caret
        // as before, or none if there was none.
        std::optional<CaretPosition> caretAfter;
    };
    // A paste starts at the caret's gap or at the lower end of the selection, even one made
    // backwards: {19, 10} starts at 10, and four bytes end at 13. It is refused whole when it is
    // longer than the selection or runs past the window: from size - 2 two bytes fit and three do
    // not.
    const Case cases[] = {
        {"caret before byte 0", std::nullopt, CaretPosition{0, CaretSide::before}, {1, 2, 3}, base,
         CaretPosition{2, CaretSide::after}},
        {"caret after byte 4", std::nullopt, CaretPosition{4, CaretSide::after}, {1, 2}, base + 5,
         CaretPosition{6, CaretSide::after}},
        {"four over ten", ByteSelection{19, 10}, std::nullopt, {1, 2, 3, 4}, base + 10,
         CaretPosition{13, CaretSide::after}},
        {"ten over four", ByteSelection{10, 13}, std::nullopt, Bytes(10, 7), std::nullopt, std::nullopt},
        {"caret after the last byte", std::nullopt, CaretPosition{size - 1, CaretSide::after}, {1}, std::nullopt,
         CaretPosition{size - 1, CaretSide::after}},
        {"into the last bytes", std::nullopt, CaretPosition{size - 2, CaretSide::before}, {5, 6}, base + size - 2,
         CaretPosition{size - 1, CaretSide::after}},
        {"over the end", std::nullopt, CaretPosition{size - 2, CaretSide::before}, {5, 6, 7}, std::nullopt,
         CaretPosition{size - 2, CaretSide::before}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.discardPendingEdits();
        model.hexSettings.caret.set(c.caret);
        model.hexSettings.selection.set(c.selection);
        // Emptied first, so that nothing of the case before is left to be pasted.
        h.pasteboard.clearContents();
        h.pasteboard.setData(c.pasted);
        screen.editing().pasteBytes();
        if (c.stagedAt) {
            EXPECT_EQ(staged(), (std::vector<std::pair<std::uint64_t, Bytes>>{{*c.stagedAt, c.pasted}}));
            EXPECT_FALSE(model.hexSettings.selection.get().has_value());
            const auto at = static_cast<std::size_t>(*c.stagedAt - base);
            EXPECT_EQ(Bytes(model.hex().hexWindowData.get().begin() + at,
                            model.hex().hexWindowData.get().begin() + at + c.pasted.size()),
                      c.pasted);
        } else {
            EXPECT_TRUE(staged().empty());
            EXPECT_EQ(model.hexSettings.selection.get(), c.selection);
        }
        EXPECT_EQ(model.hexSettings.caret.get(), c.caretAfter);
    }

    // Paste from a text of hex digits; copy takes the selected bytes.
    model.discardPendingEdits();
    model.hexSettings.selection.set(std::nullopt);
    model.hexSettings.caret.set(CaretPosition{8, CaretSide::before});
    h.pasteboard.clearContents();
    h.pasteboard.setString("de ad");
    screen.editing().pasteBytes();
    EXPECT_EQ(staged(), (std::vector<std::pair<std::uint64_t, Bytes>>{{base + 8, Bytes{0xDE, 0xAD}}}));
    // Selected backwards, from 9 to 7. Copying still gives the bytes in rising order: the
    // untouched byte 7, then DE and AD, just pasted at 8 and 9.
    model.hexSettings.select(9, 7, SelectionPane::hex);
    h.pasteboard.clearContents();
    screen.editing().copyHexSelection();
    EXPECT_EQ(h.pasteboard.data(), (Bytes{model.hex().hexWindowData.get()[7], 0xDE, 0xAD}));
    // Nothing selected: the pasteboard stays as it is.
    model.hexSettings.selection.set(std::nullopt);
    h.pasteboard.clearContents();
    screen.editing().copyHexSelection();
    EXPECT_FALSE(h.pasteboard.hasData());
}

TEST_F(DiskHexScreenTest, FindMatchIsClippedToTheWindow) {
    DiskHexScreen& screen = openHex(false);
    DiskSession& model = session();
    // Away from the start of the disk, so that there is room for matches that begin before the
    // window, such as the one at base - 10.
    model.jumpToOffset(0x300000);
    h.run();
    const std::int64_t base = model.hex().hexWindowBaseOffset.get();
    const auto size = static_cast<std::int64_t>(model.hex().hexWindowData.get().size());
    struct Case {
        // Offsets on the disk, the upper one exclusive; what is shown is counted from the window's
        // start.
        std::int64_t lower, upper;
        std::optional<std::pair<std::int64_t, std::int64_t>> shown;
    };
    // Clipping keeps the overlap and takes the base off: base - 3 to base + 2 leaves 0 to 2, and a
    // match running 5 bytes past the end stops at size. A range that merely touches the window, or
    // is empty, leaves nothing to mark.
    const Case cases[] = {
        {base + 4, base + 8, std::pair{4, 8}},
        {base - 3, base + 2, std::pair{0, 2}},                   // starts before the window
        {base + size - 2, base + size + 5, std::pair{size - 2, size}},
        {base - 10, base, std::nullopt},                         // ends where the window starts
        {base + size, base + size + 4, std::nullopt},            // starts at its end
        {base + 6, base + 6, std::nullopt},                      // empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lower - base);
        const auto shown = screen.editing().searchMatchHighlights(ByteRange{c.lower, c.upper}, Qt::yellow);
        if (!c.shown) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(std::pair(shown[0].lower, shown[0].upper), *c.shown);
    }
    EXPECT_TRUE(screen.editing().searchMatchHighlights(std::nullopt, Qt::yellow).empty());

    // A search over the source moves the window to the match and pins it.
    screen.openFindBar();
    EXPECT_TRUE(screen.searchState().isShowing.get());
    EXPECT_TRUE(screen.searchBar()->isVisibleTo(&screen));
    // The forward search is to begin at the start of the disk, where the first match is expected.
    model.jumpToOffset(0);
    h.run();
    screen.searchState().query.set("0x55AA");
    screen.runHexSearch(HexSearchDirection::forward);
    h.run();
    const auto match = screen.searchState().currentRange.get();
    ASSERT_TRUE(match.has_value());
    // The boot signature is the last two bytes of the first 512-byte sector: 0x200 - 2 = 0x1FE.
    EXPECT_EQ(match->lower, 0x1FE);
    EXPECT_EQ(model.currentOffset.get(), 0x1FEu);
    saveScreenshot("gui_diskwindow_hex_find.png");
}

TEST_F(DiskHexScreenTest, RowsOfOddSectorsAreShaded) {
    struct Case {
        std::int64_t sectorSize;
        std::int64_t baseOffset;
        std::vector<std::pair<std::int64_t, bool>> rows;  // row start in the window, shaded
    };
    // A row is shaded when (base + row) / sector size, rounded down, is odd. With 4096-byte
    // sectors and a base of 14336, row 2047 is at 16383, sector 3, and shaded; row 2048 is at
    // 16384, sector 4, and plain; row 6144 is at 20480, sector 5, and shaded again. A sector size
    // of 0 shades nothing, even at base 512.
    const Case cases[] = {
        {512, 0, {{0, false}, {496, false}, {512, true}, {1008, true}, {1024, false}}},
        {512, 512 * 7, {{0, true}, {511, true}, {512, false}}},
        {4096, 0, {{0, false}, {4080, false}, {4096, true}, {8192, false}}},
        {4096, 4096 * 3 + 2048, {{0, true}, {2047, true}, {2048, false}, {6144, true}}},
        {0, 512, {{0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectorSize << " at " << c.baseOffset);
        DiskHexContentView view;
        view.setBaseOffset(c.baseOffset);
        view.setSectorByteCount(c.sectorSize);
        for (const auto& [row, shaded] : c.rows) EXPECT_EQ(view.isRowShaded(row), shaded) << row;
    }

    // The window paints it: rows of sector 1 differ from those of sector 0.
    h.services->sources = std::make_shared<SectorSizeSources>(4096);
    // Opened after the source factory was replaced, so that the image comes up with sectors of
    // 4096 bytes, as the next line makes sure.
    DiskHexScreen& screen = openHex(false);
    ASSERT_EQ(screen.diskHexView()->sectorByteCount(), std::optional<std::int64_t>(4096));
    DiskHexContentView* view = screen.diskHexView();
    window().resize(1100, 760);
    h.run();
    // Read after the resize has been worked off, because the number of bytes in a row can change
    // with the window's width.
    const double rowHeight = view->layout().rowHeight;
    const std::int64_t bytesPerRow = view->layout().bytesPerRow;
    ASSERT_EQ(session().hex().hexWindowBaseOffset.get(), 0);
    // Puts the last row of sector 0 on top and the first row of sector 1 under it. With 16 bytes
    // in a row that is row 255, starting at 4080, followed by the one at 4096. It holds because
    // the window's base is 0.
    view->setTopRow(4096 / bytesPerRow - 1);
    const QImage image = view->viewport()->grab().toImage();
    const int x = image.width() - 4;
    // Half a row height down is the middle of the first row, one and a half the middle of the
    // second: 10 and 30 for rows 20 high.
    const QColor plain = image.pixelColor(x, static_cast<int>(rowHeight / 2));
    const QColor shaded = image.pixelColor(x, static_cast<int>(rowHeight * 1.5));
    EXPECT_NE(plain, shaded);
    EXPECT_GT(shaded.red(), shaded.green());
    saveScreenshot("gui_diskwindow_hex_4096.png");
}

TEST(DiskHexRowWidthTest, WidestRowThatFits) {
    const double w = 7.2;
    // Beyond the margins: 16 groups of 9 glyphs and 64 text cells for dword
    // grouping; the offset column takes 10 glyphs plus 16 points.
    const double dword64 = 16 * 9 * w + 64 * (w + 2);
    // With a glyph of 7.2 the margins come to 72 + 16 + 10 + 24 = 122 and the 64 bytes to 1036.8 +
    // 588.8 = 1625.6, so 1747.6 is the least width for a row of 64.
    const double margins = 10 * w + 16 + 10 + 24;
    struct Case {
        double width;
        std::int64_t windowEnd;
        ByteGrouping grouping;
        TextEncodingMode encoding;
        RowWidthOption expected;
    };
    // The first two cases stand on either side of that limit: the exact width still gives 64, one
    // point less falls to 32. The last two show the floor: 16 is the answer even where no row
    // fits, down to a width of 0.
    const Case cases[] = {
        {margins + dword64, 0x100000, ByteGrouping::dword, TextEncodingMode::ascii, RowWidthOption::bytes64},
        {margins + dword64 - 1, 0x100000, ByteGrouping::dword, TextEncodingMode::ascii, RowWidthOption::bytes32},
        // Nine offset digits take one glyph more.
        {margins + dword64, 0x100000000, ByteGrouping::dword, TextEncodingMode::ascii, RowWidthOption::bytes32},
        {margins + dword64 - 260, 0x100000, ByteGrouping::dword, TextEncodingMode::ascii, RowWidthOption::bytes32},
        {100, 0x1000, ByteGrouping::byte, TextEncodingMode::ascii, RowWidthOption::bytes16},
        {0, 0, ByteGrouping::byte, TextEncodingMode::unicode, RowWidthOption::bytes16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskHexContentView::fittingRowWidth(c.width, c.windowEnd, c.grouping, c.encoding, w), c.expected)
            << c.width << " " << c.windowEnd;
}

TEST_F(DiskHexScreenTest, SteppersMoveTheOffsetBySectorAndByByte) {
    openHex(false);
    DiskSession& model = session();
    DiskOffsetSteppers* steppers = window().controlBar()->offsetSteppers();
    EXPECT_TRUE(steppers->sectorGroup()->isVisibleTo(steppers));
    // 0x5F0 is 2 * 0x200 + 0x1F0, hence sector 2 and the rest shown beside it. A step up adds one
    // sector and keeps the rest: 0x7F0.
    model.jumpToOffset(0x5F0);
    h.run();
    EXPECT_EQ(steppers->sectorField()->lineEdit()->text(), QStringLiteral("2"));
    EXPECT_EQ(steppers->inSectorLabel()->text(), QStringLiteral("+ 0x1F0"));
    steppers->sectorField()->upButton()->click();
    h.run();
    EXPECT_EQ(model.currentOffset.get(), 0x7F0u);
    // The caret has to follow the stepper: the window's base plus the caret's index gives the same
    // disk offset.
    EXPECT_EQ(model.hex().hexWindowBaseOffset.get() + model.hexSettings.caret.get().value_or(CaretPosition{}).byte,
              0x7F0);

    // Typed offsets are clamped to the last byte.
    const std::uint64_t total = model.source.get()->totalByteCount();
    QLineEdit* field = steppers->offsetField()->lineEdit();
    // Setting the text alone moves nothing; the Return key below commits it. The number is far
    // beyond the end of the image.
    field->setText(QStringLiteral("0xFFFFFFFFFF"));
    QTest::keyClick(field, Qt::Key_Return);
    h.run();
    EXPECT_EQ(model.currentOffset.get(), total - 1);
    // The last sector: stepping up stays there.
    steppers->sectorField()->upButton()->click();
    h.run();
    EXPECT_EQ(model.currentOffset.get(), total - 1);
    steppers->offsetField()->downButton()->click();
    h.run();
    EXPECT_EQ(model.currentOffset.get(), total - 2);
    // The digits are in capitals and the prefix is not, so the prefix is added after toUpper.
    EXPECT_EQ(steppers->offsetField()->lineEdit()->text(),
              QStringLiteral("0x") + QString::number(total - 2, 16).toUpper());
}

} // namespace
} // namespace kx

namespace kx {
namespace {

class DiskBitmapScreenTest : public testing::Test {
protected:
    // Gives null when the window does not show a bitmap screen after the click; the tests assert
    // on it before use. It also sets document_, which steppers() dereferences.
    DiskBitmapScreen* openBitmap(const fs::path& image) {
        document_ = h.openImage(image);
        document_->window()->controlBar()->displayModePicker()->segment(1)->click();
        h.run();
        return qobject_cast<DiskBitmapScreen*>(document_->window()->screenView());
    }
    DiskOffsetSteppers& steppers() { return *document_->window()->controlBar()->offsetSteppers(); }

    DiskWindowHarness h;
    DiskDocument* document_ = nullptr;
};

TEST_F(DiskBitmapScreenTest, TheWindowOfALargeDiskFollowsTheSteppersAfterAPause) {
    DiskBitmapScreen* screen = openBitmap(makeMBRImage(h.folder));
    ASSERT_NE(screen, nullptr);
    DiskSession& model = document_->session();
    // The image has to be larger than the cap, or the window would hold all of it and not wait
    // before reading again.
    ASSERT_GT(model.source.get()->totalByteCount(), DiskBitmapScreen::windowCap);
    EXPECT_EQ(screen->windowStart(), 0u);
    EXPECT_TRUE(screen->isCapped());
    EXPECT_EQ(screen->windowData().size(), DiskBitmapScreen::windowCap);
    EXPECT_EQ(model.hexSettings.bitmapPixelFormat.get(), PixelFormat::bit64);
    EXPECT_TRUE(screen->notice()->isVisibleTo(screen));
    // The starting point for the count: a read for each step would end at reads + 3, one after the
    // pause ends at reads + 1.
    const int reads = screen->readCount();

    // Three steps of a sector in a row: one read, after the pause.
    for (int i = 0; i < 3; ++i) {
        steppers().sectorField()->upButton()->click();
        h.run();
    }
    EXPECT_EQ(model.currentOffset.get(), 3 * 512u);
    // The three steps and their runs are done, yet the pause still lasts: the offset has moved to
    // 1536 and the window has not been read again.
    EXPECT_TRUE(screen->isRefreshWaiting());
    EXPECT_EQ(screen->readCount(), reads);
    // Waits out the pause with 100 ms to spare, then lets the read that follows it finish.
    QTest::qWait(DiskBitmapScreen::refreshDelayMs + 100);
    h.run();
    EXPECT_EQ(screen->readCount(), reads + 1);
    EXPECT_EQ(screen->windowStart(), 3 * 512u);
    // Read straight from the source, so the comparison shows that the window's data moved and not
    // merely its start.
    Bytes expected = model.source.get()->read(3 * 512, 64);
    EXPECT_EQ(Bytes(screen->windowData().begin(), screen->windowData().begin() + 64), expected);

    // Near the end the window holds what is left and is no longer capped.
    const std::uint64_t total = model.source.get()->totalByteCount();
    QLineEdit* field = steppers().offsetField()->lineEdit();
    field->setText(QStringLiteral("0x") + QString::number(total - 1000, 16));
    QTest::keyClick(field, Qt::Key_Return);
    h.run();
    QTest::qWait(DiskBitmapScreen::refreshDelayMs + 100);
    h.run();
    EXPECT_EQ(screen->windowStart(), total - 1000);
    // From total - 1000 to the end there are 1000 bytes, fewer than the cap, so nothing is cut
    // off.
    EXPECT_EQ(screen->windowData().size(), 1000u);
    EXPECT_FALSE(screen->isCapped());
}

TEST_F(DiskBitmapScreenTest, ASmallImageReloadsAtOnceAndKeepsAChosenFormat) {
    const fs::path image = h.folder / "small.img";
    {
        // The stream lives in a block of its own, so that it is closed and the file complete
        // before the image is opened.
        std::ofstream out(image, std::ios::binary);
        // Neighbouring bytes differ by 7, so a window moved by one byte shows it: byte 0 is 0 and
        // byte 1 is 7, the first one expected after the step.
        for (int i = 0; i < (1 << 20); ++i) out.put(static_cast<char>((i * 7) & 0xFF));
    }
    DiskBitmapScreen* screen = openBitmap(image);
    ASSERT_NE(screen, nullptr);
    DiskSession& model = document_->session();
    EXPECT_EQ(screen->windowData().size(), 1u << 20);
    EXPECT_FALSE(screen->isCapped());
    // Chosen as a user would choose it; the reload after the step must not replace it with a
    // format of its own.
    model.hexSettings.bitmapPixelFormat.set(PixelFormat::bit8);
    steppers().offsetField()->upButton()->click();
    // Asked before h.run(): a window that holds the whole image reloads without the pause, so
    // nothing may be waiting here.
    EXPECT_FALSE(screen->isRefreshWaiting());
    h.run();
    EXPECT_EQ(screen->windowStart(), 1u);
    // The window runs from byte 1 to the end of the image: 1048576 - 1 bytes.
    EXPECT_EQ(screen->windowData().size(), (1u << 20) - 1);
    EXPECT_EQ(screen->windowData()[0], 7);
    EXPECT_EQ(model.hexSettings.bitmapPixelFormat.get(), PixelFormat::bit8);
    const BitmapSize size = screen->dimensions();
    EXPECT_GT(size.width, 0);
    // The picture the view holds must have the size the screen reports.
    EXPECT_EQ((BitmapSize{screen->bitmapView()->pictureWidth(), screen->bitmapView()->pictureHeight()}), size);
    document_->window()->resize(1100, 760);
    h.run();
    ASSERT_TRUE(document_->window()->grab().save(QStringLiteral("gui_diskwindow_bitmap.png")));
}

} // namespace
} // namespace kx
