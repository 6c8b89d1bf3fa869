#pragma once

#include "app/HelpWindow.h"
#include "app/SettingsWindow.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace kx {

class AppDelegate;
class DiskDocumentHooks;
class DiskSourceFactory;
class DiskUtility;
class AppMenus;
class DocumentController;
class DocumentMenuBridge;
class Executor;
class Pasteboard;
class RecentDocumentsStore;
class SettingsStore;

// The application: documents, menus, start-up, and the settings and help
// windows (at most one of each).
class KestrelixApp final : public QObject {
    Q_OBJECT
public:
    // With disk windows, disk images and device references open in them and
    // the File menu has the disk entries. They use the system's disk tools
    // unless others are given (tests give recorded ones).
    KestrelixApp(SettingsStore& settings, Executor& executor, Pasteboard& pasteboard, bool withDiskWindows = false,
                 std::shared_ptr<DiskUtility> diskUtility = {}, std::shared_ptr<DiskSourceFactory> diskSources = {});
    ~KestrelixApp() override;

    DocumentController& controller() { return *controller_; }
    DocumentMenuBridge& bridge() { return *bridge_; }
    AppDelegate& delegate() { return *delegate_; }
    AppMenus& menus() { return *menus_; }
    RecentDocumentsStore& recents() { return *recents_; }

    // Opens the files of the command line; without any (or when none of them
    // opens) the start-up choice decides.
    void launch(const QStringList& files);

    void showSettings();
    void showHelp();
    void showAbout();
    // Asks about edited documents first.
    void quit();

    SettingsWindow* settingsWindow() const { return settingsWindow_; }
    HelpWindow* helpWindow() const { return helpWindow_; }

private:
    std::unique_ptr<RecentDocumentsStore> recents_;
    DocumentController* controller_ = nullptr;  // owned as a child QObject
    std::unique_ptr<DiskDocumentHooks> diskHooks_;
    std::unique_ptr<DocumentMenuBridge> bridge_;
    AppDelegate* delegate_ = nullptr;
    AppMenus* menus_ = nullptr;
    QPointer<SettingsWindow> settingsWindow_;
    QPointer<HelpWindow> helpWindow_;
};

} // namespace kx
