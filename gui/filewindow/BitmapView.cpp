/*
 * Draws bytes as a zoomed, scrollable picture and turns mouse input into settings. A change of a
 * bitmap setting, the caret or the revision leads to refresh(), which copies the values into
 * fields and starts a new generation when the render key differs. Painting asks the queue for the
 * exposed rectangle unless the current image or the pending request covers it; applyRendered()
 * then stores the result and repaints. Line drags and the zoom wheel write settings rather than
 * fields, so their effect comes back through the same subscriptions. Picture rectangles count rows
 * in stored order, and the flip is applied when mapping to or from the screen.
 */
#include "filewindow/BitmapView.h"

#include "document/GeneralDocumentModel.h"
#include "filewindow/BitmapGeometry.h"
#include "filewindow/BitmapQImage.h"
#include "filewindow/BitmapSettingsControls.h"
#include "filewindow/FileWindowModel.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kx {
namespace {

// Lower bound that refresh() puts on the zoom, which keeps the divisions by zoom_ away from zero.
constexpr double kMinimumZoom = 0.05;
constexpr double kGridZoom = 4;
constexpr double kHandleDiameter = 10;
const QColor kBaseLineColor(0, 122, 255);
const QColor kLidLineColor(255, 59, 48);

// Shared edges count as inside, so a rectangle contains itself and an unchanged view needs no new
// render.
bool contains(const BitmapRect& outer, const BitmapRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

} // namespace

// The bytes pointer is left out on purpose: refresh() asks for a source each time, and a fresh
// snapshot would otherwise force a render on every call. A new field of the picture that affects
// its pixels has to be compared here too, or changing it would leave the old image up.
bool BitmapView::RenderKey::operator==(const RenderKey& other) const {
    const BitmapPicture& a = picture;
    const BitmapPicture& b = other.picture;
    return revision == other.revision && startOffset == other.startOffset &&
           a.width == b.width && a.height == b.height && a.format == b.format && a.palette == b.palette &&
           a.order == b.order && a.rowAlignment == b.rowAlignment;
}

BitmapView::BitmapView(FileWindowModel& model, GeneralDocumentModel& document, Executor& executor, QWidget* parent)
    : BitmapView(Input{model.settings, [&model] { return model.effectiveBitmapDimensions(); },
                       [&document] { return std::make_shared<const ByteStoreSource>(document.snapshot()); },
                       [&model, &document] {
                           // Without a caret the picture starts at byte 0. The clamp holds a caret
                           // beyond the end at the document's size.
                           const auto& caret = model.settings.caret.get();
                           return std::clamp<std::int64_t>(caret ? caret->byte : 0, 0, document.size());
                       },
                       document.revision},
                 executor, parent) {}

BitmapView::BitmapView(Input input, Executor& executor, QWidget* parent)
    : QAbstractScrollArea(parent), input_(std::move(input)), queue_(executor) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    viewport()->setCursor(Qt::CrossCursor);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (horizontal_.barMoved(value)) viewport()->update();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (vertical_.barMoved(value)) viewport()->update();
    });
    // Every value that refresh() reads needs a subscription here, directly or through a callable
    // of the input. The caret is among them because the start offset may follow it.
    HexViewSettings& s = input_.settings;
    auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(s.bitmapZoom.subscribe(changed));
    subscriptions_.push_back(s.bitmapPixelFormat.subscribe(changed));
    subscriptions_.push_back(s.bitmapPalette.subscribe(changed));
    subscriptions_.push_back(s.bitmapColorOrder.subscribe(changed));
    subscriptions_.push_back(s.bitmapRowAlignment.subscribe(changed));
    subscriptions_.push_back(s.bitmapFlipVertical.subscribe(changed));
    subscriptions_.push_back(s.bitmapBaseLineRow.subscribe(changed));
    subscriptions_.push_back(s.bitmapLidLineRow.subscribe(changed));
    subscriptions_.push_back(s.bitmapWidth.subscribe(changed));
    subscriptions_.push_back(s.bitmapHeight.subscribe(changed));
    subscriptions_.push_back(s.caret.subscribe(changed));
    subscriptions_.push_back(input_.revision.subscribe(changed));
    // Fills the fields and key_ before the first paint, since no render is requested without a
    // key. The first key raises generation_ to 1, which differs from the initial
    // renderedGeneration_ of 0, so the empty image does not pass for a finished render.
    refresh();
}

BitmapView::~BitmapView() = default;

void BitmapView::refresh() {
    const HexViewSettings& s = input_.settings;
    const BitmapSize size = input_.dimensions();
    const double zoomSetting = s.bitmapZoom.get();
    // An infinite or NaN zoom counts as 1, because std::max alone would let infinity through.
    const double zoom = std::isfinite(zoomSetting) ? std::max(zoomSetting, kMinimumZoom) : 1.0;
    if (size.width != width_ || size.height != height_ || zoom != zoom_) {
        width_ = size.width;
        height_ = size.height;
        zoom_ = zoom;
        updateScrollRanges();
    }
    // The lines rest on the picture's edges when unset or beyond it.
    baseLineRow_ = std::min(height_, s.bitmapBaseLineRow.get());
    lidLineRow_ = std::min(height_, s.bitmapLidLineRow.get().value_or(height_));
    flipVertical_ = s.bitmapFlipVertical.get();

    RenderKey key{input_.bytes(), input_.revision.get(), input_.startOffset(),
                  BitmapPicture{width_, height_, s.bitmapPixelFormat.get(), s.bitmapPalette.get(),
                                s.bitmapColorOrder.get(), s.bitmapRowAlignment.get()}};
    // A zoom, flip or guide line change leaves the key equal, so the rendered pixels are kept and
    // only repainted.
    if (key_ != key) {
        key_ = std::move(key);
        ++generation_;
        // The pending rectangle goes together with the cancelled work; if it stayed,
        // requestRenderIfNeeded() would wait for a result that applyRendered() drops. The old
        // image stays up until its successor arrives.
        queue_.cancel();
        pendingRect_.reset();
        // An empty picture exposes nothing, so no render will come to replace the old image and
        // layout; they are reset here.
        if (width_ < 1 || height_ < 1) {
            image_ = QImage();
            shown_ = {bitmapBitsPerPixel(key_->picture.format), key_->startOffset, key_->picture.rowAlignment};
        }
    }
    viewport()->update();
}

// Computes both scroll ranges in points from the picture size, zoom and viewport, so it has to run
// when any of these changes. Only the width gets room for the handles: 100 by 50 pixels at zoom 2
// give a content of 222 by 100 points.
void BitmapView::updateScrollRanges() {
    const bool empty = width_ < 1 || height_ < 1;
    const auto contentWidth = empty ? 0 : static_cast<std::int64_t>(std::ceil(width_ * zoom_ + handleMargin));
    const auto contentHeight = empty ? 0 : static_cast<std::int64_t>(std::ceil(height_ * zoom_));
    // The view is never larger than the picture and its handles (with room
    // for a scroll bar that the other axis may need); an empty picture leaves
    // the size to the layout.
    const std::int64_t chrome = 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The sums are capped as 64-bit values before the cast, since a long picture at a high zoom
    // can exceed an int.
    if (empty) setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    else
        setMaximumSize(static_cast<int>(std::min<std::int64_t>(contentWidth + chrome, QWIDGETSIZE_MAX)),
                       static_cast<int>(std::min<std::int64_t>(contentHeight + chrome, QWIDGETSIZE_MAX)));
    // One step is eight picture pixels at the zoom rounded up to a whole number: zoom 1.25 gives
    // 16 points.
    const int step = std::max(1, static_cast<int>(std::ceil(zoom_)) * 8);
    horizontal_.configure(*horizontalScrollBar(), contentWidth, viewport()->width(), step);
    vertical_.configure(*verticalScrollBar(), contentHeight, viewport()->height(), step);
}

void BitmapView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRanges();
}

void BitmapView::scrollContentsBy(int, int) {
    // Painting starts from the scroll ranges' offsets; the handlers keep them.
}

void BitmapView::scrollContentTo(std::int64_t x, std::int64_t y) {
    const bool moved = horizontal_.setOffset(*horizontalScrollBar(), x);
    // The call stands left of the || so that the vertical offset is set even when the horizontal
    // one has already moved.
    if (vertical_.setOffset(*verticalScrollBar(), y) || moved) viewport()->update();
}

QPointF BitmapView::contentPoint(QPointF p) const {
    return {p.x() + static_cast<double>(horizontal_.offset()), p.y() + static_cast<double>(vertical_.offset())};
}

QPointF BitmapView::viewportPoint(QPointF p) const {
    return {p.x() - static_cast<double>(horizontal_.offset()), p.y() - static_cast<double>(vertical_.offset())};
}

std::optional<BitmapRect> BitmapView::renderedRect() const {
    if (image_.isNull()) return std::nullopt;
    return imageRect_;
}

// Divides the viewport's corners by the zoom and rounds outwards, so partly visible pixels count.
// At zoom 2, a vertical offset of 30 and a viewport 100 points high, rows 15 up to but not
// including 65 are exposed. Gives nothing for an empty picture or when no pixel is in view.
std::optional<BitmapRect> BitmapView::exposedRect() const {
    if (width_ < 1 || height_ < 1) return std::nullopt;
    const QPointF topLeft = contentPoint(QPointF(0, 0));
    const QPointF bottomRight = contentPoint(QPointF(viewport()->width(), viewport()->height()));
    auto clampTo = [](double v, std::int64_t limit) {
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(v), 0, limit);
    };
    const std::int64_t c0 = clampTo(std::floor(topLeft.x() / zoom_), width_);
    const std::int64_t c1 = clampTo(std::ceil(bottomRight.x() / zoom_), width_);
    std::int64_t r0 = clampTo(std::floor(topLeft.y() / zoom_), height_);
    std::int64_t r1 = clampTo(std::ceil(bottomRight.y() / zoom_), height_);
    // Mirrored, the top of the screen shows the highest rows: in a picture of 200 rows, 15 to 65
    // become 135 to 185. The pair is complete before either variable is assigned, so both are
    // computed from the old values.
    if (flipVertical_) std::tie(r0, r1) = std::pair(height_ - r1, height_ - r0);
    if (c1 <= c0 || r1 <= r0) return std::nullopt;
    return BitmapRect{c0, r0, c1 - c0, r1 - r0};
}

// Called from painting, so it has to return quickly and starts at most one render per call. It
// does nothing when the image or the pending request already covers what is exposed.
void BitmapView::requestRenderIfNeeded() {
    const auto exposed = exposedRect();
    if (!exposed || !key_) return;
    // A render that answered nothing (too large) is not asked for again.
    if (renderedGeneration_ == generation_ && contains(imageRect_, *exposed)) return;
    if (pendingRect_ && contains(*pendingRect_, *exposed)) return;
    // A quarter screen more on each side, so that small scrolls draw at once.
    const std::int64_t mx = exposed->width / 4 + 1;
    // With 80 columns exposed from column 40, the margin is 21 on each side and columns 19 to 141
    // are requested. The limits below cut the margin off at the picture's edges.
    const std::int64_t my = exposed->height / 4 + 1;
    const std::int64_t x0 = std::max<std::int64_t>(0, exposed->x - mx);
    const std::int64_t y0 = std::max<std::int64_t>(0, exposed->y - my);
    const std::int64_t x1 = std::min(width_, exposed->x + exposed->width + mx);
    const std::int64_t y1 = std::min(height_, exposed->y + exposed->height + my);
    const BitmapRect rect{x0, y0, x1 - x0, y1 - y0};
    pendingRect_ = rect;
    ++renderCount_;
    // Copied for the callback, because generation_ may have moved on by the time the result
    // arrives.
    const std::uint64_t generation = generation_;
    queue_.request(key_->bytes, key_->startOffset, key_->picture, rect,
                   [this, generation, rect](std::optional<BitmapImage> image) {
                       applyRendered(generation, std::move(image), rect);
                   });
}

// Takes a finished render if it still belongs to the current key. The rectangle and generation are
// recorded even when no image came, which is what stops the same request from being repeated at
// every paint. The repaint at the end also checks coverage again, in case the view was scrolled in
// the meantime.
void BitmapView::applyRendered(std::uint64_t generation, std::optional<BitmapImage> image, BitmapRect rect) {
    if (generation != generation_ || !key_) return;
    pendingRect_.reset();
    // Converted once here, so that painting draws without converting.
    image_ = image ? toQImage(*image).convertToFormat(QImage::Format_RGB32) : QImage();
    imageRect_ = rect;
    renderedGeneration_ = generation;
    // The click arithmetic follows the picture on screen.
    shown_ = {bitmapBitsPerPixel(key_->picture.format), key_->startOffset, key_->picture.rowAlignment};
    viewport()->update();
}

// A line lies on the boundary above its row, not on the row itself, so rows 0 to height_ are
// valid. With 100 rows at zoom 2, row 10 is at 20, or at 180 when flipped.
double BitmapView::lineY(std::int64_t row) const {
    return static_cast<double>(flipVertical_ ? height_ - row : row) * zoom_;
}

// Paints from back to front: background, image, grid, guide lines. Where the image does not reach
// yet, the background shows until the requested render arrives.
void BitmapView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QColor background = palette().color(QPalette::Base);
    painter.fillRect(event->rect(), background);
    if (width_ < 1 || height_ < 1) return;
    requestRenderIfNeeded();
    const double pictureWidth = static_cast<double>(width_) * zoom_;
    const double pictureHeight = static_cast<double>(height_) * zoom_;
    const QPointF origin = viewportPoint(QPointF(0, 0));

    if (!image_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const double x = origin.x() + static_cast<double>(imageRect_.x) * zoom_;
        const double w = static_cast<double>(imageRect_.width) * zoom_;
        const double h = static_cast<double>(imageRect_.height) * zoom_;
        if (!flipVertical_) {
            painter.drawImage(QRectF(x, origin.y() + static_cast<double>(imageRect_.y) * zoom_, w, h), image_);
        } else {
            // Row 0 at the bottom: the strip lands mirrored, counted from the bottom edge.
            const double bottom = origin.y() + pictureHeight - static_cast<double>(imageRect_.y) * zoom_;
            // Moves the origin to the strip's lower edge and turns the y axis upwards. With 100
            // rows at zoom 2 and no scrolling, a strip of 20 rows from row 10 has its bottom at
            // 180 and reaches up to 140.
            painter.save();
            painter.translate(x, bottom);
            painter.scale(1, -1);
            painter.drawImage(QRectF(0, 0, w, h), image_);
            painter.restore();
        }
    }

    if (zoom_ >= kGridZoom) {
        QPainterPath grid;
        // Restricting the grid to the visible part of the picture keeps the number of lines tied
        // to the viewport, however large the picture is.
        const QRectF visible = QRectF(viewport()->rect()).intersected(QRectF(origin, QSizeF(pictureWidth, pictureHeight)));
        const QPointF a = contentPoint(visible.topLeft());
        const QPointF b = contentPoint(visible.bottomRight());
        const auto i0 = static_cast<std::int64_t>(std::floor(a.x() / zoom_));
        const auto i1 = std::min(width_, static_cast<std::int64_t>(std::ceil(b.x() / zoom_)));
        const auto j0 = static_cast<std::int64_t>(std::floor(a.y() / zoom_));
        const auto j1 = std::min(height_, static_cast<std::int64_t>(std::ceil(b.y() / zoom_)));
        // Runs up to and including i1, since n columns have n + 1 boundaries and the right edge
        // needs its line too.
        for (std::int64_t i = i0; i <= i1; ++i) {
            const double gx = origin.x() + static_cast<double>(i) * zoom_;
            grid.moveTo(gx, visible.top());
            grid.lineTo(gx, visible.bottom());
        }
        for (std::int64_t j = j0; j <= j1; ++j) {
            const double gy = origin.y() + static_cast<double>(j) * zoom_;
            grid.moveTo(visible.left(), gy);
            grid.lineTo(visible.right(), gy);
        }
        QColor gridColor(255, 255, 255);
        gridColor.setAlphaF(0.25f);
        painter.strokePath(grid, QPen(gridColor, 1));
    }

    // Switched on only after the image and grid are drawn, so it affects just the guide lines and
    // their round handles.
    painter.setRenderHint(QPainter::Antialiasing, true);
    auto drawLine = [&](std::int64_t row, const QColor& color) {
        const double y = origin.y() + lineY(row);
        painter.setPen(QPen(color, 2));
        painter.drawLine(QPointF(origin.x(), y), QPointF(origin.x() + pictureWidth + handleMargin, y));
        painter.setPen(QPen(background, 1));
        painter.setBrush(color);
        // The handle's centre is 11 points right of the picture, half the margin, so its radius of
        // 5 fits inside.
        painter.drawEllipse(QPointF(origin.x() + pictureWidth + handleMargin / 2, y), kHandleDiameter / 2,
                            kHandleDiameter / 2);
    };
    // The lid line is drawn second and covers the base line when both rest on the same row.
    drawLine(baseLineRow_, kBaseLineColor);
    drawLine(lidLineRow_, kLidLineColor);
}

// A press near a guide line starts a drag and stores no clicked offset; any other press inside the
// picture is turned into a byte offset.
void BitmapView::mousePressEvent(QMouseEvent* event) {
    activeLineDrag_.reset();
    if (event->button() != Qt::LeftButton || width_ < 1) return;
    const QPointF p = contentPoint(event->position());
    if (height_ >= 1) {
        // Only the vertical distance counts, so a line can be grabbed along its whole length and
        // not just by its handle. The base line is tested first and wins when both are within
        // reach.
        for (auto [line, row] : {std::pair(LineDrag::base, baseLineRow_), std::pair(LineDrag::lid, lidLineRow_)}) {
            if (std::fabs(p.y() - lineY(row)) <= grabDistance) {
                activeLineDrag_ = line;
                dragStartY_ = p.y();
                dragCommittedRows_ = 0;
                return;
            }
        }
    }
    if (height_ < 1 || shown_.bitsPerPixel < 1) return;
    const double cx = std::trunc(p.x() / zoom_);
    const double cy = std::trunc(p.y() / zoom_);
    // The range is checked on the doubles, before the casts, because converting a double that does
    // not fit the integer type is undefined.
    if (cx < 0 || cy < 0 || cx >= static_cast<double>(width_) || cy >= static_cast<double>(height_)) return;
    const auto column = static_cast<std::int64_t>(cx);
    auto row = static_cast<std::int64_t>(cy);
    // Here row is a pixel row and not a boundary, hence the - 1: of 100 rows, the top one on
    // screen is row 99 when flipped.
    if (flipVertical_) row = height_ - 1 - row;
    // Bits are multiplied before dividing by 8, so that pixels smaller than a byte find the byte
    // holding them. With width 10 and 1 bit per pixel, row 3 and column 5 is pixel 35 and lies in
    // byte 4 when rows are packed. With alignment every row starts at a multiple of the stride,
    // and only the column is converted from bits.
    const std::int64_t bits = shown_.bitsPerPixel;
    std::int64_t offset;
    if (shown_.rowAlignment)
        offset = row * bitmapAlignedStride(width_, shown_.bitsPerPixel) + shown_.startOffset + column * bits / 8;
    else
        offset = (row * width_ + column) * bits / 8 + shown_.startOffset;
    input_.settings.bitmapClickedOffset.set(offset);
}

void BitmapView::mouseMoveEvent(QMouseEvent* event) {
    if (!activeLineDrag_ || zoom_ <= 0) return;
    const double y = contentPoint(event->position()).y();
    // Measured from the press and not from the last event, so rounding does not add up over many
    // small moves. At zoom 4, a pointer 11 points below the press gives 3 rows; if 2 were
    // committed before, the line moves by 1.
    const auto rows = static_cast<std::int64_t>(std::round((y - dragStartY_) / zoom_));
    if (rows == dragCommittedRows_) return;
    std::int64_t delta = rows - dragCommittedRows_;
    // Counts the rows asked for, even if the line is held at its limit, so turning back moves the
    // line at once.
    dragCommittedRows_ = rows;
    // A positive delta always moves a line towards higher rows.
    if (flipVertical_) delta = -delta;
    if (*activeLineDrag_ == LineDrag::lid) moveLidLine(delta);
    else moveBaseLine(delta);
}

void BitmapView::mouseReleaseEvent(QMouseEvent*) { activeLineDrag_.reset(); }

void BitmapView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // One step per notch of 120; a fine-grained wheel adds up its parts.
    zoomWheelRemainder_ += event->angleDelta().y() / 120.0;
    // Truncating towards zero keeps the remainder's sign: a turn of -180 zooms out one step and
    // leaves -0.5, while two turns of 60 make one step in.
    const double steps = std::trunc(zoomWheelRemainder_);
    zoomWheelRemainder_ -= steps;
    if (steps != 0) {
        using Controls = BitmapSettingsControls;
        // Snaps to the step grid first: from a zoom of 0.6 the base is 0.5, and one step in gives
        // 0.75.
        const double current = std::round(zoom_ / Controls::zoomStep) * Controls::zoomStep;
        input_.settings.bitmapZoom.set(
            std::clamp(current + steps * Controls::zoomStep, Controls::minZoom, Controls::maxZoom));
    }
    // Accepted even when no whole step was reached, so that a parent does not scroll on a partial
    // zoom turn.
    event->accept();
}

// Keeps the base line between row 0 and the lid line: with the lid at 60, moving from 55 by 10
// stops at 60. The move starts from the row as shown, so a stored 150 in a picture of 100 rows
// goes to 95 for a delta of -5.
void BitmapView::moveBaseLine(std::int64_t delta) {
    if (delta == 0 || height_ < 1) return;
    HexViewSettings& s = input_.settings;
    const std::int64_t lid = s.bitmapLidLineRow.get().value_or(height_);
    const std::int64_t current = std::min(height_, s.bitmapBaseLineRow.get());
    const std::int64_t row = std::clamp<std::int64_t>(current + delta, 0, std::min(height_, lid));
    if (row != current) s.bitmapBaseLineRow.set(row);
}

// Keeps the lid line from passing the base line. An unset lid counts as the bottom edge: with 100
// rows a delta of -3 stores 97, and a later +3 reaches the edge and clears the setting again, so
// the line then follows a change of height.
void BitmapView::moveLidLine(std::int64_t delta) {
    if (delta == 0 || height_ < 1) return;
    HexViewSettings& s = input_.settings;
    const std::int64_t current = std::min(height_, s.bitmapLidLineRow.get().value_or(height_));
    const std::int64_t row = std::max(current + delta, s.bitmapBaseLineRow.get());
    // On or past the bottom edge the lid line rests there, unset.
    s.bitmapLidLineRow.set(row < height_ ? std::optional<std::int64_t>(row) : std::nullopt);
}

} // namespace kx
