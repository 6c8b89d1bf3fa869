// APFS directory screens, file contents and symbolic links. Each reads the
// volume as it is on the disk now: the newest checkpoint, the volume looked
// up again through the container's object map.
#include "session/DiskFileSystemScreensModel.h"

#include "filesystems/apfs/APFSObject.h"
#include "filesystems/apfs/APFSObjectMap.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"
#include "session/DiskSession.h"

#include <algorithm>
#include <variant>

namespace kx {
namespace {

// Resolves APFS inodes and link paths to something the session can show. Directory screens go
// through startScreenLoad(); files and links go through showAPFSTargetOnceRead(), whose background
// resolver returns an APFSTarget that showAPFSTarget() turns into a hex view, a directory screen
// or nothing. These paths take the block size from the container header and replace the caller's
// volume superblock with the one refreshedAPFSVolume() finds, so the trees are opened on the
// current state. Directory loads and target openers count their requests separately and do not
// cancel each other.
constexpr std::int64_t kContainerHeaderBytes = 64;
// Byte offset within the container header. The field is four bytes long, so the 64 header bytes
// read cover it at 36 to 39.
constexpr std::int64_t kBlockSizeField = 36;
constexpr std::uint32_t kDefaultBlockSize = 4096;
constexpr int kBlockReadAttempts = 5;
constexpr int kTreeNodeReadAttempts = 1;
// Compared with the whole role value, not tested as a bit.
constexpr std::uint16_t kRoleData = 0x40;
constexpr std::uint64_t kUnencryptedFlag = 0x1;
// Inode of a volume's root directory, where a path continues after it has crossed into another
// volume.
constexpr std::uint64_t kRootDirectoryInode = 2;
constexpr std::uint16_t kDirectoryType = 4;
constexpr int kMaxVolumeCrossings = 3;

// The container's block size as its superblock states it; nothing when the
// value is beyond any real block, so no read is sized by damage.
std::optional<int> apfsContainerBlockSize(SectorSource& source, std::uint64_t containerOffset) {
    const Bytes header = source.read(containerOffset, kContainerHeaderBytes);
    const std::uint32_t stated = readUInt32LE(header, kBlockSizeField);
    // A stated size of 0 becomes 4096, while a size above the maximum is refused below. The cast
    // to int is made only after that check.
    const std::uint32_t size = stated == 0 ? kDefaultBlockSize : stated;
    if (size > kAPFSMaximumBlockSize) return std::nullopt;
    return static_cast<int>(size);
}

// Stricter than apfsContainerBlockSize(): a 0 is refused here, not replaced by the default.
std::optional<int> usableAPFSBlockSize(std::uint32_t size) {
    if (size == 0 || size > kAPFSMaximumBlockSize) return std::nullopt;
    return static_cast<int>(size);
}

// The volume superblock in the newest checkpoint, looked up by the
// volume's object ID; the given one when any step fails.
APFSVolumeSuperblock refreshedAPFSVolume(const APFSVolumeSuperblock& volume, SectorSource& source,
                                         std::uint64_t containerOffset) {
    // Every failure below returns the caller's superblock, so callers always get a volume to work
    // with but cannot tell whether it was refreshed.
    const auto container = DiskFileSystemScreensModel::newestAPFSContainerSuperblock(source, containerOffset);
    if (!container) return volume;
    const auto blockSize = usableAPFSBlockSize(container->blockSize);
    if (!blockSize) return volume;
    const auto map = APFSObjectMap::readAt(source, containerOffset, *blockSize, container->objectMapOID,
                                           kBlockReadAttempts);
    if (!map) return volume;
    // The object map and the transaction ID come from the same container superblock, so the volume
    // is looked up as of that one checkpoint.
    const auto mapping = map->resolve(volume.objectID, container->transactionID, source, containerOffset, *blockSize,
                                      kTreeNodeReadAttempts);
    if (!mapping) return volume;
    return APFSVolumeSuperblock::readAt(source, containerOffset, *blockSize, mapping->physicalAddress).value_or(volume);
}

std::vector<APFSVolumeSuperblock> apfsContainerVolumes(SectorSource& source, std::uint64_t containerOffset) {
    std::vector<APFSVolumeSuperblock> volumes;
    const auto container = DiskFileSystemScreensModel::newestAPFSContainerSuperblock(source, containerOffset);
    if (!container) return volumes;
    const auto blockSize = usableAPFSBlockSize(container->blockSize);
    if (!blockSize) return volumes;
    // A volume whose superblock cannot be read is left out and the rest are kept. An empty result
    // can therefore mean an unreadable container as well as one without volumes.
    for (const auto& resolved : container->resolveVolumes(source, containerOffset))
        if (auto volume = APFSVolumeSuperblock::readAt(source, containerOffset, *blockSize, resolved.physicalBlock))
            volumes.push_back(std::move(*volume));
    return volumes;
}

// The flag marks a volume that is not encrypted, so the test is inverted: fsFlags 0 means
// encrypted, fsFlags 1 means not.
bool isEncryptedAPFSVolume(const APFSVolumeSuperblock& volume) { return (volume.fsFlags & kUnencryptedFlag) == 0; }

} // namespace

std::optional<APFSContainerSuperblock>
DiskFileSystemScreensModel::newestAPFSContainerSuperblock(SectorSource& source, std::uint64_t containerOffset) {
    return APFSContainerSuperblock::read(source, containerOffset);
}

std::optional<APFSVolumeSuperblock> DiskFileSystemScreensModel::apfsDataVolume(const APFSVolumeSuperblock& volume,
                                                                               SectorSource& source,
                                                                               std::uint64_t containerOffset) {
    std::optional<APFSVolumeSuperblock> firstData;
    for (auto& candidate : apfsContainerVolumes(source, containerOffset)) {
        if (candidate.role != kRoleData) continue;
        // The name match wins over order. For a volume named "Disk", the Data volume "Disk - Data"
        // is returned even if another Data volume came earlier in the list.
        if (candidate.volumeName == volume.volumeName + " - Data") return candidate;
        // Only the first Data volume is kept as the fallback, for containers where none carries
        // the expected name.
        if (!firstData) firstData = std::move(candidate);
    }
    return firstData;
}

std::optional<APFSVolumeSuperblock> DiskFileSystemScreensModel::apfsVolumeNamed(const std::string& name,
                                                                                const APFSVolumeSuperblock& volume,
                                                                                SectorSource& source,
                                                                                std::uint64_t containerOffset) {
    for (auto& candidate : apfsContainerVolumes(source, containerOffset))
        if (candidate.volumeName == name) return candidate;
    // Reached only when no volume has exactly this name. A volume really called "Data" is thus
    // found by the loop above, and otherwise the name stands for the Data volume that belongs to
    // the given one.
    if (name == "Data") return apfsDataVolume(volume, source, containerOffset);
    return std::nullopt;
}

void DiskFileSystemScreensModel::loadAPFSDirectory(std::uint64_t inode, const APFSVolumeSuperblock& volume,
                                                   std::uint64_t containerOffset) {
    startScreenLoad(&DiskFileSystemScreensModel::apfsDirectoryLoadRequestID_,
                    [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        std::vector<APFSDirectoryEntry> entries;
        std::vector<LocatedDiagnostic> diagnostics;
        std::optional<std::uint64_t> anchor;
        bool physical = false;
        // Refreshed outside the block size check because the encryption states below need it even
        // when no directory can be listed.
        const auto current = refreshedAPFSVolume(volume, *open, containerOffset);
        if (const auto blockSize = apfsContainerBlockSize(*open, containerOffset)) {
            // A catalog that cannot be opened still says why.
            auto [tree, listing] = listAPFSVolumeDirectory(current, open, containerOffset, *blockSize, inode);
            entries = std::move(listing.entries);
            for (const auto& diagnostic : listing.diagnostics) diagnostics.push_back(locatedDiagnostic(diagnostic));
            // The anchor is the disk position of the leaf block where the inode's directory
            // records are looked up. It stays empty when the tree did not open or the block has no
            // valid offset.
            if (tree) {
                const auto leaf = tree->leafNodeBlock(
                    APFSFileSystemTree::header(inode, APFSFileSystemTree::directoryRecord));
                anchor = apfsBlockOffset(containerOffset, leaf, *blockSize);
                // A tree opened without an object map finds its nodes by block address directly,
                // and the screen is told so.
                physical = !tree->objectMap;
            }
        }
        const auto data = apfsDataVolume(current, *open, containerOffset);
        // False both for a Data volume that is not encrypted and for a container where no Data
        // volume was found.
        const bool dataEncrypted = data && isEncryptedAPFSVolume(*data);
        const bool currentEncrypted = isEncryptedAPFSVolume(current);
        // All six observables are set by every load, so no value from the previously shown
        // directory remains beside the new entries.
        return [=, entries = std::move(entries), diagnostics = std::move(diagnostics)](DiskFileSystemScreensModel& model) {
            model.apfsDirectoryEntries.set(entries);
            model.apfsDirectoryDiagnostics.set(diagnostics);
            model.apfsRootIsPhysicallyAddressed.set(physical);
            model.apfsDataVolumeIsEncrypted.set(dataEncrypted);
            model.apfsCurrentVolumeIsEncrypted.set(currentEncrypted);
            model.apfsDirectoryAnchorOffset.set(anchor);
            if (anchor) model.session_.currentOffset.set(*anchor);
        };
    }, StagedEdits::leftOut);
}

namespace {

// Where a file or a followed link leads: a file's bytes in the hex view, a
// directory's screen, or nowhere.
struct APFSTarget {
    // An absolute range in the source, already limited to what the source holds.
    struct Hex {
        std::uint64_t offset = 0;
        std::uint64_t byteCount = 0;
    };
    // Keeps the volume in which the directory was found. After a crossing this is not the one the
    // link started from, and the inode number is valid only together with it.
    struct Directory {
        std::uint64_t inode = 0;
        APFSVolumeSuperblock volume;
    };
    // monostate comes first, so a default-made target leads nowhere. The failure paths of
    // apfsLinkTarget() that return {} rely on this order.
    std::variant<std::monostate, Hex, Directory> place;
    std::string title;
};

// The first extent of a file, in the volume refreshed from the disk.
std::optional<APFSTarget::Hex> apfsFileBytes(std::uint64_t fileID, const APFSVolumeSuperblock& volume,
                                             const std::shared_ptr<SectorSource>& open, std::uint64_t containerOffset) {
    const auto blockSize = apfsContainerBlockSize(*open, containerOffset);
    if (!blockSize) return std::nullopt;
    const auto current = refreshedAPFSVolume(volume, *open, containerOffset);
    const auto tree = APFSFileSystemTree::open(current, open, containerOffset, *blockSize);
    if (!tree) return std::nullopt;
    const auto inode = tree->inodeRecord(fileID);
    if (!inode) return std::nullopt;
    // Extents are filed under the inode's private ID, which can differ from the file ID, so the
    // inode must be read first. A file without an extent, such as an empty one, gives no bytes to
    // show.
    const auto extent = tree->firstFileExtent(inode->privateID);
    if (!extent) return std::nullopt;
    const auto start = apfsBlockOffset(containerOffset, extent->physicalBlockNumber, *blockSize);
    if (!start) return std::nullopt;
    // The length comes from the disk: the content shown ends where the
    // source does.
    const std::uint64_t total = open->totalByteCount();
    // Testing start against total first keeps the unsigned subtraction from wrapping. With a
    // source of 1000 bytes, a start of 900 and an extent of 4096, 100 bytes are shown; a start at
    // or past 1000 gives 0.
    const std::uint64_t available = *start < total ? total - *start : 0;
    return APFSTarget::Hex{*start, std::min(extent->lengthInBytes, available)};
}

APFSTarget apfsFileTarget(std::uint64_t fileID, std::string title, const APFSVolumeSuperblock& volume,
                          const std::shared_ptr<SectorSource>& open, std::uint64_t containerOffset) {
    APFSTarget target{{}, std::move(title)};
    // When no bytes are found, place stays empty and the title goes unused, since showAPFSTarget()
    // then opens nothing.
    if (const auto bytes = apfsFileBytes(fileID, volume, open, containerOffset)) target.place = *bytes;
    return target;
}

// Resolves a link's path from a directory, crossing into the Data volume
// at a firmlink and into another volume at its mount point.
APFSTarget apfsLinkTarget(const std::string& targetPath, std::uint64_t directoryInode,
                          const APFSVolumeSuperblock& volume, const std::shared_ptr<SectorSource>& open,
                          std::uint64_t containerOffset) {
    // Read once for the whole walk: the volumes crossed into lie in the same container and share
    // its block size.
    const auto blockSize = apfsContainerBlockSize(*open, containerOffset);
    if (!blockSize) return {};
    auto current = refreshedAPFSVolume(volume, *open, containerOffset);
    std::string path = targetPath;
    std::uint64_t start = directoryInode;
    // Each pass resolves the path within one volume and either ends or moves to the next volume.
    // Starting from 3, the counter allows three crossings, each followed by another lookup; a path
    // needing one more leads nowhere. The limit ends paths that keep sending the walk from one
    // volume to another.
    for (int crossingsLeft = kMaxVolumeCrossings;; --crossingsLeft) {
        const auto tree = APFSFileSystemTree::open(current, open, containerOffset, *blockSize);
        if (!tree) return {};
        // Gives either an entry in this volume, or the point where the path leaves it together
        // with the part still to be resolved.
        const auto resolution = tree->resolvePath(path, start);
        if (!resolution) return {};
        if (const auto* resolved = std::get_if<APFSFileSystemTree::Resolved>(&*resolution)) {
            if (resolved->entry.type == kDirectoryType)
                return {APFSTarget::Directory{resolved->entry.fileID, current}, resolved->entry.name};
            // Passes current and not volume, because the file ID belongs to the volume reached
            // after any crossings.
            return apfsFileTarget(resolved->entry.fileID,
                                  localizedFormat("node_hex_title_format", {resolved->entry.name}), current, open,
                                  containerOffset);
        }
        if (const auto* firmlink = std::get_if<APFSFileSystemTree::CrossesFirmlink>(&*resolution)) {
            auto data = DiskFileSystemScreensModel::apfsDataVolume(current, *open, containerOffset);
            if (!data) return {};
            current = std::move(*data);
            path = firmlink->remainingPath;
        } else {
            // With the other two alternatives handled above, this one must hold the value;
            // std::get would throw if resolvePath() gained a fourth outcome.
            const auto& mount = std::get<APFSFileSystemTree::CrossesVolumesMount>(*resolution);
            auto named = DiskFileSystemScreensModel::apfsVolumeNamed(mount.volumeName, current, *open, containerOffset);
            if (!named) return {};
            // The path ends at the mount point itself, so the volume's root is the answer and no
            // further lookup is made. This comes before the crossing limit, which therefore does
            // not apply to it.
            if (mount.remainingPath.empty())
                return {APFSTarget::Directory{kRootDirectoryInode, *named}, named->volumeName};
            current = std::move(*named);
            path = mount.remainingPath;
        }
        if (crossingsLeft == 0) return {};
        // The starting inode belonged to the volume just left and means nothing in the new one, so
        // the remaining path starts at the root.
        start = kRootDirectoryInode;
    }
}

// Shows a target; one that leads nowhere changes no screen.
void showAPFSTarget(DiskSession& session, APFSTarget target, std::uint64_t containerOffset) {
    // Only the branch that leads nowhere clears isLoading here, because it hands nothing on to the
    // session that could end the loading state.
    if (const auto* hex = std::get_if<APFSTarget::Hex>(&target.place)) {
        session.showHex(hex->offset, std::move(target.title), hex->byteCount);
    } else if (const auto* directory = std::get_if<APFSTarget::Directory>(&target.place)) {
        session.openScreen({DiskScreenKind::APFSDirectory{directory->inode, directory->volume, containerOffset}},
                           std::move(target.title));
    } else {
        session.isLoading.set(false);
    }
}

} // namespace

template <typename Resolve>
void DiskFileSystemScreensModel::showAPFSTargetOnceRead(std::uint64_t containerOffset, Resolve resolve) {
    // Takes the source without the staged edits, as loadAPFSDirectory() does through
    // StagedEdits::leftOut.
    auto open = session_.source.get();
    if (!open) return;
    session_.isLoading.set(true);
    // One counter serves both files and links, so opening a link while a file is still being
    // resolved replaces the file, and the other way round.
    const auto id = ++apfsObjectRequestID_;
    background_.run([open = std::move(open), resolve = std::move(resolve)](const CancelFlag&) { return resolve(open); },
                    [id, containerOffset](DiskFileSystemScreensModel& model, APFSTarget target) {
                        // An outdated target is dropped whole, so a slow lookup cannot open a
                        // screen over the one the user asked for later.
                        if (model.apfsObjectRequestID_ == id)
                            showAPFSTarget(model.session_, std::move(target), containerOffset);
                    });
}

void DiskFileSystemScreensModel::showAPFSObjectHex(std::uint64_t fileID, std::string title,
                                                   const APFSVolumeSuperblock& volume, std::uint64_t containerOffset) {
    // The title is moved into the closure but copied out of it on use, since the closure's members
    // are const while it runs.
    showAPFSTargetOnceRead(containerOffset, [=, title = std::move(title)](const std::shared_ptr<SectorSource>& open) {
        return apfsFileTarget(fileID, title, volume, open, containerOffset);
    });
}

void DiskFileSystemScreensModel::showNodeHex(const std::string& targetPath, std::uint64_t directoryInode,
                                             const APFSVolumeSuperblock& volume, std::uint64_t containerOffset) {
    // The path and the volume arrive as references and are copied into the closure, which runs
    // after this call has returned. Depending on where the path leads, the outcome is a hex view,
    // a directory screen or no change.
    showAPFSTargetOnceRead(containerOffset, [=](const std::shared_ptr<SectorSource>& open) {
        return apfsLinkTarget(targetPath, directoryInode, volume, open, containerOffset);
    });
}

} // namespace kx
