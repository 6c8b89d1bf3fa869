#pragma once

#include "hexlayout/HexViewSettings.h"
#include "filewindow/BitmapGeometry.h"
#include "filewindow/BitmapRenderQueue.h"
#include "filewindow/ByteSource.h"
#include "filewindow/VirtualScrollRange.h"
#include "foundation/Observable.h"

#include <QAbstractScrollArea>
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kx {

class Executor;
class FileWindowModel;
class GeneralDocumentModel;

// The bitmap mode of a file window: the bytes from the caret on as a picture
// at the zoom of the settings, unsmoothed, with a pixel grid from a zoom of 4
// and two guide lines (base blue, lid red) dragged by their handles. A click
// on a pixel stores the offset of the byte holding it as the clicked offset.
//
// The picture is scrolled virtually and only the rectangle on screen (with a
// margin) is rendered, in the background; a render whose inputs changed
// before it finished is dropped.
class BitmapView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // What the view shows; every callable is asked again when the settings
    // or the revision change.
    struct Input {
        HexViewSettings& settings;
        std::function<BitmapSize()> dimensions;
        // The bytes, safe to read in the background, and the picture's first
        // byte within them.
        std::function<std::shared_ptr<const ByteSource>()> bytes;
        std::function<std::int64_t()> startOffset;
        // Changes whenever the bytes do.
        Observable<std::uint64_t>& revision;
    };

    BitmapView(Input input, Executor& executor, QWidget* parent = nullptr);
    // The bytes of a file window from its caret on.
    BitmapView(FileWindowModel& model, GeneralDocumentModel& document, Executor& executor, QWidget* parent = nullptr);
    ~BitmapView() override;

    // Pixels of the picture and points per pixel as shown now.
    std::int64_t pictureWidth() const { return width_; }
    std::int64_t pictureHeight() const { return height_; }
    double zoom() const { return zoom_; }
    // The viewport point of a content point (content origin at the picture's
    // top-left corner).
    QPointF viewportPoint(QPointF contentPoint) const;
    void scrollContentTo(std::int64_t x, std::int64_t y);
    // Renders started since the view was made; a redraw from the cache adds none.
    int renderCount() const { return renderCount_; }
    bool isRendering() const { return queue_.isRendering(); }
    // The picture rectangle of the image on screen, if any.
    std::optional<BitmapRect> renderedRect() const;

    // Distance from a line within which a press grabs it.
    static constexpr double grabDistance = 6;
    // Room right of the picture for the lines' handles.
    static constexpr double handleMargin = 22;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Ctrl+wheel zooms by the zoom stepper's steps, within its range.
    void wheelEvent(QWheelEvent* event) override;

private:
    // Everything a rendered picture depends on; the bytes by their revision,
    // never by their contents.
    struct RenderKey {
        std::shared_ptr<const ByteSource> bytes;
        std::uint64_t revision = 0;
        std::int64_t startOffset = 0;
        BitmapPicture picture;
        bool operator==(const RenderKey& other) const;
    };
    // Where the bytes of the picture on screen lie, for clicks.
    struct ShownLayout {
        int bitsPerPixel = 8;
        std::int64_t startOffset = 0;
        bool rowAlignment = false;
    };
    enum class LineDrag { base, lid };
    // Part of a zoom step turned by a fine-grained wheel.
    double zoomWheelRemainder_ = 0;

    void refresh();
    void updateScrollRanges();
    // The picture rows and columns the viewport shows.
    std::optional<BitmapRect> exposedRect() const;
    void requestRenderIfNeeded();
    void applyRendered(std::uint64_t generation, std::optional<BitmapImage> image, BitmapRect rect);
    double lineY(std::int64_t row) const;
    QPointF contentPoint(QPointF viewportPoint) const;
    void moveBaseLine(std::int64_t delta);
    void moveLidLine(std::int64_t delta);

    Input input_;
    BitmapRenderQueue queue_;
    std::vector<Subscription> subscriptions_;
    VirtualScrollRange horizontal_;
    VirtualScrollRange vertical_;

    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    double zoom_ = 1;
    bool flipVertical_ = false;
    std::int64_t baseLineRow_ = 0;
    std::int64_t lidLineRow_ = 0;

    std::optional<RenderKey> key_;
    std::uint64_t generation_ = 0;
    std::optional<BitmapRect> pendingRect_;
    QImage image_;
    BitmapRect imageRect_;
    std::uint64_t renderedGeneration_ = 0;
    ShownLayout shown_;
    int renderCount_ = 0;

    std::optional<LineDrag> activeLineDrag_;
    double dragStartY_ = 0;
    std::int64_t dragCommittedRows_ = 0;
};

} // namespace kx
