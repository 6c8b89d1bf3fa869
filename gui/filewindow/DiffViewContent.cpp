/*
 * Draws two byte sequences side by side, row by row, with differing and one-sided bytes
 * highlighted. DiffLayout picks the bytes per row for a given width and turns character counts
 * into pane positions, which the painting and the titles above it share. setContent() takes both
 * snapshots, the current range and the layout, then updates the scroll ranges before it restores
 * the position. The scroll range objects hold the true offsets; painting starts from them and
 * reads just the rows that need drawing.
 */
#include "filewindow/DiffViewContent.h"

#include "hexlayout/HexLayout.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kx {
namespace {

// The smallest row is also the step between row widths, so the candidates are 8, 16, 24 and so on
// up to 64.
constexpr std::int64_t kMinimumRowBytes = 8;
constexpr std::int64_t kMaximumRowBytes = 64;
constexpr std::int64_t kMinimumOffsetDigits = 8;
constexpr double kCurrentAlpha = 0.75;
constexpr double kOtherAlpha = 0.35;
// Red marks bytes that differ, yellow those the other file is too short to have. The current
// difference is drawn more opaque than the rest.
const QColor kDifferColor(255, 59, 48);
const QColor kMissingColor(255, 204, 0);
const QChar kMiddleDot(0x00B7);

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Uses the low four bits alone, so a whole byte can be passed for its second digit.
QChar hexDigit(unsigned value) { return QLatin1Char("0123456789ABCDEF"[value & 0xF]); }

} // namespace

// Tries the row widths in rising order and keeps the last one whose content fits. If 16 bytes fit
// and 24 do not, the result is 16. When not even 8 fit the layout stays at 8 and is wider than the
// space given. The offset column has at least 8 digits, and an empty pair of files is measured as
// one byte.
DiffLayout DiffLayout::fitting(std::int64_t largerByteCount, bool showsText, double availableWidth) {
    DiffLayout layout{kMinimumRowBytes,
                      std::max(kMinimumOffsetDigits,
                               hexDigitCount(static_cast<std::uint64_t>(std::max<std::int64_t>(largerByteCount, 1)))),
                      showsText};
    for (std::int64_t n = kMinimumRowBytes; n <= kMaximumRowBytes; n += kMinimumRowBytes) {
        DiffLayout candidate = layout;
        candidate.bytesPerRow = n;
        if (candidate.contentWidth() <= availableWidth) layout.bytesPerRow = n;
    }
    return layout;
}

// Leaves two characters free after the offset: with 8 digits the pane starts 10 characters after
// the margin.
double DiffLayout::leftPaneX() const {
    return DiffViewContent::margin + static_cast<double>(offsetDigits + 2) * DiffViewContent::charWidth();
}

// Three free characters separate the panes. DiffView gives the gap between its titles the same
// width.
double DiffLayout::rightPaneX() const {
    return leftPaneX() + static_cast<double>(paneColumns() + 3) * DiffViewContent::charWidth();
}

double DiffLayout::contentWidth() const {
    return rightPaneX() + static_cast<double>(paneColumns()) * DiffViewContent::charWidth() + DiffViewContent::margin;
}

const QFont& DiffViewContent::monoFont() {
    static const QFont font = [] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPixelSize(12);
        f.setStyleHint(QFont::Monospace);
        return f;
    }();
    return font;
}

// Measured once and then reused. One digit can stand for all characters because the layout counts
// on a monospaced font.
double DiffViewContent::charWidth() {
    static const double width = QFontMetricsF(monoFont()).horizontalAdvance(QLatin1Char('0'));
    return width;
}

DiffViewContent::DiffViewContent(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    viewport()->setFont(monoFont());
    // The bar's value goes through the scroll range, and a repaint follows only if that reports a
    // change. scrollContentsBy() is empty, so these two handlers are what redraws the view when a
    // bar moves.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (horizontal_.barMoved(value)) viewport()->update();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (vertical_.barMoved(value)) viewport()->update();
    });
}

void DiffViewContent::setContent(ByteStoreSnapshot left, ByteStoreSnapshot right, std::optional<ByteRange> current,
                                 DiffLayout layout) {
    // A new row width keeps the byte at the top of the view in place.
    const std::int64_t topByte = vertical_.offset() / static_cast<std::int64_t>(rowHeight) * layout_.bytesPerRow;
    const bool rowsChanged = layout.bytesPerRow != layout_.bytesPerRow;
    left_ = std::move(left);
    right_ = std::move(right);
    current_ = current;
    layout_ = layout;
    // The ranges must match the new layout before the old position is set in them.
    updateScrollRanges();
    if (rowsChanged)
        vertical_.setOffset(*verticalScrollBar(), topByte / layout_.bytesPerRow * static_cast<std::int64_t>(rowHeight));
    viewport()->update();
}

// Rounds up so that a partly filled last row counts: 17 bytes at 8 per row give (17 + 7) / 8 = 3
// rows. Two empty files give 0.
std::int64_t DiffViewContent::rowCount() const {
    const std::int64_t larger = std::max(left_.size(), right_.size());
    return (larger + layout_.bytesPerRow - 1) / layout_.bytesPerRow;
}

// One extra row height leaves room around the rows, which are painted below a top margin. The
// height is at least that of the viewport.
std::int64_t DiffViewContent::contentHeight() const {
    return std::max(rowCount() * static_cast<std::int64_t>(rowHeight) + static_cast<std::int64_t>(rowHeight),
                    static_cast<std::int64_t>(viewport()->height()));
}

void DiffViewContent::updateScrollRanges() {
    const auto width = std::max(static_cast<std::int64_t>(std::ceil(layout_.contentWidth())),
                                static_cast<std::int64_t>(viewport()->width()));
    horizontal_.configure(*horizontalScrollBar(), width, viewport()->width(), static_cast<int>(charWidth() * 3));
    vertical_.configure(*verticalScrollBar(), contentHeight(), viewport()->height(), static_cast<int>(rowHeight));
}

// The ranges depend on the viewport's size as well as on the content.
void DiffViewContent::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRanges();
}

void DiffViewContent::scrollContentsBy(int, int) {
    // Painting starts from the scroll ranges' offsets; the handlers keep them.
}

void DiffViewContent::scrollTo(std::int64_t left, std::int64_t top) {
    const bool moved = horizontal_.setOffset(*horizontalScrollBar(), left);
    // The vertical call stands first so that it is made in any case; with moved in front, a
    // horizontal move would skip it. One repaint covers both directions.
    if (vertical_.setOffset(*verticalScrollBar(), top) || moved) viewport()->update();
}

// Leaves two rows of context above the target and returns to the left edge. At 16 bytes per row,
// offset 100 is in row 6 and row 4 goes on top. Offset 20 is in row 1, and the negative position
// is raised to 0.
void DiffViewContent::scrollToOffset(std::int64_t offset) {
    const std::int64_t row = offset / layout_.bytesPerRow;
    scrollTo(0, std::max<std::int64_t>(0, (row - 2) * static_cast<std::int64_t>(rowHeight)));
}

void DiffViewContent::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Base));
    const std::int64_t rows = rowCount();
    if (rows == 0) return;
    const QRect dirty = event->rect();
    const auto top = static_cast<double>(vertical_.offset());
    const auto left = static_cast<double>(horizontal_.offset());
    // The repainted area is turned into row numbers by adding the scroll offset and taking off the
    // top margin. Both ends are clamped to rows that exist.
    const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>((top + dirty.top() - margin) / rowHeight));
    const auto last = std::min(rows - 1, static_cast<std::int64_t>((top + dirty.bottom() + 1 - margin) / rowHeight));
    if (last < first) return;

    // Both files are read for the rows on screen only.
    const std::int64_t n = layout_.bytesPerRow;
    const std::int64_t start = first * n;
    const std::int64_t count = (last - first + 1) * n;
    const Bytes leftBytes = left_.read(start, count);
    const Bytes rightBytes = right_.read(start, count);
    // The ends come from the number of bytes returned, so a shorter file ends earlier. With 32
    // bytes asked from position 0 and 20 returned, the end is 20, and drawPaneRow() treats
    // positions from 20 on as missing.
    const std::int64_t leftEnd = start + static_cast<std::int64_t>(leftBytes.size());
    const std::int64_t rightEnd = start + static_cast<std::int64_t>(rightBytes.size());

    painter.setFont(monoFont());
    const QColor muted = palette().color(QPalette::PlaceholderText);
    for (std::int64_t r = first; r <= last; ++r) {
        const double y = static_cast<double>(r) * rowHeight + margin - top;
        const std::int64_t rowStart = r * n;
        // Uppercase hexadecimal, filled with zeros on the left to the layout's digit count, so the
        // offsets line up.
        const QString offset = QString::number(static_cast<qulonglong>(rowStart), 16)
                                   .toUpper()
                                   .rightJustified(static_cast<int>(layout_.offsetDigits), QLatin1Char('0'));
        painter.setPen(muted);
        painter.drawText(QRectF(margin - left, y, static_cast<double>(offset.size() + 1) * charWidth(), rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, offset);
        const std::size_t local = static_cast<std::size_t>(rowStart - start);
        // The same method draws both panes with the roles swapped. A byte that one file alone has
        // is therefore highlighted in its own pane and shown as a dash in the other.
        drawPaneRow(painter, leftBytes.data() + local, rightBytes.data() + local, rowStart, leftEnd, rightEnd,
                    layout_.leftPaneX() - left, y);
        drawPaneRow(painter, rightBytes.data() + local, leftBytes.data() + local, rowStart, rightEnd, leftEnd,
                    layout_.rightPaneX() - left, y);
    }
}

// Draws one row of one pane, seen from the file called mine. The background of the marked cells is
// filled first, then the texts go over it. Each pointer is read only at positions below its own
// end.
void DiffViewContent::drawPaneRow(QPainter& painter, const std::uint8_t* mine, const std::uint8_t* other,
                                  std::int64_t rowStart, std::int64_t mineEnd, std::int64_t otherEnd, double x,
                                  double y) {
    const double cw = charWidth();
    const bool text = layout_.showsText;
    // A text cell is one character wide; a hex cell is three, two digits and a space.
    const double cell = text ? cw : 3 * cw;
    const std::int64_t n = layout_.bytesPerRow;
    // One text for the bytes and one for the dashes of the cells the other
    // file alone fills; the font is monospaced, so cells line up.
    QString bytes;
    QString dashes;
    bool anyDash = false;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t p = rowStart + i;
        const auto k = static_cast<std::size_t>(i);
        if (p < mineEnd) {
            const bool hasOther = p < otherEnd;
            // The test for the other file's end must come first, as it keeps other[k] from being
            // read past that end.
            if (!hasOther || mine[k] != other[k]) {
                // The upper end of the current range does not belong to it.
                const bool inCurrent = current_ && p >= current_->lower && p < current_->upper;
                const QColor color = withAlpha(hasOther ? kDifferColor : kMissingColor,
                                               inCurrent ? kCurrentAlpha : kOtherAlpha);
                const double cellX = x + static_cast<double>(i) * cell;
                // In hex the fill covers the two digits and one pixel on either side, not the
                // whole cell, so neighbouring marks stay apart.
                painter.fillRect(text ? QRectF(cellX, y, cw, rowHeight) : QRectF(cellX - 1, y, 2 * cw + 2, rowHeight),
                                 color);
            }
            if (text) {
                // Printable ASCII, 0x20 to 0x7E, is shown as it is and other values as a middle
                // dot.
                bytes += mine[k] >= 0x20 && mine[k] <= 0x7E ? QChar(mine[k]) : kMiddleDot;
                dashes += QLatin1Char(' ');
            } else {
                // High digit first: 0x3F becomes "3" and then "F".
                bytes += hexDigit(mine[k] >> 4);
                bytes += hexDigit(mine[k]);
                bytes += QLatin1Char(' ');
                // Both strings grow by the same number of characters per cell, so a later dash
                // lands in its own column.
                dashes += QStringLiteral("   ");
            }
        } else if (p < otherEnd) {
            anyDash = true;
            bytes += text ? QStringLiteral(" ") : QStringLiteral("   ");
            dashes += text ? QStringLiteral("-") : QStringLiteral("-- ");
        } else {
            // Past the end of both files, so the remaining cells of the row stay blank too.
            break;
        }
    }
    const QRectF area(x, y, static_cast<double>(n) * cell + cw, rowHeight);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, bytes);
    // The dashes need a second pass because they have a paler colour. Rows without any skip it.
    if (anyDash) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, dashes);
    }
}

} // namespace kx
