#include "platform/ToolbarSegmentButton.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kx {
namespace {

constexpr int horizontalMargin = 8;
constexpr int verticalMargin = 3;
constexpr double cornerRadius = 5.0;

double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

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
    // The keyboard focus, as the platform's styles show it: once Tab has moved it.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.8);
        p.setPen(QPen(ring, 2.0));
        p.drawPath(inner);
    }
    // The tint names the segment where it reads well; on a palette where it
    // does not (a dark one), the palette's own button text stands instead.
    const QColor background = active_ ? palette().color(QPalette::Base) : palette().color(QPalette::Button);
    const QColor title = contrast(tint_, background) >= 3.0 ? tint_ : palette().color(QPalette::ButtonText);
    p.setPen(isEnabled() ? title : palette().color(QPalette::Disabled, QPalette::Text));
    p.setFont(titleFont());
    p.drawText(box, Qt::AlignCenter, text());
}

} // namespace kx
