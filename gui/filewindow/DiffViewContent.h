#pragma once

#include "document/ByteStore.h"
#include "document/HexSearchState.h"
#include "filewindow/VirtualScrollRange.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <cstdint>
#include <optional>

namespace kx {

// The geometry of a two-pane byte comparison.
struct DiffLayout {
    std::int64_t bytesPerRow = 16;
    std::int64_t offsetDigits = 8;
    bool showsText = false;
    bool operator==(const DiffLayout&) const = default;

    // The widest layout of 8 to 64 bytes per row (in steps of 8) that fits
    // the width, else 8; at least 8 offset digits, more for larger files.
    static DiffLayout fitting(std::int64_t largerByteCount, bool showsText, double availableWidth);
    double contentWidth() const;
    // Characters of one pane: a byte is one character, or two digits and a space.
    std::int64_t paneColumns() const { return showsText ? bytesPerRow : 3 * bytesPerRow - 1; }
    double leftPaneX() const;
    double rightPaneX() const;
};

// Both files' bytes side by side under one offset column, differing bytes
// highlighted (red where both have a byte, yellow where only one has), the
// current difference stronger. Rows are scrolled virtually and only the rows
// on screen are read and drawn. It takes no input but scrolling.
class DiffViewContent : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double rowHeight = 16;
    static constexpr double margin = 8;

    explicit DiffViewContent(QWidget* parent = nullptr);

    // The diff font and its character width, made once.
    static const QFont& monoFont();
    static double charWidth();

    void setContent(ByteStoreSnapshot left, ByteStoreSnapshot right, std::optional<ByteRange> current,
                    DiffLayout layout);
    const DiffLayout& layout() const { return layout_; }
    std::int64_t rowCount() const;

    // Brings the row of the offset to the third line from the top, at the left edge.
    void scrollToOffset(std::int64_t offset);
    // Content pixels scrolled away at the top and the left.
    std::int64_t topOffset() const { return vertical_.offset(); }
    std::int64_t leftOffset() const { return horizontal_.offset(); }
    void scrollTo(std::int64_t left, std::int64_t top);
    std::int64_t contentHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateScrollRanges();
    // mine and other hold both files from rowStart on; their ends are where
    // each file (or what could be read of it) ends.
    void drawPaneRow(class QPainter& painter, const std::uint8_t* mine, const std::uint8_t* other,
                     std::int64_t rowStart, std::int64_t mineEnd, std::int64_t otherEnd, double x, double y);

    ByteStoreSnapshot left_;
    ByteStoreSnapshot right_;
    std::optional<ByteRange> current_;
    DiffLayout layout_;
    VirtualScrollRange horizontal_;
    VirtualScrollRange vertical_;
};

} // namespace kx
