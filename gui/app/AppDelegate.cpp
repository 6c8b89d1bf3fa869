/*
 * Decides what the program shows at launch and remembers the last active document for the next
 * one. willFinishLaunching has to run first: it registers the defaults that later reads rely on
 * and installs the event filter. That filter then turns window events into menu refreshes, a
 * one-time maximise and updates of the stored path. didFinishLaunching reads the path back and
 * opens it, and falls back to an empty document when there is nothing to open or the open fails
 * without being cancelled.
 */
#include "app/AppDelegate.h"

#include "app/DocumentController.h"
#include "app/DocumentMenuBridge.h"
#include "app/DocumentWindow.h"
#include "app/GeneralDocument.h"
#include "app/OpenRedirects.h"
#include "app/RecentDocumentsStore.h"
#include "foundation/SettingsStore.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QEventLoopLocker>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace kx {
namespace {

constexpr const char* kLastActive = "lastActiveDocumentURL";

// Looks at the text after the last dot only, so the file need not exist; the comparison is
// case-sensitive.
bool isDeviceReference(const QString& path) {
    return QFileInfo(path).suffix() == QLatin1String(OpenRedirects::deviceReferenceExtension);
}

std::vector<QString> toVector(const QStringList& list) { return std::vector<QString>(list.begin(), list.end()); }

} // namespace

// Must accept exactly the strings rawValue returns. Other text gives nullopt, which
// didFinishLaunching handles like newDocument.
std::optional<StartupBehavior> startupBehaviorFromRawValue(const std::string& text) {
    if (text == "newDocument") return StartupBehavior::newDocument;
    if (text == "reopenLastFile") return StartupBehavior::reopenLastFile;
    return std::nullopt;
}

const char* rawValue(StartupBehavior behavior) {
    return behavior == StartupBehavior::newDocument ? "newDocument" : "reopenLastFile";
}

void registerDefaultSettings(SettingsStore& settings) {
    settings.registerDefaults({{"startupBehavior", SettingValue(std::string("reopenLastFile"))},
                               {"maximizeWindowOnLaunch", SettingValue(true)}});
}

AppDelegate::AppDelegate(DocumentController& controller, DocumentMenuBridge& bridge, RecentDocumentsStore& recents)
    : QObject(&controller), controller_(controller), bridge_(bridge), recents_(recents) {}

void AppDelegate::willFinishLaunching() {
    SettingsStore& settings = controller_.settings();
    registerDefaultSettings(settings);
    settings.remove("lastActiveDocumentKind");
    settings.remove("lastActiveDeviceBSDName");
    settings.remove("lastActiveDeviceSize");
    recents_.urls.set(toVector(controller_.recentDocumentURLs()));
    // Installed on the application, the filter sees the events of every object in the main thread,
    // so eventFilter first discards whatever is not a top-level widget.
    qApp->installEventFilter(this);
    // A disk window enters its device-reference file once the disk is open,
    // after the window became active.
    connect(&controller_, &DocumentController::recentDocumentsChanged, this, [this] {
        if (QWidget* window = QApplication::activeWindow(); window && controller_.documentForWindow(window))
            recordLastActiveDocument(window);
    });
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow()) return false;
    switch (event->type()) {
    case QEvent::WindowActivate: windowDidBecomeKey(widget); break;
    case QEvent::WindowDeactivate:
    case QEvent::Close:
    case QEvent::Hide: windowDidResignKey(); break;
    case QEvent::WindowTitleChange:
        // A save under a new name: the active window's document moved.
        if (widget->isActiveWindow() && controller_.documentForWindow(widget)) recordLastActiveDocument(widget);
        break;
    case QEvent::Show:
        // The first showing stands for the window's first update.
        if (controller_.documentForWindow(widget)) maximizeWindowOnce(widget);
        break;
    default: break;
    }
    // False lets the event go on to its receiver; this filter only observes.
    return false;
}

void AppDelegate::windowDidBecomeKey(QWidget* window) {
    bridge_.refresh();
    if (controller_.documentForWindow(window)) {
        recordLastActiveDocument(window);
        maximizeWindowOnce(window);
    }
}

void AppDelegate::windowDidResignKey() { bridge_.refresh(); }

// A window is marked as done only after every check has passed. One that is full screen or has no
// document yet is therefore tried again at its next activation or showing.
void AppDelegate::maximizeWindowOnce(QWidget* window) {
    if (!window || sizedWindows_.contains(window)) return;
    if (!controller_.documentForWindow(window)) return;
    if (!controller_.settings().boolValue("maximizeWindowOnLaunch", true)) return;
    if (window->windowState() & Qt::WindowFullScreen) return;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    sizedWindows_.insert(window);
    // A later window may be allocated at the same address; without this removal it would count as
    // already sized.
    connect(window, &QObject::destroyed, this, [this](QObject* gone) { sizedWindows_.remove(gone); });
    // Maximised rather than sized to the screen: the window manager then keeps
    // the title bar and borders on the screen.
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

// A window without a document or path leaves the stored value alone, so the last real document
// survives the activation of other windows. An unchanged path ends here too, which spares a
// settings write at each activation.
void AppDelegate::recordLastActiveDocument(QWidget* window) {
    GeneralDocument* document = controller_.documentForWindow(window);
    const QString candidate = document ? document->lastActiveURL() : QString();
    if (candidate.isEmpty()) return;
    if (QString::fromStdString(controller_.settings().stringValue(kLastActive)) == candidate) return;
    recents_.urls.set(toVector(controller_.recentDocumentURLs()));
    controller_.settings().setString(kLastActive, candidate.toStdString());
}

// The stored path wins even if it is no longer among the recent ones. Whether it can still be
// opened shows only in openDocument.
std::optional<QString> AppDelegate::startupDocumentURL() const {
    const QString stored = QString::fromStdString(controller_.settings().stringValue(kLastActive));
    if (!stored.isEmpty()) return stored;
    const QStringList recent = controller_.recentDocumentURLs();
    if (!recent.isEmpty()) return recent.front();
    return std::nullopt;
}

void AppDelegate::openEmptyDocumentIfNone() {
    if (!controller_.documents().empty()) return;
    controller_.newDocument();
}

void AppDelegate::didFinishLaunching() {
    // Files from the command line have already produced documents, so nothing is reopened on top
    // of them.
    if (!controller_.documents().empty()) return;
    const auto behavior = startupBehaviorFromRawValue(controller_.settings().stringValue("startupBehavior"));
    if (behavior != StartupBehavior::reopenLastFile) {
        openEmptyDocumentIfNone();
        return;
    }
    const auto url = startupDocumentURL();
    if (!url) {
        openEmptyDocumentIfNone();
        return;
    }
    QPointer<AppDelegate> self(this);
    // The fallback is stored before openDocument is called, so it is in place for whatever that
    // call starts.
    if (isDeviceReference(*url)) {
        const QString failed = *url;
        pendingStartupFallback() = [self, failed] {
            if (self) self->reopenFallback(failed);
        };
    }
    // With no document and no error the empty document still appears, only without a message.
    // After a cancel nothing is opened here.
    controller_.openDocument(*url, true, [self](GeneralDocument* document, bool, std::optional<DocumentOpenError> error) {
        if (!self || document) return;
        if (error && error->cancelled) return;
        if (error) Dialogs::shared().presentError(QApplication::activeWindow(), error->message, QString());
        self->openEmptyDocumentIfNone();
    });
}

// Tries just the first recent entry that is neither the failed one nor a device reference; if that
// fails, an empty document follows without a message. Both paths are made absolute and cleaned
// before comparison, so /a/b/../c.bin equals /a/c.bin.
void AppDelegate::reopenFallback(const QString& failedURL) {
    if (!controller_.documents().empty()) return;
    const QString failed = QDir::cleanPath(QFileInfo(failedURL).absoluteFilePath());
    for (const QString& entry : controller_.recentDocumentURLs()) {
        if (QDir::cleanPath(QFileInfo(entry).absoluteFilePath()) == failed) continue;
        if (isDeviceReference(entry)) continue;
        QPointer<AppDelegate> self(this);
        // The chooser that ran this has closed, perhaps the last window: the
        // program waits for the file's window (or the empty one) before it
        // may end.
        auto keepRunning = std::make_shared<QEventLoopLocker>();
        controller_.openDocument(entry, true, [self, keepRunning](GeneralDocument* document, bool,
                                                                  std::optional<DocumentOpenError> error) {
            // The timer holds a copy of the lock until the event loop comes round again, by which
            // time the lines below have run.
            QTimer::singleShot(0, qApp, [keepRunning] {});
            if (document || (error && error->cancelled)) return;
            if (self) self->openEmptyDocumentIfNone();
        });
        return;
    }
    openEmptyDocumentIfNone();
}

} // namespace kx
