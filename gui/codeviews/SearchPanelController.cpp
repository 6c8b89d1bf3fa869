/*
 * Keeps one search window per session and brings it to the front on request. show() creates the
 * window when there is none and reuses it otherwise; close() and the destructor delete it. The map
 * holds QPointers, which become null when Qt deletes a window on its own.
 */
#include "codeviews/SearchPanelController.h"

#include "foundation/Localizer.h"

#include <QScreen>
#include <QVBoxLayout>

namespace kx {

SearchPanelController::~SearchPanelController() {
    for (auto& [session, window] : windows_) delete window.data();
}

SearchPanel* SearchPanelController::show(const void* session, SearchSource& source, QWidget* diskWindow) {
    // Adds a null entry for a new session, so a first call and a call after the window was deleted
    // take the same branch. For an existing window, source and diskWindow are ignored.
    QPointer<QWidget>& window = windows_[session];
    if (!window) {
        window = new QWidget(diskWindow, Qt::Tool);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QString::fromStdString(localized("search_panel_title")));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The lambda needs a plain pointer of its own, because window is a reference into the map.
        // The panel is a child of this window, so the pointer outlives the callback's owner.
        QWidget* host = window;
        auto* panel = new SearchPanel(executor_, source, [host] { host->close(); }, SearchModel::defaultLimit, window);
        layout->addWidget(panel);
        window->resize(contentWidth, contentHeight);
        // Centres the window horizontally over the disk window, or on the screen when there is
        // none.
        if (diskWindow) {
            const QRect frame = diskWindow->geometry();
            window->move(frame.x() + (frame.width() - contentWidth) / 2, frame.y() + topOffset);
        } else if (const QScreen* screen = window->screen()) {
            window->move(screen->availableGeometry().center() - QPoint(contentWidth / 2, contentHeight / 2));
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
    auto* panel = window->findChild<SearchPanel*>();
    panel->focusQuery();
    return panel;
}

void SearchPanelController::close(const void* session) {
    const auto found = windows_.find(session);
    if (found == windows_.end()) return;
    // Deleting null is harmless, so an entry whose window is already gone is simply erased.
    delete found->second.data();
    windows_.erase(found);
}

} // namespace kx
