/*
 * Shows the bytes of a snapshot as rows of offset, hex cells and text cells, and turns mouse,
 * keyboard and input-method events into caret moves, selections and edit requests. Everything is
 * placed from a scroll position in whole rows, topRow_, and a layout cached by width, format
 * settings, data size and base offset. Caret, selection and highlights live in the shared settings
 * object, whose changes call back here to repaint or lay out again. The view does not write bytes
 * itself: an edit goes to onEdit_ as a half-open range with its replacement, and new content
 * arrives through setData.
 */
#include "hexview/HexContentView.h"

#include "document/ByteSearch.h"
#include "hexlayout/HexFontMetrics.h"
#include "hexlayout/HexText.h"
#include "hexlayout/TextGlyphs.h"
#include "hexview/HexFont.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kx {
namespace {

// The scroll bar counts at most this many steps; longer files are scaled.
constexpr std::int64_t kScrollBarSteps = std::int64_t{1} << 30;

// Accepts ASCII digits and letters and their fullwidth forms, which East Asian input methods
// produce: U+FF21, the fullwidth A, gives 10. On false, value is left untouched.
bool isHexDigit(char32_t c, std::uint8_t& value) {
    if (c >= U'0' && c <= U'9') value = static_cast<std::uint8_t>(c - U'0');
    else if (c >= U'a' && c <= U'f') value = static_cast<std::uint8_t>(c - U'a' + 10);
    else if (c >= U'A' && c <= U'F') value = static_cast<std::uint8_t>(c - U'A' + 10);
    else if (c >= 0xFF10 && c <= 0xFF19) value = static_cast<std::uint8_t>(c - 0xFF10);
    else if (c >= 0xFF41 && c <= 0xFF46) value = static_cast<std::uint8_t>(c - 0xFF41 + 10);
    else if (c >= 0xFF21 && c <= 0xFF26) value = static_cast<std::uint8_t>(c - 0xFF21 + 10);
    else return false;
    return true;
}

// Takes the colour of the active palette group, so a selection keeps its colour when the window
// loses the focus.
QColor selectionColor(const QPalette& palette) {
    // Translucent, so the bytes keep the ordinary text colour and stay legible.
    QColor c = palette.color(QPalette::Active, QPalette::Highlight);
    c.setAlphaF(0.35f);
    return c;
}

QColor searchHighlightColor() {
    QColor c(255, 149, 0);
    c.setAlphaF(0.3f);
    return c;
}

// Pads with zeros to the given number of digits and never cuts: 0x1A3 with 8 digits becomes
// 0x000001A3, while a longer number keeps all its digits.
QString offsetText(std::int64_t offset, std::int64_t digits) {
    QString hex = QString::number(static_cast<qulonglong>(offset), 16).toUpper();
    if (hex.size() < digits) hex.prepend(QString(digits - hex.size(), QLatin1Char('0')));
    return QStringLiteral("0x") + hex;
}

} // namespace

HexContentView::HexContentView(QWidget* parent)
    : QAbstractScrollArea(parent), settings_(std::make_shared<HexViewSettings>()) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    setFont(hexFont());
    verticalScrollBar()->setSingleStep(1);
    // The animation runs over a share from 0 to 1, and the row is worked out from slideFrom_ and
    // slideTo_. The 64-bit row numbers therefore need not fit the animated value.
    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setDuration(200);
    scrollAnimation_->setStartValue(0.0);
    scrollAnimation_->setEndValue(1.0);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double progress = value.toDouble();
        // Whole rows, exact at the end however far the slide goes.
        const auto row = progress >= 1.0 ? slideTo_
                                         : slideFrom_ + static_cast<std::int64_t>(std::llround(
                                                            static_cast<double>(slideTo_ - slideFrom_) * progress));
        // This has to be moveTopRow: setTopRow would stop the very animation that is calling.
        moveTopRow(row);
    });
    connect(scrollAnimation_, &QVariantAnimation::finished, this, [this] { moveTopRow(slideTo_); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Changes made by updateScrollBar and syncScrollBarValue end here. Taken for the user's,
        // they would stop a running slide and, on a scaled bar, replace the exact row by a rounded
        // one.
        if (syncingScrollBar_) return;
        const std::int64_t maxTop = maximumTopRow();
        std::int64_t row = value;
        // Beyond the limit one step stands for several rows: with 2^32 as the highest top row a
        // step is 4 rows, so value 10 means row 40. The product is formed in long double because
        // it could overflow 64 bits.
        if (maxTop > kScrollBarSteps) {
            row = static_cast<std::int64_t>(static_cast<long double>(value) * maxTop / kScrollBarSteps);
        }
        row = std::clamp<std::int64_t>(row, 0, maxTop);
        // The user took the scroll bar: a slide in progress ends.
        scrollAnimation_->stop();
        if (row != topRow_) {
            topRow_ = row;
            topRowChanged();
        }
    });
    setAttribute(Qt::WA_InputMethodEnabled);
    caretTimer_ = new QTimer(this);
    caretTimer_->setInterval(500);
    connect(caretTimer_, &QTimer::timeout, this, &HexContentView::blink);
    caretTimer_->start();
    autoscrollTimer_ = new QTimer(this);
    autoscrollTimer_->setInterval(50);
    connect(autoscrollTimer_, &QTimer::timeout, this, &HexContentView::autoscroll);
    subscribe();
}

HexContentView::~HexContentView() = default;

// Called again whenever settings_ is replaced, so that the callbacks belong to the current object.
// Grouping, encoding and row width are part of the layout key and need a new layout; the other
// settings change only what is drawn into the same cells.
void HexContentView::subscribe() {
    subscriptions_.clear();
    auto& s = *settings_;
    auto relayoutOnChange = [this](const auto&) { relayout(); };
    auto repaint = [this](const auto&) { viewport()->update(); };
    subscriptions_.push_back(s.byteGrouping.subscribe(relayoutOnChange));
    subscriptions_.push_back(s.textEncoding.subscribe(relayoutOnChange));
    subscriptions_.push_back(s.rowWidthOption.subscribe(relayoutOnChange));
    subscriptions_.push_back(s.endianness.subscribe(repaint));
    subscriptions_.push_back(s.selection.subscribe(repaint));
    subscriptions_.push_back(s.selectionPane.subscribe(repaint));
    // A moved caret shows at once, whatever the blink phase.
    subscriptions_.push_back(s.caret.subscribe([this](const auto&) {
        caretVisible_ = true;
        viewport()->update();
    }));
    subscriptions_.push_back(s.highlightPattern.subscribe(repaint));
    subscriptions_.push_back(s.highlightedGroupOffsets.subscribe(repaint));
}

void HexContentView::setData(ByteStoreSnapshot data) {
    data_ = std::move(data);
    dataChanged();
}

// A null pointer stands for no bytes and becomes an empty snapshot.
void HexContentView::setData(std::shared_ptr<const Bytes> data) {
    setData(data ? ByteStore(*data).snapshot() : ByteStoreSnapshot());
}

void HexContentView::dataChanged() {
    // Renews the layout, the scroll range and the picture. Caret and selection stay as the
    // settings hold them, so whoever changes the data also has to place those.
    relayout();
}

std::int64_t HexContentView::byteCount() const { return data_.size(); }

void HexContentView::setSettings(std::shared_ptr<HexViewSettings> settings) {
    // Null is ignored, which is why settings_ is used everywhere else without a check. Setting the
    // same object again costs nothing.
    if (!settings || settings == settings_) return;
    settings_ = std::move(settings);
    subscribe();
    relayout();
}

void HexContentView::setPinnedHighlights(std::vector<PinnedHighlight> highlights) {
    pinned_ = std::move(highlights);
    viewport()->update();
}

// Keeps the visible bytes in place when the window of loaded bytes starts earlier or later. With
// 16 bytes per row, a base going from 0x1000 to 0xC00 puts 64 rows in front, so top row 10 becomes
// 74. The new data must be set before this call, since setTopRow limits the row to the rows that
// exist by then. The first call has no earlier base to compare with and moves nothing.
void HexContentView::setBaseOffset(std::int64_t baseOffset) {
    baseOffset_ = baseOffset;
    const HexLayout& l = layout();
    if (lastKnownBaseOffset_ && *lastKnownBaseOffset_ != baseOffset && l.bytesPerRow >= 1) {
        // Bytes put in front of the shown ones: keep the same bytes in view.
        const std::int64_t rows = (*lastKnownBaseOffset_ - baseOffset) / l.bytesPerRow;
        if (rows != 0) setTopRow(topRow_ + rows);
    }
    lastKnownBaseOffset_ = baseOffset;
    viewport()->update();
}

// Only the first call counts, even one with an empty handler, so onEdit_ can stay empty and is
// checked before each edit.
void HexContentView::setOnEdit(EditHandler handler) {
    if (onEditSet_) return;
    onEditSet_ = true;
    onEdit_ = std::move(handler);
}

// As with the edit handler, the first call decides and later ones are ignored. The flag chooses
// between inserting and removing bytes on the one hand and overwriting and zeroing on the other.
void HexContentView::setAllowsResize(bool allows) {
    if (allowsResizeSet_) return;
    allowsResizeSet_ = true;
    allowsResize_ = allows;
}

// Brings the row of a byte into view, once per request. The owner may pass the same target again
// and again without pulling the view back after the user has scrolled away; a new generation asks
// for the same byte anew.
void HexContentView::setScrollTarget(std::optional<std::int64_t> target, std::int64_t generation) {
    if (!target) {
        // Cleared: a later request for the same byte is applied again.
        lastAppliedScrollTarget_.reset();
        lastAppliedScrollGeneration_.reset();
        return;
    }
    if (lastAppliedScrollTarget_ && *lastAppliedScrollTarget_ == *target && lastAppliedScrollGeneration_ &&
        *lastAppliedScrollGeneration_ == generation)
        return;
    lastAppliedScrollTarget_ = target;
    lastAppliedScrollGeneration_ = generation;
    // Records the present base as known, so that a setBaseOffset after this is measured against it
    // even if none came before.
    lastKnownBaseOffset_ = baseOffset_;
    const HexLayout& l = layout();
    if (l.bytesPerRow < 1 || l.rowCount < 1) return;
    const std::int64_t t = std::max<std::int64_t>(*target, 0);
    // A target past the end goes to the last row.
    const std::int64_t row = std::min(t / l.bytesPerRow, l.rowCount - 1);
    const std::int64_t visible = std::max<std::int64_t>(visibleRowCount(), 1);
    if (alwaysScrollToTop_) return setTopRow(row);
    // Where the view rests, or is sliding to.
    const std::int64_t from = isScrollAnimating() ? slideTo_ : topRow_;
    // Moves no further than needed. With 20 visible rows from row 100, a target in rows 100 to 119
    // moves nothing, row 90 becomes the top row, and row 130 slides to top row 111, where it is
    // the last full row.
    if (row < from) slideToRow(row);
    else if (row >= from + visible) slideToRow(row - visible + 1);
}

bool HexContentView::isScrollAnimating() const { return scrollAnimation_->state() == QAbstractAnimation::Running; }

// Starts from the row shown now, so a new request during a slide carries on from there without a
// jump. The target is limited first, since the end of the slide must be a row the view can rest
// on.
void HexContentView::slideToRow(std::int64_t row) {
    scrollAnimation_->stop();
    row = std::clamp<std::int64_t>(row, 0, maximumTopRow());
    if (row == topRow_) return;
    slideFrom_ = topRow_;
    slideTo_ = row;
    scrollAnimation_->start();
}

// Computes the layout anew only when one of its inputs has changed. The reference is to layout_
// itself, so a later call can change what it shows. The const drawing and caret methods read
// layout_ directly and rely on an earlier call having brought it up to date.
const HexLayout& HexContentView::layout() {
    LayoutKey key{static_cast<double>(viewport()->width()),
                  settings_->byteGrouping.get(),
                  settings_->textEncoding.get(),
                  settings_->rowWidthOption.get(),
                  byteCount(),
                  baseOffset_};
    if (!layoutKey_ || !(*layoutKey_ == key)) {
        layout_ = HexLayout::make(key.dataCount, key.grouping, key.encoding, key.rowWidth, key.baseOffset, key.width);
        layoutKey_ = key;
        ++layoutComputations_;
    }
    return layout_;
}

double HexContentView::rowHeight() const { return HexFontMetrics::shared().rowHeight; }

// Negative for rows scrolled off above the viewport.
double HexContentView::viewportY(std::int64_t row) const { return static_cast<double>(row - topRow_) * rowHeight(); }

// Counts whole rows only: a height of 330 with rows of 16 gives 20, and the cut-off row at the
// bottom is left out. Callers use at least 1, so that a very low viewport can still scroll.
std::int64_t HexContentView::visibleRowCount() const {
    const double rh = rowHeight();
    if (rh <= 0) return 0;
    return static_cast<std::int64_t>(std::floor(viewport()->height() / rh));
}

// The highest top row that still fills the viewport: 100 rows with 20 visible give 80. When all
// rows fit it is 0 and nothing scrolls.
std::int64_t HexContentView::maximumTopRow() {
    const HexLayout& l = layout();
    return std::max<std::int64_t>(l.rowCount - std::max<std::int64_t>(visibleRowCount(), 1), 0);
}

// For every jump that is not a step of the slide; it ends a slide first, which would otherwise
// move the view away again at its next tick.
void HexContentView::setTopRow(std::int64_t row) {
    scrollAnimation_->stop();
    moveTopRow(row);
}

void HexContentView::moveTopRow(std::int64_t row) {
    row = std::clamp<std::int64_t>(row, 0, maximumTopRow());
    if (row == topRow_) {
        syncScrollBarValue();
        return;
    }
    // Row and scroll bar are both final before topRowChanged runs, because the callback in there
    // may call back into this view.
    topRow_ = row;
    syncScrollBarValue();
    topRowChanged();
}

// With a height of 320 and rows of 16 the callback runs for each change to a top row of 20 or
// less, that is, within one viewport height of the start. It can run many times in a row while
// scrolling, so the owner has to cope with repeated calls.
void HexContentView::topRowChanged() {
    viewport()->update();
    // Near the top: the owner may load the bytes before the shown ones.
    if (onApproachingTop_ && static_cast<double>(viewport()->height()) >= static_cast<double>(topRow_) * rowHeight())
        onApproachingTop_();
}

void HexContentView::relayout() {
    layout();
    updateScrollBar();
    viewport()->update();
}

// Fits the bar to the layout after the data, the format or the size has changed. The top row is
// pulled back first if the rows have become fewer.
void HexContentView::updateScrollBar() {
    const std::int64_t maxTop = maximumTopRow();
    if (topRow_ > maxTop) {
        topRow_ = maxTop;
        viewport()->update();
    }
    // setRange can change the bar's value and so send valueChanged; the flag keeps the handler
    // from taking that for a scroll by the user.
    syncingScrollBar_ = true;
    QScrollBar* bar = verticalScrollBar();
    if (maxTop > kScrollBarSteps) {
        bar->setRange(0, static_cast<int>(kScrollBarSteps));
        const std::int64_t visible = std::max<std::int64_t>(visibleRowCount(), 1);
        // The page step is scaled like the value but never below 1: 40 visible rows with 2^32 as
        // the highest top row make 10 steps.
        bar->setPageStep(static_cast<int>(std::max<long double>(1, static_cast<long double>(visible) * kScrollBarSteps / maxTop)));
    } else {
        bar->setRange(0, static_cast<int>(maxTop));
        bar->setPageStep(static_cast<int>(std::max<std::int64_t>(visibleRowCount(), 1)));
    }
    syncingScrollBar_ = false;
    syncScrollBarValue();
}

// The reverse of the scaling in the valueChanged handler: of 2^32 rows, top row 4000 is step 1000.
// Rounding loses rows here, which is why topRow_ and not the bar holds the position.
void HexContentView::syncScrollBarValue() {
    const std::int64_t maxTop = maximumTopRow();
    std::int64_t value = topRow_;
    if (maxTop > kScrollBarSteps)
        value = static_cast<std::int64_t>(static_cast<long double>(topRow_) * kScrollBarSteps / maxTop);
    syncingScrollBar_ = true;
    verticalScrollBar()->setValue(static_cast<int>(value));
    syncingScrollBar_ = false;
}

void HexContentView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void HexContentView::scrollContentsBy(int, int) {
    // Rows are drawn from topRow_; the scroll bar's handler keeps it current.
}

// Content coordinates count from the first row of the data, not from the top of the viewport. A
// drag start stored this way stays on its byte while the view scrolls beneath it.
HexPoint HexContentView::contentPoint(QPointF p) const {
    return HexPoint{p.x(), p.y() + static_cast<double>(topRow_) * rowHeight()};
}

std::optional<std::int64_t> HexContentView::byteAt(QPoint viewportPoint) {
    return layout().byteOffset(contentPoint(viewportPoint), byteCount());
}

// Drawing

void HexContentView::drawRowBackground(QPainter&, std::int64_t, std::int64_t, double) {}

void HexContentView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    const QRect dirty = event->rect();
    const QPalette& pal = palette();
    p.fillRect(dirty, pal.color(QPalette::Base));
    const HexLayout& l = layout();
    const double rh = rowHeight();
    if (l.bytesPerRow <= 0 || l.rowCount <= 0 || rh <= 0) return;

    // Divider down the middle of the gap between the panes.
    const double dividerX = l.dividerX();
    p.setPen(QPen(pal.color(QPalette::Mid), 1));
    p.drawLine(QPointF(dividerX, dirty.top()), QPointF(dividerX, dirty.bottom() + 1));

    // Only rows touched by the dirty area are drawn: with rows of 16, a dirty top of 33 starts at
    // the third visible row. The end is rounded up and limited to the last row of the data.
    const std::int64_t first = topRow_ + std::max<std::int64_t>(static_cast<std::int64_t>(dirty.top() / rh), 0);
    const std::int64_t last =
        std::min<std::int64_t>(topRow_ + static_cast<std::int64_t>(std::ceil((dirty.bottom() + 1) / rh)), l.rowCount - 1);
    if (last < first) return;

    p.setFont(hexFont());
    const double ascent = QFontMetricsF(hexFont()).ascent();
    // One read for the rows on screen, and enough beyond them to match a
    // highlighted pattern that starts on the last row.
    const auto& pattern = settings_->highlightPattern.get();
    const auto patternLength = pattern ? static_cast<std::int64_t>(pattern->size()) : 0;
    // These two members must be filled before the rows are drawn, since hexFillColor searches them
    // for the highlighted pattern.
    visibleStart_ = first * l.bytesPerRow;
    visibleBytes_ = data_.read(visibleStart_, (last - first + 1) * l.bytesPerRow + patternLength);
    const ByteView visible(visibleBytes_);
    const QColor offsetColor = pal.color(QPalette::PlaceholderText);
    for (std::int64_t r = first; r <= last; ++r) {
        const std::int64_t rowStart = r * l.bytesPerRow;
        // The last row may be short: 100 bytes in rows of 16 leave 4 for row 6.
        const std::int64_t count = std::min(l.dataCount - rowStart, l.bytesPerRow);
        const double y = viewportY(r);
        drawRowBackground(p, rowStart, count, y);
        const std::int64_t inVisible = rowStart - visibleStart_;
        // The read may give fewer bytes than the layout counts. The row then gets a shorter or
        // empty view, and its offset is still drawn.
        const ByteView row = inVisible < static_cast<std::int64_t>(visible.size())
                                 ? visible.subspan(static_cast<std::size_t>(inVisible),
                                                   static_cast<std::size_t>(std::min<std::int64_t>(
                                                       count, static_cast<std::int64_t>(visible.size()) - inVisible)))
                                 : ByteView();
        // Set again for each row, because the panes change the pen.
        p.setPen(offsetColor);
        p.drawText(QPointF(12, y + ascent), offsetText(rowStart + l.baseOffset, l.offsetHexDigits));
        drawHexPane(p, row, rowStart, y);
        drawTextPane(p, row, rowStart, count, y);
    }

    const auto& selection = settings_->selection.get();
    if (selection) {
        // The selection is filled in its own pane and outlined in the other, so the last argument
        // is true for the hex pane when the selection was made in the text pane.
        const auto points =
            selectionOutlinePoints(selection->anchor, selection->current, settings_->selectionPane.get() == SelectionPane::text);
        if (!points.empty()) {
            QPainterPath path(points.front());
            for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
            path.closeSubpath();
            p.setPen(QPen(pal.color(QPalette::Text), 1.0));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
    }
    const auto& caret = settings_->caret.get();
    if (caret && caretVisible_) {
        if (auto rect = caretRect(caret->byte, caret->side)) {
            // caretRect is 3 wide and starts 1 to the left of the gap; adding 1 puts the bar
            // exactly on the gap.
            p.fillRect(QRectF(rect->x() + 1, rect->y() + 1, 1.5, rh - 2), pal.color(QPalette::Active, QPalette::Highlight));
        }
    }
}

// Draws group by group and relies on paintEvent having refreshed layout_. A row of 10 bytes in
// groups of 4 gives groups of 4, 4 and 2, and the fill of the last is only as wide as its 2 bytes.
void HexContentView::drawHexPane(QPainter& p, ByteView row, std::int64_t rowStart, double y) {
    const HexLayout& l = layout_;
    if (l.groupByteCount <= 0) return;
    const double rh = rowHeight();
    const double ascent = QFontMetricsF(hexFont()).ascent();
    const bool storedOrder = settings_->endianness.get() == Endianness::big;
    const QColor textColor = palette().color(QPalette::Text);
    const std::int64_t count = static_cast<std::int64_t>(row.size());
    for (std::int64_t i = 0; i * l.groupByteCount < count; ++i) {
        const std::int64_t n = std::min(l.groupByteCount, count - i * l.groupByteCount);
        const std::int64_t s = rowStart + i * l.groupByteCount;
        const double x = l.hexPaneX() + static_cast<double>(i) * l.groupCellWidth;
        if (auto c = hexFillColor(s, n)) p.fillRect(QRectF(x, y, static_cast<double>(n) * l.byteHexCellWidth, rh), *c);
        // The gap is filled apart from the cells, so that a range running over several groups
        // looks unbroken.
        if (auto c = hexGapFillColor(s, n))
            p.fillRect(QRectF(x + static_cast<double>(n) * l.byteHexCellWidth, y, l.groupGapWidth, rh), *c);
        const auto text = groupHexString(row.subspan(static_cast<std::size_t>(i * l.groupByteCount), static_cast<std::size_t>(n)), storedOrder);
        p.setPen(textColor);
        p.drawText(QPointF(x, y + ascent), QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
}

// Each glyph belongs to one text unit of textUnitByteCount bytes. The count from the layout comes
// along with the bytes, as the row may hold fewer than were asked for.
void HexContentView::drawTextPane(QPainter& p, ByteView row, std::int64_t rowStart, std::int64_t count, double y) {
    const HexLayout& l = layout_;
    std::vector<std::string> glyphs;
    switch (settings_->textEncoding.get()) {
    case TextEncodingMode::ascii: glyphs = asciiTextGlyphs(row); break;
    case TextEncodingMode::unicode: glyphs = utf16TextGlyphs(row); break;
    case TextEncodingMode::utf8: glyphs = utf8TextGlyphs(row); break;
    }
    if (l.textUnitByteCount <= 0 || glyphs.empty()) return;
    const double rh = rowHeight();
    const QFontMetricsF metrics(hexFont());
    const double ascent = metrics.ascent();
    const QColor textColor = palette().color(QPalette::Text);
    const std::int64_t rowEnd = rowStart + count;
    for (std::size_t k = 0; k < glyphs.size(); ++k) {
        const std::int64_t s = rowStart + static_cast<std::int64_t>(k) * l.textUnitByteCount;
        // A unit cut off by the end of the row covers only the bytes left, for instance one byte
        // of a two-byte unit.
        const std::int64_t e = std::min(s + l.textUnitByteCount, rowEnd);
        const double x = l.textPaneX() + static_cast<double>(k) * l.textUnitCellWidth;
        if (auto c = textFillColor(s, e)) p.fillRect(QRectF(x, y, l.textGlyphWidth, rh), *c);
        if (auto c = textGapFillColor(e)) p.fillRect(QRectF(x + l.textGlyphWidth, y, l.textUnitGapWidth, rh), *c);
        p.setPen(textColor);
        const QString glyph = glyphs[k].empty() ? QStringLiteral(" ") : QString::fromUtf8(glyphs[k].data(), static_cast<qsizetype>(glyphs[k].size()));
        // A wide glyph (CJK, or one from a fallback font) is narrowed to its
        // cell; ASCII in the fixed-pitch font always fits and is not measured.
        const double advance = glyphs[k].size() > 1 ? metrics.horizontalAdvance(glyph) : 0.0;
        if (advance <= l.textGlyphWidth || advance <= 0) {
            p.drawText(QPointF(x, y + ascent), glyph);
            continue;
        }
        p.save();
        // Moving to the glyph's origin before scaling keeps its left edge in the cell; scaling
        // alone would shift x as well. A glyph 16 wide in a cell of 8 is scaled by 0.5.
        p.translate(x, y + ascent);
        p.scale(l.textGlyphWidth / advance, 1.0);
        p.drawText(QPointF(0, 0), glyph);
        p.restore();
    }
}

// The selection wins over a search match, and that over a pinned highlight. A group is filled
// whole as soon as one byte is selected: 6 to 9 colours both groups 4 to 7 and 8 to 11. The
// selection's high() is the last selected byte, hence the >=.
std::optional<QColor> HexContentView::hexFillColor(std::int64_t s, std::int64_t n) const {
    const auto& sel = settings_->selection.get();
    if (settings_->selectionPane.get() == SelectionPane::hex && sel && n > 0 && sel->high() >= s && sel->low() < s + n)
        return selectionColor(palette());
    if (settings_->isGroupHighlighted(s, visibleBytes_, visibleStart_)) return searchHighlightColor();
    return pinnedColorOverlapping(s, s + n);
}

// The gap is coloured only if the bytes on both sides are: for the group 4 to 7 these are 7 and 8.
// After the last group of a row the next byte is on the following row, so a selection that goes on
// there is filled through that gap. Pinned ranges join only if their colours are equal.
std::optional<QColor> HexContentView::hexGapFillColor(std::int64_t s, std::int64_t n) const {
    const auto& sel = settings_->selection.get();
    if (settings_->selectionPane.get() == SelectionPane::hex && sel && sel->contains(s + n - 1) && sel->contains(s + n))
        return selectionColor(palette());
    auto a = pinnedColorAt(s + n - 1);
    auto b = pinnedColorAt(s + n);
    if (a && b && *a == *b) return a;
    return std::nullopt;
}

std::optional<QColor> HexContentView::textFillColor(std::int64_t s, std::int64_t e) const {
    // A unit without bytes gets no colour.
    if (s == e) return std::nullopt;
    const auto& sel = settings_->selection.get();
    if (settings_->selectionPane.get() == SelectionPane::text && sel && sel->high() >= s && sel->low() < e)
        return selectionColor(palette());
    return pinnedColorOverlapping(s, e);
}

// The same rule as for the hex gaps, with e as the first byte of the next unit.
std::optional<QColor> HexContentView::textGapFillColor(std::int64_t e) const {
    const auto& sel = settings_->selection.get();
    if (settings_->selectionPane.get() == SelectionPane::text && sel && sel->contains(e - 1) && sel->contains(e))
        return selectionColor(palette());
    auto a = pinnedColorAt(e - 1);
    auto b = pinnedColorAt(e);
    if (a && b && *a == *b) return a;
    return std::nullopt;
}

// Both ranges are half-open, unlike a selection, and empty ones match nothing. Where pinned ranges
// overlap, the first in the list gives the colour.
std::optional<QColor> HexContentView::pinnedColorOverlapping(std::int64_t a, std::int64_t b) const {
    for (const auto& h : pinned_)
        if (h.lower < h.upper && a < b && h.lower < b && h.upper > a) return h.color;
    return std::nullopt;
}

std::optional<QColor> HexContentView::pinnedColorAt(std::int64_t o) const {
    for (const auto& h : pinned_)
        if (h.lower <= o && o < h.upper) return h.color;
    return std::nullopt;
}

// Takes the two ends in either order and gives the corners of the outline in viewport coordinates:
// four on a single row, eight over several, none without rows.
std::vector<QPointF> HexContentView::selectionOutlinePoints(std::int64_t a, std::int64_t b, bool hexPane) const {
    const HexLayout& l = layout_;
    if (l.bytesPerRow < 1 || l.rowCount < 1) return {};
    const double rh = rowHeight();
    const std::int64_t low = std::min(a, b), high = std::max(a, b);
    const std::int64_t r0 = low / l.bytesPerRow, c0 = low % l.bytesPerRow;
    const std::int64_t r1 = high / l.bytesPerRow, c1 = high % l.bytesPerRow;
    const double top0 = viewportY(r0), bottom0 = top0 + rh;
    // In the text pane the bytes of one unit share a cell, so the outline takes in the whole unit.
    auto left = [&](std::int64_t c) {
        if (hexPane)
            return l.hexPaneX() + static_cast<double>(c / l.groupByteCount) * l.groupCellWidth +
                   static_cast<double>(c % l.groupByteCount) * l.byteHexCellWidth;
        return l.textPaneX() + static_cast<double>(c / l.textUnitByteCount) * l.textUnitCellWidth;
    };
    auto right = [&](std::int64_t c) { return left(c) + (hexPane ? l.byteHexCellWidth : l.textGlyphWidth); };
    const double gap = hexPane ? l.groupGapWidth : l.textUnitGapWidth;
    const double paneLeft = hexPane ? l.hexPaneX() : l.textPaneX();
    // Far outside the viewport the outline is clipped anyway; keep the numbers sane.
    auto clampY = [&](double y) { return std::clamp(y, -4.0 * rh, viewport()->height() + 4.0 * rh); };
    if (r0 == r1)
        return {{left(c0), clampY(top0)}, {right(c1), clampY(top0)}, {right(c1), clampY(bottom0)}, {left(c0), clampY(bottom0)}};
    const std::int64_t cl = std::min(l.dataCount - r0 * l.bytesPerRow, l.bytesPerRow) - 1;
    // The right edge includes the gap after the last cell, so that it agrees with the fill, which
    // covers that gap too when a selection goes on to the next row.
    const double R = right(cl) + gap;
    const double top1 = viewportY(r1), bottom1 = top1 + rh;
    // Clockwise from the first selected byte. With 16 bytes per row, 20 to 40 starts at column 4
    // of row 1, follows the right edge down to row 2, steps in to the end of column 8 and returns
    // along the left edge of the pane. Full rows in between lie inside the long vertical sides.
    return {{left(c0), clampY(top0)},   {R, clampY(top0)},          {R, clampY(top1)},         {right(c1), clampY(top1)},
            {right(c1), clampY(bottom1)}, {paneLeft, clampY(bottom1)}, {paneLeft, clampY(bottom0)}, {left(c0), clampY(bottom0)}};
}

// Reads the cached layout, so it can serve const callers. The result is in viewport coordinates
// and may lie outside the viewport when the caret is scrolled away.
std::optional<QRectF> HexContentView::caretRect(std::int64_t byte, CaretSide side) const {
    auto point = layout_.point(byte, side == CaretSide::after, settings_->selectionPane.get() == SelectionPane::hex);
    if (!point) return std::nullopt;
    const double y = point->y - static_cast<double>(topRow_) * rowHeight();
    return QRectF(point->x - 1, y, 3, rowHeight());
}

void HexContentView::blink() {
    caretVisible_ = !caretVisible_;
    const auto& caret = settings_->caret.get();
    if (!caret) return;
    // Only the strip around the caret is repainted, widened by a pixel on each side.
    if (auto rect = caretRect(caret->byte, caret->side)) viewport()->update(rect->toAlignedRect().adjusted(-1, 0, 1, 0));
}

// Mouse

void HexContentView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // A click gives up a half-typed hex byte and the fixed end of a keyboard selection; both
    // belong to the old caret.
    pendingHighNibble_.reset();
    keyboardSelectionAnchorGap_.reset();
    dragStart_ = contentPoint(event->position());
    hasBegunDragGesture_ = false;
    clickCount_ = 1;
    selectByMouse(*dragStart_);
}

void HexContentView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this event in place of the second press, so the press is handled here too. The
    // count is set afterwards, as mousePressEvent puts it back to 1.
    mousePressEvent(event);
    clickCount_ = 2;
}

void HexContentView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !dragStart_) return;
    lastDragPoint_ = event->position();
    // Dragging past an edge scrolls, so a selection can reach any row.
    const double y = lastDragPoint_.y();
    if (y < 0 || y > viewport()->height()) {
        // A pointer resting outside sends no more move events; the timer goes on scrolling in
        // their place.
        if (!autoscrollTimer_->isActive()) autoscrollTimer_->start();
    } else {
        autoscrollTimer_->stop();
    }
    selectByMouse(contentPoint(lastDragPoint_));
}

void HexContentView::autoscroll() {
    if (!dragStart_) {
        autoscrollTimer_->stop();
        return;
    }
    // Faster the farther the pointer is from the rows.
    const double rh = std::max(rowHeight(), 1.0);
    const double y = lastDragPoint_.y();
    const double beyond = y < 0 ? y : y - viewport()->height();
    if (beyond == 0) return;
    // At least 1 and at most 50 rows per tick: 80 pixels below the viewport with rows of 16 give
    // 5.
    const auto rows = static_cast<std::int64_t>(std::clamp(std::abs(beyond) / rh, 1.0, 50.0));
    setTopRow(topRow_ + (beyond < 0 ? -rows : rows));
    // The pointer has not moved but the rows beneath it have, so the same viewport point now means
    // another byte.
    selectByMouse(contentPoint(lastDragPoint_));
}

void HexContentView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const HexPoint p = contentPoint(event->position());
    if (dragStart_) {
        const HexLayout& l = layout();
        auto start = l.byteOffset(*dragStart_, byteCount());
        auto end = l.byteOffset(p, byteCount());
        // Press and release on one byte is a click, and so is a drag that came back to its start:
        // the selection goes. A double click in the hex pane selects the whole group instead; byte
        // 6 with groups of 4 gives 4 to 8, the end excluded, and the last group stops at the end
        // of the data.
        if (start && end && *start == *end) {
            if (clickCount_ > 1 && l.isInHexPane(p.x)) {
                const std::int64_t u = (*start / l.groupByteCount) * l.groupByteCount;
                const std::int64_t v = std::min(u + l.groupByteCount, byteCount());
                settings_->selectAndHighlightMatches(u, v, data_.read(u, v - u), u);
            } else {
                settings_->selection.set(std::nullopt);
            }
            viewport()->update();
        }
    }
    dragStart_.reset();
    hasBegunDragGesture_ = false;
    autoscrollTimer_->stop();
}

// Runs at the press and again for each move. Points that hit no byte change nothing, so the last
// selection stays while the pointer passes over such places.
void HexContentView::selectByMouse(const HexPoint& p) {
    if (!dragStart_) return;
    const HexLayout& l = layout();
    auto start = l.byteOffset(*dragStart_, byteCount());
    auto current = l.byteOffset(p, byteCount());
    if (!start || !current) return;
    // Old search matches are cleared once per gesture, at its first point on a byte.
    if (!hasBegunDragGesture_) {
        hasBegunDragGesture_ = true;
        settings_->clearHighlight();
    }
    // The pane where the drag began decides, so crossing into the other pane does not switch the
    // selection.
    const SelectionPane pane = l.isInHexPane(dragStart_->x) ? SelectionPane::hex : SelectionPane::text;
    if (*current == *start) {
        settings_->selectionPane.set(pane);
        settings_->caret.set(CaretPosition{*start, l.caretSide(p.x)});
    } else {
        settings_->select(*start, *current, pane);
        // The caret sits at the moving end, outside the selected bytes: a drag from 10 to 20 puts
        // it after 20, one from 10 to 5 before 5.
        settings_->caret.set(CaretPosition{*current, *current >= *start ? CaretSide::after : CaretSide::before});
    }
    caretVisible_ = true;
    viewport()->update();
}

// Keyboard

void HexContentView::keyPressEvent(QKeyEvent* event) {
    // Shift is taken out of the comparison and kept apart, since it only extends the selection;
    // without the keypad flag, the keypad's arrows act like the others.
    const auto mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const std::int64_t perRow = layout().bytesPerRow;
    // One row less than a page, so that a row of the old page stays in view.
    const std::int64_t pageRows = std::max<std::int64_t>(visibleRowCount() - 1, 1);
    if (mods == Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_Home: moveCaretToDataEdge(false, shift); return;
        case Qt::Key_End: moveCaretToDataEdge(true, shift); return;
        default: break;
        }
    }
    if (mods == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Left: moveCaret(-1, false, shift); return;
        case Qt::Key_Right: moveCaret(1, false, shift); return;
        case Qt::Key_Up: moveCaret(-perRow, true, shift); return;
        case Qt::Key_Down: moveCaret(perRow, true, shift); return;
        case Qt::Key_Return:
        case Qt::Key_Enter: insertNewline(); return;
        case Qt::Key_Backspace: deleteBackward(); return;
        case Qt::Key_Delete: deleteForward(); return;
        // A page key scrolls by a page and moves the caret with the rows.
        case Qt::Key_PageUp:
            // The view is moved first. The caret move alone would scroll only as far as needed to
            // show the caret, and without a caret not at all.
            setTopRow(topRow_ - pageRows);
            moveCaret(-pageRows * perRow, true, shift);
            return;
        case Qt::Key_PageDown:
            setTopRow(topRow_ + pageRows);
            moveCaret(pageRows * perRow, true, shift);
            return;
        case Qt::Key_Home: moveCaretToRowEdge(false, shift); return;
        case Qt::Key_End: moveCaretToRowEdge(true, shift); return;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape: QAbstractScrollArea::keyPressEvent(event); return;
        default: break;
        }
    }
    // A key that reaches the view was claimed by no shortcut. Its text is typed
    // also with AltGr, which X11 reports as a group switch or as Ctrl+Alt;
    // Ctrl, Alt or Meta alone make a command, never text.
    const auto textMods = mods & ~Qt::GroupSwitchModifier;
    if (textMods == Qt::NoModifier || textMods == (Qt::ControlModifier | Qt::AltModifier)) {
        // By code point: a character outside the BMP starts with a surrogate,
        // which is no printable character by itself.
        const QString text = event->text();
        const auto codePoints = text.toUcs4();
        if (!codePoints.isEmpty() && QChar::isPrint(codePoints.front())) {
            insertText(text);
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void HexContentView::wheelEvent(QWheelEvent* event) {
    // In rows, not scroll-bar steps: past 2^30 rows a step is less than a row.
    const double rh = rowHeight();
    double rows = 0;
    if (!event->pixelDelta().isNull() && rh > 0) {
        rows = -event->pixelDelta().y() / rh;
    } else {
        rows = -event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines();
    }
    // The part of a row left over is carried to the next event, or slow touchpad moves would never
    // scroll. At 0.625 rows per event the first moves nothing, and the second makes 1.25: one row
    // now, 0.25 kept. Truncation toward zero does the same for both directions.
    rows += wheelRemainder_;
    const auto whole = static_cast<std::int64_t>(rows);
    wheelRemainder_ = rows - static_cast<double>(whole);
    if (whole != 0) setTopRow(topRow_ + whole);
    event->accept();
}

void HexContentView::inputMethodEvent(QInputMethodEvent* event) {
    // Only the finished text counts; a composition in progress shows nothing.
    if (!event->commitString().isEmpty()) insertText(event->commitString());
    event->accept();
}

QVariant HexContentView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: {
        // The candidate window opens at the caret.
        const auto& caret = settings_->caret.get();
        const auto rect = caret ? caretRect(caret->byte, caret->side) : std::nullopt;
        // caretRect counts from the viewport, the input method from the widget, so the viewport's
        // position is added.
        return rect ? rect->translated(viewport()->pos()).toRect() : QRect();
    }
    case Qt::ImHints: return static_cast<int>(Qt::ImhNoPredictiveText);
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// Typing cannot go on from a half-typed byte or a Shift selection begun before the focus was lost.
void HexContentView::focusOutEvent(QFocusEvent* event) {
    pendingHighNibble_.reset();
    keyboardSelectionAnchorGap_.reset();
    QAbstractScrollArea::focusOutEvent(event);
}

void HexContentView::insertText(const QString& text) {
    if (settings_->isLocked.get()) return;
    if (text.isEmpty()) return;
    if (settings_->selectionPane.get() == SelectionPane::text) {
        // Typed text is written as its UTF-8 bytes, whatever way it came in.
        // The UTF-16 pane takes code units instead, so that its two-byte
        // cells stay aligned.
        const QByteArray utf8 = text.toUtf8();
        const std::string_view view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        if (settings_->textEncoding.get() != TextEncodingMode::unicode) {
            editAtCaret(Bytes(view.begin(), view.end()));
            return;
        }
        // The whole text is refused with a beep if it cannot be turned into code units.
        auto encoded = textQueryBytes(view, TextEncodingMode::unicode);
        if (!encoded) {
            QApplication::beep();
            return;
        }
        editAtCaret(std::move(*encoded));
        return;
    }
    // In the hex pane two digits make a byte, and other characters are skipped: 4 waits in
    // pendingHighNibble_, also across key presses, until 1 completes 0x41. Each byte is an edit of
    // its own at the caret of that moment. The view does not move the caret after an edit, so the
    // handler has to do it for the next byte to follow.
    for (char32_t c : text.toUcs4()) {
        std::uint8_t v = 0;
        if (!isHexDigit(c, v)) continue;
        if (!pendingHighNibble_) {
            pendingHighNibble_ = v;
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(*pendingHighNibble_ * 16 + v);
        pendingHighNibble_.reset();
        editAtCaret(Bytes{byte});
    }
}

void HexContentView::insertNewline() {
    pendingHighNibble_.reset();
    if (settings_->isLocked.get()) return;
    if (settings_->selectionPane.get() == SelectionPane::text) editAtCaret(Bytes{0x0A});
}

// A gap is a position between bytes: gap 8 lies before byte 8, and the caret positions (7, after)
// and (8, before) both mean it. Moves and edits count in gaps, so they need not tell the two
// apart.
std::optional<std::int64_t> HexContentView::caretGap() const {
    const auto& caret = settings_->caret.get();
    if (!caret) return std::nullopt;
    // Without bytes the end is written (0, after); that gap is 0, not 1.
    return std::min(caret->byte + (caret->side == CaretSide::after ? 1 : 0), byteCount());
}

// Returns whether there was a selection to act on. The callers must already have checked the lock
// and onEdit_. In a fixed-size buffer, 4 to 7 is sent as the range 4 to 8 with four zeros.
bool HexContentView::deleteSelection() {
    const auto& sel = settings_->selection.get();
    if (!sel) return false;
    // A fixed-size buffer zeroes the selection instead of removing it.
    const std::int64_t n = sel->high() - sel->low() + 1;
    onEdit_(sel->low(), sel->high() + 1, allowsResize_ ? Bytes() : Bytes(static_cast<std::size_t>(n), 0));
    return true;
}

void HexContentView::deleteBackward() {
    if (settings_->isLocked.get()) return;
    pendingHighNibble_.reset();
    if (!onEdit_ || deleteSelection()) return;
    auto g = caretGap();
    if (!g || *g < 1) return;
    // Takes the byte before the gap: at gap 5 the range is 4 to 5. At gap 0 there is none and
    // nothing happens.
    onEdit_(*g - 1, *g, allowsResize_ ? Bytes() : Bytes{0});
}

void HexContentView::deleteForward() {
    if (settings_->isLocked.get()) return;
    pendingHighNibble_.reset();
    if (!onEdit_ || deleteSelection()) return;
    auto g = caretGap();
    // Takes the byte after the gap, so at the end of the data there is nothing to delete.
    if (!g || *g >= byteCount()) return;
    onEdit_(*g, *g + 1, allowsResize_ ? Bytes() : Bytes{0});
}

void HexContentView::editAtCaret(Bytes bytes) {
    const std::int64_t count = byteCount();
    // Overwriting, a character of several UTF-8 bytes writes them all: the
    // range runs over each, past the selection or the window's end if need
    // be, and the owner decides whether they fit.
    const auto written = static_cast<std::int64_t>(bytes.size());
    if (const auto& sel = settings_->selection.get()) {
        // The end is exclusive. With a fixed size, three bytes typed over a selection of 4 and 5
        // give the range 4 to 7; a selection longer than the typed bytes is still passed whole.
        const std::int64_t end = allowsResize_ ? sel->high() + 1 : std::max(sel->high() + 1, sel->low() + written);
        if (onEdit_) onEdit_(sel->low(), end, std::move(bytes));
        return;
    }
    auto g = caretGap();
    // Without a caret, bytes are appended at the end, which a fixed-size buffer cannot take.
    if (!g) {
        if (!allowsResize_) {
            QApplication::beep();
            return;
        }
        if (onEdit_) onEdit_(count, count, std::move(bytes));
        return;
    }
    if (allowsResize_) {
        // An empty range at the gap means insertion.
        if (onEdit_) onEdit_(*g, *g, std::move(bytes));
        return;
    }
    // Overwriting needs a byte to start on; after the last one there is none.
    if (*g >= count) {
        QApplication::beep();
        return;
    }
    if (onEdit_) onEdit_(*g, *g + std::max<std::int64_t>(1, written), std::move(bytes));
}

// The reverse of caretGap. In data of 8 bytes, gap 8 becomes (7, after); without bytes it is (0,
// after). Negative gaps must be excluded by the caller.
std::pair<std::int64_t, CaretSide> HexContentView::clampedCaret(std::int64_t gap) const {
    const std::int64_t count = byteCount();
    if (gap < count) return {gap, CaretSide::before};
    return {count > 0 ? count - 1 : 0, CaretSide::after};
}

// Works in gaps, so a vertical move is plus or minus one row of bytes. moveCaretToGap limits the
// result, so Down from the last row goes to the end of the data. Without a caret nothing moves.
void HexContentView::moveCaret(std::int64_t delta, bool vertical, bool extend) {
    auto g = caretGap();
    if (!g) return;
    const auto& sel = settings_->selection.get();
    // A horizontal move lands on the selection's edge in the key's direction
    // and goes no further; a vertical one starts from the caret.
    if (!extend && !vertical && sel) moveCaretToGap(delta < 1 ? sel->low() : sel->high() + 1, false, false);
    else moveCaretToGap(*g + delta, extend, false);
}

void HexContentView::moveCaretToRowEdge(bool end, bool extend) {
    const auto& caret = settings_->caret.get();
    const std::int64_t perRow = layout().bytesPerRow;
    if (!caret || perRow < 1) return;
    // A caret after a row's last byte still belongs to that row.
    const std::int64_t rowStart = caret->byte / perRow * perRow;
    // With 16 bytes per row, End on byte 20 goes to gap 32. The last argument keeps the caret
    // after byte 31 instead of showing it on the next row.
    if (end) moveCaretToGap(std::min(rowStart + perRow, byteCount()), extend, true);
    else moveCaretToGap(rowStart, extend, false);
}

void HexContentView::moveCaretToDataEdge(bool end, bool extend) {
    // Without a caret the keys only scroll.
    if (!settings_->caret.get()) {
        setTopRow(end ? maximumTopRow() : 0);
        return;
    }
    moveCaretToGap(end ? byteCount() : 0, extend, false);
}

// The common end of keyboard moves: limits the gap, updates selection and caret, drops the search
// highlight and scrolls.
void HexContentView::moveCaretToGap(std::int64_t target, bool extend, bool atRowEnd) {
    const std::int64_t count = byteCount();
    auto g = caretGap();
    if (!g || count == 0) return;
    const std::int64_t newGap = std::clamp<std::int64_t>(target, 0, count);
    if (extend) {
        // The first extending move fixes the anchor at the old gap, before the caret changes;
        // later ones keep it. From gap 8, two steps right select bytes 8 and 9, and two steps back
        // leave nothing selected.
        const std::int64_t anchor = keyboardSelectionAnchorGap_.value_or(*g);
        keyboardSelectionAnchorGap_ = anchor;
        const std::int64_t lo = std::min(newGap, anchor), hi = std::max(newGap, anchor);
        if (lo < hi) settings_->selection.set(ByteSelection{lo, hi - 1});
        else settings_->selection.set(std::nullopt);
    } else {
        keyboardSelectionAnchorGap_.reset();
        settings_->selection.set(std::nullopt);
    }
    // The gap at a row's end is drawn after the row's last byte, not before
    // the next row's first.
    if (atRowEnd && newGap > 0) {
        settings_->caret.set(CaretPosition{newGap - 1, CaretSide::after});
    } else {
        const auto [byte, side] = clampedCaret(newGap);
        settings_->caret.set(CaretPosition{byte, side});
    }
    settings_->clearHighlight();
    caretVisible_ = true;
    // Reads the caret from the settings, so it has to come after the caret is set.
    scrollToCaret();
    viewport()->update();
}

// Scrolls by the least that shows the caret's row: upward it becomes the first row, downward the
// last full one. It jumps instead of sliding, so quick key repeats stay in step with the caret.
void HexContentView::scrollToCaret() {
    const auto& caret = settings_->caret.get();
    const HexLayout& l = layout();
    if (!caret || l.bytesPerRow < 1) return;
    const std::int64_t row = caret->byte / l.bytesPerRow;
    const std::int64_t visible = std::max<std::int64_t>(visibleRowCount(), 1);
    if (row < topRow_) setTopRow(row);
    else if (row >= topRow_ + visible) setTopRow(row - visible + 1);
}

} // namespace kx
