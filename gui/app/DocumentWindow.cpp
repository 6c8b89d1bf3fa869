#include "app/DocumentWindow.h"

#include "app/DocumentController.h"
#include "app/GeneralDocument.h"
#include "document/Pasteboard.h"
#include "document/PasteboardActivity.h"
#include "foundation/Localizer.h"
#include "hexview/HexContentView.h"
#include "platform/Dialogs.h"
#include "platform/NativeContextMenu.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

namespace kx {
namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

} // namespace

DocumentWindow::DocumentWindow(GeneralDocument& document)
    : document_(document), settings_(std::make_shared<HexViewSettings>()) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    hexView_ = new HexContentView(this);
    hexView_->setSettings(settings_);
    hexView_->setAllowsResize(true);
    hexView_->setOnEdit([this](std::int64_t start, std::int64_t end, Bytes bytes) { applyEdit(start, end, bytes); });
    hexView_->setData(document_.model().snapshot());
    setCentralWidget(hexView_);
    makeSaveProgressBar();

    // The file window's own tool bar arrives with its display modes; until
    // then the window offers Open and the lock here.
    auto* toolbar = addToolBar(text("document_toolbar"));
    toolbar->setObjectName(QStringLiteral("documentToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* open = toolbar->addAction(QIcon::fromTheme(QStringLiteral("document-open")), text("open_document_menu_item"));
    connect(open, &QAction::triggered, this, [this] { document_.controller().openDocumentsWithPanel(); });
    lockAction_ = toolbar->addAction(QString());
    lockAction_->setCheckable(true);
    connect(lockAction_, &QAction::triggered, this, [this](bool locked) { settings_->isLocked.set(locked); });
    updateLockAction();

    contextMenu_ = new NativeContextMenuCatcher(hexView_->viewport(), [this] {
        std::vector<NativeContextMenuEntry> entries;
        entries.push_back({text("action_copy"), QStringLiteral("doc.on.doc"), canCopy(), QKeySequence::Copy, [this] { copy(); }});
        entries.push_back({text("action_paste"), QStringLiteral("doc.on.clipboard"), canPaste(), QKeySequence::Paste, [this] { paste(); }});
        return entries;
    });

    subscriptions_.push_back(settings_->isLocked.subscribe([this](bool) { updateLockAction(); }));
    subscriptions_.push_back(document_.model().revision.subscribe([this](std::uint64_t) { bytesChanged(); }));
    connect(&document_, &GeneralDocument::editedChanged, this, [this](bool edited) { setWindowModified(edited); });
    connect(&document_, &GeneralDocument::pathChanged, this, &DocumentWindow::updateTitle);
    updateTitle();
    hexView_->setFocus();
}

DocumentWindow::~DocumentWindow() = default;

void DocumentWindow::updateTitle() {
    setWindowTitle(document_.displayName() + QStringLiteral("[*]"));
    setWindowFilePath(document_.path());
    setWindowModified(document_.isEdited());
}

void DocumentWindow::updateLockAction() {
    const bool locked = settings_->isLocked.get();
    lockAction_->setChecked(locked);
    lockAction_->setText(text(locked ? "lock_button_locked" : "lock_button_unlocked"));
    lockAction_->setToolTip(text(locked ? "lock_button_locked_help" : "lock_button_unlocked_help"));
    lockAction_->setIcon(QIcon::fromTheme(locked ? QStringLiteral("changes-prevent") : QStringLiteral("changes-allow")));
}

void DocumentWindow::makeSaveProgressBar() {
    // Shown while a save runs in the background, with a way to stop it.
    saveProgress_ = new QProgressBar(this);
    saveProgress_->setMaximumWidth(240);
    saveProgress_->setRange(0, 1000);
    auto* cancel = new QPushButton(text("save_changes_cancel"), this);
    connect(cancel, &QPushButton::clicked, this, [this] { document_.cancelSave(); });
    auto* label = new QLabel(text("save_in_progress"), this);
    statusBar()->addWidget(label);
    statusBar()->addWidget(saveProgress_);
    statusBar()->addWidget(cancel);
    statusBar()->hide();
    connect(&document_, &GeneralDocument::savingChanged, this, [this](bool saving) {
        saveProgress_->setValue(0);
        statusBar()->setVisible(saving);
    });
    connect(&document_, &GeneralDocument::saveProgress, this, [this](std::uint64_t done, std::uint64_t total) {
        saveProgress_->setValue(total == 0 ? 1000 : static_cast<int>(done * 1000 / total));
    });
}

void DocumentWindow::bytesChanged() {
    hexView_->setData(document_.model().snapshot());
    // A revert may leave the caret or selection past the new end.
    const auto count = document_.model().size();
    if (auto sel = settings_->selection.get(); sel && sel->high() >= count) settings_->selection.set(std::nullopt);
    if (auto caret = settings_->caret.get(); caret && caret->byte >= std::max<std::int64_t>(count, 1))
        settings_->caret.set(count > 0 ? std::optional(CaretPosition{count - 1, CaretSide::after}) : std::nullopt);
}

void DocumentWindow::applyEdit(std::int64_t start, std::int64_t end, const Bytes& bytes) {
    // A running save writes the bytes as they were when it started.
    if (settings_->isLocked.get() || document_.isSaving()) return;
    if (!document_.model().replace(start, end, bytes)) return;
    document_.setEdited(true);
    settings_->selection.set(std::nullopt);
    const auto count = document_.model().size();
    const std::int64_t last = std::max<std::int64_t>(count - 1, 0);
    if (!bytes.empty()) {
        settings_->caret.set(CaretPosition{std::min(start + static_cast<std::int64_t>(bytes.size()) - 1, last), CaretSide::after});
    } else if (start < count) {
        settings_->caret.set(CaretPosition{start, CaretSide::before});
    } else {
        // A deletion at the end leaves the caret at the end: after the last byte.
        settings_->caret.set(CaretPosition{last, CaretSide::after});
    }
    settings_->clearHighlight();
    hexView_->scrollToCaret();
}

bool DocumentWindow::canCopy() const { return settings_->selection.get().has_value(); }

bool DocumentWindow::canPaste() const {
    return !settings_->isLocked.get() && pasteboardHasBytes(document_.controller().pasteboard());
}

void DocumentWindow::copy() {
    const auto& sel = settings_->selection.get();
    if (!sel || sel->high() >= document_.model().size()) return;
    copyBytesToPasteboard(document_.controller().pasteboard(), document_.model().read(sel->low(), sel->high() - sel->low() + 1));
}

void DocumentWindow::paste() {
    if (settings_->isLocked.get()) return;
    auto bytes = readPasteboardBytes(document_.controller().pasteboard());
    if (!bytes || bytes->empty()) return;
    const auto count = document_.model().size();
    // Where typing would go: over the selection, else at the caret, else at the end.
    if (const auto& sel = settings_->selection.get()) {
        applyEdit(sel->low(), sel->high() + 1, *bytes);
    } else if (const auto& caret = settings_->caret.get()) {
        const std::int64_t gap = caret->byte + (caret->side == CaretSide::after ? 1 : 0);
        applyEdit(std::min(gap, count), std::min(gap, count), *bytes);
    } else {
        applyEdit(count, count, *bytes);
    }
}

std::optional<HexEditorActions> DocumentWindow::focusedHexEditorActions() {
    HexEditorActions actions;
    actions.copy = [this] { copy(); };
    actions.paste = [this] { paste(); };
    actions.canCopy = canCopy();
    actions.canPaste = canPaste();
    return actions;
}

std::optional<HexDisplayActions> DocumentWindow::focusedHexDisplayActions() {
    auto s = settings_;
    HexDisplayActions a;
    a.displayMode = {[s] { return s->displayMode.get(); }, [s](DisplayMode v) { s->displayMode.set(v); }};
    a.byteGrouping = {[s] { return s->byteGrouping.get(); }, [s](ByteGrouping v) { s->byteGrouping.set(v); }};
    a.textEncoding = {[s] { return s->textEncoding.get(); }, [s](TextEncodingMode v) { s->textEncoding.set(v); }};
    a.rowWidthOption = {[s] { return s->rowWidthOption.get(); }, [s](RowWidthOption v) { s->rowWidthOption.set(v); }};
    a.bitmapPixelFormat = {[s] { return s->bitmapPixelFormat.get(); }, [s](PixelFormat v) { s->bitmapPixelFormat.set(v); }};
    // This window shows bytes only; the other modes come with the file window.
    a.supportsMode = [](DisplayMode mode) { return mode == DisplayMode::hex; };
    return a;
}

void DocumentWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A copy made by another program may have changed what Paste can do.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) PasteboardActivity::shared().bump();
}

void DocumentWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    if (waitingForSave_) {
        event->ignore();
        return;
    }
    // A running save ends first; what it leaves unsaved is asked about.
    auto waitForSave = [this] {
        waitingForSave_ = true;
        const bool saved = document_.waitForSave();
        waitingForSave_ = false;
        return saved;
    };
    if (document_.isSaving()) waitForSave();
    if (document_.isEdited()) {
        switch (Dialogs::shared().askSaveChanges(this, document_.displayName())) {
        case SaveChangesAnswer::save:
            if (!document_.save() || !waitForSave()) {
                event->ignore();
                return;
            }
            break;
        case SaveChangesAnswer::discard: break;
        case SaveChangesAnswer::cancel: event->ignore(); return;
        }
    }
    closing_ = true;
    event->accept();
    document_.controller().removeDocument(&document_);
}

} // namespace kx
