#include "hexlayout/HexLayout.h"

#include <gtest/gtest.h>

namespace kx {

namespace {

// cw 7, row height ceil(12 + 3 + 0.5) = 16.
const HexFontMetrics kFont = HexFontMetrics::fromMeasures({7, 12, -3, 0.5});

HexLayout layout(std::int64_t count, ByteGrouping g = ByteGrouping::byte,
                 TextEncodingMode e = TextEncodingMode::ascii, RowWidthOption r = RowWidthOption::automatic,
                 double width = 600, std::int64_t base = 0) {
    return HexLayout::make(count, g, e, r, base, width, kFont);
}

} // namespace

TEST(HexLayout, FontMetricsRoundTheLineHeightUp) {
    EXPECT_DOUBLE_EQ(kFont.characterWidth, 7);
    EXPECT_DOUBLE_EQ(kFont.lineHeight, 16);
    EXPECT_DOUBLE_EQ(kFont.rowHeight, 16);
}

TEST(HexLayout, ArithmeticOfAnAutomaticRow) {
    // offset column (8 + 2) * 7 + 16 = 86; A = 600 - 86 - 34 = 480;
    // one byte takes 21 + 9 = 30 points, so 16 bytes fit.
    const auto l = layout(100);
    EXPECT_DOUBLE_EQ(l.offsetWidth, 86);
    EXPECT_DOUBLE_EQ(l.contentWidth, 480);
    EXPECT_EQ(l.bytesPerRow, 16);
    EXPECT_EQ(l.rowCount, 7);
    EXPECT_DOUBLE_EQ(l.groupCellWidth, 21);
    EXPECT_DOUBLE_EQ(l.hexPaneWidth, 336);
    EXPECT_DOUBLE_EQ(l.minTextWidth, 144);
    EXPECT_DOUBLE_EQ(l.textPaneWidth, 144);
    EXPECT_DOUBLE_EQ(l.hexPaneX(), 98);
    EXPECT_DOUBLE_EQ(l.textPaneX(), 444);
}

TEST(HexLayout, RowWidthRules) {
    EXPECT_EQ(layout(100, ByteGrouping::byte, TextEncodingMode::ascii, RowWidthOption::automatic, 590).bytesPerRow,
              14);  // 15 fit, odd counts drop one
    EXPECT_EQ(layout(100, ByteGrouping::byte, TextEncodingMode::ascii, RowWidthOption::automatic, 10).bytesPerRow, 1);
    EXPECT_EQ(layout(100, ByteGrouping::dword, TextEncodingMode::ascii, RowWidthOption::automatic, 10).bytesPerRow, 4);
    EXPECT_EQ(layout(100, ByteGrouping::qword, TextEncodingMode::ascii, RowWidthOption::bytes32, 10).bytesPerRow, 32);
    for (double width = 100; width < 2000; width += 37) {
        auto b = layout(100, ByteGrouping::byte, TextEncodingMode::ascii, RowWidthOption::automatic, width).bytesPerRow;
        EXPECT_TRUE(b == 1 || b % 2 == 0) << width;
        auto d = layout(100, ByteGrouping::dword, TextEncodingMode::unicode, RowWidthOption::automatic, width).bytesPerRow;
        EXPECT_EQ(d % 4, 0) << width;
    }
}

TEST(HexLayout, OffsetDigitsAndEmptyBuffer) {
    const auto empty = layout(0);
    EXPECT_EQ(empty.rowCount, 0);
    EXPECT_EQ(empty.offsetHexDigits, 8);
    EXPECT_FALSE(empty.byteOffset({100, 0}, 0));
    EXPECT_EQ(layout(1, ByteGrouping::byte, TextEncodingMode::ascii, RowWidthOption::automatic, 600, 0xFFFFFFFF)
                  .offsetHexDigits,
              8);
    EXPECT_EQ(layout(2, ByteGrouping::byte, TextEncodingMode::ascii, RowWidthOption::automatic, 600, 0xFFFFFFFF)
                  .offsetHexDigits,
              9);
}

TEST(HexLayout, CaretPointsAndHitTestsRoundTrip) {
    for (auto grouping : {ByteGrouping::byte, ByteGrouping::word, ByteGrouping::qword}) {
        for (auto encoding : {TextEncodingMode::ascii, TextEncodingMode::unicode}) {
            const auto l = layout(100, grouping, encoding, RowWidthOption::bytes16);
            for (std::int64_t b = 0; b < 100; ++b) {
                const auto hexBefore = *l.point(b, false, true);
                const auto hexAfter = *l.point(b, true, true);
                EXPECT_EQ(l.byteOffset({hexBefore.x + 1, hexBefore.y + 1}, 100), b);
                EXPECT_EQ(l.byteOffset({hexAfter.x - 1, hexAfter.y + 1}, 100), b);
                EXPECT_EQ(l.caretSide(hexBefore.x + 1), CaretSide::before);
                EXPECT_EQ(l.caretSide(hexAfter.x - 1), CaretSide::after);

                // The text pane lands on a unit's first byte.
                const auto unitStart = b - b % l.textUnitByteCount;
                const auto textBefore = *l.point(b, false, false);
                const auto textAfter = *l.point(b, true, false);
                EXPECT_EQ(l.byteOffset({textBefore.x + 1, textBefore.y + 1}, 100), unitStart);
                EXPECT_EQ(l.caretSide(textBefore.x + 1), CaretSide::before);
                EXPECT_EQ(l.caretSide(textAfter.x - 1), CaretSide::after);
            }
        }
    }
}

TEST(HexLayout, ClicksOutsideTheCells) {
    const auto l = layout(100, ByteGrouping::dword);  // 16 bytes per row at width 600
    ASSERT_EQ(l.bytesPerRow, 16);
    const double rh = kFont.rowHeight;
    // Left of the hex pane: the row's first byte.
    EXPECT_EQ(l.byteOffset({0, rh + 1}, 100), 16);
    // The gap right of the first group: that group's last byte.
    EXPECT_EQ(l.byteOffset({l.hexPaneX() + 8 * 7 + 3, 1}, 100), 3);
    // Anywhere in the gap between the panes, either side of the divider: the
    // text pane's first byte of the row, caret before it.
    for (double x : {l.hexPaneX() + l.hexPaneWidth, l.dividerX() - 1, l.dividerX(), l.textPaneX() - 1}) {
        EXPECT_EQ(l.byteOffset({x, rh + 1}, 100), 16) << x;
        EXPECT_EQ(l.caretSide(x), CaretSide::before) << x;
        EXPECT_FALSE(l.isInHexPane(x)) << x;
    }
    EXPECT_TRUE(l.isInHexPane(l.hexPaneX() + l.hexPaneWidth - 1)) << "the last group's own gap";
    // The offset column and the margin before the first digit are text pane.
    for (double x : {0.0, l.offsetWidth, l.hexPaneX() - 1}) EXPECT_FALSE(l.isInHexPane(x)) << x;
    EXPECT_TRUE(l.isInHexPane(l.hexPaneX()));
    // Right of the last character: the row's last byte, caret after it.
    const double rightX = l.textPaneX() + l.minTextWidth + 5;
    EXPECT_EQ(l.byteOffset({rightX, 1}, 100), 15);
    EXPECT_EQ(l.caretSide(rightX), CaretSide::after);
    // Below the last row: the last row; past the end of the bytes: the last byte.
    EXPECT_EQ(l.byteOffset({l.hexPaneX() + 1, 50 * rh}, 100), 96);
    EXPECT_EQ(l.byteOffset({l.hexPaneX() + 2 * 63 + 1, 50 * rh}, 100), 99);
    // After byte 3 of a four-byte group: the right edge of its digits.
    EXPECT_DOUBLE_EQ(l.point(3, true, true)->x, l.hexPaneX() + 8 * 7);
}

} // namespace kx
