#pragma once

#include <QPointer>
#include <QWidget>

namespace kx {

class DiskSession;
class Executor;

// The go-to and search tool windows of the disk windows: at most one per
// session and kind, each a child of the disk window that asked first and
// gone with it. Asking again while one is open brings it forward with its
// state and focuses its first text field; once closed, the next request
// makes a fresh one. Main thread only.
class ToolPanelController {
public:
    enum class Kind { goTo, search };

    static constexpr int goToWidth = 420;
    static constexpr int goToHeight = 160;
    static constexpr int searchWidth = 560;
    static constexpr int searchHeight = 440;
    static constexpr int searchMinimumWidth = 420;
    static constexpr int searchMinimumHeight = 280;
    static constexpr int searchHitLimit = 500;
    // Distance of the panel's top edge below its parent's.
    static constexpr int topOffset = 90;

    // The session outlives the parent window, which outlives its panels.
    static QWidget* show(Kind kind, DiskSession& session, Executor& executor, QWidget* parent);
    // The open panel of the session and kind, else nothing.
    static QWidget* panel(Kind kind, const DiskSession& session);

private:
    static QWidget* makeGoTo(DiskSession& session, QWidget* parent);
    static QWidget* makeSearch(DiskSession& session, Executor& executor, QWidget* parent);
    static void place(QWidget& panel, QWidget* parent);
    static void focusFirstTextField(QWidget& panel);
};

} // namespace kx
