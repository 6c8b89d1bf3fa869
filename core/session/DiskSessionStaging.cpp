// Showing staged edits before they are written: screens read the source
// with the edits laid over it.
#include "session/DiskSession.h"

#include "session/NodeStructureRefresh.h"
#include "session/StagedSectorSource.h"

namespace kx {

std::shared_ptr<SectorSource> DiskSession::stagedSource() const {
    const auto& open = source.get();
    if (!open || pendingEdits.get().empty()) return open;
    return std::make_shared<StagedSectorSource>(open, pendingEditOverlay());
}

void DiskSession::readNodeAsStaged(std::shared_ptr<const DiskPartitionNode> node,
                                   std::function<void(std::optional<DiskPartitionNodeKind>)> done) {
    auto staged = stagedSource();
    if (!staged || !node) return;
    background_.run([staged, node](const CancelFlag&) { return rereadNodeKind(*staged, *node); },
                    [done = std::move(done)](DiskSession&, std::optional<DiskPartitionNodeKind> kind) {
                        done(std::move(kind));
                    });
}

void DiskSession::reloadScreenForStagedEdits() {
    const auto screen = currentScreen();
    if (!screen) return;
    switch (screen->kind.kindCase()) {
    case DiskScreenKind::Case::directory:
    case DiskScreenKind::Case::fatTable:
    case DiskScreenKind::Case::exFATTable:
    case DiskScreenKind::Case::exFATDirectory:
    case DiskScreenKind::Case::ntfsDirectory:
    case DiskScreenKind::Case::ntfsMFTRecord:
        fileSystems_->reload(*screen);
        return;
    default:
        // Node screens read their staged structure themselves (readNodeAsStaged);
        // the hex screen shows typed bytes as they are typed.
        return;
    }
}

} // namespace kx
