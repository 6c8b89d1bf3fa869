/*
 * Draws the palette swatches and offers the palettes as a row of checkable buttons bound to the
 * settings. A click writes the palette to the settings, and showSelection() then sets the checks
 * from the stored value. A change made elsewhere arrives through the subscription and takes the
 * same path, so the buttons hold no choice of their own.
 */
#include "filewindow/BitmapPalettePicker.h"

#include "foundation/Localizer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace kx {
namespace {

constexpr int kSwatchWidth = 20;
constexpr int kSwatchHeight = 11;
// Eleven stops make ten equal steps, and the hue ends at 300° so that the right end does not
// return to the red of the left.
constexpr int kSpectrumStops = 11;  // hues 0°, 30°, ... 300°

} // namespace

QImage BitmapPalettePicker::swatch(BitmapPalette palette) {
    QImage image(kSwatchWidth, kSwatchHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QLinearGradient gradient(0, 0, kSwatchWidth, 0);
    if (palette == BitmapPalette::spectrum) {
        // Stop i sits at i/10 with hue 30i: stop 4, for example, is at 0.4 with hue 120°, a pure
        // green. The cast keeps the division from being done in integers.
        for (int i = 0; i < kSpectrumStops; ++i)
            gradient.setColorAt(static_cast<double>(i) / (kSpectrumStops - 1), QColor::fromHsv(i * 30, 255, 255));
    } else {
        gradient.setColorAt(0, Qt::black);
        gradient.setColorAt(1, Qt::white);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, kSwatchWidth, kSwatchHeight), 2, 2);
    painter.fillPath(shape, gradient);
    QPainterPath outline;
    // The half-pixel inset puts the 1 pixel pen fully inside the image; on the edge itself, half
    // of the line would be cut off.
    outline.addRoundedRect(QRectF(0.5, 0.5, kSwatchWidth - 1, kSwatchHeight - 1), 2, 2);
    QColor stroke = QPalette().color(QPalette::WindowText);
    stroke.setAlphaF(0.15f);
    painter.strokePath(outline, QPen(stroke, 1));
    return image;
}

BitmapPalettePicker::BitmapPalettePicker(HexViewSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* caption = new QLabel(QString::fromStdString(localized("bitmap_palette_picker_label")), this);
    QFont captionFont = caption->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    caption->setFont(captionFont);
    caption->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(caption, 0, Qt::AlignLeft);

    auto* track = new QWidget(this);
    // The style sheet below selects by this name, so the track's background is not applied to the
    // buttons inside it. Both must change together.
    track->setObjectName(QStringLiteral("paletteTrack"));
    track->setStyleSheet(QStringLiteral("#paletteTrack { background: palette(button); border-radius: 7px; }"));
    auto* row = new QHBoxLayout(track);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(1);
    for (BitmapPalette palette : {BitmapPalette::grayscale, BitmapPalette::spectrum}) {
        const char* key = palette == BitmapPalette::grayscale ? "bitmap_palette_grayscale" : "bitmap_palette_spectrum";
        auto* option = new QToolButton(track);
        option->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        option->setIcon(QIcon(QPixmap::fromImage(swatch(palette))));
        option->setIconSize(QSize(kSwatchWidth, kSwatchHeight));
        option->setText(QString::fromStdString(localized(key)));
        option->setAccessibleName(option->text());
        option->setCheckable(true);
        option->setAutoRaise(true);
        QFont nameFont = option->font();
        nameFont.setPixelSize(11);
        option->setFont(nameFont);
        option->setStyleSheet(QStringLiteral("QToolButton { padding: 3px 8px; border: none; border-radius: 5px; }"
                                             "QToolButton:checked { background: palette(highlight); color: white; }"));
        // The click has already toggled the button, so clicking the chosen option would leave it
        // unchecked. Calling showSelection() puts the check back even when the palette stays the
        // same.
        connect(option, &QToolButton::clicked, this, [this, palette] {
            settings_.bitmapPalette.set(palette);
            showSelection();
        });
        // The enum value is the index, so each palette's value must be below the size of options_.
        options_[static_cast<std::size_t>(palette)] = option;
        row->addWidget(option);
    }
    column->addWidget(track, 0, Qt::AlignLeft);
    subscription_ = settings_.bitmapPalette.subscribe([this](const auto&) { showSelection(); });
    // This has to follow the loop, because showSelection() uses every entry of options_ without a
    // null check.
    showSelection();
}

// Checks the option whose index equals the stored palette and unchecks the other. setChecked()
// does not emit clicked, so this never writes back to the settings.
void BitmapPalettePicker::showSelection() {
    for (std::size_t i = 0; i < options_.size(); ++i)
        options_[i]->setChecked(static_cast<std::size_t>(settings_.bitmapPalette.get()) == i);
}

} // namespace kx
