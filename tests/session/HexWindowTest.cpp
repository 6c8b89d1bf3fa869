// Hex windows: where a window starts, how it grows backwards and is capped,
// and that the caret and selection keep standing on their bytes.
#include "session/HexWindow.h"

#include "SessionTestSupport.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::PatternSectorSource;
using test::SessionHarness;

constexpr std::uint64_t MiB = 1 << 20;

// The target is first limited to the last byte of the source. The base is then 0x80000 before it,
// not below zero, and rounded down to a sector: 0x80300 gives 0x300, which becomes 0x200 with
// 512-byte sectors and 0 with 4,096-byte ones.
TEST(HexWindowTest, PlacementTable) {
    struct Case {
        std::uint64_t offset, total;
        int sectorSize;
        std::uint64_t target, base;
    };
    // The first row would wrap below zero if 0x80000 were subtracted unchecked, and the last one
    // checks the arithmetic at the top of the 64-bit range, where the last byte is UINT64_MAX - 1.
    const Case cases[] = {
        {0x7FFFF, 16 * MiB, 512, 0x7FFFF, 0},
        {0x80000, 16 * MiB, 512, 0x80000, 0},
        {0x80300, 16 * MiB, 512, 0x80300, 0x200},
        {0x80300, 16 * MiB, 4096, 0x80300, 0},
        {0x81234, 16 * MiB, 4096, 0x81234, 0x1000},
        {0x81234, 16 * MiB, 1, 0x81234, 0x1234},
        {0x500000, MiB, 512, 0xFFFFF, 0x7FE00},  // beyond the end: the last byte
        {0x500000, 0, 512, 0, 0},                // empty source
        {UINT64_MAX, UINT64_MAX, 4096, UINT64_MAX - 1, (UINT64_MAX - 1 - 0x80000) & ~std::uint64_t(4095)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << " sector " << std::dec << c.sectorSize);
        EXPECT_EQ(placeHexWindow(c.offset, c.total, c.sectorSize), (HexWindowPlacement{c.target, c.base}));
    }
}

TEST(HexWindowTest, PrecedingChunkTable) {
    struct Case {
        std::int64_t base;
        std::optional<HexWindowChunk> chunk;
    };
    // A chunk ends exactly where the window begins and is at most 0x200000 long: a base of
    // 0x281000 gives a start of 0x81000. Nearer to the start of the disk it shrinks to what is
    // left, and at or below zero there is none.
    const Case cases[] = {
        {0, std::nullopt},
        {-512, std::nullopt},
        {0x200, HexWindowChunk{0, 0x200}},
        {0x100000, HexWindowChunk{0, 0x100000}},
        {0x200000, HexWindowChunk{0, 0x200000}},
        {0x281000, HexWindowChunk{0x81000, 0x200000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(precedingHexWindowChunk(c.base), c.chunk);
    }
}

// Indexes relative to the window must follow their bytes, else a typed byte
// is staged at the wrong offset of the disk.
TEST(HexWindowTest, PrependMovesCaretAndSelectionWithTheirBytesAndCuts) {
    struct Case {
        const char* name;
        std::int64_t windowLength;
        std::int64_t chunkLength;
        std::optional<CaretPosition> caret;
        std::optional<ByteSelection> selection;
        std::optional<CaretPosition> caretAfter;
        std::optional<ByteSelection> selectionAfter;
        std::int64_t lengthAfter;
    };
    const std::int64_t cap = kHexWindowCap;
    // All indexes move up by the chunk length, 0x10 to 0x210, and a backward selection stays
    // backward. In the last row the joined bytes exceed the cap by 0x100: the caret would land at
    // cap + 0x80 and is dropped. The selection goes as a whole, although just one of its ends, at
    // cap + 0xFF, is cut off.
    const Case cases[] = {
        {"small window", 0x1000, 0x200, CaretPosition{0x10, CaretSide::after}, ByteSelection{0x20, 0x10},
         CaretPosition{0x210, CaretSide::after}, ByteSelection{0x220, 0x210}, 0x1200},
        {"nothing set", 0x1000, 0x200, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0x1200},
        {"cut keeps early bytes", cap, 0x200, CaretPosition{5, CaretSide::before}, ByteSelection{1, 5},
         CaretPosition{0x205, CaretSide::before}, ByteSelection{0x201, 0x205}, cap},
        {"cut drops late caret", cap - 0x100, 0x200, CaretPosition{cap - 0x180, CaretSide::before},
         ByteSelection{cap - 0x400, cap - 0x101}, std::nullopt, std::nullopt, cap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes window(static_cast<std::size_t>(c.windowLength), 0xAA);
        const Bytes chunk(static_cast<std::size_t>(c.chunkLength), 0x55);
        // Places the chunk so that it ends at 0x100000, the base of the window, because anything
        // else is refused.
        const auto start = static_cast<std::uint64_t>(0x100000 - c.chunkLength);
        const auto joined = prependToHexWindow(window, 0x100000, c.caret, c.selection, chunk, {start, c.chunkLength});
        ASSERT_TRUE(joined);
        const HexWindowContents& after = *joined;
        EXPECT_EQ(after.base, static_cast<std::int64_t>(start));
        EXPECT_EQ(static_cast<std::int64_t>(after.data.size()), c.lengthAfter);
        EXPECT_EQ(after.data.front(), 0x55);
        // The two fill bytes differ, so this finds the first old byte directly behind the chunk
        // and proves that the order and the seam are right.
        EXPECT_EQ(after.data[static_cast<std::size_t>(c.chunkLength)], 0xAA);
        EXPECT_EQ(after.caret, c.caretAfter);
        EXPECT_EQ(after.selection, c.selectionAfter);
    }
}

TEST(HexWindowTest, ChunkThatIsNotTheGapIsRefused) {
    const Bytes window(0x1000, 0xAA);
    struct Case {
        std::size_t got;
        HexWindowChunk placement;
    };
    // The byte count has to match the placement exactly, so one byte too many is refused like a
    // short read. In the last row the chunk would end at 0xFFE00 and leave a hole of 0x200 bytes
    // before the window.
    const Case cases[] = {
        {0, {0x100000 - 0x200, 0x200}},      // the read failed
        {0x100, {0x100000 - 0x200, 0x200}},  // short read
        {0x201, {0x100000 - 0x200, 0x200}},
        {0x200, {0x100000 - 0x400, 0x200}},  // not adjacent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.got);
        EXPECT_FALSE(prependToHexWindow(window, 0x100000, CaretPosition{3, CaretSide::before}, std::nullopt,
                                        Bytes(c.got, 0x55), c.placement));
    }
}

class HexWindowSessionTest : public testing::Test {
protected:
    // Changing to hex mode before the tests act, and running the queued work to its end, gives
    // them a settled session whose later loads are their own.
    void open(std::uint64_t size, int sectorSize) {
        harness.install(std::make_shared<PatternSectorSource>(size, sectorSize));
        harness->switchDisplayMode(DisplayMode::hex);
        harness.run();
    }
    // The caret is stored as an index into the window, so its place on the disk is that index plus
    // the base. A caret must be set when this is called.
    std::uint64_t caretOffset() {
        return static_cast<std::uint64_t>(harness->hex().hexWindowBaseOffset.get() +
                                          harness->hexSettings.caret.get()->byte);
    }
    SessionHarness harness;
};

TEST_F(HexWindowSessionTest, JumpInstallsWindowWithCaretOnTarget) {
    open(64 * MiB, 4096);
    harness->showHex(0x300123, "Ziel", 16);
    harness.run();
    // 0x300123 - 0x80000 is 0x280123, rounded down to 0x280000 for 4,096-byte sectors. That puts
    // the target at index 0x80123.
    EXPECT_EQ(harness->hex().hexWindowBaseOffset.get(), 0x280000);
    EXPECT_EQ(harness->hex().hexWindowData.get().size(), std::size_t(kHexWindowLength));
    EXPECT_EQ(caretOffset(), 0x300123u);
    // Both ends name the same index because they are inclusive, so one byte is selected. The 16
    // passed to showHex is kept as the content length and does not widen the selection.
    EXPECT_EQ(harness->hexSettings.selection.get(), (ByteSelection{0x80123, 0x80123}));
    EXPECT_EQ(harness->currentOffset.get(), 0x300123u);
    EXPECT_EQ(harness->hex().currentHexTitle.get(), "Ziel");
    EXPECT_EQ(harness->hex().currentContentByteCount.get(), std::optional<std::uint64_t>(16));
    EXPECT_FALSE(harness->isLoading.get());

    // A plain jump clears the selection.
    harness->hex().loadHexWindow(0x10);
    harness.run();
    EXPECT_EQ(harness->hex().hexWindowBaseOffset.get(), 0);
    EXPECT_FALSE(harness->hexSettings.selection.get());
}

TEST_F(HexWindowSessionTest, ScrollingUpKeepsCaretAndSelectionOnTheirBytes) {
    open(64 * MiB, 512);
    harness->showHex(0x300000, "Ziel", std::nullopt);
    harness.run();
    const std::uint64_t before = caretOffset();
    const std::uint8_t byteUnderCaret =
        harness->hex().hexWindowData.get()[static_cast<std::size_t>(harness->hexSettings.caret.get()->byte)];

    // The window begins at 0x280000, and a full chunk of 0x200000 moves its base to 0x80000. The
    // caret's index has to grow from 0x80000 to 0x280000 to stay on the same byte.
    harness->hex().loadPrecedingHexWindow();
    harness.run();
    EXPECT_EQ(harness->hex().hexWindowBaseOffset.get(), 0x80000);
    EXPECT_EQ(caretOffset(), before);
    EXPECT_EQ(harness->hex().hexWindowData.get()[static_cast<std::size_t>(harness->hexSettings.caret.get()->byte)],
              byteUnderCaret);
    const auto selection = *harness->hexSettings.selection.get();
    EXPECT_EQ(harness->hex().hexWindowBaseOffset.get() + selection.anchor, 0x300000);
    // Converts the selection back to a disk offset. With an index that had not moved along, it
    // would report 0x100000 instead of 0x300000.
    harness->hex().syncOffsetFromHexSelection();
    EXPECT_EQ(harness->currentOffset.get(), 0x300000u);
}

TEST_F(HexWindowSessionTest, ScrollingUpStopsAtZeroAndNeverExceedsTheCap) {
    open(128 * MiB, 512);
    // The target is chosen so that the base becomes 0x100000, less than a full chunk, and a single
    // scroll up reaches offset zero.
    harness->hex().loadHexWindow(0x100000 + 0x80000);
    harness.run();
    ASSERT_EQ(harness->hex().hexWindowBaseOffset.get(), 0x100000);
    harness->hex().loadPrecedingHexWindow();
    harness.run();
    EXPECT_EQ(harness->hex().hexWindowBaseOffset.get(), 0);
    EXPECT_EQ(harness->hex().hexWindowData.get().size(), 0x100000u + kHexWindowLength);
    const auto queued = harness.executor.pendingBackground();  // loads started
    // At base zero there is no preceding chunk, so no read may be queued. The count is compared
    // before any queued work is run.
    harness->hex().loadPrecedingHexWindow();
    EXPECT_EQ(harness.executor.pendingBackground(), queued);

    // Far down, many scroll-ups: the window stays capped, and the caret
    // near its end goes once its byte is cut.
    harness->hex().loadHexWindow(100 * MiB);
    harness.run();
    const std::int64_t generation = harness->hex().hexWindowLoadGeneration.get();
    // 14 prepends fill the cap, two more cut the caret's byte.
    for (int i = 0; i < 16; ++i) {
        harness->hex().loadPrecedingHexWindow();
        harness.run();
        EXPECT_LE(harness->hex().hexWindowData.get().size(), std::size_t(kHexWindowCap));
    }
    EXPECT_EQ(harness->hex().hexWindowData.get().size(), std::size_t(kHexWindowCap));
    EXPECT_FALSE(harness->hexSettings.caret.get());
    EXPECT_EQ(harness->hex().hexWindowLoadGeneration.get(), generation);  // prepends are no new windows
    // Every byte still sits at its offset.
    const auto& data = harness->hex().hexWindowData.get();
    const auto base = static_cast<std::uint64_t>(harness->hex().hexWindowBaseOffset.get());
    // The source's bytes repeat the low byte of their offset, so first, middle and last byte show
    // whether the prepends and cuts have shifted the data against the base.
    for (std::size_t i : {std::size_t(0), data.size() / 2, data.size() - 1})
        EXPECT_EQ(data[i], static_cast<std::uint8_t>(base + i));
}

TEST_F(HexWindowSessionTest, OnlyTheLatestOfTwoQuickJumpsIsInstalled) {
    open(64 * MiB, 512);
    const auto generation = harness->hex().hexWindowLoadGeneration.get();
    // The two targets lead to different bases, 0x87FC00 and 0x880000, so an installed stale result
    // would be noticed.
    harness->hex().loadHexWindow(0x900000 - 0x300);
    harness->hex().loadHexWindow(0x900000);
    // Finishes the first read and delivers its result while the second is still queued. The result
    // must be discarded, and the loading state must stay on for the jump that is still open.
    ASSERT_TRUE(harness.executor.runOneBackground());
    ASSERT_TRUE(harness.executor.runOneMain());  // the first, stale result
    EXPECT_TRUE(harness->isLoading.get());
    EXPECT_EQ(harness->hex().hexWindowLoadGeneration.get(), generation);
    harness.run();
    EXPECT_FALSE(harness->isLoading.get());
    EXPECT_EQ(harness->hex().hexWindowBaseOffset.get(), 0x880000);
    // The generation counts installed windows and not requests, so two jumps raise it by one.
    EXPECT_EQ(harness->hex().hexWindowLoadGeneration.get(), generation + 1);
    EXPECT_EQ(harness->currentOffset.get(), 0x900000u);
}

TEST_F(HexWindowSessionTest, ModeSwitchesAndReveal) {
    open(64 * MiB, 512);
    harness->hex().loadHexWindow(0x7E10);
    harness.run();
    // The window starts at 0; put it where the reveal is easy to read.
    harness->hex().hexWindowBaseOffset.set(0x7E00);
    harness->hexSettings.caret.set(CaretPosition{0x10, CaretSide::before});
    // The same byte is revealed twice. The rising id makes the second request differ from the
    // first, so it does not pass for the one already made.
    for (std::int64_t id : {1, 2}) {
        harness->switchDisplayMode(DisplayMode::structure);
        EXPECT_EQ(harness->hex().structureRevealRequest.get(), (PropertyGridRevealRequest{0x7E10, id}));
        harness->switchDisplayMode(DisplayMode::hex);
        harness.run();
        // Base and caret are put back after the switch to hex, so that the next round reveals
        // 0x7E10 again.
        harness->hex().hexWindowBaseOffset.set(0x7E00);
        harness->hexSettings.caret.set(CaretPosition{0x10, CaretSide::before});
    }
    const auto queued = harness.executor.pendingBackground();  // loads started
    // The diff mode is refused here and hex stays on. Asking for hex while it is already shown
    // must not start another load either, which the unchanged queue proves.
    harness->switchDisplayMode(DisplayMode::diff);
    EXPECT_EQ(harness->hexSettings.displayMode.get(), DisplayMode::hex);
    harness->switchDisplayMode(DisplayMode::hex);
    EXPECT_EQ(harness.executor.pendingBackground(), queued);
}

} // namespace
} // namespace kx
