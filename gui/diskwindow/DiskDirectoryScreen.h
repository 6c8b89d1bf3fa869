#pragma once

#include "foundation/Observable.h"
#include "session/DiskScreen.h"

#include <QWidget>

class QLabel;

#include <memory>
#include <vector>

namespace kx {

class DiskDirectoryActions;
class DiskSession;
class PropertyGridView;
class SettingsStore;

// A directory, cluster-table or MFT-record screen: the rows the file-system
// views build from the session's loaded data, in the property grid, and
// under them where and why the directory's listing was cut. The rows'
// actions carry the locations of the screen it was made for.
class DiskDirectoryScreen final : public QWidget {
    Q_OBJECT
public:
    DiskDirectoryScreen(DiskSession& session, DiskScreen screen, SettingsStore& settings, QWidget* parent = nullptr);
    ~DiskDirectoryScreen() override;

    PropertyGridView* grid() const { return grid_; }
    // Under the listing: what the reader met in the directory, one line each.
    QLabel* diagnosticsLabel() const { return diagnostics_; }
    // Builds the rows again from the session's current state.
    void render();

private:
    DiskSession& session_;
    DiskScreen screen_;
    std::unique_ptr<DiskDirectoryActions> actions_;
    PropertyGridView* grid_;
    QLabel* diagnostics_;
    std::uint64_t editsRevision_ = 0;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
