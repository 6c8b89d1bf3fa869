/*
 * Puts together the hex page of a disk window, with find bar, read-only notice, dump and data
 * inspector, and keeps it in step with the session. The constructor builds the widgets, connects
 * the dump's callbacks, subscribes to session, search and inspector visibility, and finally
 * applies the current state once. From then on new bytes arrive through showWindow, edits leave
 * through editing_, and a found match makes the session jump to it. The row width follows the room
 * left beside the inspector.
 */
#include "diskwindow/DiskHexScreen.h"

#include "diskwindow/DiskHexContentView.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "diskwindow/DiskWindowServices.h"
#include "diskwindow/DiskWindowTexts.h"
#include "hexlayout/HexFontMetrics.h"
#include "filewindow/DataInspectorView.h"
#include "filewindow/HexSearchBar.h"
#include "session/DiskSession.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kx {

DiskHexScreen::DiskHexScreen(DiskSession& session, DiskWindowServices& services, Observable<bool>& showsDataInspector,
                             QWidget* parent)
    : QWidget(parent),
      session_(session),
      editing_(session, services.pasteboard, [] { QApplication::beep(); },
               [this](const std::string& message) {
                   // window() is looked up when the message is shown, so the prompt gets the
                   // top-level window the page sits in by then.
                   DiskWindowPrompts::shared().inform(window(), uiText("disk_hex_edit_past_end_title"),
                                                      QString::fromStdString(message));
               }),
      search_(services.executor),
      hex_(new DiskHexContentView(this)),
      showsDataInspector_(showsDataInspector) {
    // The column with the dump takes all spare width through its stretch; the inspector on the
    // right keeps a fixed width.
    auto* sides = new QHBoxLayout(this);
    sides->setContentsMargins(0, 0, 0, 0);
    sides->setSpacing(0);
    auto* layout = new QVBoxLayout;
    sides->addLayout(layout, 1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    searchBar_ = new HexSearchBar(search_, [this](HexSearchDirection direction) { runHexSearch(direction); }, this);
    layout->addWidget(searchBar_);
    // Stays hidden until the search state's isShowing turns true.
    searchBar_->setVisible(false);
    readOnlyRow_ = new QWidget(this);
    auto* noticeLayout = new QHBoxLayout(readOnlyRow_);
    noticeLayout->setContentsMargins(8, 8, 8, 8);
    noticeLayout->addStretch(1);
    readOnly_ = new QLabel(uiText("disk_read_only_notice"), readOnlyRow_);
    QFont caption = readOnly_->font();
    // Scaled from the label's own font, so the caption follows the font size in use.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    readOnly_->setFont(caption);
    readOnly_->setForegroundRole(QPalette::PlaceholderText);
    noticeLayout->addWidget(readOnly_);
    layout->addWidget(readOnlyRow_);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(hex_, 1);

    inspectorPane_ = new QWidget(this);
    auto* inspectorLayout = new QHBoxLayout(inspectorPane_);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    inspectorLayout->setSpacing(0);
    auto* inspectorLine = new QFrame(inspectorPane_);
    inspectorLine->setFrameShape(QFrame::VLine);
    inspectorLine->setFrameShadow(QFrame::Sunken);
    inspectorLayout->addWidget(inspectorLine);
    // The lambdas below capture this reference, which names the session's settings and not a local
    // object, so they stay valid after the constructor returns.
    auto& settings = session_.hexSettings;
    inspector_ = new DataInspectorView([&settings] { return settings.endianness.get(); },
                                       [&settings](Endianness e) { settings.endianness.set(e); }, inspectorPane_);
    inspectorLayout->addWidget(inspector_);
    // As wide as the inspector needs for its values in the font in use.
    inspectorPane_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    sides->addWidget(inspectorPane_);

    // The settings belong to the session, which outlives this view.
    hex_->setSettings(std::shared_ptr<HexViewSettings>(&session_.hexSettings, [](HexViewSettings*) {}));
    hex_->setAllowsResize(false);
    hex_->setAlwaysScrollToTop(true);
    // The result can be dropped, because stageHexEdit reports a refusal itself through the beep or
    // the message.
    hex_->setOnEdit([this](std::int64_t start, std::int64_t end, Bytes bytes) {
        editing_.stageHexEdit(start, end, bytes);
    });
    // Only asks the session for earlier bytes; a changed window or base offset comes back through
    // the subscriptions below.
    hex_->setOnApproachingTop([this] { session_.hex().loadPrecedingHexWindow(); });

    auto addAction = [this](QKeySequence::StandardKey key, std::function<void()> run) {
        auto* action = new QAction(this);
        action->setShortcut(key);
        // The keys act only while the focus is on this page or a child, so copy, paste and find
        // elsewhere in the window are left alone.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, std::move(run));
        // Qualified because the local lambda of the same name hides the member function.
        QWidget::addAction(action);
    };
    addAction(QKeySequence::Copy, [this] { editing_.copyHexSelection(); });
    addAction(QKeySequence::Paste, [this] { editing_.pasteBytes(); });
    addAction(QKeySequence::Find, [this] { openFindBar(); });

    // Generic, so that one handler serves observables of different value types.
    auto editable = [this](const auto&) { refreshEditable(); };
    subscriptions_.push_back(session_.hex().hexWindowData.subscribe([this](const auto&) { showWindow(); }));
    // A match is an absolute range, so its place in the window shifts with the base and must be
    // worked out again.
    subscriptions_.push_back(session_.hex().hexWindowBaseOffset.subscribe([this](std::int64_t base) {
        hex_->setBaseOffset(base);
        refreshHighlights();
    }));
    // Aims at the caret's byte again for each load; without a caret no target is set.
    subscriptions_.push_back(session_.hex().hexWindowLoadGeneration.subscribe([this](std::int64_t generation) {
        if (const auto& caret = session_.hexSettings.caret.get()) hex_->setScrollTarget(caret->byte, generation);
    }));
    // Without a source there is no sector size, which turns the shading off.
    subscriptions_.push_back(session_.source.subscribe([this](const auto& source) {
        hex_->setSectorByteCount(source ? std::optional<std::int64_t>(source->sectorSize()) : std::nullopt);
        refreshEditable();
    }));
    subscriptions_.push_back(session_.isUnlockedForEditing.subscribe(editable));
    subscriptions_.push_back(session_.isApplyingEdits.subscribe(editable));
    subscriptions_.push_back(session_.hexSettings.caret.subscribe([this](const auto&) {
        session_.hex().syncOffsetFromHexSelection();
        refreshInspector();
    }));
    subscriptions_.push_back(session_.hexSettings.endianness.subscribe([this](const auto&) { inspector_->refresh(); }));
    // Showing or hiding the inspector changes the room for the dump without resizing this page, so
    // resizeEvent would not refit the rows.
    subscriptions_.push_back(showsDataInspector_.subscribe([this](bool shown) {
        inspectorPane_->setVisible(shown);
        fitRowWidth();
    }));
    // The jump may bring in another window, in which case showWindow marks the match again. A
    // cleared range skips the jump but still removes the old mark.
    subscriptions_.push_back(search_.currentRange.subscribe([this](const std::optional<ByteRange>& range) {
        if (range) session_.jumpToOffset(static_cast<std::uint64_t>(range->lower));
        refreshHighlights();
    }));
    subscriptions_.push_back(search_.isShowing.subscribe([this](bool showing) { searchBar_->setVisible(showing); }));
    // Keeps the search mode matched to the pane in use: text for the text pane, numbers otherwise.
    subscriptions_.push_back(session_.hexSettings.selectionPane.subscribe([this](SelectionPane pane) {
        search_.switchMode(pane == SelectionPane::text ? HexSearchMode::text : HexSearchMode::number);
    }));

    // The session may already hold a source, bytes and a caret when the page is built, so their
    // current values are applied here once.
    if (const auto& source = session_.source.get()) hex_->setSectorByteCount(source->sectorSize());
    inspectorPane_->setVisible(showsDataInspector_.get());
    showWindow();
    refreshEditable();
    if (const auto& caret = session_.hexSettings.caret.get())
        hex_->setScrollTarget(caret->byte, session_.hex().hexWindowLoadGeneration.get());
}

DiskHexScreen::~DiskHexScreen() = default;

HexContentView* DiskHexScreen::hexView() const { return hex_; }

void DiskHexScreen::showWindow() {
    // The base goes in before the bytes, so new data is not paired with the old offset.
    hex_->setBaseOffset(session_.hex().hexWindowBaseOffset.get());
    // The dump gets its own constant copy, which later changes to the session's window do not
    // touch.
    hex_->setData(std::make_shared<const Bytes>(session_.hex().hexWindowData.get()));
    refreshHighlights();
    // Must be replaced before refreshInspector runs, since that reads this snapshot.
    inspectedWindow_ = ByteStore(session_.hex().hexWindowData.get()).snapshot();
    refreshInspector();
}

// The caret's byte is an index into the same window as the snapshot, so no base offset is added.
// Without a caret the inspector gets no position.
void DiskHexScreen::refreshInspector() {
    const auto& caret = session_.hexSettings.caret.get();
    inspector_->show(inspectedWindow_, caret ? std::optional<std::int64_t>(caret->byte) : std::nullopt);
}

void DiskHexScreen::refreshEditable() { readOnlyRow_->setVisible(!session_.isEditingEnabled()); }

// Replaces the highlights as a whole: when nothing matches in the window, the list is empty and
// the old mark goes.
void DiskHexScreen::refreshHighlights() {
    hex_->setPinnedHighlights(
        editing_.searchMatchHighlights(search_.currentRange.get(), palette().color(QPalette::Highlight)));
}

void DiskHexScreen::openFindBar() {
    // The find bar opens only while the session displays hex.
    if (session_.hexSettings.displayMode.get() != DisplayMode::hex) return;
    search_.show(session_.hexSettings.selectionPane.get() == SelectionPane::text ? HexSearchMode::text
                                                                                  : HexSearchMode::number);
}

// Searches the source itself and not just the loaded window, beginning from the current offset. A
// match may lie outside the window; the currentRange subscription then jumps to it.
void DiskHexScreen::runHexSearch(HexSearchDirection direction) {
    const auto source = session_.source.get();
    if (!source) return;
    search_.searchSource(source, session_.currentOffset.get(), direction, session_.hexSettings.endianness.get(),
                         session_.hexSettings.textEncoding.get());
}

void DiskHexScreen::fitRowWidth() {
    const auto& settings = session_.hexSettings;
    // Uses the pane's size hint and not its present width, which may be out of date just after the
    // pane was shown or hidden.
    const int inspector = showsDataInspector_.get() ? std::max(dataInspectorWidth, inspectorPane_->sizeHint().width()) : 0;
    const double width = std::max(0, this->width() - inspector);
    // The absolute end offset decides how many digits the offset column needs, and so how much
    // room the bytes get.
    const std::int64_t end =
        session_.hex().hexWindowBaseOffset.get() + static_cast<std::int64_t>(session_.hex().hexWindowData.get().size());
    // Written to the session's settings, the same object the dump was given.
    session_.hexSettings.rowWidthOption.set(DiskHexContentView::fittingRowWidth(
        width, end, settings.byteGrouping.get(), settings.textEncoding.get(), HexFontMetrics::shared().characterWidth));
}

void DiskHexScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitRowWidth();
}

// Fits again on showing, because grouping or text encoding may have changed without a resize.
void DiskHexScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitRowWidth();
}

} // namespace kx
