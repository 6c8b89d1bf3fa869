/*
 * Pins down the defaults, change notifications and selection rules of HexViewSettings, together
 * with the free helpers for aligned matches and pin colours. Highlighting works on demand: a
 * double click stores the group's bytes as a pattern, and each group is compared with it when
 * asked about. The full scan serves here as the reference for that comparison.
 */
#include "hexlayout/HexViewSettings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kx {

TEST(HexViewSettings, StartsLockedInHexModeWithoutSelection) {
    HexViewSettings s;
    EXPECT_TRUE(s.isLocked.get());
    EXPECT_EQ(s.displayMode.get(), DisplayMode::hex);
    EXPECT_EQ(s.byteGrouping.get(), ByteGrouping::byte);
    EXPECT_EQ(s.endianness.get(), Endianness::little);
    EXPECT_EQ(s.textEncoding.get(), TextEncodingMode::ascii);
    EXPECT_EQ(s.rowWidthOption.get(), RowWidthOption::automatic);
    EXPECT_FALSE(s.selection.get() || s.caret.get() || s.highlightPattern.get());
    EXPECT_TRUE(s.highlightedGroupOffsets.get().empty());
}

TEST(HexViewSettings, UnchangedValuesSendNothingButNaNZoomAlwaysDoes) {
    HexViewSettings s;
    int changes = 0;
    auto a = s.isLocked.subscribe([&](bool) { ++changes; });
    auto b = s.bitmapZoom.subscribe([&](double) { ++changes; });
    auto c = s.pinnedStructs.subscribe([&](const auto&) { ++changes; });
    // These three calls set the values the fields already hold, so no subscriber is told.
    s.isLocked.set(true);
    s.bitmapZoom.set(1.0);
    s.pinnedStructs.set({});
    EXPECT_EQ(changes, 0);
    // NaN never compares equal to itself, so the second call counts as a change too.
    s.bitmapZoom.set(std::nan(""));
    s.bitmapZoom.set(std::nan(""));
    EXPECT_EQ(changes, 2);
}

TEST(HexViewSettings, AlignedMatchesOnlyAtMultiplesOfThePatternLength) {
    struct Case {
        Bytes bytes, pattern;
        std::set<std::int64_t> expected;
    };
    // In the second case the pattern sits at 1 and 3, neither a multiple of 2. In the third, the
    // group at 2 has only one byte left. An empty pattern matches nothing.
    const Case cases[] = {
        {{1, 2, 1, 2, 1, 2}, {1, 2}, {0, 2, 4}},
        {{0, 1, 2, 1, 2}, {1, 2}, {}},
        {{1, 1, 1}, {1, 1}, {0}},
        {{1, 2, 3}, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(findAlignedMatches(c.pattern, c.bytes), c.expected);
    // The third argument caps the result: ten offsets would match, and the first three are
    // returned.
    EXPECT_EQ(findAlignedMatches(Bytes{0}, Bytes(10, 0), 3), (std::set<std::int64_t>{0, 1, 2}));
}

TEST(HexViewSettings, DoubleClickSelectsGroupAndHighlightsEqualGroupsWhenDrawn) {
    HexViewSettings s;
    const Bytes bytes{9, 9, 9, 9, 1, 2, 3, 4, 0, 0, 0, 0, 1, 2, 3, 4, 1, 2, 3};
    // The end is exclusive: 4 and 8 select bytes 4 to 7, with the caret after byte 7.
    s.selectAndHighlightMatches(4, 8, bytes);
    EXPECT_EQ(s.selection.get(), (ByteSelection{4, 7}));
    EXPECT_EQ(s.selectionPane.get(), SelectionPane::hex);
    EXPECT_EQ(s.caret.get(), (CaretPosition{7, CaretSide::after}));
    EXPECT_EQ(s.highlightPattern.get(), (Bytes{1, 2, 3, 4}));

    // What the view paints is exactly the set the full scan would give.
    const auto expected = findAlignedMatches(Bytes{1, 2, 3, 4}, bytes);
    // The last step, 16, reaches a group of only three bytes, which must not match the four-byte
    // pattern.
    for (std::int64_t group = 0; group < static_cast<std::int64_t>(bytes.size()); group += 4)
        EXPECT_EQ(s.isGroupHighlighted(group, bytes), expected.count(group) > 0) << group;
    EXPECT_FALSE(s.isGroupHighlighted(-4, bytes));

    s.clearHighlight();
    EXPECT_FALSE(s.isGroupHighlighted(4, bytes));
}

TEST(HexViewSettings, DoubleClickOnAHugeUniformBufferDoesNotScanIt) {
    HexViewSettings s;
    // A full scan with a one-byte pattern would collect 67,108,864 offsets here.
    const Bytes zeros(64 * 1024 * 1024, 0);
    s.selectAndHighlightMatches(0, 1, zeros);
    // Nothing was collected; every group still draws highlighted.
    EXPECT_TRUE(s.highlightedGroupOffsets.get().empty());
    EXPECT_TRUE(s.isGroupHighlighted(0, zeros));
    EXPECT_TRUE(s.isGroupHighlighted(static_cast<std::int64_t>(zeros.size()) - 1, zeros));
}

TEST(HexViewSettings, SelectionCoversBothEndsAndPinColoursWrap) {
    // The ends come in descending order; low and high sort them, and both belong to the selection.
    ByteSelection sel{10, 3};
    EXPECT_EQ(sel.low(), 3);
    EXPECT_EQ(sel.high(), 10);
    EXPECT_TRUE(sel.contains(3) && sel.contains(10));
    EXPECT_FALSE(sel.contains(11));

    // Colours repeat every eight indices. Index -1 must give 7, where the plain C++ remainder
    // would stay at -1.
    EXPECT_EQ(pinnedStructColor(9), pinnedStructColor(1));
    EXPECT_EQ(pinnedStructColor(-1), pinnedStructColor(7));
    EXPECT_EQ(pinnedStructColor(8), pinnedStructColor(0));
    EXPECT_NE(pinnedStructColor(0), pinnedStructColor(1));
    EXPECT_DOUBLE_EQ(pinnedStructColor(3).alpha, 0.3);
}

TEST(HexViewSettings, SelectSetsSelectionThenPaneLeavingTheCaret) {
    HexViewSettings s;
    s.caret.set(CaretPosition{5, CaretSide::before});
    std::vector<std::string> order;
    auto a = s.selection.subscribe([&](const auto&) { order.push_back("selection"); });
    auto b = s.selectionPane.subscribe([&](const auto&) { order.push_back("pane"); });
    // The selection is set first, so a pane subscriber already sees the new one.
    s.select(8, 2, SelectionPane::text);
    EXPECT_EQ(order, (std::vector<std::string>{"selection", "pane"}));
    EXPECT_EQ(s.caret.get(), (CaretPosition{5, CaretSide::before}));
}

} // namespace kx
