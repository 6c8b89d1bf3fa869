/*
 * Draws copy progress in a small square in one of two ways, chosen by whether the total byte count
 * is zero. setProgress() stores the numbers, then either starts the timer that turns a painted arc
 * or stops it and feeds the pie child a fraction.
 */
#include "fsviews/ISOCopyProgressOverlay.h"

#include "fsviews/PieProgressIndicator.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace kx {

namespace {
constexpr int kSide = 40;
constexpr int kSpinnerSide = 16;
constexpr int kSpinnerSteps = 12;
} // namespace

ISOCopyProgressOverlay::ISOCopyProgressOverlay(QWidget* parent)
    : QWidget(parent), pie_(new PieProgressIndicator(this)), spin_(new QTimer(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(kSide, kSide);
    // With a maximum of 1 the pie takes the result of fraction() unscaled.
    pie_->setMaximum(1);
    pie_->hide();
    spin_->setInterval(spinnerInterval);
    connect(spin_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % kSpinnerSteps;
        update();
    });
}

double ISOCopyProgressOverlay::fraction(const Progress& progress) {
    return std::min(1.0, static_cast<double>(progress.bytesDone) / static_cast<double>(progress.totalBytes));
}

void ISOCopyProgressOverlay::setProgress(Progress progress) {
    progress_ = progress;
    const bool spinner = showsSpinner();
    pie_->setVisible(!spinner);
    if (spinner) {
        spin_->start();
    } else {
        spin_->stop();
        pie_->setValue(fraction(progress_));
    }
    update();
}

void ISOCopyProgressOverlay::paintSpinner(QPainter& painter, const QRectF& rect, int phase, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect.center().x() - kSpinnerSide / 2.0, rect.center().y() - kSpinnerSide / 2.0, kSpinnerSide,
                     kSpinnerSide);
    QPen pen(palette.color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the minus sign turns the
    // spinner clockwise. Each phase adds 30 degrees: phase 3 starts at -90, or -1440 units. The
    // inset keeps the 2-wide pen inside the box.
    painter.drawArc(box.adjusted(1, 1, -1, -1), -(phase % kSpinnerSteps) * (360 / kSpinnerSteps) * 16, 270 * 16);
    painter.restore();
}

void ISOCopyProgressOverlay::paintEvent(QPaintEvent*) {
    if (!showsSpinner()) return;
    QPainter painter(this);
    paintSpinner(painter, rect(), phase_, palette());
}

} // namespace kx
