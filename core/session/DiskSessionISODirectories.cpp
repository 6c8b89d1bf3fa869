// Adding a Joliet tree to an ISO image file, and reading the image again
// once it was rewritten.
#include "session/DiskSession.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/iso9660/ISO9660Format.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "partitions/DiskStructureAnalysis.h"
#include "session/NodeStructureRefresh.h"

namespace kx {
namespace {

bool jolietTreeCanBeAddedTo(ImageFileSectorSource& image) {
    if (iso9660FindJolietDescriptor(image)) return false;
    const auto primary = iso9660ReadPrimaryDescriptorFromFile(image);
    const auto terminator = iso9660FindTerminatorSector(image);
    // The new descriptor takes the terminator's place only when the root
    // directory follows right after it, as the image writer lays it out.
    return primary && terminator && primary->sizeOfSector != 0 &&
           primary->rootEntryFirstDataSector == std::uint64_t{*terminator} + 1;
}

} // namespace

// The image is read in the background; the answer counts only for the
// latest request and the image it was read from.
void DiskSession::refreshJolietRetrofitAvailability() {
    const auto id = ++jolietRetrofitCheckID_;
    const auto& root = rootNode.get();
    auto image = std::dynamic_pointer_cast<ImageFileSectorSource>(source.get());
    if (!root || root->kind.kindCase() != DiskPartitionNodeKind::Case::iso9660 || !image) {
        jolietTreeCanBeAdded.set(false);
        return;
    }
    background_.run([image](const CancelFlag&) { return jolietTreeCanBeAddedTo(*image); },
                    [id, image](DiskSession& session, bool possible) {
                        if (session.jolietRetrofitCheckID_ != id || session.source.get() != image) return;
                        session.jolietTreeCanBeAdded.set(possible);
                    });
}

void DiskSession::reloadAfterISORewrite(std::function<void()> then) {
    const auto& open = source.get();
    if (!open) {
        if (then) then();
        return;
    }
    // The analysis reads the image, so it runs in the background; its tree is
    // taken while the rewritten image is still the one open.
    background_.run([open](const CancelFlag&) { return analyzeDiskStructure(*open, std::nullopt); },
                    [open, then = std::move(then)](DiskSession& session, DiskPartitionNode root) {
                        if (session.source.get() == open) {
                            const auto old = session.rootNode.get();
                            auto tree = std::make_shared<const DiskPartitionNode>(std::move(root));
                            session.rootNode.set(tree);
                            // Earlier entries that show the old root (with its
                            // descriptors from before the rewrite) show the new one.
                            if (old) {
                                auto screens = session.history.get();
                                for (auto& entry : screens)
                                    if (const auto* node = entry.kind.as<DiskScreenKind::Node>();
                                        node && node->nodeID == old->id)
                                        entry.kind = DiskScreenKind{DiskScreenKind::Node{tree->id}};
                                session.history.set(std::move(screens));
                            }
                            const auto screen = session.currentScreen();
                            if (screen && screen->kind.kindCase() == DiskScreenKind::Case::node)
                                session.replaceCurrentScreen(DiskScreen::node(tree->id, screen->title));
                        }
                        if (then) then();
                    });
}

void DiskSession::rereadISODescriptors() {
    const auto& open = source.get();
    const auto& root = rootNode.get();
    if (!open || !root) return;
    const auto id = ++isoDescriptorRereadID_;
    background_.run([open, root](const CancelFlag&) { return rereadISODescriptorNodes(*open, *root); },
                    [id, open, root](DiskSession& session, std::vector<RereadNode> reread) {
                        // A later change, another image or another tree read meanwhile.
                        if (session.isoDescriptorRereadID_ != id || session.source.get() != open ||
                            session.rootNode.get() != root)
                            return;
                        std::vector<EntryID> ids;
                        for (const auto& node : reread) ids.push_back(node.id);
                        session.applyRereadNodes(std::move(reread));
                        // A descriptor on screen is drawn again from the bytes.
                        const auto screen = session.currentScreen();
                        const auto* shown = screen ? screen->kind.as<DiskScreenKind::Node>() : nullptr;
                        if (shown && std::find(ids.begin(), ids.end(), shown->nodeID) != ids.end())
                            session.refreshCurrentStructure();
                    });
}

} // namespace kx
