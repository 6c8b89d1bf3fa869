/*
 * Joins the parts of the program and runs its start, its settings and help windows and its end.
 * The constructor goes from the controller to the disk hooks, the bridge, the delegate and the
 * menus, handing the earlier parts to the later ones, then puts its own methods behind the menu
 * callbacks. launch leaves the start to the delegate or sends the given files through the
 * controller. Quit and logout both end in the controller's closeAll, whose answer decides whether
 * they go on.
 */
#include "app/KestrelixApp.h"

#include "app/AppDelegate.h"
#include "app/AppMenus.h"
#include "app/DiskDocumentHooks.h"
#include "app/DocumentController.h"
#include "app/DocumentMenuBridge.h"
#include "app/GeneralDocument.h"
#include "app/HelpWindow.h"
#include "app/OpenRedirects.h"
#include "app/RecentDocumentsStore.h"
#include "app/SettingsWindow.h"
#include "diskwindow/CodeScreenRegistration.h"
#include "foundation/Localizer.h"
#include "foundation/SettingsStore.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QSessionManager>

namespace kx {

KestrelixApp::KestrelixApp(SettingsStore& settings, Executor& executor, Pasteboard& pasteboard, bool withDiskWindows,
                           std::shared_ptr<DiskUtility> diskUtility, std::shared_ptr<DiskSourceFactory> diskSources)
    : recents_(std::make_unique<RecentDocumentsStore>()) {
    controller_ = new DocumentController(settings, executor, pasteboard);
    controller_->setParent(this);
    // Before the menus, which show the disk entries only when the hooks are there.
    if (withDiskWindows) {
        registerCodeScreens();
        if (!diskUtility) diskUtility = DiskUtility::system();
        // The default factory works over the same DiskUtility as the hooks, whether that one was
        // given or is the system's.
        if (!diskSources) diskSources = std::make_shared<SystemDiskSourceFactory>(diskUtility);
        diskHooks_ = std::make_unique<DiskDocumentHooks>(*controller_, diskUtility, std::move(diskSources));
    }
    bridge_ = std::make_unique<DocumentMenuBridge>(*controller_);
    delegate_ = new AppDelegate(*controller_, *bridge_, *recents_);
    menus_ = new AppMenus(*controller_, *bridge_, *recents_);
    menus_->showSettings = [this] { showSettings(); };
    menus_->showHelp = [this] { showHelp(); };
    menus_->showAbout = [this] { showAbout(); };
    menus_->quit = [this] { quit(); };
    controller_->decorateWindow = [this](QMainWindow& window) { menus_->installInto(window); };
    connect(controller_, &DocumentController::documentsChanged, this, [this] { bridge_->refresh(); });
    // Logging out asks about edited documents like Quit does.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        // Questions may be shown only when the session manager allows interaction; otherwise the
        // logout goes on unasked. A false from closeAll calls the logout off.
        if (manager.allowsInteraction() && !controller_->closeAll()) manager.cancel();
    });
    // Filled only when empty, so a hook that was set earlier stays.
    if (!OpenRedirects::shared().openExecutable) {
        OpenRedirects::shared().openExecutable = [this](const QString& path) {
            controller_->openDocument(path, true, nullptr);
        };
    }
}

KestrelixApp::~KestrelixApp() {
    // The hooks were made over the controller, so they go while it still exists.
    diskHooks_.reset();
    delete settingsWindow_;
    delete helpWindow_;
    // The controller goes before the bridge, which may still observe a document.
    delete controller_;
}

void KestrelixApp::launch(const QStringList& files) {
    delegate_->willFinishLaunching();
    if (files.isEmpty()) {
        delegate_->didFinishLaunching();
        return;
    }
    // Counts the files still unanswered, shared by the callbacks because they may run after launch
    // has returned. With three files it goes 3, 2, 1, 0, and only the last answer looks whether
    // any document is open.
    auto remaining = std::make_shared<int>(static_cast<int>(files.size()));
    QPointer<KestrelixApp> self(this);
    for (const QString& file : files) {
        controller_->openDocument(file, true, [self, remaining](GeneralDocument*, bool, std::optional<DocumentOpenError> error) {
            if (!self) return;
            // An open that the user cancelled needs no message, but still counts as answered
            // below.
            if (error && !error->cancelled) Dialogs::shared().presentError(QApplication::activeWindow(), error->message, QString());
            // When nothing of the command line opened (a disk window counts), start as without files.
            if (--*remaining == 0 && self->controller_->documents().empty())
                self->delegate_->openEmptyDocumentIfNone();
        });
    }
}

void KestrelixApp::showSettings() {
    if (!settingsWindow_) settingsWindow_ = new SettingsWindow(controller_->settings());
    settingsWindow_->showCentredOn(QApplication::activeWindow());
}

void KestrelixApp::showHelp() {
    if (!helpWindow_) {
        helpWindow_ = new HelpWindow();
        // Closing deletes this window and the QPointer then reads null, so the next call builds a
        // new one. The settings window is only hidden by closing and is used again.
        helpWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    helpWindow_->show();
    // show alone does nothing for a window already visible behind others.
    helpWindow_->raise();
    helpWindow_->activateWindow();
}

void KestrelixApp::showAbout() {
    QMessageBox::about(QApplication::activeWindow(), QString::fromStdString(localized("app_name")),
                       QString::fromStdString(localized("about_app_text")));
}

void KestrelixApp::quit() {
    if (controller_->closeAll()) QApplication::quit();
}

} // namespace kx
