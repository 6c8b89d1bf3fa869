/*
 * Builds the window around one GeneralDocument and connects the two. The constructor gives
 * FileWindowContent a set of hooks that lead back to the document, its controller and the dialogs,
 * then follows the document's signals for title, edited mark and save progress. Menu commands
 * arrive through the focused...Actions() records, whose callbacks call this window or its content.
 * closeEvent() decides whether the window may go, waiting for a running save and asking about
 * edits, and finally has the controller remove the document.
 */
#include "app/DocumentWindow.h"

#include "app/DocumentController.h"
#include "app/GeneralDocument.h"
#include "platform/GoToPanel.h"
#include "app/OpenRedirects.h"
#include "pasteboard/PasteboardActivity.h"
#include "filewindow/BitmapView.h"
#include "filewindow/DiffView.h"
#include "filewindow/FileWindowContent.h"
#include "filewindow/StructDefinitionStore.h"
#include "foundation/Localizer.h"
#include "hexview/HexContentView.h"
#include "platform/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace kx {
namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

} // namespace

// Built on the first call and returned by reference. Each window copies the factories in its
// constructor, so a later change reaches windows made afterwards and leaves existing ones as they
// are.
FileWindowModeViews& DocumentWindow::modeViews() {
    static FileWindowModeViews views = [] {
        FileWindowModeViews made;
        made.makeBitmapView = [](FileWindowModel& model, GeneralDocumentModel& document, Executor& executor, QWidget* parent) {
            return static_cast<QWidget*>(new BitmapView(model, document, executor, parent));
        };
        made.makeDiffView = [](FileWindowModel& model, GeneralDocumentModel& document, DiffModel& diff, QWidget* parent) {
            return static_cast<QWidget*>(new DiffView(model, document, diff, parent));
        };
        return made;
    }();
    return views;
}

std::function<std::filesystem::path()>& DocumentWindow::structureFile() {
    // Asked once: finding the documents folder runs a helper program.
    static std::function<std::filesystem::path()> file = [] {
        static const std::filesystem::path path = StructDefinitionStore::defaultFileURL();
        return path;
    };
    return file;
}

DocumentWindow::DocumentWindow(GeneralDocument& document) : document_(document) {
    // Closing must not delete the window: the document deletes it in its own destructor, and
    // closeEvent() still uses it while closing.
    setAttribute(Qt::WA_DeleteOnClose, false);
    FileWindowHooks hooks;
    hooks.markEdited = [this] { document_.setEdited(true); };
    // A running save writes the bytes as they were when it started.
    hooks.canEdit = [this] { return !document_.isSaving(); };
    hooks.documentPath = [this] { return document_.path(); };
    hooks.openFiles = [this] { document_.controller().openDocumentsWithPanel(); };
    if (OpenRedirects::shared().showDiskChooser) hooks.showDiskChooser = [] { OpenRedirects::shared().showDiskChooser(); };
    hooks.chooseComparisonFile = [this]() -> std::optional<std::filesystem::path> {
        // The other file is most likely beside this one.
        const QString folder = document_.path().isEmpty() ? QString() : QFileInfo(document_.path()).absolutePath();
        const auto file = Dialogs::shared().chooseFileToOpen(this, text("diff_open_panel_message"), folder);
        if (!file) return std::nullopt;
        return std::filesystem::path(QFile::encodeName(*file).toStdString());
    };
    if (OpenRedirects::shared().reopenAsDiskImage)
        hooks.reopenAsDiskImage = [](const DiskImageReopen& request) { OpenRedirects::shared().reopenAsDiskImage(request); };
    hooks.beep = [] { QApplication::beep(); };
    hooks.modeViews = modeViews();
    // The diff view's left title is this document's name.
    if (auto makeDiffView = hooks.modeViews.makeDiffView) {
        // Wraps the factory to add the title. The original is captured by value; calling through
        // hooks.modeViews here would make the wrapper call itself.
        hooks.modeViews.makeDiffView = [this, makeDiffView](FileWindowModel& model, GeneralDocumentModel& document,
                                                            DiffModel& diff, QWidget* parent) {
            QWidget* view = makeDiffView(model, document, diff, parent);
            if (auto* diffView = qobject_cast<DiffView*>(view)) {
                diffView->setDocumentName(document_.displayName());
                // With diffView as the context object, Qt drops this connection when the view is
                // destroyed, so the lambda never holds a dead pointer.
                connect(&document_, &GeneralDocument::pathChanged, diffView,
                        [this, diffView] { diffView->setDocumentName(document_.displayName()); });
            }
            return view;
        };
    }
    // hexView() and settings() dereference content_, so nothing above this point may call them
    // directly. The double call on structureFile() first gets the replaceable function, then runs
    // it for the path.
    content_ = new FileWindowContent(document_.model(), document_.controller().pasteboard(), document_.controller().executor(),
                                     StructDefinitionStore::shared(structureFile()()), std::move(hooks), this);
    setCentralWidget(content_);
    makeSaveProgressBar();

    // The lock as a window action too, beside the control row's button.
    lockAction_ = new QAction(this);
    lockAction_->setCheckable(true);
    // Uses triggered, which Qt emits for user activation and trigger() but not for setChecked().
    // The subscription below can therefore copy the setting into the action without the change
    // coming back here.
    connect(lockAction_, &QAction::triggered, this, [this](bool locked) { settings().isLocked.set(locked); });
    lockAction_->setChecked(settings().isLocked.get());
    subscriptions_.push_back(settings().isLocked.subscribe([this](bool locked) { lockAction_->setChecked(locked); }));

    connect(&document_, &GeneralDocument::editedChanged, this, [this](bool edited) { setWindowModified(edited); });
    connect(&document_, &GeneralDocument::pathChanged, this, &DocumentWindow::updateTitle);
    updateTitle();
    hexView().setFocus();
}

DocumentWindow::~DocumentWindow() = default;

HexContentView& DocumentWindow::hexView() { return content_->hexView(); }

HexViewSettings& DocumentWindow::settings() { return content_->settings(); }

GoToPanel* DocumentWindow::goToPanel() const { return goTo_; }

void DocumentWindow::updateTitle() {
    // Qt shows its modified marker at the [*] placeholder while windowModified is set, and removes
    // the placeholder otherwise.
    setWindowTitle(document_.displayName() + QStringLiteral("[*]"));
    setWindowFilePath(document_.path());
    setWindowModified(document_.isEdited());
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
        // Progress is scaled to thousandths to fit the bar's int range: 3,000,000 of 4,000,000
        // bytes gives 750. An empty file has a total of 0 and is shown as complete, which also
        // avoids dividing by zero.
        saveProgress_->setValue(total == 0 ? 1000 : static_cast<int>(done * 1000 / total));
    });
}

bool DocumentWindow::canCopy() const { return content_->canCopy(); }

bool DocumentWindow::canPaste() const { return content_->canPaste(); }

void DocumentWindow::copy() { content_->copy(); }

void DocumentWindow::paste() { content_->paste(); }

void DocumentWindow::cut() {
    const auto& selection = settings().selection.get();
    if (!selection || settings().isLocked.get() || settings().displayMode.get() != DisplayMode::hex ||
        document_.isSaving()) {
        QApplication::beep();
        return;
    }
    // The copy has to come first, since the deletion takes away the selected bytes it reads.
    copy();
    // The hex view removes the selection as the Delete key does.
    hexView().deleteForward();
}

void DocumentWindow::selectAll() {
    if (document_.model().size() == 0) return;
    // Without a caret the moves below would have no starting point, so one is put before byte 0.
    // Empty documents have already returned, so that byte exists.
    if (!settings().caret.get()) settings().caret.set(CaretPosition{0, CaretSide::before});
    hexView().moveCaretToDataEdge(false, false);
    hexView().moveCaretToDataEdge(true, true);
}

void DocumentWindow::findAgain(HexSearchDirection direction) {
    if (content_->searchState().query.get().empty()) {
        // toggleSearch() would close a bar that is already open, so it is called just when the bar
        // is hidden.
        if (!content_->searchState().isShowing.get()) content_->toggleSearch();
        return;
    }
    content_->runSearch(direction);
}

void DocumentWindow::showGoToPanel() {
    if (!goTo_) {
        goTo_ = new GoToPanel([this](const QString& typed, int) { return content_->goTo(typed); }, this);
        // Closing the panel deletes it, which makes the QPointer goTo_ null; the next call then
        // builds a fresh panel, while an open one is reused and brought forward.
        goTo_->setAttribute(Qt::WA_DeleteOnClose);
    }
    goTo_->show();
    goTo_->raise();
    goTo_->activateWindow();
    goTo_->field()->setFocus();
    goTo_->field()->selectAll();
}

std::optional<HexEditorActions> DocumentWindow::focusedHexEditorActions() {
    HexEditorActions actions;
    actions.copy = [this] { copy(); };
    actions.paste = [this] { paste(); };
    // These two are answers from the moment of the call, unlike the callbacks above, so a menu has
    // to ask for a new record to see a changed selection or clipboard.
    actions.canCopy = canCopy();
    actions.canPaste = canPaste();
    return actions;
}

std::optional<HexDisplayActions> DocumentWindow::focusedHexDisplayActions() {
    // The getters read the live settings at each call. The lambdas hold plain pointers into this
    // window, so the record must not be used after the window is gone. Display mode and byte
    // grouping are set through the content and its model, the others directly in the settings.
    HexViewSettings* s = &settings();
    FileWindowContent* c = content_;
    HexDisplayActions a;
    a.displayMode = {[s] { return s->displayMode.get(); }, [c](DisplayMode v) { c->chooseDisplayMode(v); }};
    a.byteGrouping = {[s] { return s->byteGrouping.get(); }, [c](ByteGrouping v) { c->model().setByteGrouping(v); }};
    a.textEncoding = {[s] { return s->textEncoding.get(); }, [s](TextEncodingMode v) { s->textEncoding.set(v); }};
    a.rowWidthOption = {[s] { return s->rowWidthOption.get(); }, [s](RowWidthOption v) { s->rowWidthOption.set(v); }};
    a.bitmapPixelFormat = {[s] { return s->bitmapPixelFormat.get(); }, [s](PixelFormat v) { s->bitmapPixelFormat.set(v); }};
    a.supportsMode = [c](DisplayMode mode) { return c->offersMode(mode); };
    return a;
}

std::optional<HexSearchActions> DocumentWindow::focusedHexSearchActions() {
    return HexSearchActions{[this] { content_->toggleSearch(); }};
}

std::optional<FileEditActions> DocumentWindow::focusedFileEditActions() {
    FileEditActions actions;
    // cut stays an empty function when the view cannot resize its bytes, so callers must test it
    // before calling.
    if (hexView().allowsResize()) actions.cut = [this] { cut(); };
    actions.selectAll = [this] { selectAll(); };
    actions.findAgain = [this](HexSearchDirection direction) { findAgain(direction); };
    actions.isLocked = [this] { return settings().isLocked.get(); };
    // Goes through the action, so trigger() flips the check mark and the triggered handler writes
    // the setting, just as a user's click does.
    actions.toggleLock = [this] { lockAction_->trigger(); };
    return actions;
}

std::optional<std::function<void()>> DocumentWindow::focusedGoTo() {
    return std::function<void()>([this] { showGoToPanel(); });
}

void DocumentWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A copy made by another program may have changed what Paste can do.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) PasteboardActivity::shared().bump();
}

void DocumentWindow::closeEvent(QCloseEvent* event) {
    // Once a close has been accepted, further close events pass straight through, without a second
    // question or a second removal.
    if (closing_) {
        event->accept();
        return;
    }
    // waitForSave() runs a nested event loop, so another close request can arrive while the first
    // is still on the stack. It is refused and the first one decides.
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
    // The result is not needed here: a save that failed or was cancelled leaves the document
    // edited, and the check below then asks. quitAnswered() skips the question when it was already
    // put during quitting.
    if (document_.isSaving()) waitForSave();
    if (document_.isEdited() && !document_.quitAnswered()) {
        switch (Dialogs::shared().askSaveChanges(this, document_.displayName())) {
        case SaveChangesAnswer::save:
            // save() returning true means that writing has started, not that it worked, so the
            // result of waitForSave() is needed too. If either is false the window stays open with
            // its edits.
            if (!document_.save() || !waitForSave()) {
                event->ignore();
                return;
            }
            break;
        case SaveChangesAnswer::discard: break;
        case SaveChangesAnswer::cancel: event->ignore(); return;
        }
    }
    // Set before the controller is told, so that a close event caused by the removal takes the
    // early return above.
    closing_ = true;
    event->accept();
    document_.controller().removeDocument(&document_);
}

} // namespace kx
