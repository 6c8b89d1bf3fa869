/*
 * Declares the handle, with its drag results handed out through three callbacks that may each be
 * left empty. The value passed to onDrag is the total offset since the press, not the step since
 * the last move.
 */
#pragma once

#include <QWidget>

#include <functional>

namespace kx {

// The draggable line between the title and value columns.
class ColumnSplitterHandle : public QWidget {
    Q_OBJECT
public:
    explicit ColumnSplitterHandle(QWidget* parent = nullptr);

    std::function<void()> onDragStart;
    std::function<void(double)> onDrag;
    std::function<void()> onDragEnd;

    bool isHovering() const { return hovering_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double startX_ = 0;
    bool hovering_ = false;
    bool dragging_ = false;
};

} // namespace kx
