#pragma once

#include "hexlayout/DisplayOptions.h"
#include "hexlayout/HexViewSettings.h"
#include "hexview/HexContentView.h"

#include <optional>

namespace kx {

// The hex dump of a disk window: rows of every odd absolute sector are
// shaded, so sector boundaries show while scrolling.
class DiskHexContentView final : public HexContentView {
    Q_OBJECT
public:
    using HexContentView::HexContentView;

    // Nothing is shaded without a positive sector size.
    void setSectorByteCount(std::optional<std::int64_t> count);
    std::optional<std::int64_t> sectorByteCount() const { return sectorByteCount_; }
    // Whether the row whose first byte is at rowStart of the window is shaded.
    bool isRowShaded(std::int64_t rowStart) const;

    static QColor shadingColor();

    // The widest of 64, 32 and 16 bytes per row whose dump fits the width,
    // for a window ending at windowEnd.
    static RowWidthOption fittingRowWidth(double width, std::int64_t windowEnd, ByteGrouping grouping,
                                          TextEncodingMode encoding, double glyphWidth);

protected:
    void drawRowBackground(QPainter& painter, std::int64_t rowStart, std::int64_t rowByteCount, double y) override;

private:
    std::optional<std::int64_t> sectorByteCount_;
};

} // namespace kx
