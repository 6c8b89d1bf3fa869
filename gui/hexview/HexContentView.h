#pragma once

#include "document/ByteStore.h"
#include "hexlayout/HexLayout.h"
#include "hexlayout/HexViewSettings.h"
#include "foundation/Bytes.h"
#include "foundation/Observable.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class QVariantAnimation;

namespace kx {

// A coloured byte range [lower, upper) painted under the bytes.
struct PinnedHighlight {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    QColor color;
};

// The hex dump: offset column, hex pane and text pane, with selection, caret,
// search highlights and editing. It never changes the bytes it shows; edits
// leave through onEdit and the owner hands the new bytes back.
//
// Rows are scrolled virtually: the scroll bar counts rows (scaled when there
// are more rows than it can count) and only the visible rows are laid out and
// drawn, so files of any size scroll and jump without a tall widget.
class HexContentView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Half-open range [start, end) of byte indexes and the bytes that replace
    // it: no bytes delete, an empty range inserts.
    using EditHandler = std::function<void(std::int64_t start, std::int64_t end, Bytes bytes)>;

    explicit HexContentView(QWidget* parent = nullptr);
    ~HexContentView() override;

    // The bytes shown; the owner hands over a new snapshot after a change.
    // Only the rows on screen are read.
    void setData(ByteStoreSnapshot data);
    // A copy of bytes in memory, for small buffers.
    void setData(std::shared_ptr<const Bytes> data);
    void dataChanged();
    const ByteStoreSnapshot& data() const { return data_; }
    std::int64_t byteCount() const;

    void setSettings(std::shared_ptr<HexViewSettings> settings);
    HexViewSettings& settings() const { return *settings_; }
    const std::shared_ptr<HexViewSettings>& sharedSettings() const { return settings_; }

    void setPinnedHighlights(std::vector<PinnedHighlight> highlights);
    // File offset of the first byte. A change moves the view by the whole rows
    // it amounts to, so prepended bytes leave the same bytes in place.
    void setBaseOffset(std::int64_t baseOffset);
    std::int64_t baseOffset() const { return baseOffset_; }
    // Both are taken once, when the owner sets up the view.
    void setOnEdit(EditHandler handler);
    void setAllowsResize(bool allows);
    bool allowsResize() const { return allowsResize_; }
    void setAlwaysScrollToTop(bool always) { alwaysScrollToTop_ = always; }
    void setOnApproachingTop(std::function<void()> callback) { onApproachingTop_ = std::move(callback); }

    // Asks to bring a byte into view, sliding there over 0.2 s (at once with
    // alwaysScrollToTop). The same target with the same generation is applied
    // once, until the target is cleared (nothing).
    void setScrollTarget(std::optional<std::int64_t> target, std::int64_t generation);
    bool isScrollAnimating() const;

    // The layout for the current width; computed again only when the width,
    // grouping, text encoding, row width, byte count or base offset change.
    const HexLayout& layout();
    int layoutComputationCount() const { return layoutComputations_; }

    // Virtual scrolling, in rows. Setting the row ends a running slide.
    std::int64_t topRow() const { return topRow_; }
    void setTopRow(std::int64_t row);
    std::int64_t maximumTopRow();
    std::int64_t visibleRowCount() const;

    // The byte under a point of the viewport, and the content point of it.
    std::optional<std::int64_t> byteAt(QPoint viewportPoint);
    HexPoint contentPoint(QPointF viewportPoint) const;

    // Editing commands, as the keys reach them.
    void insertText(const QString& text);
    void insertNewline();
    void deleteBackward();
    void deleteForward();
    void moveCaret(std::int64_t delta, bool vertical, bool extend);
    // Home and End: the start or end of the caret's row.
    void moveCaretToRowEdge(bool end, bool extend);
    // Ctrl+Home and Ctrl+End: the start or end of the bytes.
    void moveCaretToDataEdge(bool end, bool extend);
    void scrollToCaret();

    bool caretVisible() const { return caretVisible_; }
    std::optional<std::uint8_t> pendingHighNibble() const { return pendingHighNibble_; }

protected:
    // Paints under one row before its texts; nothing here. y is in viewport
    // coordinates.
    virtual void drawRowBackground(class QPainter& painter, std::int64_t rowStart, std::int64_t rowByteCount, double y);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Text composed by an input method or dead keys, typed as one.
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct LayoutKey {
        double width = 0;
        ByteGrouping grouping = ByteGrouping::byte;
        TextEncodingMode encoding = TextEncodingMode::ascii;
        RowWidthOption rowWidth = RowWidthOption::automatic;
        std::int64_t dataCount = 0;
        std::int64_t baseOffset = 0;
        bool operator==(const LayoutKey&) const = default;
    };

    void subscribe();
    void relayout();
    void updateScrollBar();
    void syncScrollBarValue();
    void topRowChanged();
    void moveTopRow(std::int64_t row);
    void slideToRow(std::int64_t row);
    double rowHeight() const;
    double viewportY(std::int64_t row) const;

    void drawHexPane(QPainter& p, ByteView row, std::int64_t rowStart, double y);
    void drawTextPane(QPainter& p, ByteView row, std::int64_t rowStart, std::int64_t count, double y);
    std::optional<QColor> hexFillColor(std::int64_t s, std::int64_t n) const;
    std::optional<QColor> hexGapFillColor(std::int64_t s, std::int64_t n) const;
    std::optional<QColor> textFillColor(std::int64_t s, std::int64_t e) const;
    std::optional<QColor> textGapFillColor(std::int64_t e) const;
    std::optional<QColor> pinnedColorOverlapping(std::int64_t a, std::int64_t b) const;
    std::optional<QColor> pinnedColorAt(std::int64_t o) const;
    std::vector<QPointF> selectionOutlinePoints(std::int64_t a, std::int64_t b, bool hexPane) const;
    std::optional<QRectF> caretRect(std::int64_t byte, CaretSide side) const;

    void selectByMouse(const HexPoint& p);
    void editAtCaret(Bytes bytes);
    bool deleteSelection();
    // Moves the caret to a gap (clamped to the bytes), extending the
    // selection from the keyboard anchor or ending it.
    void moveCaretToGap(std::int64_t gap, bool extend, bool atRowEnd);
    std::pair<std::int64_t, CaretSide> clampedCaret(std::int64_t gap) const;
    std::optional<std::int64_t> caretGap() const;
    void blink();

    ByteStoreSnapshot data_;
    // The bytes of the rows being painted, from visibleStart_ on.
    Bytes visibleBytes_;
    std::int64_t visibleStart_ = 0;
    std::shared_ptr<HexViewSettings> settings_;
    std::vector<Subscription> subscriptions_;
    std::vector<PinnedHighlight> pinned_;
    std::int64_t baseOffset_ = 0;
    std::optional<std::int64_t> lastKnownBaseOffset_;
    EditHandler onEdit_;
    bool onEditSet_ = false;
    bool allowsResize_ = true;
    bool allowsResizeSet_ = false;
    bool alwaysScrollToTop_ = false;
    std::function<void()> onApproachingTop_;
    std::optional<std::int64_t> lastAppliedScrollTarget_;
    std::optional<std::int64_t> lastAppliedScrollGeneration_;

    std::optional<LayoutKey> layoutKey_;
    HexLayout layout_;
    int layoutComputations_ = 0;

    std::int64_t topRow_ = 0;
    QVariantAnimation* scrollAnimation_ = nullptr;
    std::int64_t slideFrom_ = 0;
    std::int64_t slideTo_ = 0;
    double wheelRemainder_ = 0;  // part of a row scrolled by a touchpad
    bool syncingScrollBar_ = false;

    bool caretVisible_ = true;
    QTimer* caretTimer_ = nullptr;
    // Keeps a drag selecting while the pointer rests above or below the rows.
    QTimer* autoscrollTimer_ = nullptr;
    QPointF lastDragPoint_;
    void autoscroll();
    std::optional<HexPoint> dragStart_;
    bool hasBegunDragGesture_ = false;
    int clickCount_ = 1;
    std::optional<std::int64_t> keyboardSelectionAnchorGap_;
    std::optional<std::uint8_t> pendingHighNibble_;
};

} // namespace kx
