/*
 * Keeps the list of open documents and owns its entries, from opening through to quitting. Opening
 * first looks for a document with the same file, then reads through the executor, looks again, and
 * only then creates and lists a new one. Quitting goes through the documents in three rounds, each
 * starting only if the one before succeeded everywhere. The recent list lives in the settings as
 * one string, and new windows are placed here too, maximized or cascaded.
 */
#include "app/DocumentController.h"

#include "app/DocumentReader.h"
#include "app/DocumentWindow.h"
#include "app/GeneralDocument.h"
#include "foundation/Executor.h"
#include "foundation/SettingsStore.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>

namespace kx {
namespace {

// Holds the paths in one string, newest first, separated by newlines.
constexpr const char* kRecentKey = "recentDocumentURLs";

// Resolves links and dot segments, so that two spellings of one file compare equal. Qt returns an
// empty canonical path for a file that does not exist, hence the fallback to the absolute path.
QString canonical(const QString& path) {
    const QFileInfo info(path);
    const QString c = info.canonicalFilePath();
    return c.isEmpty() ? info.absoluteFilePath() : c;
}

} // namespace

DocumentController::DocumentController(SettingsStore& settings, Executor& executor, Pasteboard& pasteboard)
    : settings_(settings), executor_(executor), pasteboard_(pasteboard) {}

DocumentController::~DocumentController() {
    for (GeneralDocument* d : documents_) delete d;
}

// The widget may be a child, as its top-level window is what gets compared. A separate dialog is
// its own top-level window and so matches no document, which leaves currentDocument null while one
// is active.
GeneralDocument* DocumentController::documentForWindow(const QWidget* window) const {
    if (!window) return nullptr;
    for (GeneralDocument* d : documents_)
        if (d->documentWindow() && d->documentWindow() == window->window()) return d;
    return nullptr;
}

GeneralDocument* DocumentController::currentDocument() const {
    return documentForWindow(QApplication::activeWindow());
}

// From here on the controller owns the document: removeDocument or the destructor deletes it.
void DocumentController::addDocument(GeneralDocument* document) {
    documents_.push_back(document);
    Q_EMIT documentsChanged();
}

GeneralDocument* DocumentController::newDocument() {
    auto* document = new GeneralDocument(*this);
    // The counter only grows here, so closing an untitled document does not free its number.
    document->setUntitledNumber(++untitledCount_);
    addDocument(document);
    document->makeDocumentWindow();
    document->window()->show();
    return document;
}

// Returns true if the file was open already, after calling the completion with that document and
// true as its second argument. Untitled documents have an empty path and are skipped.
bool DocumentController::bringBackOpenDocument(const QString& path, bool display, const OpenCompletion& completion) {
    const QString key = canonical(path);
    for (GeneralDocument* d : documents_) {
        if (!d->path().isEmpty() && canonical(d->path()) == key) {
            if (QMainWindow* window = d->documentWindow(); display && window) {
                window->show();
                window->raise();
                window->activateWindow();
            }
            if (completion) completion(d, true, std::nullopt);
            return true;
        }
    }
    return false;
}

void DocumentController::openDocument(const QString& path, bool display, OpenCompletion completion) {
    if (bringBackOpenDocument(path, display, completion)) return;
    // The controller may be gone by the time the read finishes; the weak pointer lets the second
    // step notice that.
    QPointer<DocumentController> self(this);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // A large file takes a while; the pointer says so meanwhile.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    executor_.runThenPost([absolute] { return readDocumentFile(absolute); },
                          [self, absolute, display, completion](DocumentReadOutcome outcome) {
                              // Comes before the check of self, because override cursors stack and
                              // each one set must be taken off even if the controller no longer
                              // exists.
                              QApplication::restoreOverrideCursor();
                              if (!self) return;
                              switch (outcome.kind) {
                              case DocumentReadOutcome::Kind::failed:
                                  if (completion) completion(nullptr, false, DocumentOpenError{false, outcome.message});
                                  return;
                              case DocumentReadOutcome::Kind::redirected:
                                  if (outcome.redirect) outcome.redirect();
                                  // Reports a cancelled open without a message, as no document
                                  // comes of it here; openDocumentsWithPanel shows no error for
                                  // that.
                                  if (completion) completion(nullptr, false, DocumentOpenError{true, {}});
                                  return;
                              case DocumentReadOutcome::Kind::opened: break;
                              }
                              // Opened meanwhile (asked twice, or saved under this name): one
                              // document per file, or a save of one would undo the other's.
                              if (self->bringBackOpenDocument(absolute, display, completion)) return;
                              auto* document = new GeneralDocument(*self);
                              document->setPath(absolute);
                              document->takeStore(std::move(outcome.store), outcome.stamp);
                              self->addDocument(document);
                              self->noteRecentDocument(absolute);
                              document->makeDocumentWindow();
                              // The window is made in any case, but stays hidden when display is
                              // false.
                              if (display) document->window()->show();
                              if (completion) completion(document, false, std::nullopt);
                          });
}

void DocumentController::openDocumentsWithPanel() {
    const QStringList paths = Dialogs::shared().chooseFilesToOpen(QApplication::activeWindow());
    for (const QString& path : paths) {
        openDocument(path, true, [](GeneralDocument*, bool, std::optional<DocumentOpenError> error) {
            if (error && !error->cancelled) Dialogs::shared().presentError(QApplication::activeWindow(), error->message, QString());
        });
    }
}

QStringList DocumentController::recentDocumentURLs() const {
    const QString joined = QString::fromStdString(settings_.stringValue(kRecentKey));
    // Skipping empty parts makes an empty setting an empty list instead of a list with one empty
    // path.
    return joined.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void DocumentController::noteRecentDocument(const QString& path) {
    QStringList list = recentDocumentURLs();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Removing before prepending moves a known path to the front instead of listing it twice.
    list.removeAll(absolute);
    list.prepend(absolute);
    while (list.size() > maximumRecentCount) list.removeLast();
    settings_.setString(kRecentKey, list.join(QLatin1Char('\n')).toStdString());
    Q_EMIT recentDocumentsChanged();
}

void DocumentController::clearRecentDocuments() {
    settings_.remove(kRecentKey);
    Q_EMIT recentDocumentsChanged();
}

bool DocumentController::closeAll() {
    // Every window is asked before any closes, so that Cancel keeps them all.
    std::vector<QPointer<GeneralDocument>> snapshot(documents_.begin(), documents_.end());
    auto each = [&](auto&& step) {
        // Weak pointers catch documents deleted during a round. The search in the list catches
        // those already removed but still waiting for their deferred deletion.
        for (const QPointer<GeneralDocument>& d : snapshot)
            if (d && std::find(documents_.begin(), documents_.end(), d.data()) != documents_.end() && !step(*d))
                return false;
        return true;
    };
    // The first refusal ends its round and skips the later ones, so closeForQuit runs only after
    // every askToQuit and finishQuit has agreed. With no documents the result is true.
    const bool closed = each([](GeneralDocument& d) { return d.askToQuit(); }) &&
                        each([](GeneralDocument& d) { return d.finishQuit(); }) &&
                        each([](GeneralDocument& d) { return d.closeForQuit(); });
    // A window left open asks again when it is closed later.
    if (!closed)
        for (const QPointer<GeneralDocument>& d : snapshot)
            if (d) d->forgetQuitAnswer();
    return closed;
}

void DocumentController::removeDocument(GeneralDocument* document) {
    auto it = std::find(documents_.begin(), documents_.end(), document);
    if (it == documents_.end()) return;
    documents_.erase(it);
    // Deletion is deferred because the call can come from the document's own slot, as when its
    // disk is destroyed. A document no longer listed returns above, so it is not scheduled twice.
    document->deleteLater();
    Q_EMIT documentsChanged();
}

void DocumentController::placeNewWindow(QMainWindow& window) {
    window.resize(900, 560);
    if (decorateWindow) decorateWindow(window);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Maximizing returns early and leaves the cascade offset as it was.
    if (settings_.boolValue("maximizeWindowOnLaunch", true) && screen) {
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
        return;
    }
    // Cascade: each window a step below and right of the previous one,
    // starting again at the corner once the steps reach the screen's middle.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QPoint topLeft = area.topLeft() + cascadePoint_;
    // On the fallback area of 1280 by 800 the center is (639, 399). An offset of 384 still fits,
    // but the next, 408, passes 399 vertically, so that window goes back to the corner and the one
    // after it to (24, 24).
    if (topLeft.x() > area.center().x() || topLeft.y() > area.center().y()) {
        cascadePoint_ = QPoint();
        topLeft = area.topLeft();
    }
    window.move(topLeft);
    cascadePoint_ += QPoint(24, 24);
}

} // namespace kx
