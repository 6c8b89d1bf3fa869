/*
 * Shows how a document differs from a second file, as a toolbar above either a message or two
 * titled panes. The view holds no comparison of its own: it subscribes to the diff and document
 * models, and each change runs refresh(), which rebuilds the summary, buttons, titles and pane
 * layout from their current state. Showing the view asks the model to compare again, and the step
 * buttons ask it to jump. The model answers a jump through its scroll generation, which refresh()
 * follows once the view is visible.
 */
#include "filewindow/DiffView.h"

#include "document/GeneralDocumentModel.h"
#include "document/DiffModel.h"
#include "filewindow/FileWindowModel.h"
#include "foundation/Localizer.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kx {
namespace {

const char* const kSeparator = " \u00B7 ";

QString qt(const std::string& text) { return QString::fromStdString(text); }

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// The three models are kept by reference and must outlive the view.
DiffView::DiffView(FileWindowModel& model, GeneralDocumentModel& document, DiffModel& diff, QWidget* parent)
    : QWidget(parent), model_(model), document_(document), diff_(diff) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(10, 10, 10, 10);
    toolbar->setSpacing(12);
    previous_ = new QToolButton(this);
    previous_->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    previous_->setToolTip(qt(localized("diff_previous_help")));
    next_ = new QToolButton(this);
    next_->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    next_->setToolTip(qt(localized("diff_next_help")));
    connect(previous_, &QToolButton::clicked, this, [this] { step(false); });
    connect(next_, &QToolButton::clicked, this, [this] { step(true); });
    toolbar->addWidget(previous_);
    toolbar->addWidget(next_);

    // Two segments: hex or text.
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto* group = new QButtonGroup(this);
    // The pairs hold the addresses of the member pointers, so the loop creates each button
    // straight into its member.
    for (auto [button, key] : {std::pair(&hexButton_, "diff_display_hex"), std::pair(&textButton_, "diff_display_text")}) {
        *button = new QToolButton(this);
        (*button)->setText(qt(localized(key)));
        (*button)->setCheckable(true);
        (*button)->setAutoRaise(false);
        // A button group is exclusive by default, so checking one segment unchecks the other. That
        // is why a single connection, to the text button, is enough: clicking hex makes it emit
        // toggled(false).
        group->addButton(*button);
        segments->addWidget(*button);
    }
    // Checked before the connection below is made, so setShowsText() is not called while the rest
    // of the view is still unbuilt. It matches showsText_, which starts as false.
    hexButton_->setChecked(true);
    connect(textButton_, &QToolButton::toggled, this, [this](bool on) { setShowsText(on); });
    toolbar->addLayout(segments);

    progress_ = new QProgressBar(this);
    // An empty range makes the bar a busy indicator without a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 10);
    toolbar->addWidget(progress_);
    toolbar->addStretch(1);
    summary_ = new QLabel(this);
    QFont caption = summary_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    summary_->setFont(caption);
    summary_->setForegroundRole(QPalette::PlaceholderText);
    toolbar->addWidget(summary_);
    column->addLayout(toolbar);
    column->addWidget(divider(this));

    // Page 0 is the placeholder and page 1 the comparison. refresh() and showsPlaceholder() use
    // these indexes.
    stack_ = new QStackedWidget(this);
    auto* placeholder = new QWidget(stack_);
    auto* placeholderColumn = new QVBoxLayout(placeholder);
    placeholderColumn->addStretch(1);
    placeholderIcon_ = new QLabel(placeholder);
    placeholderTitle_ = new QLabel(placeholder);
    QFont titleFont = placeholderTitle_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    placeholderTitle_->setFont(titleFont);
    placeholderText_ = new QLabel(placeholder);
    placeholderText_->setWordWrap(true);
    placeholderText_->setForegroundRole(QPalette::PlaceholderText);
    for (QLabel* label : {placeholderIcon_, placeholderTitle_, placeholderText_}) {
        label->setAlignment(Qt::AlignCenter);
        placeholderColumn->addWidget(label);
    }
    placeholderColumn->addStretch(1);
    stack_->addWidget(placeholder);

    auto* comparison = new QWidget(stack_);
    auto* comparisonColumn = new QVBoxLayout(comparison);
    comparisonColumn->setContentsMargins(0, 0, 0, 0);
    comparisonColumn->setSpacing(0);
    header_ = new QWidget(comparison);
    header_->setBackgroundRole(QPalette::Window);
    header_->setAutoFillBackground(true);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setSpacing(0);
    leftTitle_ = new QLabel(header_);
    rightTitle_ = new QLabel(header_);
    // An empty spacer between the titles; refresh() gives it the width of the gap between the
    // panes.
    headerGap_ = new QWidget(header_);
    QFont titleCaption = leftTitle_->font();
    titleCaption.setPointSizeF(titleCaption.pointSizeF() * 0.85);
    titleCaption.setWeight(QFont::Medium);
    for (QLabel* title : {leftTitle_, rightTitle_}) title->setFont(titleCaption);
    headerRow->addWidget(leftTitle_);
    headerRow->addWidget(headerGap_);
    headerRow->addWidget(rightTitle_);
    headerRow->addStretch(1);
    comparisonColumn->addWidget(header_);
    comparisonColumn->addWidget(divider(comparison));
    content_ = new DiffViewContent(comparison);
    comparisonColumn->addWidget(content_, 1);
    stack_->addWidget(comparison);
    column->addWidget(stack_, 1);

    // The lambda is generic because the observed values have different types. It ignores the value
    // it is given, as refresh() reads everything from the models again.
    auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(diff_.otherURL.subscribe(changed));
    subscriptions_.push_back(diff_.otherData.subscribe(changed));
    subscriptions_.push_back(diff_.diff.subscribe(changed));
    subscriptions_.push_back(diff_.isComputing.subscribe(changed));
    subscriptions_.push_back(diff_.errorMessage.subscribe(changed));
    subscriptions_.push_back(diff_.currentIndex.subscribe(changed));
    subscriptions_.push_back(diff_.scrollGeneration.subscribe(changed));
    subscriptions_.push_back(document_.revision.subscribe(changed));
    refresh();
}

DiffView::~DiffView() = default;

void DiffView::setDocumentName(const QString& name) {
    documentName_ = name;
    refresh();
}

// The new mode is stored before the button is checked, because checking it can emit toggled and
// call this method again. That inner call finds the same value and returns, so the view refreshes
// once. With a click on a segment the button is already checked and setChecked() changes nothing.
void DiffView::setShowsText(bool showsText) {
    if (showsText == showsText_) return;
    showsText_ = showsText;
    (showsText ? textButton_ : hexButton_)->setChecked(true);
    refresh();
}

bool DiffView::showsPlaceholder() const { return stack_->currentIndex() == 0; }
QString DiffView::placeholderTitle() const { return placeholderTitle_->text(); }
// The titles are returned in full, while the labels may show them shortened in the middle.
QString DiffView::leftTitle() const { return leftTitleText_; }
QString DiffView::rightTitle() const { return rightTitleText_; }

// Returns an empty text without a second file, after an error and during a comparison. Otherwise
// the parts are joined in the order position, difference counts, truncation note, sizes.
std::string DiffView::summaryText(const DiffModel& diff, std::int64_t documentByteCount) {
    // A running comparison has no verdict yet: what the model holds is the
    // last result, or nothing at all for a file not read yet.
    if (!diff.otherURL.get() || diff.errorMessage.get() || diff.isComputing.get()) return {};
    const std::string sizes =
        localizedFormat("diff_sizes_format", {documentByteCount, diff.otherData.get().snapshot.size()});
    const ByteDiff& result = diff.diff.get();
    const auto count = static_cast<std::int64_t>(result.ranges.size());
    // No differing range means the files are reported as identical, followed by their sizes.
    if (count == 0) return localized("diff_identical") + kSeparator + sizes;
    std::string line;
    // The index counts from 0 and the text from 1: index 0 among three ranges is passed on as 1
    // and 3. Without a current difference the position is left out.
    if (const auto& index = diff.currentIndex.get())
        line = localizedFormat("diff_position_format", {*index + 1, count}) + kSeparator;
    line += localizedFormat("diff_summary_format", {count, result.differingByteCount});
    if (result.isTruncated) line += kSeparator + localized("diff_truncated");
    return line + kSeparator + sizes;
}

// The document may have changed while the view was hidden, so the comparison is asked for again
// with its present bytes. The refresh() after it can also carry out a scroll request that came in
// before the view was visible.
void DiffView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    diff_.recompare(document_.snapshot());
    refresh();
}

// The number of bytes per row depends on the view's width, so a resize needs a new layout.
void DiffView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

// The search starts from the caret's byte, or from byte 0 when there is no caret.
void DiffView::step(bool next) {
    const auto& caret = model_.settings.caret.get();
    diff_.jumpToDifference(next, caret ? caret->byte : 0);
}

// Rebuilds the view from the models and can run at any time. The toolbar comes first, because it
// is updated even when a placeholder ends the method early.
void DiffView::refresh() {
    const ByteDiff& result = diff_.diff.get();
    summary_->setText(qt(summaryText(diff_, document_.size())));
    previous_->setEnabled(!result.ranges.empty());
    next_->setEnabled(!result.ranges.empty());
    progress_->setVisible(diff_.isComputing.get());

    const auto& other = diff_.otherURL.get();
    if (!other) {
        placeholderIcon_->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(48, 48));
        placeholderTitle_->setText(qt(localized("diff_no_file_title")));
        placeholderText_->setText(qt(localized("diff_no_file_hint")));
        stack_->setCurrentIndex(0);
        return;
    }
    // Tested after the missing file, so an error is shown only when a second file is chosen.
    if (const auto& error = diff_.errorMessage.get()) {
        placeholderIcon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
        placeholderTitle_->setText(qt(localized("diff_error_title")));
        placeholderText_->setText(qt(*error));
        stack_->setCurrentIndex(0);
        return;
    }
    stack_->setCurrentIndex(1);

    const ByteStoreSnapshot& right = diff_.otherData.get().snapshot;
    const ByteStoreSnapshot& left = document_.snapshot();
    // The larger file sets the layout for both panes, so one offset column and one row width serve
    // both sides.
    const DiffLayout layout =
        DiffLayout::fitting(std::max(left.size(), right.size()), showsText_, static_cast<double>(width()));
    const double cw = DiffViewContent::charWidth();
    // Rounded up to whole pixels, since widget widths are integers. The same width limits the
    // shortened titles and fixes the labels' size.
    const int paneWidth = static_cast<int>(std::ceil(static_cast<double>(layout.paneColumns()) * cw));
    const QFontMetricsF metrics(leftTitle_->font());
    leftTitleText_ = qt(localizedFormat("diff_pane_title_format", {documentName_.toStdString(), left.size()}));
    // During a comparison the right title has no size, because the model may still hold the bytes
    // of the previous result.
    rightTitleText_ = diff_.isComputing.get()
                          ? qt(other->filename().string())
                          : qt(localizedFormat("diff_pane_title_format", {other->filename().string(), right.size()}));
    leftTitle_->setText(metrics.elidedText(leftTitleText_, Qt::ElideMiddle, paneWidth));
    rightTitle_->setText(metrics.elidedText(rightTitleText_, Qt::ElideMiddle, paneWidth));
    leftTitle_->setFixedWidth(paneWidth);
    rightTitle_->setFixedWidth(paneWidth);
    // Three characters, the same gap that DiffLayout::rightPaneX() leaves between the panes. At
    // 7.2 pixels per character that is 21.6, rounded up to 22. The two must change together or the
    // right title drifts off its pane.
    headerGap_->setFixedWidth(static_cast<int>(std::ceil(3 * cw)));
    // The titles stand over the first byte column of their panes.
    header_->layout()->setContentsMargins(static_cast<int>(std::round(layout.leftPaneX())), 4, 0, 4);

    // Must come before the scroll request, which turns an offset into a row with the layout set
    // here.
    content_->setContent(left, right, diff_.currentDifferenceRange(), layout);
    // A request waits until the view is shown at its size.
    if (isVisible()) applyScrollRequest();
}

// Follows a generation at most once. refresh() runs on every resize and model change, and without
// this test each run would pull the view back to the last difference after the user had scrolled
// away. A generation without an offset is marked as followed but moves nothing.
void DiffView::applyScrollRequest() {
    const std::int64_t generation = diff_.scrollGeneration.get();
    if (generation == lastScrollGeneration_) return;
    lastScrollGeneration_ = generation;
    if (const auto& offset = diff_.scrollOffset.get()) content_->scrollToOffset(*offset);
}

} // namespace kx
