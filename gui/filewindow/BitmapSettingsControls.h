#pragma once

#include "hexlayout/DisplayOptions.h"
#include "filewindow/EnumPicker.h"

#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QToolButton;
class QWidget;

namespace kx {

class BitmapLayout;
class BitmapPalettePicker;
class IntStepperField;

// The bitmap settings of a window's control row: pixel format, palette or
// colour order, row alignment, width and height, zoom and flip. Each is an
// item of its own, so the row wraps between them. The format, width and
// height go through the layout, which refits the picture to its bytes; the
// rest write the settings. Keeps no state: refresh() shows them again.
class BitmapSettingsControls {
public:
    static constexpr double zoomStep = 0.25;
    static constexpr double minZoom = 0.25;
    static constexpr double maxZoom = 16;

    // The layout outlives the controls; parent owns their widgets.
    BitmapSettingsControls(BitmapLayout& layout, QWidget* parent);
    ~BitmapSettingsControls();

    const std::vector<QWidget*>& items() const { return items_; }
    // Shows or hides the group and shows the settings again.
    void refresh(bool shown);

    LabeledPicker* pixelFormatPicker() const { return pixelFormat_->widget(); }
    LabeledPicker* colorOrderPicker() const { return colorOrder_->widget(); }
    BitmapPalettePicker* palettePicker() const { return palette_; }
    QCheckBox* rowAlignmentToggle() const { return alignment_; }
    IntStepperField* widthField() const { return width_; }
    IntStepperField* heightField() const { return height_; }
    QToolButton* zoomInButton() const { return zoomIn_; }
    QToolButton* zoomOutButton() const { return zoomOut_; }
    QLabel* zoomText() const { return zoomText_; }
    QToolButton* flipButton() const { return flip_; }

private:
    BitmapLayout& layout_;
    std::unique_ptr<EnumPicker<PixelFormat>> pixelFormat_;
    std::unique_ptr<EnumPicker<ColorChannelOrder>> colorOrder_;
    BitmapPalettePicker* palette_ = nullptr;
    QCheckBox* alignment_ = nullptr;
    IntStepperField* width_ = nullptr;
    IntStepperField* height_ = nullptr;
    QToolButton* zoomIn_ = nullptr;
    QToolButton* zoomOut_ = nullptr;
    QLabel* zoomText_ = nullptr;
    QToolButton* flip_ = nullptr;
    std::vector<QWidget*> items_;
};

} // namespace kx
