// ISO 9660 directory screens: the roots of the primary and Joliet trees,
// each tied to its counterpart in the other tree, and their loads. Names
// read from the image are shown and compared, never used as host paths.
#include "session/DiskSession.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/iso9660/ISO9660Format.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"
#include "partitions/DiskStructureAnalysis.h"
#include "session/DiskSessionBackground.h"

namespace kx {
namespace {

constexpr std::uint64_t kPrimaryDescriptorOffset = 32768;
constexpr std::int64_t kDescriptorBytes = 2048;
// The extent field of a descriptor's root directory record (which starts at 156).
constexpr std::uint64_t kRootExtentField = 158;
constexpr std::int64_t kRootDataSizeField = 166;
constexpr std::int64_t kLogicalBlockSizeField = 128;

struct JolietRoot {
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;
    std::uint16_t sectorSize = 0;
    std::uint64_t parentRecord = 0;
};

// Reads that fail give zeros: an empty root, listed as empty.
std::optional<JolietRoot> jolietRoot(SectorSource& source) {
    const auto descriptor = scanISO9660VolumeDescriptorSet(source);
    if (!descriptor) return std::nullopt;
    const Bytes bytes = source.read(*descriptor, kDescriptorBytes);
    return JolietRoot{readUInt32LE(bytes, kRootExtentField), readUInt32LE(bytes, kRootDataSizeField),
                      readUInt16LE(bytes, kLogicalBlockSizeField), *descriptor + kRootExtentField};
}

ISODirectorySide primaryRootSide(const ISO9660PrimaryVolumeDescriptor& primary) {
    return {primary.rootEntryFirstDataSector, primary.rootEntrySizeOfData, false,
            ISOParentLocation::root(kPrimaryDescriptorOffset + kRootExtentField)};
}

// The root's screen as the image's descriptors give it; nothing when the
// Joliet tree is asked for and the image has none.
std::optional<DiskScreenKind::ISODirectory> rootDirectory(SectorSource& source,
                                                          const ISO9660PrimaryVolumeDescriptor& primary,
                                                          DiskSession::ISORootTree tree) {
    using Tree = DiskSession::ISORootTree;
    const auto joliet = jolietRoot(source);
    const auto primarySide = primaryRootSide(primary);
    if (joliet && tree != Tree::primary)
        return DiskScreenKind::ISODirectory{joliet->extentLBA, joliet->dataSize, joliet->sectorSize, true,
                                            ISOParentLocation::root(joliet->parentRecord), primarySide};
    if (tree == Tree::joliet) return std::nullopt;
    DiskScreenKind::ISODirectory directory{primarySide.extentLBA, primarySide.dataSize, primary.sizeOfSector, false,
                                           primarySide.parent, std::nullopt};
    if (joliet)
        directory.mirror = ISODirectorySide{joliet->extentLBA, joliet->dataSize, true,
                                            ISOParentLocation::root(joliet->parentRecord)};
    return directory;
}

} // namespace

void DiskSession::loadISODirectory(std::uint32_t extentLBA, std::uint32_t dataSize, std::uint16_t sectorSize,
                                   bool useUCS2Names) {
    startScreenLoad(&DiskSession::isoDirectoryLoadRequestID,
                    [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        return [entries = readISO9660Directory(*open, extentLBA, dataSize, sectorSize, 0, useUCS2Names)](
                   DiskSession& session) { session.isoDirectoryEntries.set(entries); };
    });
}

// The descriptor set is read in the background; the root's screen is pushed
// once it is known, unless another root was asked for meanwhile.
void DiskSession::openISORoot(const ISO9660PrimaryVolumeDescriptor& primary, ISORootTree tree) {
    auto open = source.get();
    if (!open) return;
    isLoading.set(true);
    isoRootRequestID.set(isoRootRequestID.get() + 1);
    runInBackground(
        [open = std::move(open), primary, tree](const CancelFlag&) { return rootDirectory(*open, primary, tree); },
        [id = isoRootRequestID.get()](DiskSession& session, std::optional<DiskScreenKind::ISODirectory> directory) {
            if (session.isoRootRequestID.get() != id) return;
            if (!directory) {
                session.isLoading.set(false);
                return;
            }
            const DisplayMode mode = session.hexSettings.displayMode.get();
            if (mode != DisplayMode::structure && mode != DisplayMode::isoFinder)
                session.setDisplayMode(DisplayMode::structure);
            session.isoFinder().isoFinderSelection.set(std::nullopt);
            session.pushScreen(
                DiskScreen{EntryID::make(), localized("iso_root_directory_label"), {*directory}});
            session.setOffsetFromCurrentScreen();
            session.loadISODirectory(directory->extentLBA, directory->dataSize, directory->sectorSize,
                                     directory->useUCS2Names);
        });
}

void DiskSession::openISOPrimaryRoot(const ISO9660PrimaryVolumeDescriptor& primary) {
    openISORoot(primary, ISORootTree::primary);
}

void DiskSession::openISOJolietRoot(const ISO9660PrimaryVolumeDescriptor& primary) {
    openISORoot(primary, ISORootTree::joliet);
}

std::optional<ISODirectorySide> DiskSession::mirrorSideOfEntry(const std::string& name,
                                                               std::uint16_t sectorSize) const {
    const auto& open = source.get();
    const auto screen = currentScreen();
    const auto* directory = screen ? screen->kind.as<DiskScreenKind::ISODirectory>() : nullptr;
    if (!open || !directory || !directory->mirror) return std::nullopt;
    const auto& mirror = *directory->mirror;
    // The counterpart lives in the primary tree, under its d-character name.
    const std::string wanted = iso9660DCharacterName(name);
    std::optional<ISODirectorySide> match;
    for (const auto& entry : readISO9660Directory(*open, mirror.extentLBA, mirror.dataSize, sectorSize, 0, false)) {
        if (entry.name != wanted) continue;
        if (match) return std::nullopt;  // ambiguous
        match = ISODirectorySide{entry.extentLBA, entry.dataSize, false,
                                 ISOParentLocation::directory(mirror.extentLBA, mirror.dataSize)};
    }
    return match;
}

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
    runInBackground([open](const CancelFlag&) { return analyzeDiskStructure(*open, std::nullopt); },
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
