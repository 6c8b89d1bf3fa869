/*
 * Builds a caption over a row of segment buttons and reports clicks by index. A click only calls
 * onChosen; the highlight moves when the owner answers with setSelectedIndex. The position in
 * segments_ equals the option's index, which links the callback, the highlight and the enabling of
 * single options.
 */
#include "platform/LabeledPicker.h"

#include "platform/ToolbarSegmentButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kx {

LabeledPicker::LabeledPicker(const QString& title, const QStringList& options, QWidget* parent)
    : LabeledPicker(title, options, Style{QPalette().color(QPalette::Highlight), true, 1}, parent) {}

LabeledPicker::LabeledPicker(const QString& title, const QStringList& options, Style style, QWidget* parent)
    : QWidget(parent), framed_(style.framed) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* caption = new QLabel(title, this);
    caption->setObjectName(QStringLiteral("caption"));
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    caption->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(caption);
    row_ = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row_);
    // The two-pixel margin lets the painted plate show as a rim around the segments; without a
    // frame there is none.
    rowLayout->setContentsMargins(style.framed ? 2 : 0, style.framed ? 2 : 0, style.framed ? 2 : 0, style.framed ? 2 : 0);
    rowLayout->setSpacing(style.spacing);
    for (int i = 0; i < options.size(); ++i) {
        auto* segment = new ToolbarSegmentButton(options[i], style.tint, row_);
        // The index is captured by value, one per segment, while onChosen is looked up at the
        // click, so it can be set or replaced after construction.
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            if (onChosen) onChosen(i);
        });
        rowLayout->addWidget(segment);
        segments_.push_back(segment);
    }
    rowLayout->addStretch(0);
    column->addWidget(row_, 0, Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Does not call onChosen, so an owner may call it from that callback without a loop. An index that
// matches no segment, such as -1, clears the highlight.
void LabeledPicker::setSelectedIndex(int index) {
    selected_ = index;
    for (int i = 0; i < count(); ++i) segments_[static_cast<std::size_t>(i)]->setActive(i == index);
}

// An index out of range throws std::out_of_range, from the at() in segment.
void LabeledPicker::setOptionEnabled(int index, bool enabled) { segment(index)->setEnabled(enabled); }

void LabeledPicker::paintEvent(QPaintEvent*) {
    if (!framed_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    // row_ is a direct child, so its geometry is already in this widget's coordinates; children
    // paint after their parent, which puts the segments on top of the plate.
    plate.addRoundedRect(QRectF(row_->geometry()), 7, 7);
    p.fillPath(plate, palette().color(QPalette::Button));
}

} // namespace kx
