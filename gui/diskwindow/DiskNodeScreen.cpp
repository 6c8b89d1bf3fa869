#include "diskwindow/DiskNodeScreen.h"

#include "diskpanel/DiskPropertyPanel.h"
#include "diskwindow/DiskSessionPanelActions.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskSession.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kx {

DiskNodeScreen::DiskNodeScreen(DiskSession& session, EntryID nodeID, Observable<bool>& showsFindings,
                               NodeFindingsCache& findings, std::shared_ptr<DiskSessionPanelActions> actions,
                               SettingsStore& settings, QWidget* parent)
    : QWidget(parent), session_(session), nodeID_(std::move(nodeID)), showsFindings_(showsFindings),
      findings_(findings), actions_(std::move(actions)), grid_(new PropertyGridView(settings, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid_);
    auto rerender = [this](const auto&) { render(); };
    // An edit is staged from inside a row's commit; the new rows come on the
    // next turn of the event loop, after that row is done.
    subscriptions_.push_back(session_.pendingEdits.subscribe([this](const auto&) {
        ++editsRevision_;
        QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
    }));
    subscriptions_.push_back(session_.isUnlockedForEditing.subscribe(rerender));
    subscriptions_.push_back(session_.structureRevealRequest.subscribe(rerender));
    subscriptions_.push_back(showsFindings_.subscribe(rerender));
    render();
}

DiskNodeScreen::~DiskNodeScreen() = default;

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
    DiskPanelContext context{*node, source ? source->sectorSize() : 512, session_.isEditingEnabled(),
                             std::move(shown), actions_};
    // Asked only where the panel offers it; the image is not read while a
    // retrofit writes it.
    context.canRetrofitJolietTree = context.isEditable &&
                                    node->kind.kindCase() == DiskPartitionNodeKind::Case::iso9660 && actions_ &&
                                    !actions_->isRetrofittingJolietTree() && session_.canAddJolietToISO();
    DiskPanelTree tree = DiskPropertyPanel::build(context);
    PropertyGridView::Content content;
    content.nodes = std::move(tree.rows);
    // Staged bytes show in the rows, so a new edit is new content.
    content.contentID = tree.contentIdentity + "#" + std::to_string(editsRevision_);
    content.revealRequest = session_.structureRevealRequest.get();
    grid_->setContent(content);
}

} // namespace kx
