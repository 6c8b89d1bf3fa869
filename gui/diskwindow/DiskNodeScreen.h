#pragma once

#include "diskwindow/NodeFindingsCache.h"
#include "foundation/Observable.h"
#include "partitions/DiskPartitionNode.h"
#include "propertygrid/PropertyGridRevealRequest.h"
#include "session/DiskScreen.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace kx {

class DiskSession;
class DiskSessionPanelActions;
class PropertyGridView;
class SettingsStore;

// The node screen: the disk panel's rows of one partition-tree node in the
// property grid, marked with the node's plausibility findings while the
// error search is on. The findings come from the window's cache; a render
// reads the source only to ask whether an unlocked ISO image file can take a
// Joliet tree (a few sectors of its descriptor set). While edits are staged,
// the rows show the node's structure as the edits leave it, read in the
// background. The window hands it the requests to reveal a byte's row (made
// when the hex screen is left).
class DiskNodeScreen final : public QWidget {
    Q_OBJECT
public:
    using RevealRequest = Observable<std::optional<PropertyGridRevealRequest>>;
    DiskNodeScreen(DiskSession& session, EntryID nodeID, Observable<bool>& showsFindings,
                   RevealRequest& revealRequest, NodeFindingsCache& findings,
                   std::shared_ptr<DiskSessionPanelActions> actions, SettingsStore& settings,
                   QWidget* parent = nullptr);
    ~DiskNodeScreen() override;

    PropertyGridView* grid() const { return grid_; }
    // Builds the rows again from the session's current state.
    void render();
    // Whether the rows show every staged edit: nothing is staged, or the
    // read for the latest edit has come in.
    bool showsStagedEdits() const;

private:
    void readStagedStructure();

    DiskSession& session_;
    EntryID nodeID_;
    Observable<bool>& showsFindings_;
    RevealRequest& revealRequest_;
    NodeFindingsCache& findings_;
    std::shared_ptr<DiskSessionPanelActions> actions_;
    PropertyGridView* grid_;
    std::uint64_t editsRevision_ = 0;
    std::optional<DiskPartitionNodeKind> staged_;
    std::uint64_t stagedRevision_ = 0;
    std::optional<std::uint64_t> stagedForEditsRevision_;
    std::optional<std::uint64_t> readRequestedForEditsRevision_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
