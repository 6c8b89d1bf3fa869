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

} // namespace

void DiskSession::loadISODirectory(std::uint32_t extentLBA, std::uint32_t dataSize, std::uint16_t sectorSize,
                                   bool useUCS2Names) {
    startScreenLoad(&DiskSession::isoDirectoryLoadRequestID,
                    [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        return [entries = readISO9660Directory(*open, extentLBA, dataSize, sectorSize, 0, useUCS2Names)](
                   DiskSession& session) { session.isoDirectoryEntries.set(entries); };
    });
}

void DiskSession::openISORoot(DiskScreenKind::ISODirectory directory) {
    const DisplayMode mode = hexSettings.displayMode.get();
    if (mode != DisplayMode::structure && mode != DisplayMode::isoFinder) setDisplayMode(DisplayMode::structure);
    isoFinderSelection.set(std::nullopt);
    pushScreen(DiskScreen{EntryID::make(), localized("iso_root_directory_label"), {directory}});
    setOffsetFromCurrentScreen();
    loadISODirectory(directory.extentLBA, directory.dataSize, directory.sectorSize, directory.useUCS2Names);
}

void DiskSession::openISOPrimaryRoot(const ISO9660PrimaryVolumeDescriptor& primary) {
    const auto& open = source.get();
    if (!open) return;
    const auto side = primaryRootSide(primary);
    DiskScreenKind::ISODirectory directory{side.extentLBA, side.dataSize, primary.sizeOfSector, false, side.parent,
                                           std::nullopt};
    if (const auto joliet = jolietRoot(*open))
        directory.mirror = ISODirectorySide{joliet->extentLBA, joliet->dataSize, true,
                                            ISOParentLocation::root(joliet->parentRecord)};
    openISORoot(std::move(directory));
}

void DiskSession::openISOJolietRoot(const ISO9660PrimaryVolumeDescriptor& primary) {
    const auto& open = source.get();
    if (!open) return;
    const auto joliet = jolietRoot(*open);
    if (!joliet) return;
    openISORoot({joliet->extentLBA, joliet->dataSize, joliet->sectorSize, true,
                 ISOParentLocation::root(joliet->parentRecord), primaryRootSide(primary)});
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
    auto tree = std::make_shared<const DiskPartitionNode>(analyzeDiskStructure(*open, std::nullopt));
    rootNode.set(tree);
    const auto screen = currentScreen();
    if (!screen || screen->kind.kindCase() != DiskScreenKind::Case::node) return;
    replaceCurrentScreen(DiskScreen::node(tree->id, screen->title));
}

} // namespace kx
