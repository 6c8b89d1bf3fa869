/*
 * Computes where the hex view's columns lie and maps between points and bytes. make() turns the
 * settings, font metrics and view width into a plain value holding cell widths, bytes per row and
 * row count. byteOffset() and caretSide() read that value to turn a mouse position into a byte and
 * a side of it, and point() goes the other way for drawing the caret. Both directions share the
 * same cell widths and pane origins, so a change to one has to be matched in the other.
 */
#include "hexlayout/HexLayout.h"

#include <algorithm>
#include <cmath>

namespace kx {

std::int64_t hexDigitCount(std::uint64_t value) {
    // Starts at 1 so that zero still takes a digit; 0x1F shifts once to 1 and gives 2.
    std::int64_t digits = 1;
    while (value >>= 4) ++digits;
    return digits;
}

namespace {

// Rounds up for a non-negative a and a positive b: 1000 bytes in rows of 16 give 63 rows.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

} // namespace

HexLayout HexLayout::make(std::int64_t byteCount, ByteGrouping grouping, TextEncodingMode encoding,
                          RowWidthOption rowWidth, std::int64_t baseOffset, double width,
                          const HexFontMetrics& font) {
    HexLayout l;
    const double cw = font.characterWidth;
    const std::int64_t g = bytesPerGroup(grouping);
    const std::int64_t u = bytesPerTextUnit(encoding);
    const std::int64_t n = std::max<std::int64_t>(byteCount, 0);

    // Unsigned so that a base near the top of the range cannot overflow.
    const auto largest = static_cast<std::uint64_t>(baseOffset) + static_cast<std::uint64_t>(n > 0 ? n - 1 : 0);
    // The column is sized for the last byte's offset, so its width is the same in all rows. Eight
    // digits are the minimum; an offset of 0x100000000 needs nine.
    const std::int64_t digits = std::max<std::int64_t>(hexDigitCount(largest), 8);

    l.groupByteCount = g;
    l.textUnitByteCount = u;
    l.dataCount = n;
    l.baseOffset = baseOffset;
    l.offsetHexDigits = digits;
    l.offsetWidth = static_cast<double>(digits + 2) * cw + 16;
    l.groupCellWidth = 2 * cw * static_cast<double>(g) + cw;
    l.byteHexCellWidth = 2 * cw;
    l.groupGapWidth = cw;
    l.textUnitCellWidth = cw + 2;
    l.textGlyphWidth = cw;
    l.textUnitGapWidth = 2;
    l.rowHeight = font.rowHeight;

    double available = width - l.offsetWidth - paneGap - 24;
    // Written as a negated comparison so that a NaN width also becomes 0.
    if (!(available > 0)) available = 0;
    l.contentWidth = available;

    std::int64_t perRow = kx::bytesPerRow(rowWidth);
    if (perRow == 0) {
        // The width one byte costs in both panes together. With a character width of 7.2246,
        // single-byte groups and ASCII, it is 21.6738 + 9.2246 = 30.8984.
        double w = l.groupCellWidth / static_cast<double>(g) + l.textUnitCellWidth / static_cast<double>(u);
        if (w < 1) w = 1;
        // Clamp before converting: a huge width must not overflow the integer.
        double fit = std::min(std::floor(available / w), 1e15);
        std::int64_t count = static_cast<std::int64_t>(fit);
        count = std::max(count, g);
        // Rows hold whole groups and, where possible, an even number of bytes. A width of 800
        // leaves 677.754 with the figures above, which fits 21 single bytes and is cut to 20. The
        // last step restores at least one group in a view too narrow for any.
        count -= count % g;
        if (count % 2 != 0) count -= g;
        perRow = std::max(count, g);
    }
    l.bytesPerRow = perRow;
    l.rowCount = n == 0 ? 0 : ceilDiv(n, perRow);

    const std::int64_t groups = ceilDiv(perRow, g);
    const std::int64_t units = ceilDiv(perRow, u);
    l.hexPaneWidth = static_cast<double>(groups) * l.groupCellWidth;
    l.minHexWidth = l.hexPaneWidth;
    l.minTextWidth = static_cast<double>(units) * l.textUnitCellWidth;
    // The text pane takes what the hex pane leaves, but not less than its units need, so in a
    // narrow view the panes together can exceed contentWidth.
    l.textPaneWidth = std::max(available - l.hexPaneWidth, l.minTextWidth);
    return l;
}

HexLayout HexLayout::make(std::int64_t byteCount, const HexViewSettings& settings, std::int64_t baseOffset,
                          double width, const HexFontMetrics& font) {
    return make(byteCount, settings.byteGrouping.get(), settings.textEncoding.get(), settings.rowWidthOption.get(),
                baseOffset, width, font);
}

std::int64_t HexLayout::hexGroupAt(double d) const {
    if (groupCellWidth <= 0) return 0;
    return std::max<std::int64_t>(static_cast<std::int64_t>(d / groupCellWidth), 0);
}

std::int64_t HexLayout::hexByteInGroup(double d, std::int64_t group) const {
    if (byteHexCellWidth <= 0) return 0;
    double within = d - static_cast<double>(group) * groupCellWidth;
    auto j = static_cast<std::int64_t>(std::floor(within / byteHexCellWidth));
    // The space after a group belongs to its last byte. With a character width of 7 and four-byte
    // groups, d = 60 in group 0 gives 60 / 14 = 4, clamped to 3.
    return std::clamp<std::int64_t>(j, 0, groupByteCount - 1);
}

std::optional<std::int64_t> HexLayout::byteOffset(HexPoint p, std::int64_t byteCount) const {
    if (bytesPerRow <= 0 || rowCount <= 0 || byteCount <= 0) return std::nullopt;
    std::int64_t row = 0;
    // Capped before the conversion so that a huge y can't overflow the integer; points above the
    // first row count as row 0.
    if (rowHeight > 0 && p.y > 0) row = static_cast<std::int64_t>(std::min(p.y / rowHeight, 1e15));
    const std::int64_t rowStart = std::min(row, rowCount - 1) * bytesPerRow;

    const double hx = hexPaneX();
    const double tx = textPaneX();
    std::int64_t column = 0;
    if (p.x < hx) {
        column = 0;
    } else if (p.x < hx + hexPaneWidth) {
        const double d = p.x - hx;
        const auto k = hexGroupAt(d);
        column = k * groupByteCount + hexByteInGroup(d, k);
    } else if (p.x < tx + minTextWidth) {
        // The gap before the text pane counts as the text pane's start.
        const double d = std::max(p.x - tx, 0.0);
        const auto t = textUnitCellWidth > 0 ? static_cast<std::int64_t>(d / textUnitCellWidth) : 0;
        // A hit on a two-byte unit gives its first byte: unit 3 is column 6.
        column = t * textUnitByteCount;
    } else {
        column = bytesPerRow - 1;
    }
    // A short last row needs this clamp: with 20 bytes in rows of 16, column 10 of row 1 would be
    // byte 26 and becomes 19.
    return std::clamp<std::int64_t>(rowStart + column, 0, byteCount - 1);
}

CaretSide HexLayout::caretSide(double x) const {
    const double hx = hexPaneX();
    const double tx = textPaneX();
    if (x < hx) return CaretSide::before;
    if (x < hx + hexPaneWidth) {
        const double d = x - hx;
        const auto k = hexGroupAt(d);
        const auto j = hexByteInGroup(d, k);
        // Distance from the left edge of the byte's two digits. In the space after a group it
        // exceeds half their width, so the caret goes after the last byte.
        const double e = d - static_cast<double>(k) * groupCellWidth - static_cast<double>(j) * byteHexCellWidth;
        return e >= byteHexCellWidth * 0.5 ? CaretSide::after : CaretSide::before;
    }
    if (x >= tx + minTextWidth) return CaretSide::after;
    const double d = std::max(x - tx, 0.0);
    const auto t = textUnitCellWidth > 0 ? static_cast<std::int64_t>(d / textUnitCellWidth) : 0;
    const double e = d - static_cast<double>(t) * textUnitCellWidth;
    // Compared with the glyph's half, not the cell's, because the cell includes the gap after the
    // glyph.
    return e >= textGlyphWidth * 0.5 ? CaretSide::after : CaretSide::before;
}

// The position follows from the byte number alone, without a check against dataCount.
std::optional<HexPoint> HexLayout::point(std::int64_t byte, bool after, bool inHexPane) const {
    if (bytesPerRow <= 0) return std::nullopt;
    const std::int64_t row = byte / bytesPerRow;
    const std::int64_t column = byte % bytesPerRow;
    HexPoint p;
    p.y = static_cast<double>(row) * rowHeight;
    if (inHexPane) {
        p.x = hexPaneX() + static_cast<double>(column / groupByteCount) * groupCellWidth +
              static_cast<double>(column % groupByteCount) * byteHexCellWidth;
        // Only the digits' width is added, so after a group's last byte the caret stays at the
        // digits and not at the next group.
        if (after) p.x += byteHexCellWidth;
    } else {
        // Both bytes of a two-byte unit share one x, as the division drops the remainder.
        p.x = textPaneX() + static_cast<double>(column / textUnitByteCount) * textUnitCellWidth;
        if (after) p.x += textGlyphWidth;
    }
    return p;
}

} // namespace kx
