/*
 * Builds the inside of a document window: a control row above a stack that shows either a
 * placeholder for an empty document or a page per display mode with a status line. State lives in
 * the model's settings, the search state and the document, and the constructor's subscriptions
 * turn changes there into widget refreshes. Commands mostly set a value or call the model and let
 * the display follow. Bitmap and diff views come from hooks on first use. Widgets are built before
 * the subscriptions are made, and the destructor ends the subscriptions before it deletes the
 * widgets.
 */
#include "filewindow/FileWindowContent.h"

#include "pasteboard/Pasteboard.h"
#include "filewindow/BitmapQImage.h"
#include "filewindow/DataInspectorView.h"
#include "filewindow/FileWindowControlRow.h"
#include "filewindow/HexSearchBar.h"
#include "filewindow/StructDefinitionStore.h"
#include "filewindow/StructEditorSheet.h"
#include "filewindow/StructureView.h"
#include "foundation/Localizer.h"
#include "hexview/HexContentView.h"
#include "platform/IntStepperField.h"
#include "platform/NativeContextMenu.h"
#include "platform/ThemeIcons.h"
#include "platform/UiText.h"

#include <QAbstractScrollArea>
#include <QBuffer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace kx {
namespace {

QFrame* sunkenDivider(QFrame::Shape shape, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Page order of the mode stack follows DisplayMode.
int pageOf(DisplayMode mode) { return static_cast<int>(mode); }

// chooseStructure() looks for macro ids among these alone; a macro left out here would have its id
// stored as a structure name.
constexpr StructureListMacro allMacros[] = {StructureListMacro::dosFloppy, StructureListMacro::mbr, StructureListMacro::vbr};

} // namespace

FileWindowContent::FileWindowContent(GeneralDocumentModel& document, Pasteboard& pasteboard, Executor& executor,
                                     std::shared_ptr<StructDefinitionStore> store, FileWindowHooks hooks, QWidget* parent)
    : QWidget(parent), document_(document), pasteboard_(pasteboard), executor_(executor), store_(std::move(store)),
      hooks_(std::move(hooks)),
      adapter_(document, hooks_.markEdited, hooks_.canEdit), searchState_(executor), diffModel_(executor) {
    model_ = std::make_unique<FileWindowModel>(adapter_, pasteboard_, store_, searchState_, executor);
    // The views share the model's settings without owning them.
    sharedSettings_ = std::shared_ptr<HexViewSettings>(std::shared_ptr<void>(), &model_->settings);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Made before buildModeArea(), which asks the control row for the guide-line buttons of the
    // bitmap page.
    controlRow_ = new FileWindowControlRow(*this, this);
    column->addWidget(controlRow_);
    column->addWidget(sunkenDivider(QFrame::HLine, this));
    // Page 0 is the placeholder for an empty document, page 1 the mode stack with its status line.
    // refreshLayout(), currentModeWidget() and showsEmptyPlaceholder() depend on these two
    // numbers.
    outer_ = new QStackedWidget(this);
    column->addWidget(outer_, 1);

    auto* placeholder = makePlaceholder("no_data_title", "doc.questionmark", outer_);
    // Pasting has to work from the placeholder too, since the hex view with its own menu is hidden
    // while the document has no bytes.
    new NativeContextMenuCatcher(placeholder, [this] {
        return std::vector<NativeContextMenuEntry>{{uiText("action_paste"), QStringLiteral("doc.on.clipboard"), canPaste(),
                                                    QKeySequence::Paste, [this] { paste(); }}};
    });
    outer_->addWidget(placeholder);
    auto* filled = new QWidget(outer_);
    auto* filledColumn = new QVBoxLayout(filled);
    filledColumn->setContentsMargins(0, 0, 0, 0);
    filledColumn->setSpacing(0);
    modes_ = new QStackedWidget(filled);
    filledColumn->addWidget(modes_, 1);
    filledColumn->addWidget(sunkenDivider(QFrame::HLine, filled));
    statusLine_ = new QWidget(filled);
    auto* statusRow = new QHBoxLayout(statusLine_);
    statusRow->setContentsMargins(10, 6, 10, 6);
    statusRow->setSpacing(8);
    // The stretch stays the last item; refreshStatus() inserts its labels in front of it.
    statusRow->addStretch(1);
    filledColumn->addWidget(statusLine_);
    outer_->addWidget(filled);
    buildModeArea();

    auto& s = model_->settings;
    auto relayout = [this](const auto&) { refreshLayout(); };
    // From here on the callbacks use the widgets directly, without null checks, so the mode area
    // has to be complete by now.
    subscriptions_.push_back(document_.revision.subscribe([this](std::uint64_t) { bytesChanged(); }));
    subscriptions_.push_back(s.displayMode.subscribe(relayout));
    subscriptions_.push_back(searchState_.isShowing.subscribe(relayout));
    subscriptions_.push_back(model_->isShowingDataInspector.subscribe(relayout));
    subscriptions_.push_back(s.caret.subscribe([this](const auto&) {
        refreshStatus();
        refreshInspector();
        controlRow_->refresh();
    }));
    subscriptions_.push_back(s.selection.subscribe([this](const auto&) { refreshStatus(); }));
    subscriptions_.push_back(s.bitmapClickedOffset.subscribe([this](const auto&) { refreshStatus(); }));
    subscriptions_.push_back(s.endianness.subscribe([this](const auto&) {
        refreshInspector();
        controlRow_->refresh();
    }));
    // The settings below appear in the control row, which reads them again on refresh(); the new
    // value itself is not passed on.
    auto refreshRow = [this](const auto&) { controlRow_->refresh(); };
    subscriptions_.push_back(s.isLocked.subscribe(refreshRow));
    subscriptions_.push_back(s.byteGrouping.subscribe(refreshRow));
    subscriptions_.push_back(s.textEncoding.subscribe(refreshRow));
    subscriptions_.push_back(s.rowWidthOption.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapPixelFormat.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapPalette.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapColorOrder.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapRowAlignment.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapWidth.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapHeight.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapZoom.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapFlipVertical.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapBaseLineRow.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapLidLineRow.subscribe(refreshRow));
    subscriptions_.push_back(s.bitmapApplyUndo.subscribe(refreshRow));
    subscriptions_.push_back(s.structureSelectedName.subscribe(refreshRow));
    subscriptions_.push_back(s.pinnedStructs.subscribe(refreshRow));
    subscriptions_.push_back(store_->definitions.subscribe([this](const auto&) { controlRow_->definitionsChanged(); }));
    subscriptions_.push_back(model_->offsetAutoCorrectFlash.subscribe([this](std::int64_t) { controlRow_->flashOffset(); }));
    subscriptions_.push_back(model_->scrollTarget.subscribe([this](const std::optional<std::int64_t>& target) {
        // The deferred clearing further down comes back into this callback with no value and ends
        // here.
        if (!target) return;
        // A fresh number goes with each request, so two requests for the same offset still differ.
        // The hex view and the one inside the structure view get the same pair, whichever page is
        // in front.
        ++scrollGeneration_;
        hexView_->setScrollTarget(*target, scrollGeneration_);
        structureView_->hexView().setScrollTarget(*target, scrollGeneration_);
        // Cleared at once, so asking for the same offset again scrolls again.
        QTimer::singleShot(0, this, [this] { model_->scrollTarget.set(std::nullopt); });
    }));
    // A new match moves the document position through the model and then repaints the highlight;
    // when the range is cleared, the highlight goes with it.
    subscriptions_.push_back(searchState_.currentRange.subscribe([this](const auto&) {
        model_->showSearchMatch();
        refreshSearchHighlight();
    }));
    subscriptions_.push_back(s.selectionPane.subscribe([this](SelectionPane pane) { model_->followSelectionPane(pane); }));
    subscriptions_.push_back(model_->isEditingStruct.subscribe([this](bool editing) {
        if (editing) presentStructEditor();
    }));
    subscriptions_.push_back(model_->pendingDeleteStructName.subscribe([this](const auto& name) {
        // The question may open a message box, so it waits for the event loop instead of running
        // inside the set() that led here. With this as the context object, the timer does nothing
        // once the window content is gone.
        if (name) QTimer::singleShot(0, this, [this] { confirmStructDeletion(); });
    }));
    // Brings the new widgets in line with the settings once: page, search bar, inspector, control
    // row and status line.
    refreshLayout();
}

FileWindowContent::~FileWindowContent() {
    // Ends the notifications first, as their callbacks reach into the widgets deleted next.
    subscriptions_.clear();
    // The views hold the settings; they go before the model.
    delete outer_;
    // Deleted by hand for the same reason: left to QWidget's child cleanup, it would outlive the
    // members of this class, model_ among them.
    delete controlRow_;
}

// Stretches above and below keep the icon and the title in the vertical middle. The title label
// gets the text key as its object name, so it can be found whatever the language.
QWidget* FileWindowContent::makePlaceholder(const char* titleKey, const char* symbol, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setPixmap(symbolIcon(QString::fromLatin1(symbol)).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = new QLabel(uiText(titleKey), box);
    title->setObjectName(QString::fromLatin1(titleKey));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    column->addStretch(1);
    return box;
}

// The order of the addWidget() calls on modes_ sets the page indexes, and pageOf() casts a
// DisplayMode straight to such an index. Moving a page here without the enumeration would show the
// wrong one.
void FileWindowContent::buildModeArea() {
    // hex
    auto* hexPage = new QWidget(modes_);
    auto* hexColumn = new QVBoxLayout(hexPage);
    hexColumn->setContentsMargins(0, 0, 0, 0);
    hexColumn->setSpacing(0);
    searchBar_ = new HexSearchBar(searchState_, [this](HexSearchDirection d) { runSearch(d); }, hexPage);
    hexColumn->addWidget(searchBar_);
    searchDivider_ = sunkenDivider(QFrame::HLine, hexPage);
    hexColumn->addWidget(searchDivider_);
    auto* hexRow = new QHBoxLayout;
    hexRow->setSpacing(0);
    hexView_ = new HexContentView(hexPage);
    hexView_->setSettings(sharedSettings_);
    hexView_->setAllowsResize(true);
    hexView_->setOnEdit([this](std::int64_t start, std::int64_t end, Bytes bytes) { applyEdit(start, end, std::move(bytes)); });
    hexView_->setData(document_.snapshot());
    // The entries are built anew in each call, so the enabled flags for copy and paste reflect the
    // selection and the pasteboard at that moment.
    new NativeContextMenuCatcher(hexView_->viewport(), [this] {
        std::vector<NativeContextMenuEntry> entries;
        entries.push_back({uiText("action_copy"), QStringLiteral("doc.on.doc"), model_->settings.selection.get().has_value(),
                           QKeySequence::Copy, [this] { copy(); }});
        entries.push_back({uiText("action_paste"), QStringLiteral("doc.on.clipboard"), canPaste(), QKeySequence::Paste,
                           [this] { paste(); }});
        return entries;
    });
    hexRow->addWidget(hexView_, 1);
    inspectorDivider_ = sunkenDivider(QFrame::VLine, hexPage);
    hexRow->addWidget(inspectorDivider_);
    // The inspector holds no endianness of its own: it reads and writes the setting, and the
    // constructor's subscription then refreshes the inspector and the control row.
    inspector_ = new DataInspectorView([this] { return model_->settings.endianness.get(); },
                                       [this](Endianness e) { model_->settings.endianness.set(e); }, hexPage);
    hexRow->addWidget(inspector_);
    hexColumn->addLayout(hexRow, 1);
    modes_->addWidget(hexPage);

    // bitmap: the view comes from its factory; the guide-line buttons are ours.
    bitmapPage_ = new QWidget(modes_);
    auto* bitmapRow = new QHBoxLayout(bitmapPage_);
    bitmapRow->setContentsMargins(0, 0, 10, 0);
    bitmapRow->setSpacing(20);
    bitmapRow->addWidget(makePlaceholder("display_mode_bitmap", "photo", bitmapPage_), 1);
    // These buttons are the second item of the row; ensureModeView() swaps item 0 and leaves them
    // in place.
    bitmapRow->addWidget(controlRow_->makeGuideLineButtons(bitmapPage_), 0, Qt::AlignTop);
    modes_->addWidget(bitmapPage_);

    StructureView::Actions actions;
    actions.onEdit = [this](std::int64_t start, std::int64_t end, Bytes bytes) { applyEdit(start, end, std::move(bytes)); };
    actions.copySelection = [this] { copy(); };
    actions.pasteFromPasteboard = [this] { paste(); };
    actions.canPaste = [this] { return canPaste(); };
    structureView_ = new StructureView(document_, sharedSettings_, store_, std::move(actions), modes_);
    modes_->addWidget(structureView_);

    diffPage_ = new QWidget(modes_);
    auto* diffColumn = new QVBoxLayout(diffPage_);
    diffColumn->setContentsMargins(0, 0, 0, 0);
    // The placeholder must be item 0 of the page's layout, because ensureModeView() replaces what
    // it finds there.
    diffColumn->addWidget(makePlaceholder("display_mode_diff", "rectangle.split.2x1", diffPage_), 1);
    modes_->addWidget(diffPage_);

    modes_->addWidget(new QWidget(modes_));  // a disk window's mode; empty here
}

// Does nothing for the modes whose views buildModeArea() already made. If a factory returns null,
// the placeholder stays, and the next refreshLayout() in that mode asks the factory again.
void FileWindowContent::ensureModeView(DisplayMode mode) {
    // The other views are made on first use, so they do no work before.
    auto replacePlaceholder = [](QWidget* page, QWidget* view, Qt::Alignment alignment = {}) {
        QLayoutItem* old = page->layout()->itemAt(0);
        QWidget* placeholder = old->widget();
        // The view goes in front before the old item leaves, so later items keep their order. The
        // bitmap row goes from placeholder, buttons to view, placeholder, buttons and ends as
        // view, buttons.
        static_cast<QBoxLayout*>(page->layout())->insertWidget(0, view, 1, alignment);
        page->layout()->removeWidget(placeholder);
        delete placeholder;
    };
    if (mode == DisplayMode::bitmap && !bitmapView_ && hooks_.modeViews.makeBitmapView) {
        bitmapView_ = hooks_.modeViews.makeBitmapView(*model_, document_, executor_, bitmapPage_);
        // The view is no larger than its picture, which starts at the top left.
        if (bitmapView_) {
            replacePlaceholder(bitmapPage_, bitmapView_, Qt::AlignTop | Qt::AlignLeft);
            auto* scrollArea = qobject_cast<QAbstractScrollArea*>(bitmapView_);
            // In a scroll area the mouse events over the content arrive at the viewport, so the
            // catcher is attached there; another kind of widget gets it directly.
            new NativeContextMenuCatcher(scrollArea ? scrollArea->viewport() : bitmapView_,
                                         [this] { return bitmapMenuEntries(); });
        }
    } else if (mode == DisplayMode::diff && !diffView_ && hooks_.modeViews.makeDiffView) {
        diffView_ = hooks_.modeViews.makeDiffView(*model_, document_, diffModel_, diffPage_);
        if (diffView_) replacePlaceholder(diffPage_, diffView_);
    }
}

// Bitmap and diff count as offered when their factory hook is set, whether or not the view has
// been made yet.
bool FileWindowContent::offersMode(DisplayMode mode) const {
    switch (mode) {
    case DisplayMode::hex:
    case DisplayMode::structure: return true;
    case DisplayMode::bitmap: return static_cast<bool>(hooks_.modeViews.makeBitmapView);
    case DisplayMode::diff: return static_cast<bool>(hooks_.modeViews.makeDiffView);
    case DisplayMode::isoFinder: return false;
    }
    return false;
}

QWidget* FileWindowContent::currentModeWidget() const {
    return outer_->currentIndex() == 0 ? outer_->currentWidget() : modes_->currentWidget();
}

StructEditorSheet* FileWindowContent::structEditor() const { return structEditor_; }

bool FileWindowContent::showsEmptyPlaceholder() const { return outer_->currentIndex() == 0; }

// Reads its inputs from the settings, the search state and the document each time, so it can be
// run after any change without knowing which one. The mode's view is made first, so the page is
// filled before it comes to the front.
void FileWindowContent::refreshLayout() {
    const DisplayMode mode = model_->settings.displayMode.get();
    ensureModeView(mode);
    // An empty document shows the placeholder whatever the mode; the mode's page is still set
    // behind it and appears as soon as there are bytes.
    outer_->setCurrentIndex(document_.size() == 0 ? 0 : 1);
    modes_->setCurrentIndex(pageOf(mode));
    // Only the mode shown sets the window's minimum size.
    for (int i = 0; i < modes_->count(); ++i) {
        const auto policy = i == pageOf(mode) ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        modes_->widget(i)->setSizePolicy(policy, policy);
    }
    const bool searching = searchState_.isShowing.get();
    searchBar_->setVisible(searching);
    searchDivider_->setVisible(searching);
    const bool inspecting = model_->isShowingDataInspector.get();
    inspector_->setVisible(inspecting);
    inspectorDivider_->setVisible(inspecting);
    // The comparison is redone on each pass in diff mode, thus after an edit but also when the
    // search bar or the inspector is toggled.
    if (mode == DisplayMode::diff) diffModel_.recompare(document_.snapshot());
    controlRow_->refresh();
    refreshStatus();
    refreshInspector();
}

// Runs on each new document revision. The hex view gets the new snapshot before the selection and
// caret are corrected, since setting those sets off refreshes of their own.
void FileWindowContent::bytesChanged() {
    hexView_->setData(document_.snapshot());
    // A revert may leave the caret or selection past the new end.
    auto& s = model_->settings;
    const auto count = document_.size();
    // With 10 bytes left, a selection whose high() is 10 is dropped as a whole, not shortened,
    // while one ending at 9 stays.
    if (auto sel = s.selection.get(); sel && sel->high() >= count) s.selection.set(std::nullopt);
    // With 10 bytes left, a caret at byte 12 moves to byte 9, side after. In an empty document the
    // limit is 1, so a caret at byte 0 may stay, and one further on is cleared.
    if (auto caret = s.caret.get(); caret && caret->byte >= std::max<std::int64_t>(count, 1))
        s.caret.set(count > 0 ? std::optional(CaretPosition{count - 1, CaretSide::after}) : std::nullopt);
    refreshLayout();
}

QStringList FileWindowContent::statusTexts() const {
    return FileWindowControlRow::statusTexts(model_->settings);
}

// Rebuilds the labels from scratch, as the number of texts may differ from one call to the next.
// The old ones are deleted at once, which also takes them out of the layout, so the indexes below
// start at 0 again.
void FileWindowContent::refreshStatus() {
    for (QLabel* label : statusLabels_) delete label;
    statusLabels_.clear();
    auto* row = static_cast<QHBoxLayout*>(statusLine_->layout());
    const QStringList texts = statusTexts();
    for (int i = 0; i < texts.size(); ++i) {
        auto* label = new QLabel(texts[i], statusLine_);
        QFont caption = label->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        label->setFont(caption);
        // Labels and values alternate.
        if (i % 2 == 0) label->setForegroundRole(QPalette::PlaceholderText);
        // Index i keeps the labels in the order of the texts and before the stretch, which pushes
        // them to the left.
        row->insertWidget(i, label);
        statusLabels_.push_back(label);
    }
}

void FileWindowContent::refreshInspector() {
    // Skips the work when the inspector is neither visible nor wanted. The second test lets
    // updates through while the inspector is switched on but its page is covered by another mode,
    // so it isn't stale on return.
    if (!inspector_->isVisibleTo(this) && !model_->isShowingDataInspector.get()) return;
    const auto& caret = model_->settings.caret.get();
    inspector_->show(document_.snapshot(), caret ? std::optional(caret->byte) : std::nullopt);
}

void FileWindowContent::refreshSearchHighlight() {
    std::vector<PinnedHighlight> highlights;
    // Without a current match the list stays empty, and handing that over removes the earlier
    // highlight.
    if (const auto& range = searchState_.currentRange.get())
        highlights.push_back({range->lower, range->upper, palette().color(QPalette::Highlight)});
    hexView_->setPinnedHighlights(std::move(highlights));
}

void FileWindowContent::chooseDisplayMode(DisplayMode mode) {
    // A mode that isn't offered is refused, except when it is already the current one.
    if (!offersMode(mode) && mode != model_->settings.displayMode.get()) return;
    const bool hasComparison = diffModel_.otherURL.get().has_value();
    // When the model does not apply the change, a file to compare with is asked for below.
    if (model_->setDisplayMode(mode, hasComparison) == FileWindowModel::ModeChange::applied) return;
    // The caller gets control back first; the chooser then runs from the event loop. Without the
    // hook, or when no file is chosen, the function ends before it sets the diff mode.
    QTimer::singleShot(0, this, [this] {
        if (!hooks_.chooseComparisonFile) return;
        auto path = hooks_.chooseComparisonFile();
        if (!path) return;
        // The comparison starts before the mode is set, because setting it runs refreshLayout(),
        // which calls recompare() on the same diff model.
        diffModel_.startComparison(*path, document_.snapshot());
        model_->settings.displayMode.set(DisplayMode::diff);
    });
}

// The edits of the hex view and the structure view both come through here. Whether it is a removal
// is told by the empty replacement, and the size is read after the edit.
void FileWindowContent::applyEdit(std::int64_t start, std::int64_t end, Bytes bytes) {
    const bool removal = bytes.empty();
    model_->applyEdit(start, end, bytes);
    // A deletion at the end leaves the caret after the last byte, so typing
    // goes on at the end.
    const std::int64_t count = document_.size();
    // If a deletion from offset 8 leaves 8 bytes, start has reached count and the caret goes to
    // byte 7, side after. If nothing is left, max() keeps it at byte 0 instead of -1. Without a
    // caret none is created.
    if (removal && start >= count && model_->settings.caret.get())
        model_->settings.caret.set(CaretPosition{std::max<std::int64_t>(count - 1, 0), CaretSide::after});
    hexView_->scrollToCaret();
}

bool FileWindowContent::canCopy() { return model_->canCopy(); }
bool FileWindowContent::canPaste() { return model_->canPaste(); }
void FileWindowContent::copy() { model_->copySelection(); }

// The three entries need a guide range; pasting also needs something on the pasteboard that the
// model accepts.
std::vector<NativeContextMenuEntry> FileWindowContent::bitmapMenuEntries() {
    const bool hasBand = model_->bitmapGuideRange().has_value();
    return {{uiText("action_copy_raw"), QStringLiteral("doc.on.doc"), hasBand, QKeySequence::Copy, [this] { copy(); }},
            {uiText("action_copy_bitmap"), QStringLiteral("photo"), hasBand, QKeySequence(), [this] { copyBitmap(); }},
            {uiText("action_paste"), QStringLiteral("doc.on.clipboard"), hasBand && canPaste(), QKeySequence::Paste,
             [this] { paste(); }}};
}

void FileWindowContent::copyBitmap() {
    // The render queue belongs to the model, which goes with this window and
    // drops the answer then.
    model_->renderBitmapGuideImage([this](std::optional<BitmapImage> image) {
        // With no image, or if encoding fails further down, the pasteboard keeps what it had,
        // because it is written in the last step alone.
        if (!image) return;
        QByteArray png;
        // The buffer writes into png, so the picture is encoded in memory without a temporary
        // file.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!toQImage(*image).save(&buffer, "PNG")) return;
        copyImageToPasteboard(pasteboard_, Bytes(png.begin(), png.end()));
    });
}

void FileWindowContent::paste() {
    model_->pasteFromPasteboard();
    hexView_->scrollToCaret();
}

void FileWindowContent::toggleSearch() { model_->toggleSearch(); }

void FileWindowContent::runSearch(HexSearchDirection direction) { model_->runSearch(direction, document_.snapshot()); }

// Takes a typed offset, with blanks around it trimmed, and reports by its result whether the
// caller's text was usable; on false the position is unchanged.
bool FileWindowContent::goTo(const QString& typed) {
    const std::string t = typed.trimmed().toStdString();
    // The prefix counts when at least one character follows it; a bare 0x goes to the decimal
    // parse.
    const bool hex = t.size() > 2 && (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0);
    const auto offset = hex ? IntStepperField::parse(t, 16, "0x") : IntStepperField::parse(t, 10, "");
    // In a document of 256 bytes offset 255 is accepted and 256 refused. An empty document still
    // accepts 0, because the limit is at least 1.
    if (!offset || *offset < 0 || *offset >= std::max<std::int64_t>(document_.size(), 1)) return false;
    model_->setOffset(*offset);
    return true;
}

// The ids share one string space with structure names in chooseStructure(), and the macro: prefix
// marks them apart.
QString FileWindowContent::macroId(StructureListMacro macro) {
    switch (macro) {
    case StructureListMacro::dosFloppy: return QStringLiteral("macro:dosFloppy");
    case StructureListMacro::mbr: return QStringLiteral("macro:mbr");
    case StructureListMacro::vbr: return QStringLiteral("macro:vbr");
    }
    return {};
}

// Falls back to the first definition when no name is chosen, and to an empty string when there are
// none. The fallback is returned without being stored in the settings.
std::string FileWindowContent::structurePickerValue() const {
    if (const auto& name = model_->settings.structureSelectedName.get()) return *name;
    const auto& definitions = store_->definitions.get();
    return definitions.empty() ? std::string() : definitions.front().name;
}

// A macro id asks for the document to be opened as a disk image and leaves the selected structure
// as it was; anything else is stored as a structure name without a check against the store.
void FileWindowContent::chooseStructure(const QString& id) {
    for (StructureListMacro macro : allMacros) {
        if (id == macroId(macro)) return reopenAsDiskImage(macro);
    }
    model_->settings.structureSelectedName.set(id.toStdString());
}

// Adds or removes a pin at the caret's byte, or at offset 0 without a caret. The offset alone
// decides: a pin found there is removed even if it holds another structure than the selected one.
void FileWindowContent::togglePinnedStructure() {
    auto& s = model_->settings;
    const auto& caret = s.caret.get();
    const std::int64_t offset = caret ? caret->byte : 0;
    // Works on a copy and sets it as a whole at the end, so the change goes through the property
    // and its subscribers are told.
    auto pins = s.pinnedStructs.get();
    const auto at = std::find_if(pins.begin(), pins.end(), [&](const PinnedStruct& p) { return p.offset == offset; });
    if (at != pins.end()) {
        pins.erase(at);
    } else {
        const auto& name = s.structureSelectedName.get();
        // Needed for adding alone; removal above works without a selected name.
        if (!name) return;
        pins.push_back({QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), offset, *name,
                        static_cast<std::int64_t>(pins.size())});
    }
    s.pinnedStructs.set(std::move(pins));
}

void FileWindowContent::addStructure() {
    // The text has to be set before the flag: the flag's subscription opens the editor, which
    // takes its starting text from this property.
    model_->structureEditorText.set("struct NAME {\n\n};");
    model_->isEditingStruct.set(true);
}

void FileWindowContent::editStructure() {
    const std::string name = structurePickerValue();
    const auto& definitions = store_->definitions.get();
    const auto it = std::find_if(definitions.begin(), definitions.end(), [&](const auto& d) { return d.name == name; });
    // No definition of that name, as when the store is empty, means no editor opens.
    if (it == definitions.end()) return;
    model_->structureEditorText.set(it->sourceText);
    model_->isEditingStruct.set(true);
}

// Sets the name and returns; the subscription in the constructor then schedules
// confirmStructDeletion(), which asks and deletes.
void FileWindowContent::requestStructureDeletion() { model_->pendingDeleteStructName.set(structurePickerValue()); }

void FileWindowContent::reopenAsDiskImage(StructureListMacro macro) {
    const QString path = hooks_.documentPath ? hooks_.documentPath() : QString();
    // A document without a path has no file to open as a disk image, so the request ends in a
    // beep, if that hook is set.
    if (path.isEmpty() || !hooks_.reopenAsDiskImage) {
        if (hooks_.beep) hooks_.beep();
        return;
    }
    // This window keeps the file writable; the disk window only reads it.
    hooks_.reopenAsDiskImage(DiskImageReopen{path, macro, false, true});
}

void FileWindowContent::presentStructEditor() {
    auto* sheet = new StructEditorSheet(store_, QString::fromStdString(model_->structureEditorText.get()), this);
    // The sheet deletes itself when closed, so nothing here has to free it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    structEditor_ = sheet;
    // Resets the flag however the sheet ends, accepted or cancelled, so that it matches the screen
    // before the next request to edit.
    connect(sheet, &QDialog::finished, this, [this] { model_->isEditingStruct.set(false); });
    // open() returns at once and the sheet stays up, modal to its window; what follows its closing
    // belongs in the finished handler.
    sheet->open();
}

void FileWindowContent::confirmStructDeletion() {
    const auto& name = model_->pendingDeleteStructName.get();
    // The call comes from a timer, so the name may have been cleared since it was scheduled.
    if (!name) return;
    const QString title =
        QString::fromStdString(localizedFormat("delete_struct_confirm_format", {*name}));
    // The hook, when given, takes the place of the message box, and its answer counts the same
    // way.
    const bool confirmed = hooks_.confirmDestructive ? hooks_.confirmDestructive(title, uiText("action_delete"))
                                                    : QMessageBox::question(this, QString(), title) == QMessageBox::Yes;
    if (!confirmed) {
        // Declining withdraws the request. The subscription sees a property without a value and
        // asks nothing further.
        model_->pendingDeleteStructName.set(std::nullopt);
        return;
    }
    // A returned text is a problem to show the user; no value means there is nothing to report.
    if (auto problem = model_->deletePendingStruct())
        QMessageBox::warning(this, QString(), QString::fromStdString(*problem));
}

} // namespace kx
