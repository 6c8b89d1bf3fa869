/*
 * Sets up a tree that paints its row backgrounds and separators itself and leaves the cell
 * contents to the delegate. drawRow lays tint, selection fill, cells and separator over each other
 * in that order. A double click starts a rename or a value edit where the node allows it and
 * otherwise goes to QTreeView. Until setGridDelegate has been called, neither double-click editing
 * nor the hand cursor over links works.
 */
#include "propertygrid/FlatOutlineView.h"

#include "propertygrid/PropertyGridDelegate.h"
#include "propertygrid/PropertyGridModel.h"
#include "propertygrid/PropertyGridStyle.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

namespace kx {

FlatOutlineView::FlatOutlineView(QWidget* parent) : QTreeView(parent) {
    header()->hide();
    setIndentation(PropertyGridStyle::indentation);
    setUniformRowHeights(true);
    setRootIsDecorated(false);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(false);
    setAlternatingRowColors(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    // Rows paint their own selection; the style's highlight stays out of the way.
    QPalette p = palette();
    p.setColor(QPalette::Highlight, Qt::transparent);
    p.setColor(QPalette::HighlightedText, p.color(QPalette::Text));
    setPalette(p);
}

void FlatOutlineView::setGridDelegate(PropertyGridDelegate* delegate) {
    delegate_ = delegate;
    setItemDelegate(delegate);
}

void FlatOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Starts at 0 and spans the viewport, so the fills also cover the indentation left of the
    // cells.
    const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
    const PropertyNode* node = PropertyGridModel::nodeOf(index);
    if (node && node->plausibility)
        painter->fillRect(row, PropertyGridStyle::plausibilityTint(*node->plausibility));
    if (selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent()) &&
        selectionMode() != QAbstractItemView::NoSelection) {
        // The application palette supplies the accent, because this view's own Highlight was made
        // transparent in the constructor.
        QColor accent = QPalette().color(QPalette::Highlight);
        accent.setAlphaF(0.18f);
        painter->fillRect(row, accent);
    }
    QStyleOptionViewItem plain = option;
    // With these flags left in, the base class could add its own selection or focus drawing over
    // the fill above.
    plain.state &= ~QStyle::State_Selected;
    plain.state &= ~QStyle::State_HasFocus;
    QTreeView::drawRow(painter, plain, index);

    if (row.height() > 0) {
        painter->save();
        QColor separator = palette().color(QPalette::Mid);
        separator.setAlphaF(0.7f);
        QPen pen(separator, 1.0);
        pen.setDashPattern({1.0, 2.0});
        painter->setPen(pen);
        // A row with top 24 and height 24 has bottom 47, so the line runs at 47.5, the middle of
        // its last pixel row.
        const qreal y = row.bottom() + 0.5;
        painter->drawLine(QPointF(row.left(), y), QPointF(row.right() + 1, y));
        painter->restore();
    }
}

void FlatOutlineView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {}

void FlatOutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    const PropertyNode* node = PropertyGridModel::nodeOf(index);
    if (node && delegate_) {
        if (index.column() == PropertyGridModel::labelColumn && node->renameAction) {
            edit(index);
            event->accept();
            return;
        }
        // When beginValueEditing returns false, for instance because an editor is already open
        // there, the double click goes on to QTreeView.
        if (index.column() >= PropertyGridModel::valueColumn && (node->onCommitText || node->dateTimeEditor) &&
            delegate_->beginValueEditing(index)) {
            event->accept();
            return;
        }
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void FlatOutlineView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    const bool overLink = delegate_ && index.isValid() && delegate_->isOverSegmentAction(index, visualRect(index), point);
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTreeView::mouseMoveEvent(event);
}

} // namespace kx
