#pragma once

#include "hexlayout/DisplayOptions.h"
#include "hexlayout/HexFontMetrics.h"
#include "hexlayout/HexViewSettings.h"

#include <cstdint>
#include <optional>

namespace kx {

struct HexPoint {
    double x = 0;
    double y = 0;
    bool operator==(const HexPoint&) const = default;
};

// Hexadecimal digits of value without leading zeros; 1 for zero.
std::int64_t hexDigitCount(std::uint64_t value);

// The geometry of the hex view's rows: offset column, 12-point margin, hex
// pane, 10-point gap, text pane. A plain value computed in constant time.
struct HexLayout {
    std::int64_t bytesPerRow = 0;
    double offsetWidth = 0;
    double hexPaneWidth = 0;
    double textPaneWidth = 0;
    double contentWidth = 0;
    std::int64_t groupByteCount = 1;
    double groupCellWidth = 0;
    double byteHexCellWidth = 0;
    double groupGapWidth = 0;
    std::int64_t textUnitByteCount = 1;
    double textUnitCellWidth = 0;
    double textGlyphWidth = 0;
    double textUnitGapWidth = 0;
    std::int64_t dataCount = 0;
    std::int64_t rowCount = 0;
    std::int64_t offsetHexDigits = 8;
    std::int64_t baseOffset = 0;
    double minHexWidth = 0;
    double minTextWidth = 0;
    double rowHeight = 0;

    static constexpr double offsetMargin = 12;
    static constexpr double paneGap = 10;

    // The layout for byteCount bytes whose first byte lies at baseOffset,
    // in a view `width` points wide.
    static HexLayout make(std::int64_t byteCount, ByteGrouping grouping, TextEncodingMode encoding,
                          RowWidthOption rowWidth, std::int64_t baseOffset, double width,
                          const HexFontMetrics& font = HexFontMetrics::shared());
    // Reads the settings' grouping, text encoding and row width.
    static HexLayout make(std::int64_t byteCount, const HexViewSettings& settings, std::int64_t baseOffset,
                          double width, const HexFontMetrics& font = HexFontMetrics::shared());

    double hexPaneX() const { return offsetWidth + offsetMargin; }
    double textPaneX() const { return hexPaneX() + hexPaneWidth + paneGap; }
    // The line down the middle of the gap between the panes.
    double dividerX() const { return hexPaneX() + hexPaneWidth + paneGap / 2; }
    // The hex pane's groups are the hex pane; the offset column, its margin,
    // the whole gap between the panes and the text pane are the text pane.
    bool isInHexPane(double x) const { return x >= hexPaneX() && x < hexPaneX() + hexPaneWidth; }

    // The byte under the point, clamped to 0 ... byteCount - 1; nothing when
    // there are no rows or bytes.
    std::optional<std::int64_t> byteOffset(HexPoint point, std::int64_t byteCount) const;
    CaretSide caretSide(double x) const;
    // Where the caret of the byte is drawn (top of its row).
    std::optional<HexPoint> point(std::int64_t byteOffset, bool after, bool inHexPane) const;

    bool operator==(const HexLayout&) const = default;

private:
    // Group and byte within it for an x inside the hex pane.
    std::int64_t hexGroupAt(double d) const;
    std::int64_t hexByteInGroup(double d, std::int64_t group) const;
};

} // namespace kx
