// The structure lens on the disk window: which structure the pickers show
// for the current screen, and the bytes at currentOffset read as another
// structure in place of that screen.
#include "session/DiskSession.h"


namespace kx {
namespace {

using Selection = std::pair<StructureLens, ForcedFileSystemType>;

// Maps a partition node to the pair the pickers show. A forced type is set in just two places: an
// APFS volume forces apfs, and a volume read through its boot record forces the type made from its
// fsType. A kind without a lens, such as an executable, gives undefined for both.
Selection nodeSelection(const DiskPartitionNode& node) {
    using C = DiskPartitionNodeKind::Case;
    switch (node.kind.kindCase()) {
    case C::masterBootRecord: return {StructureLens::masterBootRecord, ForcedFileSystemType::undefined};
    case C::extendedBootRecord: return {StructureLens::extendedBootRecord, ForcedFileSystemType::undefined};
    case C::gptHeader: return {StructureLens::gptPartitionsTable, ForcedFileSystemType::undefined};
    case C::iso9660: return {StructureLens::primaryVolumeDescriptor, ForcedFileSystemType::undefined};
    case C::iso9660Joliet:
        return {StructureLens::jolietSupplementaryVolumeDescriptor, ForcedFileSystemType::undefined};
    case C::executable: return {StructureLens::undefined, ForcedFileSystemType::undefined};
    case C::apfsVolume: return {StructureLens::apfsVolume, ForcedFileSystemType::apfs};
    case C::volume: {
        const auto type = node.kind.as<DiskPartitionNodeKind::Volume>()->fsType;
        // APFS is tested before the general return because a volume node of that type is shown as
        // a container, with no forced type; without this test it would be offered as a volume boot
        // record.
        if (type == DiskFileSystemType::apfs) return {StructureLens::apfsContainer, ForcedFileSystemType::undefined};
        return {StructureLens::volumeBootRecord, forcedFileSystemType(type)};
    }
    }
    return {StructureLens::undefined, ForcedFileSystemType::undefined};
}

// Turns the screen a lens produced into the kind a session screen holds. The last branch takes
// whatever is neither an MFT record nor a FAT directory, so an alternative added to the variant
// must either have fat, fsType and volumeStartOffset or get its own branch, or this stops
// compiling.
DiskScreenKind screenKind(const StructureLensScreen& screen) {
    return std::visit(
        [](const auto& kind) -> DiskScreenKind {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, StructureLensScreen::MFTRecord>)
                return {DiskScreenKind::NTFSMFTRecord{0, kind.ntfs, kind.volumeStartOffset}};
            else if constexpr (std::is_same_v<T, StructureLensScreen::FATDirectory>)
                return {DiskScreenKind::Directory{kind.offset, kind.fat, kind.fsType, kind.volumeStartOffset}};
            else
                return {DiskScreenKind::FATTable{0, kind.fat, kind.fsType, kind.volumeStartOffset}};
        },
        screen.kind);
}

} // namespace

std::pair<StructureLens, ForcedFileSystemType> DiskSession::currentStructureLensSelection() const {
    const auto screen = currentScreen();
    if (!screen) return {StructureLens::undefined, ForcedFileSystemType::undefined};
    if (const auto* node = screen->kind.as<DiskScreenKind::Node>()) {
        const auto found = nodeForID(node->nodeID);
        // A node ID that no longer resolves gives the undefined pair. Selection is spelled out
        // because a braced list cannot be an operand of the conditional operator.
        return found ? nodeSelection(*found) : Selection{StructureLens::undefined, ForcedFileSystemType::undefined};
    }
    if (const auto* directory = screen->kind.as<DiskScreenKind::Directory>())
        return {StructureLens::fatDirectoryTable, forcedFileSystemType(directory->fsType)};
    if (const auto* table = screen->kind.as<DiskScreenKind::FATTable>())
        return {StructureLens::fileAllocationTable, forcedFileSystemType(table->fsType)};
    if (screen->kind.as<DiskScreenKind::NTFSMFTRecord>())
        return {StructureLens::masterFileTable, ForcedFileSystemType::ntfs};
    return {StructureLens::undefined, ForcedFileSystemType::undefined};
}

// Collects what the current screen knows about the bytes, reads them on the background runner and
// shows the result if the choice still stands. The job captures copies, so moving the offset or
// changing the screen meanwhile does not alter what it reads.
void DiskSession::openStructureLens(StructureLens lens, ForcedFileSystemType forcedType) {
    const auto screen = currentScreen();
    std::optional<MBRPartitionEntry> mbrEntry;
    std::optional<GPTPartitionEntry> gptEntry;
    std::optional<StructureLensFATContext> fatContext;
    if (screen) {
        if (const auto* shown = screen->kind.as<DiskScreenKind::Node>()) {
            const auto node = nodeForID(shown->nodeID);
            const auto* volume = node ? node->kind.as<DiskPartitionNodeKind::Volume>() : nullptr;
            // The partition table entries belong to the volume's first byte. When currentOffset
            // has moved elsewhere they stay empty, so the lens is not given entries for a
            // different place.
            if (volume && node->startByteOffset == currentOffset.get()) {
                mbrEntry = volume->mbrEntry;
                gptEntry = volume->gptEntry;
            }
        } else if (const auto* directory = screen->kind.as<DiskScreenKind::Directory>()) {
            fatContext = StructureLensFATContext{directory->fat, directory->volumeStartOffset};
        } else if (const auto* table = screen->kind.as<DiskScreenKind::FATTable>()) {
            fatContext = StructureLensFATContext{table->fat, table->volumeStartOffset};
        }
    }
    const auto open = source.get();
    if (!open) return;
    // Numbers the requests so that a slow answer can be told from the current one: if two choices
    // get 5 and 6, the answer to 5 finds 6 here and is dropped.
    const auto requestID = ++lensRequestID_;
    background_.run(
        [open, lens, forcedType, offset = currentOffset.get(), mbrEntry, gptEntry, fatContext](const CancelFlag&) {
            return applyStructureLens(lens, forcedType, offset, *open, open->sectorSize(), mbrEntry, gptEntry,
                                      fatContext);
        },
        [requestID, screenID = screen ? std::optional(screen->id) : std::nullopt](
            DiskSession& session, std::optional<StructureLensResult> result) {
            // Only the latest choice counts, and only on the screen it was made on.
            const auto shown = session.currentScreen();
            // Both sides are optionals, so a lens chosen with no screen open still shows its
            // result as long as there is still none.
            if (requestID != session.lensRequestID_ || (shown ? std::optional(shown->id) : std::nullopt) != screenID)
                return;
            if (result) session.showStructureLensResult(std::move(*result));
        });
}

void DiskSession::showStructureLensResult(StructureLensResult result) {
    setDisplayMode(DisplayMode::structure);
    if (auto* nodes = std::get_if<StructureLensNodes>(&result)) {
        auto& stored = adHocLensNodes_;
        // The ID, title and start are copied out first because the primary node is moved into the
        // store below and cannot be read afterwards.
        const EntryID primaryID = nodes->primary.id;
        std::string title = nodes->primary.title;
        const std::uint64_t start = nodes->primary.startByteOffset;
        stored[primaryID.text()] = std::make_shared<const DiskPartitionNode>(std::move(nodes->primary));
        for (auto& sibling : nodes->siblings) {
            // The key is taken before the assignment, whose right side is evaluated first and
            // moves the sibling away.
            const std::string key = sibling.id.text();
            stored[key] = std::make_shared<const DiskPartitionNode>(std::move(sibling));
        }
        replaceCurrentScreen(DiskScreen::node(primaryID, std::move(title)));
        // Standing at the primary's start also lets a following lens on a volume node pass that
        // volume's partition entries, since openStructureLens compares the two offsets.
        currentOffset.set(start);
    } else {
        auto& target = std::get<StructureLensScreen>(result);
        replaceCurrentScreen(DiskScreen{EntryID::make(), std::move(target.title), screenKind(target)});
    }
    reloadCurrentScreen();
}

} // namespace kx
