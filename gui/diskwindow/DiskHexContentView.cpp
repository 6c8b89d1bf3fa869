/*
 * Adds sector shading to the hex dump and works out how many bytes per row fit a given width.
 * Painting asks isRowShaded about each row, which combines the sector size with the view's base
 * offset; the width calculation is static and uses no view state.
 */
#include "diskwindow/DiskHexContentView.h"

#include <QPainter>

#include <cmath>

namespace kx {

void DiskHexContentView::setSectorByteCount(std::optional<std::int64_t> count) {
    if (sectorByteCount_ == count) return;
    sectorByteCount_ = count;
    viewport()->update();
}

bool DiskHexContentView::isRowShaded(std::int64_t rowStart) const {
    if (!sectorByteCount_ || *sectorByteCount_ <= 0) return false;
    // The sector of the row's first byte decides for the whole row. With 512-byte sectors,
    // absolute offset 512 is sector 1 and shaded, 1024 is sector 2 and plain.
    return ((rowStart + baseOffset()) / *sectorByteCount_) % 2 == 1;
}

QColor DiskHexContentView::shadingColor() {
    static const QColor pink = [] {
        QColor color(255, 45, 85);
        color.setAlphaF(0.12F);
        return color;
    }();
    return pink;
}

RowWidthOption DiskHexContentView::fittingRowWidth(double width, std::int64_t windowEnd, ByteGrouping grouping,
                                                   TextEncodingMode encoding, double glyphWidth) {
    int digits = 0;
    // Counts the hex digits of the end offset: 0x100000000 needs 9, while anything shorter is
    // raised to 8 below.
    for (auto end = static_cast<std::uint64_t>(std::max<std::int64_t>(windowEnd, 0)); end != 0; end >>= 4) ++digits;
    digits = std::max(digits, 8);
    const int group = grouping == ByteGrouping::word ? 2 : grouping == ByteGrouping::dword ? 4
                                                       : grouping == ByteGrouping::qword ? 8
                                                                                          : 1;
    const int unit = encoding == TextEncodingMode::unicode ? 2 : 1;
    // Offset column, its margins, the pane gap and the scroll bar.
    const double available = std::max(0.0, width - ((digits + 2) * glyphWidth + 16) - 10 - 24);
    for (const auto& [bytes, option] : {std::pair{64, RowWidthOption::bytes64}, std::pair{32, RowWidthOption::bytes32}}) {
        // With 8-pixel glyphs, single bytes and one-byte text, 64 bytes need 1536 + 640 = 2176
        // pixels and 32 need 1088. A width of 1300 leaves 1170, so 32 is chosen; 16 is returned
        // even when it does not fit.
        const double needed = std::ceil(double(bytes) / group) * glyphWidth * (2 * group + 1) +
                              std::ceil(double(bytes) / unit) * (glyphWidth + 2);
        if (available >= needed) return option;
    }
    return RowWidthOption::bytes16;
}

void DiskHexContentView::drawRowBackground(QPainter& painter, std::int64_t rowStart, std::int64_t, double y) {
    if (!isRowShaded(rowStart)) return;
    painter.fillRect(QRectF(0, y, viewport()->width(), layout().rowHeight), shadingColor());
}

} // namespace kx
