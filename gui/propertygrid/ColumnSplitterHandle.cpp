/*
 * Paints a one-pixel vertical line and turns left-button drags on it into callbacks. A press
 * records the start, moves report the horizontal distance from it, and the release ends the drag.
 * The widget neither moves itself nor resizes a column; that is up to the callbacks.
 */
#include "propertygrid/ColumnSplitterHandle.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kx {

ColumnSplitterHandle::ColumnSplitterHandle(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SplitHCursor);
    setAttribute(Qt::WA_Hover);
}

void ColumnSplitterHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor line = palette().color(QPalette::Mid);
    line.setAlphaF(hovering_ ? 1.0f : 0.5f);
    painter.fillRect(QRectF(std::floor(width() * 0.5), 0, 1, height()), line);
}

void ColumnSplitterHandle::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void ColumnSplitterHandle::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void ColumnSplitterHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    // Taken relative to the window, not this widget, so the offset stays right if onDrag moves the
    // handle.
    startX_ = event->scenePosition().x();
    if (onDragStart)
        onDragStart();
}

void ColumnSplitterHandle::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && onDrag)
        onDrag(event->scenePosition().x() - startX_);
}

void ColumnSplitterHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    if (onDragEnd)
        onDragEnd();
}

} // namespace kx
