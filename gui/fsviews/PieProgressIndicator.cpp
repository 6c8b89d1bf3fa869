/*
 * Paints a progress share as a pie wedge with a percentage over it. The setters store the numbers
 * and schedule a repaint; the drawing itself is in a static function that takes all it needs as
 * arguments, so other painting code can use it without a widget.
 */
#include "fsviews/PieProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include <cmath>
#include <cstdint>

namespace kx {

PieProgressIndicator::PieProgressIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

void PieProgressIndicator::setMaximum(double maximum) {
    maximum_ = maximum;
    update();
}

void PieProgressIndicator::setValue(double value) {
    value_ = value;
    update();
}

QString PieProgressIndicator::percentText(double value, double maximum) {
    // Rounding up shows 1% as soon as anything is done: 1 of 300 gives 0.33 and so 1%, 2 of 3
    // gives 67%. The maximum must not be zero; paint checks that first.
    const auto percent = static_cast<std::int64_t>(std::ceil(value / maximum * 100));
    return QString::number(percent) + u'%';
}

void PieProgressIndicator::paint(QPainter& painter, const QRectF& rect, double value, double maximum,
                                 const QPalette& palette) {
    // Written as a negation so that NaN is turned away too.
    if (!(maximum > 0)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = rect.center();
    const double radius = rect.width() * 0.5;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // From six o'clock, growing counter-clockwise on screen.
    QPainterPath wedge(centre);
    // Qt counts angles counter-clockwise from three o'clock, so -90 is six o'clock; a quarter done
    // sweeps 90 degrees, up to three o'clock.
    wedge.arcTo(circle, -90, value / maximum * 360);
    wedge.closeSubpath();
    QColor accent = palette.color(QPalette::Highlight);
    accent.setAlphaF(0.7f);
    painter.fillPath(wedge, accent);

    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    const QString label = percentText(value, maximum);
    const QSizeF size = QFontMetricsF(font).size(Qt::TextSingleLine, label);
    const QRectF text(centre.x() - size.width() * 0.5, centre.y() - size.height() * 0.5, size.width(), size.height());
    painter.setPen(palette.color(QPalette::WindowText));
    painter.drawText(text, Qt::AlignCenter, label);
    painter.setPen(QColor(255, 149, 0));
    painter.drawText(text.translated(0.5, 0.5), Qt::AlignCenter, label);
    painter.restore();
}

void PieProgressIndicator::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint(painter, event->rect(), value_, maximum_, palette());
}

} // namespace kx
