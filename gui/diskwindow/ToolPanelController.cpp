/*
 * Opens the go-to and search panels of a disk session and keeps a table of the open ones by
 * session and kind. show() looks in the table first and builds, registers and places a panel only
 * if none is there; either way it then raises the panel and puts the cursor in its first usable
 * field. Panels delete themselves on close, which also removes their table entry. Helper objects a
 * panel depends on are made its children, so they need no owner elsewhere.
 */
#include "diskwindow/ToolPanelController.h"

#include "codeviews/SearchPanel.h"
#include "diskwindow/DiskWindowTexts.h"
#include "platform/GoToPanel.h"
#include "session/DiskSession.h"
#include "session/DiskSessionSearchSource.h"

#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <map>
#include <utility>

namespace kx {
namespace {

using Key = std::pair<const DiskSession*, ToolPanelController::Kind>;

// An entry lives as long as its panel; a closed panel deletes itself.
std::map<Key, QPointer<QWidget>>& panels() {
    static std::map<Key, QPointer<QWidget>> table;
    return table;
}

// What a panel's content needs beyond the widgets, released with the panel
// after its content (made last, it goes last).
template <typename T>
class PanelKeeps final : public QObject {
public:
    PanelKeeps(T kept, QObject* panel) : QObject(panel), kept_(std::move(kept)) {}

private:
    T kept_;
};

// The order of the picker's items.
constexpr int addressItem = 0;
constexpr int fileOffsetItem = 1;

} // namespace

// The entry holds a QPointer, so a panel that has been deleted reads as null even while its entry
// is still in the table.
QWidget* ToolPanelController::panel(Kind kind, const DiskSession& session) {
    const auto found = panels().find({&session, kind});
    return found == panels().end() ? nullptr : found->second.data();
}

QWidget* ToolPanelController::show(Kind kind, DiskSession& session, Executor& executor, QWidget* parent) {
    QWidget* window = panel(kind, session);
    if (!window) {
        window = kind == Kind::goTo ? makeGoTo(session, parent) : makeSearch(session, executor, parent);
        window->setAttribute(Qt::WA_DeleteOnClose);
        const Key key{&session, kind};
        panels()[key] = window;
        QObject::connect(window, &QObject::destroyed, [key, window] {
            // A newer panel of the same key stays.
            const auto found = panels().find(key);
            // The QPointer is normally null by the time destroyed is emitted, so an empty entry is
            // this panel's own. An entry pointing to a different live widget belongs to a newer
            // panel and must not be erased.
            if (found != panels().end() && (!found->second || found->second.data() == window)) panels().erase(found);
        });
        // Placed only when made, so a panel the user has moved stays where it is when asked for
        // again.
        place(*window, parent);
    }
    window->show();
    window->raise();
    window->activateWindow();
    focusFirstTextField(*window);
    return window;
}

QWidget* ToolPanelController::makeGoTo(DiskSession& session, QWidget* parent) {
    auto* panel = new GoToPanel(
        [&session](const QString& text, int kind) {
            return session.code().goTo(text.toStdString(), kind == addressItem ? DiskCodeModel::GoToKind::address
                                                                        : DiskCodeModel::GoToKind::fileOffset);
        },
        parent);
    const bool analysed = session.code().currentAnalyzer() != nullptr;
    // The address kind is preselected only if an analysis exists and the session prefers it;
    // without an analysis the preference is not asked for and file offset is chosen.
    const bool address = analysed && session.code().preferredGoToKind() == DiskCodeModel::GoToKind::address;
    panel->setKinds({uiText("goto_kind_address"), uiText("goto_kind_offset")}, address ? addressItem : fileOffsetItem);
    // The picker is offered only while the executable is analysed; the
    // picked kind stays while it is hidden.
    auto offerKinds = [panel](bool shown) {
        panel->showKinds(shown, uiText(shown ? "goto_sheet_placeholder_symbol" : "goto_sheet_placeholder"));
    };
    offerKinds(analysed);
    // The subscription is tied to the panel because its callback uses the panel pointer; it must
    // not outlive it.
    new PanelKeeps<Subscription>(
        session.code().cachedAnalyzer.subscribe([offerKinds](const AnalyzerPtr& analyzer) { offerKinds(analyzer != nullptr); }),
        panel);
    // The size must be settled before show() calls place(), which centres the panel by its width.
    panel->adjustSize();
    return panel;
}

QWidget* ToolPanelController::makeSearch(DiskSession& session, Executor& executor, QWidget* parent) {
    auto* window = new QWidget(parent, Qt::Tool);
    window->setWindowTitle(uiText("search_panel_title"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto source = std::make_unique<DiskSessionSearchSource>(session);
    // SearchPanel works on the source by reference, so the source has to outlive it. Moving the
    // unique_ptr into PanelKeeps below leaves the object at the same address.
    layout->addWidget(new SearchPanel(executor, *source, [window] { window->close(); },
                                      static_cast<std::size_t>(searchHitLimit), window));
    new PanelKeeps<std::unique_ptr<DiskSessionSearchSource>>(std::move(source), window);
    window->setMinimumSize(searchMinimumWidth, searchMinimumHeight);
    window->resize(searchWidth, searchHeight);
    return window;
}

// Centres the panel across the parent and sets it topOffset below the parent's top: a parent at x
// 100, y 50 and 1000 wide puts a 560 wide panel at x 320, y 140. Without a parent it goes to the
// middle of the screen's available area.
void ToolPanelController::place(QWidget& panel, QWidget* parent) {
    const QSize size = panel.size();
    if (parent) {
        const QRect frame = parent->frameGeometry();
        panel.move(frame.x() + (frame.width() - size.width()) / 2, frame.y() + topOffset);
    } else if (const QScreen* screen = panel.screen()) {
        panel.move(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

void ToolPanelController::focusFirstTextField(QWidget& panel) {
    // Waits for the next turn of the event loop, after the window has been shown and activated.
    // With the panel as context, the call is dropped if the panel is destroyed first.
    QTimer::singleShot(0, &panel, [target = QPointer<QWidget>(&panel)] {
        if (!target) return;
        // Depth first, in the order the fields were laid out.
        for (QLineEdit* field : target->findChildren<QLineEdit*>())
            if (field->isEnabled() && !field->isReadOnly()) {
                field->setFocus();
                // Selecting the old text lets the user type over it when an open panel is brought
                // forward.
                field->selectAll();
                return;
            }
    });
}

} // namespace kx
