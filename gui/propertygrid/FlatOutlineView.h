#pragma once

#include <QTreeView>

namespace kx {

class PropertyGridDelegate;

// The grid's tree: no branch decorations (the label cell draws its own
// toggle), a dotted separator under every row, the plausibility tint, a
// light selection fill, and double clicks that start renames and edits.
class FlatOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit FlatOutlineView(QWidget* parent = nullptr);

    void setGridDelegate(PropertyGridDelegate* delegate);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    PropertyGridDelegate* delegate_ = nullptr;
};

} // namespace kx
