#pragma once

#include "app/FocusedActions.h"
#include "foundation/Observable.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;

namespace kx {

class DocumentController;
class DocumentMenuBridge;
class RecentDocumentsStore;

enum class EditCommand { cut, copy, paste, selectAll };

// The menus of every document window, built once and shared: the windows'
// menu bars hold the same menus, and every command acts on the active window.
class AppMenus final : public QObject {
    Q_OBJECT
public:
    AppMenus(DocumentController& controller, DocumentMenuBridge& bridge, RecentDocumentsStore& recents);
    ~AppMenus() override;

    void installInto(QMainWindow& window);

    QMenu* applicationMenu() const { return appMenu_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* editMenu() const { return editMenu_; }
    QMenu* viewMenu() const { return viewMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }
    QMenu* openRecentMenu() const { return recentMenu_; }

    QAction* saveAction() const { return save_; }
    QAction* duplicateAction() const { return duplicate_; }
    QAction* revertAction() const { return revert_; }
    QAction* cutAction() const { return cut_; }
    QAction* copyAction() const { return copy_; }
    QAction* pasteAction() const { return paste_; }
    QAction* selectAllAction() const { return selectAll_; }
    QAction* findAction() const { return find_; }
    QAction* findNextAction() const { return findNext_; }
    QAction* findPreviousAction() const { return findPrevious_; }
    QAction* lockAction() const { return lock_; }
    QAction* goToAction() const { return goTo_; }

    // Copy and Paste as the menu performs them (text fields keep their own;
    // so do Cut and Select All, which only file windows offer besides).
    void performCopy();
    void performPaste();
    // Find reaches a disk window's code search first, then the active
    // window's find bar, then a disk window's find bar.
    void performFind();
    void performGoTo();
    void refreshCommandItems();
    // Brings the pickers and the recent list up to date (also done before a
    // menu opens).
    void refreshPickers();
    void rebuildRecentMenu();

    // Hooks of the application menu and the help item.
    std::function<void()> showSettings;
    std::function<void()> showHelp;
    std::function<void()> showAbout;
    std::function<void()> quit;

private:
    void performEditCommand(EditCommand command);
    template <typename E>
    QMenu* addPicker(const char* titleKey, Binding<E> HexDisplayActions::*binding, std::function<bool(const HexDisplayActions&)> enabled);
    void refreshFileItems();
    void addDiskCommands();
    std::optional<HexDisplayActions> focusedDisplayActions() const;

    DocumentController& controller_;
    DocumentMenuBridge& bridge_;
    RecentDocumentsStore& recents_;
    QMenu* appMenu_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    QAction* save_ = nullptr;
    QAction* duplicate_ = nullptr;
    QAction* revert_ = nullptr;
    QAction* cut_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* paste_ = nullptr;
    QAction* selectAll_ = nullptr;
    QAction* find_ = nullptr;
    QAction* findNext_ = nullptr;
    QAction* findPrevious_ = nullptr;
    QAction* lock_ = nullptr;
    QAction* goTo_ = nullptr;
    QAction* search_ = nullptr;
    std::vector<std::function<void()>> commandRefreshers_;
    std::vector<std::function<void()>> pickerRefreshers_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
