/*
 * Flows items into rows at their size hints. measure() works out the size for a given width
 * without margins, while arrange() walks the items within a rectangle and its margins, either
 * placing them or only finding the height. Both use the same rule for starting a row, so a change
 * to one must be made in the other, or the reported size no longer fits the placement.
 */
#include "platform/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <climits>

namespace kx {

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing) {}

// Deletes the items still held; one removed with takeAt() belongs to the caller.
FlowLayout::~FlowLayout() {
    for (QLayoutItem* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

QSize FlowLayout::measure(int availableWidth) const {
    int rowWidth = 0, rowHeight = 0, total = 0, widest = 0;
    bool first = true;
    for (QLayoutItem* item : items_) {
        // Empty items, such as hidden widgets, take neither room nor a gap.
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        if (first) {
            rowWidth = size.width();
            rowHeight = std::max(0, size.height());
            first = false;
            continue;
        }
        int gap = horizontalSpacing_;
        // With widths 50, 40 and 30, a gap of 10 and 100 available, the second item ends at
        // exactly 100 and stays, while the third would need 140 and starts a new row. At heights
        // of 20 and a vertical spacing of 5, the result is 100 by 45.
        if (rowWidth + gap + size.width() > availableWidth) {
            widest = std::max(widest, rowWidth);
            total += rowHeight + verticalSpacing_;
            rowWidth = rowHeight = gap = 0;
        }
        rowWidth += size.width() + gap;
        rowHeight = std::max(rowHeight, size.height());
    }
    total += rowHeight;
    return {std::max(widest, rowWidth), total};
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    int x = area.left(), y = area.top(), rowHeight = 0;
    bool first = true;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        // The first item is placed without this test, so one that is too wide leaves no blank row
        // above it.
        if (!first) {
            x += horizontalSpacing_;
            // QRect::right() is left + width - 1, so the 1 is added back to let an item end
            // exactly at the edge.
            if (x + size.width() > area.right() + 1) {
                x = area.left();
                y += rowHeight + verticalSpacing_;
                rowHeight = 0;
            }
        }
        first = false;
        if (place) item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width();
        rowHeight = std::max(rowHeight, size.height());
    }
    return y + rowHeight - area.top() + m.top() + m.bottom();
}

// The height of 0 does no harm, since arrange() reads only the left, top and right edges.
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    // No real row reaches this limit, so the hint is a single row plus the margins.
    return measure(INT_MAX / 2) + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const {
    // Items are never shrunk, and one wider than the room runs past the
    // edge, so the layout asks for no width of its own.
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

} // namespace kx
