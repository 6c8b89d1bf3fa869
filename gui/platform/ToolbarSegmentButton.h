#pragma once

#include <QAbstractButton>
#include <QColor>

namespace kx {

// A compact button drawn as a segment, active or inactive, in a tint colour.
// Clicking runs its clicked signal; it never toggles itself.
class ToolbarSegmentButton final : public QAbstractButton {
    Q_OBJECT
public:
    ToolbarSegmentButton(const QString& title, QColor tint, QWidget* parent = nullptr);

    bool isActive() const { return active_; }
    void setActive(bool active);
    QColor tint() const { return tint_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;

    QColor tint_;
    bool active_ = false;
};

} // namespace kx
