#pragma once

#include <QLayout>

#include <vector>

namespace kx {

// Places its items in rows at their size hints and starts a new row when the
// next item would pass the right edge. Items keep their order; an item wider
// than the room gets a row of its own and is not shrunk.
class FlowLayout final : public QLayout {
public:
    FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // The size the items take when the width is limited (unbounded: one row).
    QSize measure(int availableWidth) const;

private:
    // Places the items (when place is true) and answers the height used.
    int arrange(const QRect& rect, bool place) const;

    std::vector<QLayoutItem*> items_;
    int horizontalSpacing_;
    int verticalSpacing_;
};

} // namespace kx
