#pragma once

#include "codeviews/CodeDisassemblyView.h"

#include <QWidget>

namespace kx {

class PropertyGridView;
class SettingsStore;

// The code screen's listing: the property grid over the rows of a
// CodeDisassemblyView. The window hands it a fresh view on every render; the
// grid keeps its rows while the content identifier stays the same.
class CodeDisassemblyPane : public QWidget {
    Q_OBJECT
public:
    explicit CodeDisassemblyPane(SettingsStore& settings, QWidget* parent = nullptr);

    void setView(const CodeDisassemblyView& view);
    PropertyGridView* grid() const { return grid_; }

private:
    PropertyGridView* grid_;
    // The callbacks of the view shown last; the grid's rows hold copies.
    CodeDisassemblyView current_;
    std::string lastContentID_;
};

} // namespace kx
