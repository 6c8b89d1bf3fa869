#pragma once

#include "codeviews/SearchPanel.h"

#include <QPointer>

#include <map>

namespace kx {

// One search panel per disk session: a tool window over the disk window.
// Asking again while it is open brings the same panel (with its query and
// hits) forward; once closed, the next request makes a fresh one.
class SearchPanelController {
public:
    static constexpr int contentWidth = 560;
    static constexpr int contentHeight = 440;
    static constexpr int topOffset = 90;

    explicit SearchPanelController(Executor& executor) : executor_(executor) {}
    ~SearchPanelController();

    // The session's panel, made when none is open, shown with its field focused.
    SearchPanel* show(const void* session, SearchSource& source, QWidget* diskWindow);
    // The disk window closes: its panel goes too, stopping a running scan.
    void close(const void* session);

private:
    Executor& executor_;
    std::map<const void*, QPointer<QWidget>> windows_;
};

} // namespace kx
