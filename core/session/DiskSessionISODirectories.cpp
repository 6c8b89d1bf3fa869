// Adding a Joliet tree to an ISO image file, and reading the image again
// once it was rewritten.
#include "session/DiskSession.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/iso9660/ISO9660Format.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "partitions/DiskStructureAnalysis.h"

namespace kx {

bool DiskSession::canAddJolietToISO() const {
    const auto& root = rootNode.get();
    if (!root || root->kind.kindCase() != DiskPartitionNodeKind::Case::iso9660) return false;
    auto* image = dynamic_cast<ImageFileSectorSource*>(source.get().get());
    if (!image || iso9660FindJolietDescriptor(*image)) return false;
    const auto primary = iso9660ReadPrimaryDescriptorFromFile(*image);
    const auto terminator = iso9660FindTerminatorSector(*image);
    // The new descriptor takes the terminator's place only when the root
    // directory follows right after it, as the image writer lays it out.
    return primary && terminator && primary->sizeOfSector != 0 &&
           primary->rootEntryFirstDataSector == std::uint64_t{*terminator} + 1;
}

void DiskSession::reloadAfterISORewrite() {
    const auto& open = source.get();
    if (!open) return;
    // The analysis reads the image, so it runs in the background; its tree is
    // taken while the rewritten image is still the one open.
    background_.run([open](const CancelFlag&) { return analyzeDiskStructure(*open, std::nullopt); },
                    [open](DiskSession& session, DiskPartitionNode root) {
                        if (session.source.get() != open) return;
                        auto tree = std::make_shared<const DiskPartitionNode>(std::move(root));
                        session.rootNode.set(tree);
                        const auto screen = session.currentScreen();
                        if (!screen || screen->kind.kindCase() != DiskScreenKind::Case::node) return;
                        session.replaceCurrentScreen(DiskScreen::node(tree->id, screen->title));
                    });
}

} // namespace kx
