#pragma once

#include <QStyledItemDelegate>

namespace kx {

// One cell of the finder's grid: a 48-point icon over a name of at most two
// centred lines, 88 points wide; tinted when selected, lighter when hovered,
// with the copy progress over the icon.
class ISOFinderItemDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int cellWidth = 88;
    static constexpr int cellHeight = 92;  // 6 + 48 + 4 + 28 + 6
    static constexpr int iconSide = 48;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {cellWidth, cellHeight}; }
    // Turns the spinners of copies whose size is not known yet.
    void advanceSpinners() { ++spinnerPhase_; }

private:
    int spinnerPhase_ = 0;
};

} // namespace kx
