/*
 * Builds the bitmap controls of the control row and ties each to the window's settings. User input
 * is written through the layout or straight to a setting, and refresh() carries the values back
 * into the widgets. Since refresh() also runs for changes made elsewhere, it must not trigger
 * writes of its own.
 */
#include "filewindow/BitmapSettingsControls.h"

#include "filewindow/BitmapLayout.h"
#include "filewindow/BitmapPalettePicker.h"
#include "filewindow/ControlRowParts.h"
#include "filewindow/FileWindowModel.h"
#include "hexview/HexFont.h"
#include "platform/IntStepperField.h"
#include "platform/ThemeIcons.h"
#include "platform/UiText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <algorithm>

namespace kx {
namespace {

// True for the formats whose colours come from the palette, 16-bit included; refresh() shows the
// colour order for the others.
bool usesPalette(PixelFormat format) {
    return format == PixelFormat::bit1 || format == PixelFormat::bit4 || format == PixelFormat::bit8 ||
           format == PixelFormat::bit16;
}

} // namespace

BitmapSettingsControls::BitmapSettingsControls(BitmapLayout& layout, QWidget* parent) : layout_(layout) {
    // The lambdas below keep this reference, so the settings must live as long as the widgets that
    // call them.
    auto& s = layout_.settings();
    pixelFormat_ = std::make_unique<EnumPicker<PixelFormat>>(
        "pixel_format_picker_label", [&s] { return s.bitmapPixelFormat.get(); },
        [&layout](PixelFormat f) { layout.setPixelFormat(f); }, parent);
    colorOrder_ = std::make_unique<EnumPicker<ColorChannelOrder>>(
        "color_order_picker_label", [&s] { return s.bitmapColorOrder.get(); },
        [&s](ColorChannelOrder o) { s.bitmapColorOrder.set(o); }, parent);
    palette_ = new BitmapPalettePicker(s, parent);
    alignment_ = new QCheckBox(uiText("bitmap_row_alignment_toggle_label"), parent);
    alignment_->setToolTip(uiText("bitmap_row_alignment_help"));
    // Listens to clicked and not toggled: setChecked() in refresh() emits only toggled, so showing
    // the setting never writes it back.
    QObject::connect(alignment_, &QCheckBox::clicked, alignment_, [&s](bool on) { s.bitmapRowAlignment.set(on); });
    width_ = new IntStepperField(
        uiText("bitmap_width_stepper_label"), [&layout] { return layout.dimensions().width; },
        [&layout](std::int64_t v) { layout.setWidth(v); }, {10, "", 70, false, 1}, parent);
    width_->setRange(1, bitmapMaxWidth);
    height_ = new IntStepperField(
        uiText("bitmap_height_stepper_label"), [&layout] { return layout.dimensions().height; },
        [&layout](std::int64_t v) { layout.setHeight(v); }, {10, "", 70, false, 1}, parent);
    height_->setRange(1, bitmapMaxHeight);

    auto* zoom = new QWidget(parent);
    auto* zoomRow = tightRow(zoom, 4);
    zoomText_ = new QLabel(zoom);
    zoomText_->setFont(hexFont());
    zoomText_->setFixedWidth(52);
    zoomText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    zoomOut_ = new QToolButton(zoom);
    zoomOut_->setArrowType(Qt::DownArrow);
    zoomIn_ = new QToolButton(zoom);
    zoomIn_->setArrowType(Qt::UpArrow);
    // The sum is clamped, so a step at either end changes nothing: 1 goes up to 1.25, while 16
    // stays 16.
    auto stepZoom = [&s](double delta) { s.bitmapZoom.set(std::clamp(s.bitmapZoom.get() + delta, minZoom, maxZoom)); };
    QObject::connect(zoomIn_, &QToolButton::clicked, zoomIn_, [stepZoom] { stepZoom(zoomStep); });
    QObject::connect(zoomOut_, &QToolButton::clicked, zoomOut_, [stepZoom] { stepZoom(-zoomStep); });
    zoomRow->addWidget(zoomText_);
    zoomRow->addWidget(zoomOut_);
    zoomRow->addWidget(zoomIn_);
    flip_ = new QToolButton(parent);
    flip_->setAutoRaise(true);
    flip_->setCheckable(true);
    flip_->setIcon(symbolIcon(QStringLiteral("arrow.up.and.down.righttriangle.up.righttriangle.down")));
    flip_->setText(QStringLiteral("⇅"));
    // Inverts the setting, not the button's own checked state, which refresh() sets again from the
    // setting.
    QObject::connect(flip_, &QToolButton::clicked, flip_, [&s] { s.bitmapFlipVertical.set(!s.bitmapFlipVertical.get()); });
    QWidget* flipItem = captionedControl(uiText("bitmap_flip_label"), flip_, parent);
    flipItem->setToolTip(uiText("bitmap_flip_help"));

    // The order here is the order of items(). The zoom buttons and their text share one item, so
    // they stay together when the row wraps.
    items_ = {pixelFormat_->widget(), colorOrder_->widget(), palette_, alignment_, controlRowDivider(parent), width_,
              height_, controlRowDivider(parent), captionedControl(uiText("bitmap_zoom_label"), zoom, parent), flipItem};
}

BitmapSettingsControls::~BitmapSettingsControls() = default;

void BitmapSettingsControls::refresh(bool shown) {
    const auto& s = layout_.settings();
    // Shows or hides everything first; the palette and colour order are narrowed down afterwards,
    // so this loop has to come before them.
    for (QWidget* item : items_) item->setVisible(shown);
    pixelFormat_->refresh();
    colorOrder_->refresh();
    const bool paletted = usesPalette(s.bitmapPixelFormat.get());
    // Exactly one of the two is visible while the group is shown, and neither while it is hidden.
    palette_->setVisible(shown && paletted);
    colorOrder_->widget()->setVisible(shown && !paletted);
    alignment_->setChecked(s.bitmapRowAlignment.get());
    // The size fields are brought up to date only while they can be seen.
    if (shown) {
        width_->refresh();
        height_->refresh();
    }
    zoomText_->setText(QString::fromStdString(FileWindowModel::bitmapZoomText(s.bitmapZoom.get())));
    // The buttons go grey at the ends of the range that stepZoom clamps to.
    zoomIn_->setEnabled(s.bitmapZoom.get() < maxZoom);
    zoomOut_->setEnabled(s.bitmapZoom.get() > minZoom);
    // Only ButtonText is replaced, so Highlight and PlaceholderText keep their colours and can be
    // read from the button's own palette at the next refresh.
    QPalette flipColours = flip_->palette();
    flipColours.setColor(QPalette::ButtonText, s.bitmapFlipVertical.get()
                                                   ? flip_->palette().color(QPalette::Highlight)
                                                   : flip_->palette().color(QPalette::PlaceholderText));
    flip_->setPalette(flipColours);
    flip_->setChecked(s.bitmapFlipVertical.get());
}

} // namespace kx
