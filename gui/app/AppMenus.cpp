/*
 * Builds the application, File, Edit, View and Help menus once and shares them among the main
 * windows. Edit and disk items look up their target when chosen: a focused text widget, the active
 * window through FocusedActionsSource, or the record published in DiskWindowActionBridge. Enabled
 * and checked states are set separately by refresh functions, which run on bridge notifications,
 * on focus changes and just before the Edit and View menus open. The conditions in a refresh and
 * in the matching perform function have to agree, or an enabled item does nothing. A window gets
 * the menus and their shortcuts through installInto.
 */
#include "app/AppMenus.h"

#include "app/DocumentController.h"
#include "app/DocumentMenuBridge.h"
#include "app/OpenRedirects.h"
#include "app/RecentDocumentsStore.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskWindow.h"
#include "document/DiskWindowActionBridge.h"
#include "platform/Dialogs.h"
#include "platform/ThemeIcons.h"
#include "platform/UiText.h"
#include "session/DiskSession.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace kx {
namespace {

// A null symbol leaves the item without an icon, and an empty shortcut sets no key. The window
// context makes a shortcut fire only in a window that holds the action, which is why installInto
// adds the actions to each window.
QAction* addItem(QMenu* menu, const char* titleKey, const char* symbol, const QKeySequence& shortcut) {
    QAction* action = menu->addAction(uiText(titleKey));
    if (symbol) action->setIcon(symbolIcon(QString::fromLatin1(symbol)));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

// Casts across from the widget to the interface its class may also implement. The result is null
// when no window is active or when the active one, such as a plain dialog, does not implement it;
// callers must check.
FocusedActionsSource* activeSource() {
    return dynamic_cast<FocusedActionsSource*>(QApplication::activeWindow());
}

// A text object has the keyboard: the edit commands are its own.
template <typename Editor>
void edit(Editor* editor, EditCommand command) {
    switch (command) {
    case EditCommand::cut: editor->cut(); break;
    case EditCommand::copy: editor->copy(); break;
    case EditCommand::paste: editor->paste(); break;
    case EditCommand::selectAll: editor->selectAll(); break;
    }
}

// Returns true once a text widget has taken the command, and the caller must then stop, or the
// command would also act on the document. The widget itself decides whether it does anything, for
// example when nothing is selected.
bool sendToTextObject(EditCommand command) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* e = qobject_cast<QLineEdit*>(focus)) return edit(e, command), true;
    if (auto* e = qobject_cast<QTextEdit*>(focus)) return edit(e, command), true;
    if (auto* e = qobject_cast<QPlainTextEdit*>(focus)) return edit(e, command), true;
    // A spin box can hold the focus itself while its text lives in a child line edit, so the
    // command goes to that child.
    if (auto* e = qobject_cast<QAbstractSpinBox*>(focus)) {
        if (auto* line = e->findChild<QLineEdit*>()) return edit(line, command), true;
    }
    return false;
}

// Has to name the same widget classes as sendToTextObject: this test enables Cut and Select All,
// and that function carries them out.
bool textObjectHasFocus() {
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
           qobject_cast<QAbstractSpinBox*>(focus);
}

// Folds two cases into one nullopt: the active window offers no actions at all, or it has no file
// editor in focus.
std::optional<FileEditActions> activeFileEditActions() {
    auto* source = activeSource();
    return source ? source->focusedFileEditActions() : std::nullopt;
}

DiskWindow* activeDiskWindow() { return qobject_cast<DiskWindow*>(QApplication::activeWindow()); }

} // namespace

// The menus are created without a parent, so the destructor has to delete them. The disk entries
// of the File menu depend on which OpenRedirects handlers are set while this runs; a handler set
// for the first time later adds no item. The subscriptions come last because their callbacks touch
// items that must already exist.
AppMenus::AppMenus(DocumentController& controller, DocumentMenuBridge& bridge, RecentDocumentsStore& recents)
    : QObject(&controller), controller_(controller), bridge_(bridge), recents_(recents) {
    // Application menu: a desktop without a global menu shows it first.
    appMenu_ = new QMenu(uiText("app_name"));
    QAction* about = addItem(appMenu_, "about_app_menu_item", nullptr, {});
    // The callback is tested when the item is chosen, so it may be set after construction; until
    // then the item does nothing. Quit, Settings and Help work the same way.
    connect(about, &QAction::triggered, this, [this] { if (showAbout) showAbout(); });
    appMenu_->addSeparator();
    // Hiding is minimising here; a desktop gives no way to hide the others.
    // No key: Linux programs give Ctrl+H to Replace or the history.
    connect(addItem(appMenu_, "hide_app_menu_item", nullptr, {}), &QAction::triggered, this, [] {
        // An open menu is a top-level widget too, and minimising it makes no sense, so menus are
        // skipped. Windows that are not visible stay as they are.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !qobject_cast<QMenu*>(w)) w->showMinimized();
    });
    connect(addItem(appMenu_, "show_all_menu_item", nullptr, {}), &QAction::triggered, this, [] {
        // Clears only the minimised flag, so a window that was maximised before comes back
        // maximised.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    });
    appMenu_->addSeparator();
    QAction* quitItem = addItem(appMenu_, "quit_app_menu_item", nullptr, QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitItem->setMenuRole(QAction::QuitRole);
    connect(quitItem, &QAction::triggered, this, [this] { if (quit) quit(); });

    // File
    fileMenu_ = new QMenu(uiText("file_menu"));
    connect(addItem(fileMenu_, "new_document_menu_item", "plus", QKeySequence(Qt::CTRL | Qt::Key_N)), &QAction::triggered,
            this, [this] { controller_.newDocument(); });
    connect(addItem(fileMenu_, "open_document_menu_item", "arrow.up.right", QKeySequence(Qt::CTRL | Qt::Key_O)),
            &QAction::triggered, this, [this] { controller_.openDocumentsWithPanel(); });
    recentMenu_ = fileMenu_->addMenu(symbolIcon(QStringLiteral("clock")), uiText("open_recent_menu_item"));
    // The disk entries appear once the disk windows provide them.
    if (OpenRedirects::shared().showDiskChooser || OpenRedirects::shared().createNewISOImage) {
        fileMenu_->addSeparator();
        if (OpenRedirects::shared().showDiskChooser)
            connect(addItem(fileMenu_, "disk_open_menu_item", "externaldrive.fill", {}), &QAction::triggered, this,
                    [] { OpenRedirects::shared().showDiskChooser(); });
        // The handler is fetched from the shared object again at the click, so one that was
        // replaced since construction is the one that runs.
        if (OpenRedirects::shared().createNewISOImage)
            connect(addItem(fileMenu_, "new_iso_menu_item", "opticaldiscdrive.fill", {}), &QAction::triggered, this,
                    [] { OpenRedirects::shared().createNewISOImage(); });
    }
    fileMenu_->addSeparator();
    save_ = addItem(fileMenu_, "save_menu_item", "square.and.arrow.up", QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save_, &QAction::triggered, this, [this] { bridge_.sendToCurrentDocument(DocumentAction::save); });
    duplicate_ = addItem(fileMenu_, "save_as_menu_item", "plus.square.on.square", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(duplicate_, &QAction::triggered, this, [this] { bridge_.duplicate(); });
    revert_ = addItem(fileMenu_, "revert_menu_item", "arrow.counterclockwise", {});
    connect(revert_, &QAction::triggered, this, [this] { bridge_.sendToCurrentDocument(DocumentAction::revert); });
    fileMenu_->addSeparator();
    addDiskCommands();
    fileMenu_->addSeparator();
    connect(addItem(fileMenu_, "close_window_menu_item", "xmark", QKeySequence(Qt::CTRL | Qt::Key_W)), &QAction::triggered,
            this, [] {
                // close() sends the window a close event, so the window can still refuse, for
                // instance to ask about unsaved changes.
                if (QWidget* window = QApplication::activeWindow()) window->close();
            });

    // Edit, with the items a Linux desktop expects there.
    editMenu_ = new QMenu(uiText("edit_menu"));
    cut_ = addItem(editMenu_, "action_cut", nullptr, QKeySequence(Qt::CTRL | Qt::Key_X));
    connect(cut_, &QAction::triggered, this, [this] { performEditCommand(EditCommand::cut); });
    copy_ = addItem(editMenu_, "action_copy", nullptr, QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(copy_, &QAction::triggered, this, &AppMenus::performCopy);
    paste_ = addItem(editMenu_, "action_paste", nullptr, QKeySequence(Qt::CTRL | Qt::Key_V));
    connect(paste_, &QAction::triggered, this, &AppMenus::performPaste);
    selectAll_ = addItem(editMenu_, "action_select_all", nullptr, QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(selectAll_, &QAction::triggered, this, [this] { performEditCommand(EditCommand::selectAll); });
    editMenu_->addSeparator();
    find_ = addItem(editMenu_, "action_find", nullptr, QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(find_, &QAction::triggered, this, &AppMenus::performFind);
    findNext_ = addItem(editMenu_, "action_find_next", nullptr, {});
    // addItem takes a single key, so it is given none and both keys are set here. The window
    // context it has set applies to both.
    findNext_->setShortcuts({QKeySequence(Qt::Key_F3), QKeySequence(Qt::CTRL | Qt::Key_G)});
    connect(findNext_, &QAction::triggered, this, [] {
        if (auto actions = activeFileEditActions()) actions->findAgain(HexSearchDirection::forward);
    });
    findPrevious_ = addItem(editMenu_, "action_find_previous", nullptr, {});
    findPrevious_->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F3), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)});
    connect(findPrevious_, &QAction::triggered, this, [] {
        if (auto actions = activeFileEditActions()) actions->findAgain(HexSearchDirection::backward);
    });
    goTo_ = addItem(editMenu_, "goto_menu_item", nullptr, QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(goTo_, &QAction::triggered, this, &AppMenus::performGoTo);
    search_ = addItem(editMenu_, "search_menu_item", nullptr, {});
    connect(search_, &QAction::triggered, this, [] {
        // Runs the record's search whether or not searchesCode is set; Find uses the same function
        // only when that flag is set.
        if (const auto& record = DiskWindowActionBridge::shared().disassembleActions.get().value; record && record->search)
            record->search();
    });
    editMenu_->addSeparator();
    lock_ = addItem(editMenu_, "lock_menu_item", "lock", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    lock_->setCheckable(true);
    // A checkable action flips its own mark when clicked, whatever the toggle then achieves. The
    // refresh at the end sets the mark from the real lock state, so a refused toggle does not
    // leave a wrong one.
    connect(lock_, &QAction::triggered, this, [this] {
        if (auto actions = activeFileEditActions()) actions->toggleLock();
        else if (auto* disk = activeDiskWindow()) disk->toggleLock();
        refreshCommandItems();
    });
    editMenu_->addSeparator();
    QAction* preferences = addItem(editMenu_, "settings_menu_item", nullptr, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->setMenuRole(QAction::PreferencesRole);
    connect(preferences, &QAction::triggered, this, [this] { if (showSettings) showSettings(); });
    // Values such as the lock state can change without a notification to this class, so the items
    // are brought up to date just before they are seen.
    connect(editMenu_, &QMenu::aboutToShow, this, &AppMenus::refreshCommandItems);

    // View: the display pickers.
    viewMenu_ = new QMenu(uiText("view_menu"));
    // These tests decide when a picker can be used: the display mode whenever a window offers
    // display actions, the grouping, text encoding and row width only in hex mode, and the pixel
    // format only in bitmap mode.
    auto always = [](const HexDisplayActions&) { return true; };
    auto inHex = [](const HexDisplayActions& a) { return a.displayMode.get() == DisplayMode::hex; };
    auto inBitmap = [](const HexDisplayActions& a) { return a.displayMode.get() == DisplayMode::bitmap; };
    addPicker<DisplayMode>("display_mode_picker_label", &HexDisplayActions::displayMode, always);
    addPicker<ByteGrouping>("grouping_picker_label", &HexDisplayActions::byteGrouping, inHex);
    addPicker<TextEncodingMode>("text_encoding_picker_label", &HexDisplayActions::textEncoding, inHex);
    addPicker<RowWidthOption>("row_width_picker_label", &HexDisplayActions::rowWidthOption, inHex);
    addPicker<PixelFormat>("pixel_format_picker_label", &HexDisplayActions::bitmapPixelFormat, inBitmap);
    connect(viewMenu_, &QMenu::aboutToShow, this, &AppMenus::refreshPickers);

    // Help
    helpMenu_ = new QMenu(uiText("help_menu"));
    connect(addItem(helpMenu_, "help_menu_item", "questionmark.circle", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)),
            &QAction::triggered, this, [this] { if (showHelp) showHelp(); });

    // The callbacks ignore the value they receive and read all the bridge's flags again, so the
    // result does not depend on which flag changed first.
    subscriptions_.push_back(bridge_.canSave.subscribe([this](bool) { refreshFileItems(); }));
    subscriptions_.push_back(bridge_.canRevert.subscribe([this](bool) { refreshFileItems(); }));
    subscriptions_.push_back(bridge_.canDuplicate.subscribe([this](bool) { refreshFileItems(); }));
    subscriptions_.push_back(bridge_.duplicateUsesModernSemantics.subscribe([this](bool) { refreshFileItems(); }));
    subscriptions_.push_back(recents_.urls.subscribe([this](const auto&) { rebuildRecentMenu(); }));
    auto& diskBridge = DiskWindowActionBridge::shared();
    subscriptions_.push_back(diskBridge.diskWriteActions.subscribe([this](const auto&) { refreshCommandItems(); }));
    subscriptions_.push_back(diskBridge.disassembleActions.subscribe([this](const auto&) { refreshCommandItems(); }));
    subscriptions_.push_back(diskBridge.hexSearchActions.subscribe([this](const auto&) { refreshCommandItems(); }));
    connect(qApp, &QApplication::focusChanged, this, &AppMenus::refreshCommandItems);
    // Sets the first state explicitly, so it does not matter whether a subscription reports the
    // current value at once or only later changes.
    refreshCommandItems();
    refreshFileItems();
    rebuildRecentMenu();
}

// A menu bar does not take ownership of a menu added to it, so the menus are freed here. The
// recent menu and the pickers are children of the File and View menus and go with them.
AppMenus::~AppMenus() {
    delete appMenu_;
    delete fileMenu_;
    delete editMenu_;
    delete viewMenu_;
    delete helpMenu_;
}

// Every window shows the same menu objects, so a change to an item's text, mark or enabled state
// appears in all of them. The window receives the actions the menus hold at this moment; a
// top-level item with a shortcut that is added later would not reach windows already installed.
// Entries of submenus are not passed on, which costs nothing as they have no shortcuts.
void AppMenus::installInto(QMainWindow& window) {
    QMenuBar* bar = window.menuBar();
    bar->addMenu(appMenu_);
    bar->addMenu(fileMenu_);
    bar->addMenu(editMenu_);
    bar->addMenu(viewMenu_);
    bar->addMenu(helpMenu_);
    // Shortcuts of shared menus reach only the window their actions belong
    // to; each window takes them on as its own so they work everywhere.
    for (QMenu* menu : {appMenu_, fileMenu_, editMenu_, viewMenu_, helpMenu_}) window.addActions(menu->actions());
}

void AppMenus::refreshFileItems() {
    save_->setEnabled(bridge_.canSave.get());
    revert_->setEnabled(bridge_.canRevert.get());
    duplicate_->setEnabled(bridge_.canDuplicate.get());
    // Only the title changes with the semantics; the action, its shortcut and the call to
    // duplicate() stay the same.
    duplicate_->setText(uiText(bridge_.duplicateUsesModernSemantics.get() ? "duplicate_menu_item" : "save_as_menu_item"));
}

// Throws away all entries and builds them anew in the order of the list, so no entry can keep an
// old path. The constructor calls it once, and after that each change of recents_.urls does.
void AppMenus::rebuildRecentMenu() {
    recentMenu_->clear();
    const auto& urls = recents_.urls.get();
    for (const QString& url : urls) {
        const QFileInfo info(url);
        QAction* item;
        // A device reference is shown by its name without the last suffix, so "a.b" remains of
        // "a.b" plus the extension. An ordinary file keeps its full name, since the suffix tells
        // the user what it is.
        if (info.suffix() == QLatin1String(OpenRedirects::deviceReferenceExtension)) {
            item = recentMenu_->addAction(symbolIcon(QStringLiteral("externaldrive.fill")), info.completeBaseName());
        } else {
            item = recentMenu_->addAction(info.fileName());
        }
        item->setData(url);
        item->setToolTip(url);
        // A file moved or deleted since says so; a click that does nothing would not.
        connect(item, &QAction::triggered, this, [this, url] {
            controller_.openDocument(url, true, [](GeneralDocument*, bool, std::optional<DocumentOpenError> error) {
                if (error && !error->cancelled) Dialogs::shared().presentError(QApplication::activeWindow(), error->message, QString());
            });
        });
    }
    // With an empty list the menu stays empty: a separator and a clear command would have nothing
    // to act on.
    if (urls.empty()) return;
    recentMenu_->addSeparator();
    connect(recentMenu_->addAction(uiText("clear_recent_menu_item")), &QAction::triggered, this, [this] {
        // The list is read back from the controller instead of being assumed empty, so the menu
        // shows what the controller really holds. Setting it notifies the subscription that
        // rebuilds this menu.
        controller_.clearRecentDocuments();
        const QStringList now = controller_.recentDocumentURLs();
        recents_.urls.set(std::vector<QString>(now.begin(), now.end()));
    });
}

void AppMenus::performCopy() { performEditCommand(EditCommand::copy); }

void AppMenus::performPaste() { performEditCommand(EditCommand::paste); }

// Looks for a receiver from the nearest outward: a focused text widget, then the active window,
// then, for Copy and Paste only, the record in the disk window bridge. Cut and Select All end at
// the active window's file editor and do nothing if it offers none.
void AppMenus::performEditCommand(EditCommand which) {
    if (sendToTextObject(which)) return;
    if (which == EditCommand::cut || which == EditCommand::selectAll) {
        if (auto actions = activeFileEditActions()) {
            const auto& action = which == EditCommand::cut ? actions->cut : actions->selectAll;
            if (action) action();
        }
        return;
    }
    // Picks the member to call once, so the two lookups below serve Copy and Paste alike.
    const auto command = which == EditCommand::copy ? &HexEditorActions::copy : &HexEditorActions::paste;
    if (auto* source = activeSource()) {
        // A window that offers editor actions ends the search even if the wanted one is empty.
        // Otherwise the command could reach a different editor through the bridge.
        if (auto actions = source->focusedHexEditorActions()) {
            if ((*actions).*command) ((*actions).*command)();
            return;
        }
    }
    if (const auto& record = DiskWindowActionBridge::shared().hexEditorActions.get().value; record && (*record).*command)
        ((*record).*command)();
}

void AppMenus::addDiskCommands() {
    // Each item reads the disk window's record again when chosen, so it acts
    // on the record published at that moment.
    auto addDiskItem = [this](const char* titleKey, const char* symbol, const QKeySequence& shortcut, auto enabled, auto action) {
        QAction* item = addItem(fileMenu_, titleKey, symbol, shortcut);
        connect(item, &QAction::triggered, this, action);
        // The test is kept for refreshCommandItems, which runs the whole list; an item added
        // without it would never change its enabled state.
        commandRefreshers_.push_back([item, enabled] { item->setEnabled(enabled()); });
    };
    // Both helpers return the record by value. The copy in r therefore lasts through the call,
    // even if the action causes another record to be published meanwhile.
    auto write = [] { return DiskWindowActionBridge::shared().diskWriteActions.get().value; };
    auto code = [] { return DiskWindowActionBridge::shared().disassembleActions.get().value; };
    // The enabled state follows the flag, while the action checks the function itself, because
    // flag and function are separate fields and the record may have changed since the last
    // refresh.
    addDiskItem("disk_write_image_menu_item", "externaldrive.fill.badge.plus", {},
                [write] { return write() && write()->canWriteDeviceToImage; },
                [write] { if (auto r = write(); r && r->writeDeviceToImage) r->writeDeviceToImage(); });
    addDiskItem("disassemble_menu_item", "cpu", {}, [code] { return code() && code()->canDisassemble; },
                [code] { if (auto r = code(); r && r->disassemble) r->disassemble(); });
    addDiskItem("patch_menu_item", "bandage", QKeySequence(Qt::CTRL | Qt::Key_P), [code] { return code() && code()->canPatch; },
                [code] { if (auto r = code(); r && r->patch) r->patch(); });
    addDiskItem("name_menu_item", "tag", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N), [code] { return code() && code()->canName; },
                [code] { if (auto r = code(); r && r->name) r->name(); });
    addDiskItem("callgraph_menu_item", "point.3.connected.trianglepath.dotted", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_G),
                [code] { return code() && code()->canShowCallGraph; },
                [code] { if (auto r = code(); r && r->showCallGraph) r->showCallGraph(); });
}

// Works everything out from the current focus, window and bridge records and keeps no state of its
// own, so it may be called at any time and repeatedly. Copy and Paste are not touched here;
// performEditCommand finds out whether they have a receiver.
void AppMenus::refreshCommandItems() {
    const auto& bridge = DiskWindowActionBridge::shared();
    const auto& code = bridge.disassembleActions.get().value;
    auto* source = activeSource();
    const bool windowFinds = source && source->focusedHexSearchActions();
    // Enabled only where Find opens something: a find bar, or the code search of a code screen.
    find_->setEnabled(windowFinds || bridge.hexSearchActions.get().value || (code && code->searchesCode && code->search));
    // A disk window's go-to wins; an ordinary file's window offers its own.
    goTo_->setEnabled((code && code->canGoTo) || (source && source->focusedGoTo()));
    search_->setEnabled(code && code->canSearch);
    // A text field keeps its own Cut and Select All.
    const auto fileEdit = activeFileEditActions();
    const bool textObject = textObjectHasFocus();
    // Cut needs an actual function in the file editor's record, as a view may offer file actions
    // but no cutting.
    cut_->setEnabled(textObject || (fileEdit && fileEdit->cut));
    selectAll_->setEnabled(textObject || fileEdit);
    findNext_->setEnabled(fileEdit.has_value());
    findPrevious_->setEnabled(fileEdit.has_value());
    // A disk window locks like its control bar's lock button does.
    DiskWindow* disk = fileEdit ? nullptr : activeDiskWindow();
    // The file editor takes precedence over the disk window, in the same order as the lock item's
    // handler, so the mark describes the thing a click would toggle.
    lock_->setEnabled(fileEdit.has_value() || (disk && DiskControlBar::lockButtonEnabled(disk->session())));
    // The mark means locked: a disk session unlocked for editing shows none, and neither does a
    // window with nothing to lock.
    lock_->setChecked(fileEdit ? fileEdit->isLocked() : disk && !disk->session().isUnlockedForEditing.get());
    for (auto& refresh : commandRefreshers_) refresh();
}

// Prefers the code search, then the find bar of the active window, then the one published in the
// bridge. A window that offers search actions ends the lookup even without a toggle function, so
// the bridge's bar does not open in its place.
void AppMenus::performFind() {
    const auto& bridge = DiskWindowActionBridge::shared();
    if (const auto& code = bridge.disassembleActions.get().value; code && code->searchesCode && code->search) {
        code->search();
        return;
    }
    if (auto* source = activeSource()) {
        if (auto actions = source->focusedHexSearchActions()) {
            if (actions->toggle) actions->toggle();
            return;
        }
    }
    if (const auto& actions = bridge.hexSearchActions.get().value; actions && actions->toggle) actions->toggle();
}

// The code screen is used only if it both allows go-to and supplies the function; in the other
// cases the active window's own go-to gets its chance.
void AppMenus::performGoTo() {
    if (const auto& code = DiskWindowActionBridge::shared().disassembleActions.get().value; code && code->canGoTo && code->goTo) {
        code->goTo();
        return;
    }
    if (auto* source = activeSource()) {
        if (auto goTo = source->focusedGoTo()) (*goTo)();
    }
}

std::optional<HexDisplayActions> AppMenus::focusedDisplayActions() const {
    if (auto* source = activeSource()) return source->focusedHexDisplayActions();
    return std::nullopt;
}

// Creates one submenu with an exclusive, checkable item for each case of E. The member pointer
// tells which binding of HexDisplayActions the picker reads and writes, so one template serves
// every display setting and no picker stores a value itself.
template <typename E>
QMenu* AppMenus::addPicker(const char* titleKey, Binding<E> HexDisplayActions::*binding,
                           std::function<bool(const HexDisplayActions&)> enabled) {
    QMenu* menu = viewMenu_->addMenu(uiText(titleKey));
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    std::vector<std::pair<E, QAction*>> items;
    for (E value : allCases<E>()) {
        QAction* item = menu->addAction(uiText(label(value)));
        item->setCheckable(true);
        group->addAction(item);
        items.emplace_back(value, item);
        // Writes to the window active at the click, not to the one active when the menu was built;
        // without display actions the choice has no effect.
        connect(item, &QAction::triggered, this, [this, value, binding] {
            if (auto actions = focusedDisplayActions()) ((*actions).*binding).set(value);
        });
    }
    // The lambda outlives this call, so it copies the item list. The item pointers stay valid as
    // long as the submenu that owns them.
    auto refresh = [this, menu, items, binding, enabled] {
        const auto actions = focusedDisplayActions();
        menu->setEnabled(actions && enabled(*actions));
        // Without display actions the value-initialised E stands in, so an item of that value is
        // marked, but the submenu is disabled at the same time.
        const E current = actions ? ((*actions).*binding).get() : E{};
        for (const auto& [value, item] : items) {
            item->setChecked(value == current);
            bool visible = true, usable = true;
            // Only the display mode has cases a window may not support. Such a mode stays listed
            // but greyed out, and a record without supportsMode greys out all of them; the other
            // pickers keep every item visible and usable.
            if constexpr (std::is_same_v<E, DisplayMode>) {
                // Compare is listed only while a window offers display actions.
                visible = value != DisplayMode::diff || actions.has_value();
                usable = actions && actions->supportsMode && actions->supportsMode(value);
            }
            item->setVisible(visible);
            item->setEnabled(usable);
        }
    };
    pickerRefreshers_.push_back(refresh);
    connect(menu, &QMenu::aboutToShow, this, refresh);
    return menu;
}

// Opening the View menu has to refresh all pickers, because a disabled submenu cannot be opened
// and so could never enable itself through its own aboutToShow.
void AppMenus::refreshPickers() {
    for (auto& refresh : pickerRefreshers_) refresh();
}

} // namespace kx
