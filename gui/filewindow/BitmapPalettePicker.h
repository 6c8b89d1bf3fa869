#pragma once

#include "hexlayout/HexViewSettings.h"
#include "foundation/Observable.h"

#include <QImage>
#include <QWidget>

#include <array>

class QToolButton;

namespace kx {

// The palette chooser of the bitmap controls: a caption over one option per
// palette, each a colour swatch and the palette's name, the chosen one
// filled with the accent colour. It reads and writes the settings' palette.
class BitmapPalettePicker : public QWidget {
    Q_OBJECT
public:
    explicit BitmapPalettePicker(HexViewSettings& settings, QWidget* parent = nullptr);

    QToolButton* option(BitmapPalette palette) const { return options_[static_cast<std::size_t>(palette)]; }
    // The swatch of a palette: its colours from left to right.
    static QImage swatch(BitmapPalette palette);

private:
    void showSelection();

    HexViewSettings& settings_;
    std::array<QToolButton*, 2> options_{};
    Subscription subscription_;
};

} // namespace kx
