// ISO 9660 directory screens: the roots of the primary and Joliet trees,
// each tied to its counterpart in the other tree, and their loads. Names
// read from the image are shown and compared, never used as host paths.
#include "session/DiskFileSystemScreensModel.h"

#include "filesystems/iso9660/ISO9660FolderTwins.h"
#include "filesystems/iso9660/ISO9660Format.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"
#include "session/DiskSession.h"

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
std::optional<JolietRoot> jolietRootOf(SectorSource& source) {
    const auto descriptor = scanISO9660VolumeDescriptorSet(source);
    if (!descriptor) return std::nullopt;
    const Bytes bytes = source.read(*descriptor, kDescriptorBytes);
    return JolietRoot{readUInt32LE(bytes, kRootExtentField), readUInt32LE(bytes, kRootDataSizeField),
                      readUInt16LE(bytes, kLogicalBlockSizeField), *descriptor + kRootExtentField};
}

ISODirectorySide isoPrimaryRootSide(const ISO9660PrimaryVolumeDescriptor& primary) {
    return {primary.rootEntryFirstDataSector, primary.rootEntrySizeOfData, false,
            ISOParentLocation::root(kPrimaryDescriptorOffset + kRootExtentField)};
}

// The root's screen as the image's descriptors give it; nothing when the
// Joliet tree is asked for and the image has none.
std::optional<DiskScreenKind::ISODirectory> isoRootDirectoryScreen(SectorSource& source,
                                                          const ISO9660PrimaryVolumeDescriptor& primary,
                                                          DiskFileSystemScreensModel::ISORootTree tree) {
    using Tree = DiskFileSystemScreensModel::ISORootTree;
    const auto joliet = jolietRootOf(source);
    // The root where the image has it now: a rewrite (a Joliet tree added)
    // may have moved it since the caller's descriptor was read.
    auto primarySide = isoPrimaryRootSide(primary);
    if (const auto current = readISO9660PrimaryVolumeDescriptor(source)) {
        primarySide.extentLBA = current->rootEntryFirstDataSector;
        primarySide.dataSize = current->rootEntrySizeOfData;
    }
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

// The counterpart of a folder in the other tree: the twin of the entry
// listed in `parent` among the folders of the parent's counterpart.
std::optional<ISODirectorySide> counterpartOfFolder(SectorSource& source, const ISODirectorySide& parent,
                                                    const ISODirectorySide& parentMirror,
                                                    const ISO9660DirectoryEntry& folder, std::uint16_t sectorSize) {
    const auto twin = iso9660FindTwinFolder(source, sectorSize, parent, parentMirror, folder);
    if (!twin) return std::nullopt;
    return ISODirectorySide{twin->extentLBA, twin->dataSize, parentMirror.useUCS2Names,
                            ISOParentLocation::directory(parentMirror.extentLBA, parentMirror.dataSize)};
}

} // namespace

void DiskFileSystemScreensModel::loadISODirectory(std::uint32_t extentLBA, std::uint32_t dataSize,
                                                  std::uint16_t sectorSize, bool useUCS2Names) {
    startScreenLoad(&DiskFileSystemScreensModel::isoDirectoryLoadRequestID_,
                    [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        std::vector<LocatedDiagnostic> diagnostics;
        auto entries = readISO9660Directory(*open, extentLBA, dataSize, sectorSize, 0, useUCS2Names, &diagnostics);
        return [entries = std::move(entries), diagnostics = std::move(diagnostics)](DiskFileSystemScreensModel& model) {
            model.isoDirectoryEntries.set(entries);
            model.isoDirectoryDiagnostics.set(diagnostics);
        };
    });
}

void DiskFileSystemScreensModel::showISODirectory(DiskScreen screen) {
    const auto directory = std::get<DiskScreenKind::ISODirectory>(screen.kind.value);
    const DisplayMode mode = session_.hexSettings.displayMode.get();
    if (mode != DisplayMode::structure && mode != DisplayMode::isoFinder)
        session_.setDisplayMode(DisplayMode::structure);
    session_.isoFinder().isoFinderSelection.set(std::nullopt);
    session_.pushScreen(std::move(screen));
    if (const auto offset = session_.currentScreenOffset()) session_.currentOffset.set(*offset);
    loadISODirectory(directory.extentLBA, directory.dataSize, directory.sectorSize, directory.useUCS2Names);
}

// The descriptor set is read in the background; the root's screen is pushed
// once it is known, unless another ISO screen was asked for meanwhile. An
// ISO change that ended meanwhile may have moved the root after it was read:
// the descriptors are read again.
void DiskFileSystemScreensModel::openISORoot(const ISO9660PrimaryVolumeDescriptor& primary, ISORootTree tree) {
    auto open = session_.source.get();
    if (!open) return;
    session_.isLoading.set(true);
    const auto id = ++isoOpenRequestID_;
    background_.run(
        [open = std::move(open), primary, tree](const CancelFlag&) {
            return isoRootDirectoryScreen(*open, primary, tree);
        },
        [id, primary, tree, changes = session_.isoFinder().layoutChanges()](
            DiskFileSystemScreensModel& model, std::optional<DiskScreenKind::ISODirectory> directory) {
            if (model.isoOpenRequestID_ != id) return;
            if (model.session_.isoFinder().layoutChanges() != changes) {
                model.openISORoot(primary, tree);
                return;
            }
            if (!directory) {
                model.session_.isLoading.set(false);
                return;
            }
            model.showISODirectory(DiskScreen{EntryID::make(), localized("iso_root_directory_label"), {*directory}});
        });
}

void DiskFileSystemScreensModel::openISOPrimaryRoot(const ISO9660PrimaryVolumeDescriptor& primary) {
    openISORoot(primary, ISORootTree::primary);
}

void DiskFileSystemScreensModel::openISOJolietRoot(const ISO9660PrimaryVolumeDescriptor& primary) {
    openISORoot(primary, ISORootTree::joliet);
}

void DiskFileSystemScreensModel::openISODirectory(std::uint32_t extentLBA, std::uint32_t dataSize, std::string title,
                                                  std::uint16_t sectorSize, bool useUCS2Names,
                                                  std::uint32_t parentExtentLBA, std::uint32_t parentDataSize) {
    const auto from = session_.currentScreen();
    const auto* shown = from ? from->kind.as<DiskScreenKind::ISODirectory>() : nullptr;
    const auto id = ++isoOpenRequestID_;
    if (!shown || shown->useUCS2Names != useUCS2Names) {
        // Not opened from an ISO screen of the same tree: the caller's parent
        // is all there is.
        showISODirectory(DiskScreen{EntryID::make(), std::move(title),
                                    {DiskScreenKind::ISODirectory{
                                        extentLBA, dataSize, sectorSize, useUCS2Names,
                                        ISOParentLocation::directory(parentExtentLBA, parentDataSize), std::nullopt}}});
        return;
    }
    openISOSubdirectory(id, extentLBA, dataSize, std::move(title), sectorSize, useUCS2Names);
}

void DiskFileSystemScreensModel::openISOSubdirectory(std::int64_t requestID, std::uint32_t extentLBA,
                                                     std::uint32_t dataSize, std::string title,
                                                     std::uint16_t sectorSize, bool useUCS2Names, bool findByName) {
    const auto from = session_.currentScreen();
    const auto& shown = std::get<DiskScreenKind::ISODirectory>(from->kind.value);
    const ISOParentLocation parent = ISOParentLocation::directory(shown.extentLBA, shown.dataSize);
    auto open = session_.source.get();
    // Only a folder seen from a folder with a mirror has a counterpart to read.
    if (!findByName && (!shown.mirror || !open)) {
        showISODirectory(DiskScreen{EntryID::make(), std::move(title),
                                    {DiskScreenKind::ISODirectory{extentLBA, dataSize, sectorSize, useUCS2Names, parent,
                                                                  std::nullopt}}});
        return;
    }
    if (!open) return;
    struct Found {
        std::uint32_t extentLBA = 0;
        std::uint32_t dataSize = 0;
        std::optional<ISODirectorySide> mirror;
    };
    std::string name = title;  // the title moves into the second task
    background_.run(
        [open = std::move(open), mirror = shown.mirror,
         parentSide = ISODirectorySide{shown.extentLBA, shown.dataSize, shown.useUCS2Names, shown.parent},
         parent, name = std::move(name), extentLBA, dataSize, sectorSize, useUCS2Names,
         findByName](const CancelFlag&) -> std::optional<Found> {
            Found found{extentLBA, dataSize, std::nullopt};
            if (findByName) {
                // A change may have moved the folder too: it is the one of
                // that name in the parent as the image has it now.
                std::optional<Found> child;
                for (const auto& entry :
                     readISO9660Directory(*open, parent.extentLBA, parent.dataSize, sectorSize, 0, useUCS2Names)) {
                    if (!entry.isDirectory || entry.name != name) continue;
                    if (child) return std::nullopt;  // ambiguous
                    child = Found{entry.extentLBA, entry.dataSize, std::nullopt};
                }
                if (!child) return std::nullopt;
                found = *child;
            }
            if (mirror) {
                ISO9660DirectoryEntry folder;
                folder.name = name;
                folder.isDirectory = true;
                folder.extentLBA = found.extentLBA;
                folder.dataSize = found.dataSize;
                found.mirror = counterpartOfFolder(*open, parentSide, *mirror, folder, sectorSize);
            }
            return found;
        },
        [requestID, fromID = from->id, title = std::move(title), parent, sectorSize, useUCS2Names,
         changes = session_.isoFinder().layoutChanges()](DiskFileSystemScreensModel& model,
                                                         std::optional<Found> found) mutable {
            // Only the latest ISO opener counts, and only on the screen it was made on.
            const auto current = model.session_.currentScreen();
            if (model.isoOpenRequestID_ != requestID || !current || !(current->id == fromID)) return;
            // The lookup read the trees as they were before a change that has
            // ended since: the parents and the folder itself may have moved.
            if (model.session_.isoFinder().layoutChanges() != changes) {
                if (!current->kind.as<DiskScreenKind::ISODirectory>()) return;
                model.openISOSubdirectory(requestID, 0, 0, std::move(title), sectorSize, useUCS2Names, true);
                return;
            }
            // The folder is gone or no longer told apart: nothing opens.
            if (!found) return;
            model.showISODirectory(DiskScreen{EntryID::make(), std::move(title),
                                              {DiskScreenKind::ISODirectory{found->extentLBA, found->dataSize, sectorSize,
                                                                            useUCS2Names, parent,
                                                                            std::move(found->mirror)}}});
        });
}

} // namespace kx
