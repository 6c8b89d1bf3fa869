/*
 * Drives the window model through settings, pasteboard and an in-memory document, and checks the
 * bytes, caret and sizes that come out. The fixture hands one set of collaborators to the model,
 * so a test changes the document or a setting directly, calls the model, and reads the result from
 * the same objects. Background rendering goes through a manual executor and stays pending until
 * the test runs it. Several tests are sequences in which later steps depend on the caret, guide
 * lines or sizes left by earlier ones, so their order matters.
 */
#include "filewindow/FileWindowModel.h"

#include "pasteboard/MemoryPasteboard.h"
#include "foundation/ManualExecutor.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// The document's bytes in memory, with the edits it was asked for.
class MemoryDocument final : public FileWindowDocument {
public:
    std::int64_t byteCount() const override { return static_cast<std::int64_t>(data.size()); }
    // Hands out a copy of the current bytes, so a reader that holds on to it, such as a background
    // render, does not see later edits.
    std::shared_ptr<const ByteSource> bytes() const override {
        return std::make_shared<ByteViewSource>(std::make_shared<const Bytes>(data));
    }
    // Replaces the half-open range from lower up to upper; equal bounds make it a pure insertion.
    // The position is computed afresh after the erase, because erasing invalidates iterators from
    // that point on. Bounds are not checked, so callers must pass 0 ≤ lower ≤ upper ≤ size, and
    // the new bytes must not point into the document itself.
    void replaceBytes(std::int64_t lower, std::int64_t upper, ByteView bytes) override {
        data.erase(data.begin() + lower, data.begin() + upper);
        data.insert(data.begin() + lower, bytes.begin(), bytes.end());
    }
    // Kept apart from the replacement on purpose of counting: the tests read it to see that the
    // model reports an edit itself, and once per paste.
    void markEdited() override { ++editCount; }

    Bytes data;
    int editCount = 0;
};

// Byte i holds i modulo 256, so a byte's value shows where it came from: offset 0x120 holds 0x20.
Bytes counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// Members are built in the order they are declared, and the later ones take the earlier ones: the
// store needs the folder, the search needs the executor, and the model needs them all. Reordering
// the declarations would hand over objects that are not yet constructed.
class FileWindowModelTest : public ::testing::Test {
protected:
    FileWindowModelTest()
        : store(std::make_shared<StructDefinitionStore>(folder / "Structures.json")), search(executor),
          model(document, pasteboard, store, search, executor) {}

    // Writes the settings directly instead of calling the model's setters, which refit the size to
    // the data. This lets a test store a size that does not fit, or 0 × 0 for an automatic one.
    // Caret and guide lines are left as they were.
    void bitmap(PixelFormat format, std::int64_t width, std::int64_t height, bool aligned = false) {
        model.settings.displayMode.set(DisplayMode::bitmap);
        model.settings.bitmapPixelFormat.set(format);
        model.settings.bitmapWidth.set(width);
        model.settings.bitmapHeight.set(height);
        model.settings.bitmapRowAlignment.set(aligned);
    }

    void caret(std::int64_t byte, CaretSide side = CaretSide::before) { model.settings.caret.set(CaretPosition{byte, side}); }

    test::TemporaryFolder folder;
    MemoryDocument document;
    MemoryPasteboard pasteboard;
    ManualExecutor executor;
    std::shared_ptr<StructDefinitionStore> store;
    HexSearchState search;
    FileWindowModel model;
};

// A paste goes to the selection if there is one, otherwise to the caret, otherwise to the end of
// the file. It leaves the caret after the last byte written and clears both the selection and the
// highlight.
TEST_F(FileWindowModelTest, PasteTargets) {
    struct Case {
        const char* name;
        std::size_t size;
        std::optional<ByteSelection> selection;
        std::optional<CaretPosition> caret;
        std::string pasted;  // plain text on the pasteboard
        Bytes expected;
        CaretPosition caretAfter;
    };
    const Bytes ten = counting(10);
    // A selection includes both ends and may run backwards: 9 back to 4 replaces six bytes with
    // two and ignores the caret at 2. Pasting three bytes after byte 5 fills 6 to 8, so the caret
    // ends after byte 8. With empty text the selection is removed, and the caret goes before the
    // byte that moved up, or before the last one if the removal reached the end.
    const Case cases[] = {
        {"after byte 5", 10, std::nullopt, CaretPosition{5, CaretSide::after}, "AABBCC",
         {0, 1, 2, 3, 4, 5, 0xAA, 0xBB, 0xCC, 6, 7, 8, 9}, {8, CaretSide::after}},
        {"before byte 5", 10, std::nullopt, CaretPosition{5, CaretSide::before}, "EE",
         {0, 1, 2, 3, 4, 0xEE, 5, 6, 7, 8, 9}, {5, CaretSide::after}},
        {"selection 9 back to 4", 10, ByteSelection{9, 4}, CaretPosition{2, CaretSide::before}, "EEFF",
         {0, 1, 2, 3, 0xEE, 0xFF}, {5, CaretSide::after}},
        {"no caret appends", 3, std::nullopt, std::nullopt, "01", {0, 1, 2, 1}, {3, CaretSide::after}},
        {"empty file", 0, std::nullopt, std::nullopt, "0A0B", {0x0A, 0x0B}, {1, CaretSide::after}},
        {"empty text removes the selection", 10, ByteSelection{4, 7}, std::nullopt, "", {0, 1, 2, 3, 8, 9},
         {4, CaretSide::before}},
        {"removal at the end", 6, ByteSelection{4, 5}, std::nullopt, "", {0, 1, 2, 3}, {3, CaretSide::before}},
        {"text that is no hex", 2, std::nullopt, CaretPosition{0, CaretSide::before}, "hi", {'h', 'i', 0, 1},
         {1, CaretSide::after}},
    };
    for (const auto& c : cases) {
        document.data = counting(c.size);
        document.editCount = 0;
        model.settings.isLocked.set(false);
        model.settings.selection.set(c.selection);
        model.settings.caret.set(c.caret);
        // Set beforehand so that its absence after the paste proves the paste cleared it.
        model.settings.highlightPattern.set(Bytes{1});
        pasteboard.clearContents();
        pasteboard.setString(c.pasted);
        EXPECT_TRUE(model.canPaste()) << c.name;
        model.pasteFromPasteboard();
        EXPECT_EQ(document.data, c.expected) << c.name;
        EXPECT_EQ(model.settings.caret.get(), c.caretAfter) << c.name;
        EXPECT_EQ(model.settings.selection.get(), std::nullopt) << c.name;
        EXPECT_EQ(model.settings.highlightPattern.get(), std::nullopt) << c.name;
        // Replacing a selection both removes and inserts, but must be reported as a single edit.
        EXPECT_EQ(document.editCount, 1) << c.name;
    }
    // Locked: nothing changes.
    model.settings.isLocked.set(true);
    document.data = ten;
    EXPECT_FALSE(model.canPaste());
    model.pasteFromPasteboard();
    // Called directly as well, so the lock is shown to hold for an edit that does not come through
    // the pasteboard.
    model.applyEdit(0, 2, Bytes{7});
    EXPECT_EQ(document.data, ten);
}

TEST_F(FileWindowModelTest, DiffModeDoesNotPaste) {
    // The comparison shows the bytes as they were compared; a paste there
    // would change bytes out of view and leave the comparison stale.
    document.data = counting(8);
    model.settings.isLocked.set(false);
    model.settings.displayMode.set(DisplayMode::diff);
    // With the document unlocked, a selection in place and valid hex on the pasteboard, the
    // display mode is the one thing left that can refuse the paste. Copying changes nothing, so it
    // stays available.
    model.settings.selection.set(ByteSelection{1, 2});
    pasteboard.setString("AABB");
    EXPECT_FALSE(model.canPaste());
    model.pasteFromPasteboard();
    EXPECT_EQ(document.data, counting(8));
    EXPECT_EQ(document.editCount, 0);
    EXPECT_TRUE(model.canCopy());
}

TEST_F(FileWindowModelTest, CopyTakesTheSelectionOrTheGuideBand) {
    document.data = counting(0x1000);
    // The selection runs backwards and includes both ends, so six bytes are copied, in file order.
    model.settings.selection.set(ByteSelection{9, 4});
    EXPECT_TRUE(model.canCopy());
    model.copySelection();
    EXPECT_EQ(pasteboard.data(), (Bytes{4, 5, 6, 7, 8, 9}));

    bitmap(PixelFormat::bit8, 16, 100);
    caret(0x100);
    // Guide rows count from the caret: 0x100 + 2 × 16 = 0x120 up to 0x100 + 5 × 16 = 0x150, with
    // the lid row itself left out. That is 48 bytes, the first of them 0x20.
    model.settings.bitmapBaseLineRow.set(2);
    model.settings.bitmapLidLineRow.set(5);
    EXPECT_EQ(model.bitmapGuideRange(), (ByteRange{0x120, 0x150}));
    model.copySelection();
    EXPECT_EQ(pasteboard.data()->size(), 48u);
    EXPECT_EQ(pasteboard.data()->front(), 0x20);

    // With both lines on the same row the band is empty, and in bitmap mode there is then nothing
    // to copy.
    model.settings.bitmapLidLineRow.set(2);
    EXPECT_EQ(model.bitmapGuideRange(), std::nullopt);
    EXPECT_FALSE(model.canCopy());
}

// Rows of bit-packed pictures need not end on a byte: the band is computed in
// bits, and a paste writes only the bytes wholly inside it.
TEST_F(FileWindowModelTest, GuideRangesOfBitPackedRows) {
    struct Case {
        const char* name;
        PixelFormat format;
        std::int64_t width;
        bool aligned;
        std::int64_t base, lid;
        std::optional<ByteRange> copy, paste;
    };
    // Copying rounds the band outwards to whole bytes and pasting rounds it inwards. Width 12 at
    // one bit, rows 2 to 5, covers bits 24 to 60: copy takes bytes 3 to 8, paste 3 to 7. Width 3,
    // rows 1 to 2, covers bits 3 to 6, so copy takes byte 0 and paste has no whole byte to write.
    // Aligned rows of 12 bits take 4 bytes, so both ranges are 8 to 20.
    const Case cases[] = {
        {"bit8", PixelFormat::bit8, 16, false, 2, 5, ByteRange{32, 80}, ByteRange{32, 80}},
        {"bit1 width 12", PixelFormat::bit1, 12, false, 2, 5, ByteRange{3, 8}, ByteRange{3, 7}},
        {"bit1 width 12 whole rows", PixelFormat::bit1, 12, false, 0, 2, ByteRange{0, 3}, ByteRange{0, 3}},
        {"bit4 width 3", PixelFormat::bit4, 3, false, 1, 3, ByteRange{1, 5}, ByteRange{2, 4}},
        {"bit1 width 3 inside one byte", PixelFormat::bit1, 3, false, 1, 2, ByteRange{0, 1}, std::nullopt},
        {"bit1 width 12 aligned", PixelFormat::bit1, 12, true, 2, 5, ByteRange{8, 20}, ByteRange{8, 20}},
        {"bit4 width 7", PixelFormat::bit4, 7, false, 8, 10, ByteRange{28, 35}, ByteRange{28, 35}},
    };
    for (const auto& c : cases) {
        // Refilled for each case, because the paste below overwrites part of it and the check
        // looks for 0x55 outside the band.
        document.data = Bytes(256, 0x55);
        bitmap(c.format, c.width, 10, c.aligned);
        caret(0);
        model.settings.bitmapBaseLineRow.set(c.base);
        model.settings.bitmapLidLineRow.set(c.lid);
        EXPECT_EQ(model.bitmapGuideRange(), c.copy) << c.name;
        EXPECT_EQ(model.bitmapGuidePasteRange(), c.paste) << c.name;

        // Pasting more than fits writes the paste range and nothing else.
        model.settings.isLocked.set(false);
        pasteboard.clearContents();
        pasteboard.setData(Bytes(100, 0xFF));
        EXPECT_EQ(model.canPaste(), c.paste.has_value()) << c.name;
        model.pasteFromPasteboard();
        for (std::int64_t i = 0; i < 256; ++i) {
            bool inside = c.paste && i >= c.paste->lower && i < c.paste->upper;
            ASSERT_EQ(document.data[i], inside ? 0xFF : 0x55) << c.name << " byte " << i;
        }
        // A paste into the band overwrites in place, so unlike a paste at the caret it must not
        // change the file's length.
        EXPECT_EQ(document.data.size(), 256u) << c.name;
    }
}

// The other side of the limit: here the pasteboard is shorter than the 48-byte band. Ten bytes
// fill 0x120 to 0x129, the next byte keeps its old value 0x2A, and the caret lands after the last
// byte written, not at the end of the band.
TEST_F(FileWindowModelTest, GuidePasteIsCutToTheShorterSide) {
    document.data = counting(0x1000);
    bitmap(PixelFormat::bit8, 16, 100);
    caret(0x100);
    model.settings.bitmapBaseLineRow.set(2);
    model.settings.bitmapLidLineRow.set(5);
    model.settings.isLocked.set(false);
    pasteboard.setData(Bytes(10, 0xEE));
    model.pasteFromPasteboard();
    EXPECT_EQ(document.data[0x120], 0xEE);
    EXPECT_EQ(document.data[0x129], 0xEE);
    EXPECT_EQ(document.data[0x12A], 0x2A);
    EXPECT_EQ(model.settings.caret.get(), (CaretPosition{0x129, CaretSide::after}));
    EXPECT_EQ(document.data.size(), 0x1000u);
}

TEST_F(FileWindowModelTest, GuideImageIsRenderedInTheBackground) {
    document.data = {0xF0, 0x0F, 0xFF};  // 12-pixel rows at one bit: F0 0 | F FF
    bitmap(PixelFormat::bit1, 12, 2);
    // Row 1 starts at bit 12, the low half of the second byte, so its pixels are F and FF, twelve
    // ones that come out as white. With only the base line moved, the image runs to the end of the
    // picture: 2 − 1 = 1 row.
    model.settings.bitmapBaseLineRow.set(1);
    std::optional<BitmapImage> image;
    ASSERT_TRUE(model.renderBitmapGuideImage([&](std::optional<BitmapImage> result) { image = std::move(result); }));
    // The call only queues the work; the callback that fills the image runs once the executor is
    // drained.
    EXPECT_FALSE(image);
    EXPECT_EQ(executor.pendingBackground(), 1u);
    executor.runUntilIdle();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 12);
    EXPECT_EQ(image->height, 1);
    EXPECT_EQ(image->pixels, Bytes(12, 255));

    // A base line at the picture's height leaves no rows, so the call returns false to say that no
    // render was started.
    model.settings.bitmapBaseLineRow.set(2);
    EXPECT_FALSE(model.renderBitmapGuideImage([](std::optional<BitmapImage>) {}));
}

// The size in use is worked out from the bytes after the caret, while the stored settings keep
// what was asked for. 5000 bytes at width 100 hold 50 rows; an automatic size gives 70 × 71; and
// with the caret at 4000 the remaining 1000 bytes give 31 × 32.
TEST_F(FileWindowModelTest, EffectiveDimensionsRefitWithoutChangingSettings) {
    document.data = Bytes(5000, 1);
    bitmap(PixelFormat::bit8, 100, 100);
    EXPECT_EQ(model.effectiveBitmapDimensions(), (BitmapSize{100, 50}));
    EXPECT_EQ(model.settings.bitmapWidth.get(), 100);
    bitmap(PixelFormat::bit8, 0, 0);
    EXPECT_EQ(model.effectiveBitmapDimensions(), (BitmapSize{70, 71}));
    caret(4000);
    EXPECT_EQ(model.effectiveBitmapDimensions(), (BitmapSize{31, 32}));
}

TEST_F(FileWindowModelTest, OffsetAndGrouping) {
    document.data = Bytes(0x100, 0);
    struct Case {
        DisplayMode mode;
        ByteGrouping grouping;
        std::int64_t typed;
        std::int64_t caret;
        bool flashes;
    };
    // In hex mode an offset is rounded down to its group, so 0x13 becomes 0x10 and the correction
    // is flashed. Clamping to the file, 0x1000 to 0xFF or −5 to 0, does not flash, and bitmap mode
    // does not round at all.
    const Case cases[] = {
        {DisplayMode::hex, ByteGrouping::dword, 0x13, 0x10, true},
        {DisplayMode::hex, ByteGrouping::dword, 0x14, 0x14, false},
        {DisplayMode::bitmap, ByteGrouping::dword, 0x13, 0x13, false},
        {DisplayMode::hex, ByteGrouping::byte, 0x1000, 0xFF, false},
        {DisplayMode::hex, ByteGrouping::qword, -5, 0, false},
    };
    for (const auto& c : cases) {
        model.settings.displayMode.set(c.mode);
        model.settings.byteGrouping.set(c.grouping);
        model.settings.selection.set(ByteSelection{1, 2});
        // Read before the call because the signal is a change of value, not a particular value.
        auto flashes = model.offsetAutoCorrectFlash.get();
        model.setOffset(c.typed);
        EXPECT_EQ(model.settings.caret.get(), (CaretPosition{c.caret, CaretSide::before})) << c.typed;
        EXPECT_EQ(model.scrollTarget.get(), c.caret);
        EXPECT_EQ(model.settings.selection.get(), std::nullopt);
        EXPECT_EQ(model.offsetAutoCorrectFlash.get() != flashes, c.flashes) << c.typed;
    }
    document.data = {7};
    model.setOffset(9);
    EXPECT_EQ(model.settings.caret.get()->byte, 0);

    document.data = Bytes(0x100, 0);
    // Changing the grouping pulls the caret back to the start of its group, 0x0B to 8 for
    // eight-byte groups, and keeps the side it was on.
    caret(0x0B, CaretSide::after);
    model.setByteGrouping(ByteGrouping::qword);
    EXPECT_EQ(model.settings.caret.get(), (CaretPosition{8, CaretSide::after}));

    // Moving back by three rows of 16 bytes sets the base line to 3; by one row, not.
    model.settings.bitmapBaseLineRow.set(0);
    bitmap(PixelFormat::bit8, 16, 8);
    caret(0x80);
    // From 0x80 back to 0x50 is 48 bytes, three rows of 16, so the base line at 3 still marks the
    // place the caret came from.
    model.setOffset(0x50);
    EXPECT_EQ(model.settings.bitmapBaseLineRow.get(), 3);
    // Cleared so that the next move, 0x50 back to 0x40, shows whether a single row sets it.
    model.settings.bitmapBaseLineRow.set(0);
    model.setOffset(0x40);
    EXPECT_EQ(model.settings.bitmapBaseLineRow.get(), 0);
    // Bit-packed rows count in bits: 12-pixel rows at one bit, 3 bytes back are 2 rows.
    bitmap(PixelFormat::bit1, 12, 10);
    caret(0x40);
    model.setOffset(0x3D);
    EXPECT_EQ(model.settings.bitmapBaseLineRow.get(), 2);
}

// The setters clamp what is typed and refit the other side to the data. Width 70000 becomes 60000,
// which leaves one row of the 100000 bytes; height 40000 becomes 30000, which leaves width 100000
// / 30000 = 3. Switching to 32 bits keeps width 3, so a row takes 12 bytes and 8333 rows fit.
TEST_F(FileWindowModelTest, SizeBindings) {
    document.data = Bytes(100000, 0);
    bitmap(PixelFormat::bit8, 0, 0);
    model.setBitmapWidth(0);
    EXPECT_EQ(model.settings.bitmapWidth.get(), 1);
    model.setBitmapWidth(70000);
    EXPECT_EQ(model.settings.bitmapWidth.get(), 60000);
    EXPECT_EQ(model.settings.bitmapHeight.get(), 1);
    model.setBitmapHeight(40000);
    EXPECT_EQ(model.settings.bitmapHeight.get(), 30000);
    EXPECT_EQ(model.settings.bitmapWidth.get(), 3);
    model.setPixelFormat(PixelFormat::bit32);
    EXPECT_EQ(model.settings.bitmapPixelFormat.get(), PixelFormat::bit32);
    EXPECT_EQ(model.settings.bitmapWidth.get(), 3);
    EXPECT_EQ(model.settings.bitmapHeight.get(), 8333);

    // Two bytes cannot hold one 24-bit pixel, so the size falls to 0 × 0 whatever width is asked
    // for.
    document.data = {1, 2};
    bitmap(PixelFormat::bit24, 0, 0);
    model.setBitmapWidth(5);
    EXPECT_EQ(model.settings.bitmapWidth.get(), 0);
    EXPECT_EQ(model.settings.bitmapHeight.get(), 0);
}

TEST_F(FileWindowModelTest, ApplyAndResetGuideLines) {
    document.data = Bytes(0x1000, 0);
    bitmap(PixelFormat::bit8, 16, 100);
    caret(0x100);
    EXPECT_FALSE(model.hasBitmapGuideLines());

    // With a base line alone, applying moves the caret down by its rows, 0x100 + 2 × 16 = 0x120,
    // and keeps width and height. The guide lines are used up by it.
    model.settings.bitmapBaseLineRow.set(2);
    model.applyBitmapGuideLines();
    EXPECT_EQ(model.settings.caret.get()->byte, 0x120);
    EXPECT_EQ(model.settings.bitmapWidth.get(), 16);
    EXPECT_EQ(model.settings.bitmapHeight.get(), 100);
    EXPECT_FALSE(model.hasBitmapGuideLines());

    // With both lines set the caret moves to 0x120 + 3 × 16 = 0x150 and the height becomes the
    // band, 7 − 3 = 4 rows. The undo record holds the state just before this apply, not the one
    // the test began with.
    model.settings.bitmapLidLineRow.set(7);
    model.settings.bitmapBaseLineRow.set(3);
    model.applyBitmapGuideLines();
    EXPECT_EQ(model.settings.caret.get()->byte, 0x150);
    EXPECT_EQ(model.settings.bitmapHeight.get(), 4);
    EXPECT_EQ(model.settings.bitmapApplyUndo.get(), (BitmapApplyUndo{0x120, 16, 100}));

    model.resetBitmapGuideLines();  // undoes the second apply only
    EXPECT_EQ(model.settings.caret.get()->byte, 0x120);
    EXPECT_EQ(model.settings.bitmapHeight.get(), 100);
    EXPECT_EQ(model.settings.bitmapApplyUndo.get(), std::nullopt);
    EXPECT_FALSE(model.hasBitmapGuideLines());

    // A lid on the base line gives one row; automatic size becomes fixed.
    bitmap(PixelFormat::bit8, 0, 0);
    model.settings.bitmapBaseLineRow.set(4);
    model.settings.bitmapLidLineRow.set(4);
    // Read before applying, because the apply moves the caret, and an automatic width taken
    // afterwards would be fitted to fewer bytes.
    auto before = model.effectiveBitmapDimensions();
    model.applyBitmapGuideLines();
    EXPECT_EQ(model.settings.bitmapWidth.get(), before.width);
    EXPECT_EQ(model.settings.bitmapHeight.get(), 1);
    // Width 0 comes back, so the picture is sized automatically again instead of keeping the fixed
    // width.
    model.resetBitmapGuideLines();
    EXPECT_EQ(model.settings.bitmapWidth.get(), 0);
}

// Whole factors are shown without decimals and others with exactly two, so 0.5 reads 0.50x.
TEST_F(FileWindowModelTest, ZoomText) {
    struct Case {
        double zoom;
        const char* text;
    };
    const Case cases[] = {{1, "1x"}, {16, "16x"}, {0.25, "0.25x"}, {0.5, "0.50x"}, {2.75, "2.75x"}};
    for (const auto& c : cases) EXPECT_EQ(FileWindowModel::bitmapZoomText(c.zoom), c.text);
}

TEST_F(FileWindowModelTest, DeletingADefinitionDropsItsPins) {
    // Two of the three pins use the definition to be deleted, so both must go while the one
    // between them stays. It is also the selected definition, which forces the selection to fall
    // back to another name.
    model.settings.pinnedStructs.set({{"a", 0, "UNKNOWN", 0}, {"b", 8, "fat_header", 1}, {"c", 16, "UNKNOWN", 2}});
    model.settings.structureSelectedName.set("UNKNOWN");
    model.pendingDeleteStructName.set("UNKNOWN");
    // The result is an optional error, so an empty value means the deletion was also written to
    // disk.
    EXPECT_EQ(model.deletePendingStruct(), std::nullopt);
    ASSERT_EQ(model.settings.pinnedStructs.get().size(), 1u);
    EXPECT_EQ(model.settings.pinnedStructs.get()[0].id, "b");
    EXPECT_EQ(model.settings.structureSelectedName.get(), "IMAGE_DOS_HEADER");
    EXPECT_EQ(model.pendingDeleteStructName.get(), std::nullopt);

    // A failed write is reported, and the removal stands.
    std::filesystem::remove_all(folder.path());
    test::writeFileText(folder.path(), "in the way");
    model.pendingDeleteStructName.set("fat_header");
    EXPECT_TRUE(model.deletePendingStruct().has_value());
    EXPECT_TRUE(model.settings.pinnedStructs.get().empty());
    // Takes the blocking file away again, so nothing is left at the folder's path when the fixture
    // is torn down.
    std::filesystem::remove(folder.path());
}

// Search does not open in bitmap mode. In hex mode it takes its kind from the pane in use: text
// for the text pane, numbers for the hex pane, and it follows later changes of pane.
TEST_F(FileWindowModelTest, FindFollowsTheMode) {
    document.data = Bytes(16, 0);
    model.settings.displayMode.set(DisplayMode::bitmap);
    model.toggleSearch();
    EXPECT_FALSE(search.isShowing.get());
    model.settings.displayMode.set(DisplayMode::hex);
    model.settings.selectionPane.set(SelectionPane::text);
    model.toggleSearch();
    EXPECT_TRUE(search.isShowing.get());
    EXPECT_EQ(search.mode.get(), HexSearchMode::text);
    model.followSelectionPane(SelectionPane::hex);
    EXPECT_EQ(search.mode.get(), HexSearchMode::number);

    // The selection is set away from the match to show that jumping to a match moves the caret and
    // the scroll position but leaves the selection alone.
    model.settings.selection.set(ByteSelection{1, 3});
    search.currentRange.set(ByteRange{5, 7});
    model.showSearchMatch();
    EXPECT_EQ(model.settings.caret.get(), (CaretPosition{5, CaretSide::before}));
    EXPECT_EQ(model.scrollTarget.get(), 5);
    EXPECT_EQ(model.settings.selection.get(), (ByteSelection{1, 3}));

    // Without a comparison file the mode must stay as it was; the return value tells the caller to
    // ask for a file and try again.
    EXPECT_EQ(model.setDisplayMode(DisplayMode::diff, false), FileWindowModel::ModeChange::chooseComparisonFile);
    EXPECT_EQ(model.settings.displayMode.get(), DisplayMode::hex);
    EXPECT_EQ(model.setDisplayMode(DisplayMode::diff, true), FileWindowModel::ModeChange::applied);
    EXPECT_EQ(model.settings.displayMode.get(), DisplayMode::diff);
}

} // namespace
} // namespace kx
