#include "diskwindow/DiskNodeScreen.h"

#include "diskpanel/DiskPropertyPanel.h"
#include "diskwindow/DiskSessionPanelActions.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskSession.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kx {

DiskNodeScreen::DiskNodeScreen(DiskSession& session, EntryID nodeID, Observable<bool>& showsFindings,
                               RevealRequest& revealRequest, NodeFindingsCache& findings,
                               std::shared_ptr<DiskSessionPanelActions> actions, SettingsStore& settings,
                               QWidget* parent)
    : QWidget(parent), session_(session), nodeID_(std::move(nodeID)), showsFindings_(showsFindings),
      revealRequest_(revealRequest), findings_(findings), actions_(std::move(actions)),
      grid_(new PropertyGridView(settings, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid_);
    auto rerender = [this](const auto&) { render(); };
    // An edit is staged from inside a row's commit; the new rows come on the
    // next turn of the event loop, after that row is done.
    subscriptions_.push_back(session_.pendingEdits.subscribe([this](const auto& edits) {
        ++editsRevision_;
        if (edits.empty()) staged_.reset();
        QMetaObject::invokeMethod(
            this,
            [this] {
                render();
                readStagedStructure();
            },
            Qt::QueuedConnection);
    }));
    subscriptions_.push_back(session_.isUnlockedForEditing.subscribe(rerender));
    subscriptions_.push_back(session_.jolietTreeCanBeAdded.subscribe(rerender));
    subscriptions_.push_back(revealRequest_.subscribe(rerender));
    subscriptions_.push_back(showsFindings_.subscribe(rerender));
    render();
    readStagedStructure();
}

DiskNodeScreen::~DiskNodeScreen() = default;

void DiskNodeScreen::readStagedStructure() {
    const auto node = session_.nodeForID(nodeID_);
    if (!node || session_.pendingEdits.get().empty()) return;
    // One read per state of the edits: an edit that stages several ranges
    // notifies once for each, and a second answer would rebuild the rows
    // again under the user's pointer.
    if (readRequestedForEditsRevision_ == editsRevision_) return;
    readRequestedForEditsRevision_ = editsRevision_;
    QPointer<DiskNodeScreen> self(this);
    session_.readNodeAsStaged(node, [self, revision = editsRevision_](std::optional<DiskPartitionNodeKind> kind) {
        // The read for a later edit supersedes this one.
        if (!self || self->editsRevision_ != revision) return;
        self->staged_ = std::move(kind);
        self->stagedForEditsRevision_ = revision;
        ++self->stagedRevision_;
        self->render();
    });
}

bool DiskNodeScreen::showsStagedEdits() const {
    return session_.pendingEdits.get().empty() || stagedForEditsRevision_ == editsRevision_;
}

void DiskNodeScreen::render() {
    const auto node = session_.nodeForID(nodeID_);
    if (!node) {
        grid_->setContent({});
        return;
    }
    const auto& source = session_.source.get();
    PlausibilityFindings shown;
    if (showsFindings_.get() && source) {
        QPointer<DiskNodeScreen> self(this);
        if (const auto* known = findings_.findings(node, source, [self] {
                if (self) self->render();
            }))
            shown = *known;
    }
    std::optional<DiskPartitionNode> staged;
    if (staged_) {
        staged.emplace(*node);
        staged->kind = *staged_;
    }
    DiskPanelContext context{staged ? *staged : *node, source ? source->sectorSize() : 512,
                             session_.isEditingEnabled(), std::move(shown), actions_};
    // Asked only where the panel offers it; the image is not read while a
    // retrofit writes it.
    context.canRetrofitJolietTree = context.isEditable &&
                                    node->kind.kindCase() == DiskPartitionNodeKind::Case::iso9660 && actions_ &&
                                    !actions_->isRetrofittingJolietTree() && session_.canAddJolietToISO();
    DiskPanelTree tree = DiskPropertyPanel::build(context);
    PropertyGridView::Content content;
    content.nodes = std::move(tree.rows);
    // Staged bytes show in the rows, so a new edit is new content.
    content.contentID =
        tree.contentIdentity + "#" + std::to_string(editsRevision_) + "#" + std::to_string(stagedRevision_);
    content.revealRequest = revealRequest_.get();
    grid_->setContent(content);
}

} // namespace kx
