/*
 * Shows an ISO directory as an icon grid and turns clicks, keys, menus, drags and drops into calls
 * on the given actions. State comes in as a whole through setState, which updates the model, the
 * selection and the overlays; user input goes out through the actions, each of which may be unset.
 * Writes take a completion from failureAlert, which reports a failure or a change note from the
 * state held at that moment, so the caller must refresh the state before completing. Dialogs go
 * through present(), which keeps track of one at a time and returns without waiting for an answer.
 */
#include "fsviews/ISOFinderView.h"

#include "foundation/Localizer.h"
#include "fsviews/DeferredFileURLMimeData.h"
#include "fsviews/FileURLMimeData.h"
#include "fsviews/ISOCopyProgressOverlay.h"
#include "fsviews/ISOFinderGridModel.h"
#include "fsviews/ISOFinderInfoView.h"
#include "fsviews/ISOFinderItemDelegate.h"
#include "fsviews/ISONamePromptSheet.h"
#include "platform/UiText.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kx {

namespace {

constexpr int kMinColumnWidth = 88;
constexpr int kMaxColumnWidth = 110;
constexpr int kColumnGap = 12;
constexpr int kRowGap = 16;
constexpr int kGridPadding = 16;
constexpr int kPlaceholderIconSide = 64;

// A drag out of a finder whose copy is not written yet: reading its files
// would wait for the copy, and dropping it back into the image is no use.
bool isCopyPending(const QMimeData* data) {
    // The cast gives null for data from other programs or from the clipboard class, and those
    // count as not pending.
    const auto* deferred = qobject_cast<const DeferredFileURLMimeData*>(data);
    return deferred && !deferred->isFinished();
}

// The grid: hands drags, drops and clicks on empty space to the finder.
class GridView final : public QListView {
public:
    explicit GridView(ISOFinderView& finder) : QListView(&finder), finder_(finder) {
        setViewMode(IconMode);
        setMovement(Static);
        setResizeMode(Adjust);
        setWrapping(true);
        setUniformItemSizes(true);
        setSelectionMode(SingleSelection);
        setDragEnabled(true);
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDropIndicatorShown(false);
        // Tracking and hover events are needed for cells to be told that the mouse is over them
        // without a button pressed.
        setMouseTracking(true);
        viewport()->setAttribute(Qt::WA_Hover);
        // A bar that came and went would change the viewport's width, and with it the column
        // count, as entries are added or removed.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setFrameShape(QFrame::NoFrame);
    }

    // As many columns as fit, each 88 to 110 points wide, 12 apart.
    void fitColumns() {
        const int width = viewport()->width() - 2 * kGridPadding;
        // Each column but the last brings a gap, so one gap is added before dividing. A viewport
        // 532 wide leaves 500 inside the padding: 512 / 100 gives 5 columns, and (500 - 48) / 5
        // gives 90 each. A very narrow view still gets one column, clamped to 88.
        const int columns = std::max(1, (width + kColumnGap) / (kMinColumnWidth + kColumnGap));
        const int column =
            std::clamp((width - (columns - 1) * kColumnGap) / columns, kMinColumnWidth, kMaxColumnWidth);
        // Qt's grid size has no separate gap, so the gap is part of each step: 102 by 108 in the
        // example above.
        setGridSize({column + kColumnGap, ISOFinderItemDelegate::cellHeight + kRowGap});
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QListView::resizeEvent(event);
        fitColumns();
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A left press on empty space deselects and ends here, so the base class starts no
        // selection or drag from it. Other buttons go on as usual.
        if (!indexAt(event->position().toPoint()).isValid() && event->button() == Qt::LeftButton) {
            clearSelection();
            return;
        }
        QListView::mousePressEvent(event);
    }
    // The three drag handlers do not call the base class, whose answer would depend on what the
    // model accepts; the finder decides alone.
    void dragEnterEvent(QDragEnterEvent* event) override { finder_.handleDragMove(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { finder_.handleDragMove(event); }
    void dropEvent(QDropEvent* event) override { finder_.handleDrop(event); }
    void startDrag(Qt::DropActions) override {
        // The cast relies on the finder setting an ISOFinderGridModel as the model. An invalid
        // current index gives no entry and starts no drag.
        const auto* entry = static_cast<ISOFinderGridModel*>(model())->entryAt(currentIndex());
        if (!entry) return;
        auto data = finder_.dragMimeData(*entry);
        if (!data) return;
        auto* drag = new QDrag(this);
        // The drag takes ownership of the data, hence the release.
        drag->setMimeData(data.release());
        drag->setPixmap(currentIndex().data(Qt::DecorationRole).value<QIcon>().pixmap(ISOFinderItemDelegate::iconSide));
        // Only copying is offered, so a target cannot ask for the entry to be moved out of the
        // image.
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    }

private:
    ISOFinderView& finder_;
};

} // namespace

ISOFinderView::ISOFinderView(ISOFinderActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    grid_ = new GridView(*this);
    model_ = new ISOFinderGridModel(this);
    // Has to come before the selectionModel() connection below, because setting a model gives the
    // view a new selection model.
    grid_->setModel(model_);
    delegate_ = new ISOFinderItemDelegate(grid_);
    grid_->setItemDelegate(delegate_);
    cellSpinners_ = new QTimer(this);
    cellSpinners_->setInterval(ISOCopyProgressOverlay::spinnerInterval);
    // One timer serves all cells: it advances the shared phase and repaints the viewport. setState
    // runs it only while some copy has an unknown size.
    connect(cellSpinners_, &QTimer::timeout, this, [this] {
        delegate_->advanceSpinners();
        grid_->viewport()->update();
    });
    layout->addWidget(grid_);

    connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Changes made by syncSelection are not the user's and must not be reported back through
        // the actions.
        if (syncingSelection_) return;
        const auto rows = grid_->selectionModel()->selectedIndexes();
        const auto* entry = rows.isEmpty() ? nullptr : model_->entryAt(rows.first());
        // Passes a copy of the entry, since the action may refresh the model and so invalidate the
        // pointer.
        select(entry ? std::optional(*entry) : std::nullopt);
    });
    connect(grid_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (const auto* entry = model_->entryAt(index)) open(*entry);
    });

    // The empty-folder placeholder lets every click through to the grid.
    placeholder_ = new QWidget(grid_->viewport());
    // Being a child of the viewport, the placeholder would otherwise take the clicks, menus and
    // drops meant for the empty grid.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* placeholderLayout = new QVBoxLayout(placeholder_);
    placeholderLayout->setAlignment(Qt::AlignCenter);
    auto* folderIcon = new QLabel;
    folderIcon->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(kPlaceholderIconSide));
    folderIcon->setAlignment(Qt::AlignCenter);
    placeholderTitle_ = new QLabel;
    placeholderTitle_->setAlignment(Qt::AlignCenter);
    QFont titleFont = placeholderTitle_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    placeholderTitle_->setFont(titleFont);
    placeholderLayout->addWidget(folderIcon);
    placeholderLayout->addWidget(placeholderTitle_);

    importPanel_ = new QWidget(this);
    importPanel_->setObjectName(QStringLiteral("importPanel"));
    importPanel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    importPanel_->setAttribute(Qt::WA_StyledBackground);
    importPanel_->setStyleSheet(
        QStringLiteral("#importPanel { background: rgba(128, 128, 128, 60); border-radius: 10px; }"));
    auto* panelLayout = new QVBoxLayout(importPanel_);
    panelLayout->setContentsMargins(12, 12, 12, 12);
    importOverlay_ = new ISOCopyProgressOverlay(importPanel_);
    panelLayout->addWidget(importOverlay_);
    importPanel_->hide();

    // Installed after the catcher, this filter runs before it and records
    // where the click is, so the catcher asks for that cell's menu.
    new NativeContextMenuCatcher(grid_->viewport(), [this] {
        const auto entry = entryAt(menuPoint_);
        return entry ? itemMenuEntries(*entry) : backgroundMenuEntries();
    });
    grid_->viewport()->installEventFilter(this);

    auto shortcut = [this](QKeySequence keys, void (ISOFinderView::*command)()) {
        auto* key = new QShortcut(keys, this);
        // The keys work while the focus is in the finder or one of its children, and leave the
        // same keys free elsewhere in the window.
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, command);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_I), &ISOFinderView::showInfoForSelection);
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), &ISOFinderView::newFolderFromKeyboard);
    // Both keys delete, since keyboards differ in which of the two they offer.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete), &ISOFinderView::deleteSelectionFromKeyboard);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace), &ISOFinderView::deleteSelectionFromKeyboard);
    // Brings the widgets into line with an empty state. It touches the model, timer, placeholder
    // and import panel, so it must stay behind their creation.
    setState({});
}

// Deletes an open dialog while the finder's members still exist. Left to the parent's cleanup, it
// would go after them.
ISOFinderView::~ISOFinderView() { delete presented_; }

void ISOFinderView::setState(ISOFinderState state) {
    state_ = std::move(state);
    // Entries go in before the selection is synced, because rowOf searches the new rows and a
    // reset has dropped the old selection.
    model_->setEntries(state_.entries);
    model_->setCopyProgress(state_.copyOutProgress);
    const bool sizeUnknown = std::any_of(state_.copyOutProgress.begin(), state_.copyOutProgress.end(),
                                         [](const auto& running) { return running.second.totalBytes == 0; });
    // Acts on a change only: starting a running timer again would restart its interval, and
    // frequent progress updates could hold the spinners still.
    if (sizeUnknown != cellSpinners_->isActive()) sizeUnknown ? cellSpinners_->start() : cellSpinners_->stop();
    placeholderTitle_->setText(QString::fromStdString(state_.directoryName));
    // The placeholder stands for an empty listing, whatever the reason for it, with the
    // directory's name as its title.
    placeholder_->setVisible(state_.entries.empty());
    importPanel_->setVisible(state_.importProgress.has_value());
    if (state_.importProgress) importOverlay_->setProgress(*state_.importProgress);
    syncSelection();
    placeOverlays();
}

void ISOFinderView::syncSelection() {
    // Selecting a row emits selectionChanged at once, and the flag keeps that handler from calling
    // select() and so ending up here again.
    syncingSelection_ = true;
    // The selection is matched by id, so it survives a new listing where the entry has moved to
    // another row. If the id is gone, the grid shows nothing selected while state_.selection keeps
    // its value.
    const auto row = state_.selection ? model_->rowOf(state_.selection->id()) : std::nullopt;
    if (row)
        grid_->selectionModel()->select(model_->index(*row), QItemSelectionModel::ClearAndSelect);
    else
        grid_->selectionModel()->clearSelection();
    syncingSelection_ = false;
}

void ISOFinderView::select(const std::optional<ISO9660DirectoryEntry>& entry) {
    // Stored and shown before it is reported, as the action may answer with a setState straight
    // away.
    state_.selection = entry;
    syncSelection();
    if (actions_.onSelectionChanged) actions_.onSelectionChanged(entry);
}

void ISOFinderView::open(const ISO9660DirectoryEntry& entry) {
    // A directory is entered in the finder itself; a file is handed to its default program.
    const auto& action = entry.isDirectory ? actions_.onOpenSubdirectory : actions_.onOpenInDefaultApp;
    if (action) action(entry);
}

// ---- Keys

void ISOFinderView::showInfoForSelection() {
    if (state_.selection) showInfo(*state_.selection);
}

void ISOFinderView::newFolderFromKeyboard() {
    // Unlike the menu item, which is disabled on a locked image, the shortcut still fires, so it
    // answers with an alert.
    if (state_.canCreate)
        promptForName(ISONamePromptKind::folder);
    else
        presentFailure(Presentation::locked);
}

void ISOFinderView::deleteSelectionFromKeyboard() {
    // The lock is checked first, so the alert appears even with nothing selected.
    if (!state_.canCreate)
        presentFailure(Presentation::locked);
    else if (state_.selection)
        requestDelete(*state_.selection);
}

// ---- Menus

std::vector<NativeContextMenuEntry> ISOFinderView::backgroundMenuEntries() {
    return {
        {uiText("iso_new_folder_menu_item"), QStringLiteral("folder.badge.plus"), state_.canCreate,
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), [this] { promptForName(ISONamePromptKind::folder); }},
        {uiText("iso_new_file_menu_item"), QStringLiteral("doc.badge.plus"), state_.canCreate, {},
         [this] { promptForName(ISONamePromptKind::file); }},
    };
}

std::vector<NativeContextMenuEntry> ISOFinderView::itemMenuEntries(const ISO9660DirectoryEntry& entry) {
    // Every item but opening selects its entry first.
    auto selectThen = [this, entry](const ISOFinderActions::EntryAction& action) {
        // Entry and action are captured by value: the menu stays open after this method returns,
        // and the listing may change meanwhile.
        return [this, entry, action] {
            select(entry);
            if (action) action(entry);
        };
    };
    std::vector<NativeContextMenuEntry> entries;
    entries.push_back({uiText("action_open"), QStringLiteral("arrow.up.forward.app"), true, {},
                       [this, entry] { open(entry); }});
    // These two need a file's contents, so directories do not get them.
    if (!entry.isDirectory) {
        entries.push_back({uiText("iso_entry_open_with_kestrelix_label"), QStringLiteral("cpu"), true, {},
                           selectThen(actions_.onOpenWithKestrelix)});
        entries.push_back({uiText("iso_entry_binary_view_label"), QStringLiteral("number"), true, {},
                           selectThen(actions_.onJumpToHex)});
    }
    entries.push_back({uiText("action_copy"), QStringLiteral("doc.on.doc"), true, QKeySequence(Qt::CTRL | Qt::Key_C),
                       selectThen(actions_.onCopyToPasteboard)});
    entries.push_back({uiText("iso_finder_info_menu_item"), QStringLiteral("info.circle"), true,
                       QKeySequence(Qt::CTRL | Qt::Key_I),
                       selectThen([this](const ISO9660DirectoryEntry& e) { showInfo(e); })});
    entries.push_back({uiText("action_delete"), QStringLiteral("trash"), state_.canCreate,
                       QKeySequence(Qt::CTRL | Qt::Key_Delete),
                       selectThen([this](const ISO9660DirectoryEntry& e) { requestDelete(e); })});
    return entries;
}

std::optional<ISO9660DirectoryEntry> ISOFinderView::entryAt(QPoint viewportPoint) const {
    // A point on empty space gives an invalid index and so no entry, which the callers take as the
    // background.
    const auto* entry = model_->entryAt(grid_->indexAt(viewportPoint));
    return entry ? std::optional(*entry) : std::nullopt;
}

std::unique_ptr<QMenu> ISOFinderView::menuAt(QPoint viewportPoint) {
    // Sets the point as a real click would, then builds the same menu without showing it.
    menuPoint_ = viewportPoint;
    const auto entry = entryAt(viewportPoint);
    return buildContextMenu(entry ? itemMenuEntries(*entry) : backgroundMenuEntries(), this);
}

bool ISOFinderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_->viewport()) {
        // Remembers the point for the menu. The viewport's own resizes are watched too, because it
        // can change size without the finder doing so.
        if (event->type() == QEvent::ContextMenu)
            menuPoint_ = static_cast<QContextMenuEvent*>(event)->pos();
        else if (event->type() == QEvent::MouseButtonPress)
            menuPoint_ = static_cast<QMouseEvent*>(event)->position().toPoint();
        else if (event->type() == QEvent::Resize)
            placeOverlays();
    }
    // Nothing is swallowed here, so the menu catcher and the grid still get the event.
    return QWidget::eventFilter(watched, event);
}

// ---- Sheets and alerts

ISOFinderView::Presentation ISOFinderView::presentation() const {
    // presentedKind_ keeps its last value after a dialog is gone, so it counts only together with
    // presented_.
    return presented_ ? presentedKind_ : Presentation::none;
}

namespace {

// A message box sizes itself by its text alone; its window title, which
// names the entry, must fit too (with room for the title bar's buttons).
void fitWindowTitle(QMessageBox* box) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid) return;
    // The title's width plus 160 is the least width: a title 240 wide asks for 400.
    const int titleWidth = box->fontMetrics().horizontalAdvance(box->windowTitle()) + 160;
    // The empty spacer fills a row of its own below the others and spans all columns, so it widens
    // the box without moving its contents.
    grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

void ISOFinderView::present(QDialog* dialog, Presentation kind) {
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) fitWindowTitle(box);
    // Deletion waits for the event loop, because this can run inside a signal of the old dialog,
    // as when a delete button leads straight to a failure alert.
    if (presented_) presented_->deleteLater();
    presented_ = dialog;
    presentedKind_ = kind;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Returns at once and blocks just this window; answers arrive through signals or the prompt's
    // callback.
    dialog->open();
}

void ISOFinderView::presentAlert(Presentation kind, const char* titleKey, const QString& message) {
    auto* alert = new QMessageBox(QMessageBox::Warning, uiText(titleKey), uiText(titleKey), QMessageBox::NoButton, this);
    alert->setInformativeText(message);
    alert->addButton(uiText("action_close"), QMessageBox::AcceptRole);
    present(alert, kind);
}

// Shown while the finder is there.
ISOFinderActions::Done ISOFinderView::failureAlert(Presentation kind) {
    // The lambda can run long after the operation started, so it holds a guarded pointer and does
    // nothing once the finder is gone. Message and note are read when it runs, not when it is
    // made.
    return [guard = QPointer(this), kind](bool succeeded) {
        if (!guard) return;
        if (!succeeded) {
            guard->presentFailure(kind);
        } else if (const auto& note = guard->state_.lastChangeNote; note && !note->empty()) {
            auto* alert = new QMessageBox(QMessageBox::Information, uiText("iso_change_note_title"),
                                          uiText("iso_change_note_title"), QMessageBox::NoButton, guard);
            alert->setInformativeText(QString::fromStdString(*note));
            alert->addButton(uiText("action_close"), QMessageBox::AcceptRole);
            guard->present(alert, Presentation::changeNote);
        }
    };
}

void ISOFinderView::presentFailure(Presentation kind) {
    // Without a recorded message the alert shows its title alone.
    const QString reason = QString::fromStdString(state_.lastWriteErrorMessage.value_or(""));
    switch (kind) {
    case Presentation::createFailed:
        presentAlert(kind, "iso_create_failed_title", reason);
        break;
    case Presentation::deleteFailed:
        presentAlert(kind, "iso_delete_failed_title", reason);
        break;
    default:
        // Kinds other than the two failures end up here and are shown as the locked alert.
        presentAlert(Presentation::locked, "iso_locked_alert_title", uiText("iso_locked_alert_message"));
        break;
    }
}

void ISOFinderView::showInfo(const ISO9660DirectoryEntry& entry) {
    present(new ISOFinderInfoView(entry, this), Presentation::info);
}

void ISOFinderView::promptForName(ISONamePromptKind kind) {
    const bool folder = kind == ISONamePromptKind::folder;
    auto* sheet = new ISONamePromptSheet(
        uiText(folder ? "iso_new_folder_menu_item" : "iso_new_file_menu_item"),
        uiText(folder ? "iso_new_folder_default_name" : "iso_new_file_default_name"),
        [this, kind](std::optional<QString> name) { createNamed(kind, name); }, this);
    present(sheet, Presentation::namePrompt);
}

void ISOFinderView::createNamed(ISONamePromptKind kind, const std::optional<QString>& name) {
    // The sheet closes whatever the answer.
    if (presented_ && presentedKind_ == Presentation::namePrompt) {
        // Hidden at once but deleted later, since this is called from the sheet itself. Clearing
        // presented_ keeps a following alert from treating the sheet as still open.
        presented_->hide();
        presented_->deleteLater();
        presented_ = nullptr;
    }
    if (!name) return;
    const auto& create = kind == ISONamePromptKind::folder ? actions_.onCreateFolder : actions_.onCreateFile;
    // Without an action nothing can be created, and the user is told so instead of the prompt just
    // vanishing.
    if (!create) {
        presentFailure(Presentation::createFailed);
        return;
    }
    create(name->toStdString(), failureAlert(Presentation::createFailed));
}

void ISOFinderView::requestDelete(const ISO9660DirectoryEntry& entry) {
    // Kept as a copy, so the question stays about this entry even if the selection or listing
    // changes while it is open.
    pendingDelete_ = entry;
    const QString title = QString::fromStdString(localizedFormat("iso_delete_confirm_format", {entry.name}));
    auto* confirmation = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton, this);
    auto* remove = confirmation->addButton(uiText("action_delete"), QMessageBox::DestructiveRole);
    confirmation->addButton(uiText("action_cancel"), QMessageBox::RejectRole);
    // Any way out clears the pending entry; only the delete button deletes.
    connect(confirmation, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button != remove || !pendingDelete_) return;
        // The exchange empties pendingDelete_ while taking the entry, so one confirmation starts
        // at most one delete.
        const auto entry = *std::exchange(pendingDelete_, std::nullopt);
        if (actions_.onDelete)
            actions_.onDelete(entry, failureAlert(Presentation::deleteFailed));
        else
            presentFailure(Presentation::deleteFailed);
    });
    connect(confirmation, &QDialog::finished, this, [this] { pendingDelete_.reset(); });
    present(confirmation, Presentation::deleteConfirmation);
}

// ---- Drops, pastes and drags

void ISOFinderView::startImport(std::vector<std::filesystem::path> items) {
    if (!actions_.onDropEntries) return;
    // A failed import is reported with the same alert as a failed creation.
    actions_.onDropEntries(std::move(items), failureAlert(Presentation::createFailed));
}

void ISOFinderView::handleDragMove(QDragMoveEvent* event) {
    // Only ever a copy: a move would let the source delete files that an
    // import may still fail to take in.
    if (isCopyPending(event->mimeData()) || localFilesOf(event->mimeData()).empty() ||
        !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    // Set explicitly, because the source may propose a move as its default.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ISOFinderView::handleDrop(QDropEvent* event) {
    // Checked before localFilesOf, which would otherwise have to wait for the files of an
    // unfinished copy.
    if (isCopyPending(event->mimeData())) {
        event->ignore();
        return;
    }
    auto files = localFilesOf(event->mimeData());
    if (files.empty() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    // The lock is checked at the drop and not while dragging, so the user gets an explanation
    // instead of a mere refusal cursor.
    if (!state_.canCreate) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        presentFailure(Presentation::locked);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    startImport(std::move(files));
}

void ISOFinderView::pasteFrom(const QMimeData* data) {
    const auto files = localFilesOf(data);
    // A clipboard without files is passed over silently, even when the image is locked.
    if (files.empty()) return;
    if (!state_.canCreate) {
        presentFailure(Presentation::locked);
        return;
    }
    // One import each; the session runs them one after another.
    for (const auto& file : files) startImport({file});
}

void ISOFinderView::paste() { pasteFrom(QApplication::clipboard()->mimeData()); }

std::unique_ptr<QMimeData> ISOFinderView::dragMimeData(const ISO9660DirectoryEntry& entry) const {
    // The copy starts with the drag; the drop takes it once it is written.
    if (!actions_.onDragExport) return nullptr;
    auto data = std::make_unique<DeferredFileURLMimeData>();
    // The completion handed over here is what later fills in the path or reports that there is
    // none, while the returned data already travels with the drag.
    actions_.onDragExport(entry, data->completion());
    return data;
}

// ---- Layout

void ISOFinderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

void ISOFinderView::placeOverlays() {
    // The placeholder is a child of the viewport and uses its coordinates; the import panel is a
    // child of the finder and is centred in the finder's own rectangle.
    placeholder_->setGeometry(grid_->viewport()->rect());
    // The size must be settled before centring: a panel of 200 by 60 in a finder of 800 by 600
    // then lands at 300, 270.
    importPanel_->adjustSize();
    QRect panel = importPanel_->rect();
    panel.moveCenter(rect().center());
    importPanel_->setGeometry(panel);
    // Keeps the panel above the grid, its sibling.
    importPanel_->raise();
}

} // namespace kx
