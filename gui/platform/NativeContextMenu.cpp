/*
 * Turns a list of entries into a menu and opens it over a widget through an event filter. Each
 * qualifying click asks the provider for fresh entries, builds a menu, runs it and then destroys
 * it. With no provider or no entries the click carries on to the widget.
 */
#include "platform/NativeContextMenu.h"

#include "platform/ThemeIcons.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

#include <memory>

namespace kx {

std::unique_ptr<QMenu> buildContextMenu(const std::vector<NativeContextMenuEntry>& entries, QWidget* parent) {
    if (entries.empty()) return nullptr;
    auto menu = std::make_unique<QMenu>(parent);
    for (const auto& entry : entries) {
        QAction* item = menu->addAction(entry.title);
        if (entry.systemImage) item->setIcon(symbolIcon(*entry.systemImage));
        item->setShortcut(entry.keyEquivalent);
        // Shown as a hint only: the shortcut itself belongs to the menus.
        item->setShortcutContext(Qt::WidgetShortcut);
        item->setEnabled(entry.isEnabled);
        // The connection keeps its own copy of the action, because the entry list may be a
        // temporary that is gone before the menu is shown, as in menuForClick.
        auto action = entry.action;
        QObject::connect(item, &QAction::triggered, item, [action] {
            if (action) action();
        });
    }
    return menu;
}

// Being a child of the target, the catcher is destroyed with it. The target must not be null.
NativeContextMenuCatcher::NativeContextMenuCatcher(QWidget* target, Provider provider)
    : QObject(target), target_(target), provider_(std::move(provider)) {
    target->installEventFilter(this);
}

std::unique_ptr<QMenu> NativeContextMenuCatcher::menuForClick() const {
    if (!provider_) return nullptr;
    return buildContextMenu(provider_(), target_);
}

bool NativeContextMenuCatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched != target_) return false;
    QPoint globalPos;
    if (event->type() == QEvent::ContextMenu) {
        globalPos = static_cast<QContextMenuEvent*>(event)->globalPos();
    } else if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A plain right press passes through here; its menu comes with the ContextMenu event
        // instead.
        if (mouse->button() != Qt::LeftButton || !(mouse->modifiers() & Qt::ControlModifier)) return false;
        globalPos = mouse->globalPosition().toPoint();
    } else {
        return false;
    }
    auto menu = menuForClick();
    if (!menu) return false;  // plain handling goes on
    // Blocks until the menu closes, so the menu lives until the choice is made. Returning true
    // afterwards keeps the click from the widget.
    menu->exec(globalPos);
    return true;
}

} // namespace kx
