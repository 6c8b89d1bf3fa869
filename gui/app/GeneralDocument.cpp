/*
 * Holds one document's path, edited state and file stamp, and runs saving, reverting and the steps
 * of quitting. A save goes from save() or saveAs() through startSave() to a worker, and its
 * outcome returns on the main thread in finishSave(), which updates the state and emits the
 * signals. saving_ is set for that whole time and keeps a second save from starting. Callers that
 * need the result use waitForSave().
 */
#include "app/GeneralDocument.h"

#include "app/DocumentController.h"
#include "app/DocumentReader.h"
#include "app/DocumentWindow.h"
#include "foundation/Executor.h"
#include "foundation/Localizer.h"
#include "platform/Dialogs.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace kx {

GeneralDocument::GeneralDocument(DocumentController& controller) : controller_(controller) {}

// Cancelling asks the worker to stop but does not wait for it. The worker shares ownership of the
// task, and its callbacks test a QPointer that is null by then, so late results are dropped.
GeneralDocument::~GeneralDocument() {
    cancelSave();
    delete window_.data();
}

void GeneralDocument::setPath(const QString& path) {
    if (path == path_) return;
    path_ = path;
    Q_EMIT pathChanged();
}

QString GeneralDocument::displayName() const {
    if (!path_.isEmpty()) return QFileInfo(path_).fileName();
    if (untitledNumber_ <= 1) return QString::fromStdString(localized("untitled_document_name"));
    return QString::fromStdString(localizedFormat("untitled_document_name_numbered", {static_cast<std::int64_t>(untitledNumber_)}));
}

void GeneralDocument::setEdited(bool edited) {
    if (edited == edited_) return;
    edited_ = edited;
    Q_EMIT editedChanged(edited);
}

void GeneralDocument::makeDocumentWindow() {
    if (window_) return;
    window_ = new DocumentWindow(*this);
    controller_.placeNewWindow(*window_);
}

QMainWindow* GeneralDocument::documentWindow() const { return window_; }

bool GeneralDocument::validate(DocumentAction action) const {
    switch (action) {
    case DocumentAction::save:
    case DocumentAction::saveAs: return !isSaving();
    case DocumentAction::duplicate: return false;
    case DocumentAction::revert: return !path_.isEmpty() && edited_ && !isSaving();
    }
    return false;
}

void GeneralDocument::perform(DocumentAction action) {
    // Checked again here because a menu's enabled state may be older than the document's, for
    // example when a save has started since.
    if (!validate(action)) return;
    switch (action) {
    case DocumentAction::save: save(); break;
    case DocumentAction::saveAs: saveAs(); break;
    case DocumentAction::duplicate: break;
    case DocumentAction::revert: revert(); break;
    }
}

// Shared by saving_ and the worker's closure, so the cancel flag exists until both have let go of
// it.
struct GeneralDocument::SaveTask {
    CancelFlag cancel;
};

bool GeneralDocument::save() {
    if (path_.isEmpty()) return saveAs();
    if (isSaving()) return false;
    // Saving would replace what another program wrote meanwhile, or bring
    // back a file that was deleted.
    const std::filesystem::path file(QFile::encodeName(path_).toStdString());
    // Without a stamp there is nothing to compare with and the save goes ahead unasked.
    if (stamp_ && documentFileChanged(file, *stamp_)) {
        Dialogs& dialogs = Dialogs::shared();
        std::error_code missing;
        // Counts as deleted when the lookup itself succeeded and found nothing. If the lookup
        // fails, the file is treated as changed instead.
        const bool deleted = !std::filesystem::exists(file, missing) && !missing;
        if (deleted ? !dialogs.confirmSaveDeletedFile(window_, displayName())
                    : !dialogs.confirmSaveOverChangedFile(window_, displayName()))
            return false;
    }
    return startSave(path_, false);
}

bool GeneralDocument::saveAs() {
    if (isSaving()) return false;
    auto target = Dialogs::shared().chooseSavePath(window_, path_.isEmpty() ? displayName() : path_);
    if (!target) return false;
    return startSave(*target, true);
}

bool GeneralDocument::startSave(const QString& path, bool becomesPath) {
    auto task = std::make_shared<SaveTask>();
    saving_ = task;
    Q_EMIT savingChanged(true);
    QPointer<GeneralDocument> self(this);
    Executor& executor = controller_.executor();
    executor.runThenPost(
        [&executor, self, task, snapshot = model_.snapshot(), target = std::filesystem::path(QFile::encodeName(path).toStdString())] {
            return saveDocumentFile(snapshot, target, &task->cancel, [&executor, self](std::uint64_t done, std::uint64_t total) {
                executor.postToMain([self, done, total] {
                    if (self) Q_EMIT self->saveProgress(done, total);
                });
            });
        },
        [self, path, becomesPath](DocumentSaveOutcome outcome) {
            if (self) self->finishSave(path, becomesPath, std::move(outcome));
        });
    return true;
}

void GeneralDocument::finishSave(const QString& path, bool becomesPath, DocumentSaveOutcome outcome) {
    // Cleared before anything is emitted, so that slots find the save ended and validate() allows
    // saving again. Failure and cancellation leave path, stamp and edited state untouched.
    saving_.reset();
    lastSaveSucceeded_ = outcome.kind == DocumentSaveOutcome::Kind::saved;
    switch (outcome.kind) {
    case DocumentSaveOutcome::Kind::saved:
        ++saveCount_;
        // The written file becomes the original: a file with other links was
        // written in place, where the old pieces would now read new bytes.
        if (outcome.store) {
            model_.setStore(std::move(outcome.store));
            stamp_ = outcome.stamp;
        } else {
            stamp_.reset();
        }
        if (becomesPath) {
            setPath(path);
            controller_.noteRecentDocument(path);
        }
        setEdited(false);
        break;
    case DocumentSaveOutcome::Kind::failed: {
        // In a Save As the path has not been taken over yet, so displayName() would still give the
        // old name.
        const QString name = becomesPath ? QFileInfo(path).fileName() : displayName();
        Dialogs::shared().presentError(window_, QString::fromStdString(localizedFormat("save_failed", {name.toStdString()})),
                                       outcome.reason ? QString::fromStdString(*outcome.reason)
                                                      : QString::fromLocal8Bit(std::strerror(outcome.error)));
        break;
    }
    case DocumentSaveOutcome::Kind::cancelled: break;
    }
    Q_EMIT savingChanged(false);
    Q_EMIT saveFinished(lastSaveSucceeded_);
}

void GeneralDocument::cancelSave() {
    if (saving_) saving_->cancel.cancel();
}

// Runs a nested event loop until finishSave() emits saveFinished, so user events are handled
// meanwhile and callers must allow for re-entry. With no save running it returns the last save's
// result at once.
bool GeneralDocument::waitForSave() {
    if (saving_) {
        QEventLoop loop;
        connect(this, &GeneralDocument::saveFinished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return lastSaveSucceeded_;
}

// First of three steps: this one records the answer and writes nothing, finishQuit() does the
// saving that was asked for, and closeForQuit() closes the window. Cancelling returns false before
// quitAnswered_ is set.
bool GeneralDocument::askToQuit() {
    forgetQuitAnswer();
    // A running save ends first; what it leaves unsaved is asked about.
    if (isSaving()) waitForSave();
    if (isEdited()) {
        switch (Dialogs::shared().askSaveChanges(documentWindow(), displayName())) {
        case SaveChangesAnswer::save: quitSaves_ = true; break;
        case SaveChangesAnswer::discard: break;
        case SaveChangesAnswer::cancel: return false;
        }
    }
    quitAnswered_ = true;
    return true;
}

bool GeneralDocument::finishQuit() {
    if (!quitSaves_) return true;
    return save() && waitForSave();
}

// A document without a window counts as closed. close() returns false when closeEvent() ignores
// the event.
bool GeneralDocument::closeForQuit() {
    QMainWindow* window = documentWindow();
    return !window || window->close();
}

void GeneralDocument::revert() {
    if (path_.isEmpty() || isSaving()) return;
    if (edited_ && !Dialogs::shared().confirmRevert(window_, displayName())) return;
    QPointer<GeneralDocument> self(this);
    const QString path = path_;
    // Remembered to tell whether the document moved on during the read. The save count is compared
    // too, because a save replaces the store and makes the requested contents out of date.
    const std::uint64_t revision = model_.revision.get();
    const std::uint64_t saves = saveCount_;
    controller_.executor().runThenPost([path] { return readDocumentFile(path); },
                                       [self, path, revision, saves](DocumentReadOutcome outcome) {
                                           if (!self) return;
                                           // An edit, save or new name since the request is newer than
                                           // what was read: it stays.
                                           if (self->path_ != path || self->model_.revision.get() != revision ||
                                               self->saveCount_ != saves || self->isSaving())
                                               return;
                                           if (outcome.kind == DocumentReadOutcome::Kind::opened) {
                                               self->takeStore(std::move(outcome.store), outcome.stamp);
                                           } else if (outcome.kind == DocumentReadOutcome::Kind::failed) {
                                               Dialogs::shared().presentError(self->window_, outcome.message, QString());
                                           } else if (outcome.redirect) {
                                               outcome.redirect();
                                           }
                                       });
}

// The stamp must describe the same file state as the store, since the next save() compares the
// file on disk with it.
void GeneralDocument::takeStore(std::shared_ptr<ByteStore> store, std::optional<FileStamp> stamp) {
    model_.setStore(std::move(store));
    stamp_ = stamp;
    setEdited(false);
}

} // namespace kx
