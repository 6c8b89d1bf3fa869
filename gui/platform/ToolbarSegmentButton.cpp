#include "platform/ToolbarSegmentButton.h"

#include <QPainter>
#include <QPainterPath>

namespace kx {
namespace {

constexpr int horizontalMargin = 8;
constexpr int verticalMargin = 3;
constexpr double cornerRadius = 5.0;

} // namespace

ToolbarSegmentButton::ToolbarSegmentButton(const QString& title, QColor tint, QWidget* parent)
    : QAbstractButton(parent), tint_(tint) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToolbarSegmentButton::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    updateGeometry();
    update();
}

QFont ToolbarSegmentButton::titleFont() const {
    QFont f = font();
    // A size smaller than the body text, as toolbar segments are.
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * 11.0 / 13.0);
    f.setWeight(active_ ? QFont::DemiBold : QFont::Normal);
    return f;
}

QSize ToolbarSegmentButton::sizeHint() const {
    // Sized for the semibold title so a segment keeps its width when chosen.
    QFont bold = titleFont();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    return {metrics.horizontalAdvance(text()) + 2 * horizontalMargin + 2, metrics.height() + 2 * verticalMargin + 2};
}

void ToolbarSegmentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 0.5, -1, -1.5);
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    if (active_) {
        QColor shadow = tint_;
        shadow.setAlphaF(0.45);
        p.fillPath(shape.translated(0, 1), shadow);
        QColor fill = palette().color(QPalette::Base);
        p.fillPath(shape, fill);
        fill = tint_;
        fill.setAlphaF(0.15);
        p.fillPath(shape, fill);
    }
    QColor outline = tint_;
    outline.setAlphaF(active_ ? 1.0 : 0.45);
    const double width = active_ ? 1.5 : 1.0;
    QPainterPath inner;
    inner.addRoundedRect(box.adjusted(width / 2, width / 2, -width / 2, -width / 2), cornerRadius, cornerRadius);
    p.setPen(QPen(outline, width));
    p.drawPath(inner);
    p.setPen(isEnabled() ? tint_ : palette().color(QPalette::Disabled, QPalette::Text));
    p.setFont(titleFont());
    p.drawText(box, Qt::AlignCenter, text());
}

} // namespace kx
