/*
 * Carries out what a row of a file system listing asks for: open another screen, show bytes as hex
 * or stage a change. The row gives what differs from entry to entry, such as a cluster or record
 * number, and the copy of the screen kind in screen_ gives what they share, such as the boot
 * record and the volume's start. An action that needs a kind screen_ does not hold does nothing.
 * The session does the work, partly through its fileSystems() model.
 */
#include "diskwindow/DiskDirectoryActions.h"

#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"
#include "session/DiskSession.h"

#include <algorithm>

namespace kx {

using K = DiskScreenKind;

std::uint64_t isoExtentByteOffset(std::uint32_t extentLBA, std::uint16_t sectorSize) {
    // Widened before multiplying, because 32 bits are not enough: extent 2,097,152 with 2,048-byte
    // sectors starts at 4,294,967,296. The largest possible product stays below 2^48, so it can't
    // overflow.
    return std::uint64_t{extentLBA} * std::max<std::uint16_t>(sectorSize, 1);
}

// The screen kind is held by value, the session only by reference, so the session has to outlive
// this object.
DiskDirectoryActions::DiskDirectoryActions(DiskSession& session, DiskScreenKind screen)
    : session_(session), screen_(std::move(screen)) {}

void DiskDirectoryActions::stageEdit(std::uint64_t offset, const Bytes& bytes, const std::string& title) {
    session_.addPendingEdit(offset, bytes, title);
}

void DiskDirectoryActions::jumpToHex(std::uint64_t offset, const std::string& title) {
    // Only the start is given here, so no length goes along.
    session_.showHex(offset, title, std::nullopt);
}

// Only the offset is new. The FAT parameters, type and volume start are those of the parent, as
// both directories lie in one volume.
void DiskDirectoryActions::openFATSubdirectory(std::uint64_t offset, const std::string& name) {
    if (const auto* directory = screen_.as<K::Directory>())
        session_.openScreen({K::Directory{offset, directory->fat, directory->fsType, directory->volumeStartOffset}},
                            name);
}

// Reached from a directory row or from a table that is already open. The FAT screens go through
// the file system model, while an exFAT table opens the next screen directly with the same volume
// data.
void DiskDirectoryActions::openFATTable(std::int64_t cluster, const std::string& title) {
    if (const auto* directory = screen_.as<K::Directory>())
        session_.fileSystems().openFATTable(cluster, title, directory->fat, directory->fsType,
                                            directory->volumeStartOffset);
    else if (const auto* table = screen_.as<K::FATTable>())
        session_.fileSystems().openFATTable(cluster, title, table->fat, table->fsType, table->volumeStartOffset);
    else if (const auto* table = screen_.as<K::ExFATTable>())
        // A file without a FAT chain keeps its run: its entries are made up from it, not read.
        session_.openScreen({K::ExFATTable{cluster, table->exFAT, table->volumeStartOffset, table->contiguousRun}},
                            title);
}

// Only the table screens can stage an entry; from a directory this does nothing. The exFAT screen
// carries no type field, so its type is named here.
void DiskDirectoryActions::stageFATEntry(std::int64_t cluster, std::uint32_t rawValue) {
    if (const auto* table = screen_.as<K::FATTable>())
        session_.stageFATEntry(cluster, rawValue, table->fat.clusterTableLayout(), table->fsType,
                               table->volumeStartOffset, true);
    else if (const auto* table = screen_.as<K::ExFATTable>())
        session_.stageFATEntry(cluster, rawValue, table->exFAT.clusterTableLayout(), DiskFileSystemType::exFAT,
                               table->volumeStartOffset, true);
}

// noFatChain and dataLength belong to the subdirectory's own entry, so the row passes them in.
// Only the volume's data is taken from the parent.
void DiskDirectoryActions::openExFATSubdirectory(std::uint32_t firstCluster, const std::string& name, bool noFatChain,
                                                 std::uint64_t dataLength) {
    if (const auto* directory = screen_.as<K::ExFATDirectory>())
        session_.openScreen({K::ExFATDirectory{firstCluster, false, noFatChain, dataLength, directory->exFAT,
                                               directory->volumeStartOffset}},
                            name);
}

void DiskDirectoryActions::jumpToExFATFile(std::uint32_t firstCluster, std::uint64_t dataLength,
                                           const std::string& title) {
    const auto* directory = screen_.as<K::ExFATDirectory>();
    // The cluster's offset counts from the start of the volume, so the volume's own start is
    // added: a volume at 1,048,576 and a cluster at 2,097,152 in it give 3,145,728.
    if (!directory) return;
    // An offset past 64 bits goes nowhere.
    if (const auto offset = checkedAdd(directory->volumeStartOffset, directory->exFAT.clusterByteOffset(firstCluster)))
        session_.showHex(*offset, title, dataLength);
}

void DiskDirectoryActions::openExFATClusterChain(std::uint32_t firstCluster, bool noFatChain,
                                                 std::uint64_t dataLength) {
    const auto* directory = screen_.as<K::ExFATDirectory>();
    if (!directory) return;
    // Stays empty when contiguousClusterRange has no range to give. If set, it travels with the
    // table screen, and openFATTable hands it on to the next one.
    std::optional<std::pair<std::int64_t, std::int64_t>> run;
    if (const auto range = directory->exFAT.contiguousClusterRange(firstCluster, dataLength, noFatChain))
        run = std::pair{static_cast<std::int64_t>(range->first), static_cast<std::int64_t>(range->last)};
    session_.openScreen({K::ExFATTable{firstCluster, directory->exFAT, directory->volumeStartOffset, run}},
                        localizedFormat("fat_table_cluster_title_format", {firstCluster}));
}

void DiskDirectoryActions::addExFATSetRepair(const ExFATEntrySetRepair& repair) { session_.addExFATSetRepair(repair); }

void DiskDirectoryActions::stageAPFSInodeTime(std::uint64_t offset, const Bytes& bytes, std::uint64_t blockStart,
                                              const std::string& title) {
    const auto* directory = screen_.as<K::APFSDirectory>();
    if (!directory) return;
    // APFS keeps a checksum in the block, which no longer fits once bytes in it change. The block
    // is registered before the edit, so the edit is not pending without it. On another kind of
    // screen neither is done.
    session_.addAPFSChecksumBlock(blockStart, directory->containerOffset);
    session_.addPendingEdit(offset, bytes, title);
}

void DiskDirectoryActions::openAPFSSubdirectory(std::uint64_t fileID, const std::string& name) {
    if (const auto* directory = screen_.as<K::APFSDirectory>())
        session_.openScreen({K::APFSDirectory{fileID, directory->volume, directory->containerOffset}}, name);
}

// The row knows only the file's ID, so the lookup of its bytes is left to the file system model,
// with the volume and container to search.
void DiskDirectoryActions::jumpToAPFSFile(std::uint64_t fileID, const std::string& title) {
    if (const auto* directory = screen_.as<K::APFSDirectory>())
        session_.fileSystems().showAPFSObjectHex(fileID, title, directory->volume, directory->containerOffset);
}

void DiskDirectoryActions::followAPFSSymlink(const std::string& target) {
    // The directory's inode goes along because a relative link target has a meaning only from the
    // directory that holds the link.
    if (const auto* directory = screen_.as<K::APFSDirectory>())
        session_.fileSystems().showNodeHex(target, directory->inode, directory->volume, directory->containerOffset);
}

namespace {

// The NTFS volume of either NTFS screen.
template <typename Act> void withNTFS(const DiskScreenKind& screen, Act act) {
    // Calls act at most once and before returning, which lets the callers below capture their
    // arguments by reference. On any other screen act is not called.
    if (const auto* directory = screen.as<K::NTFSDirectory>())
        act(directory->ntfs, directory->volumeStartOffset);
    else if (const auto* record = screen.as<K::NTFSMFTRecord>())
        act(record->ntfs, record->volumeStartOffset);
}

} // namespace

void DiskDirectoryActions::openNTFSDirectory(std::uint64_t recordNumber, const std::string& title) {
    withNTFS(screen_, [&](const NTFSBootRecord& ntfs, std::uint64_t volume) {
        session_.fileSystems().openNTFSDirectory(recordNumber, title, ntfs, volume);
    });
}

void DiskDirectoryActions::jumpToNTFSAttributeBytes(std::uint64_t offset, std::optional<std::uint64_t> count,
                                                    const std::string& title) {
    // The offset is used as given, with no volume start added, and an empty count is passed on as
    // such.
    session_.showHex(offset, title, count);
}

void DiskDirectoryActions::openNTFSRecord(std::uint64_t recordNumber, const std::string& name) {
    withNTFS(screen_, [&](const NTFSBootRecord& ntfs, std::uint64_t volume) {
        session_.fileSystems().openNTFSMFTRecord(recordNumber, name, ntfs, volume);
    });
}

void DiskDirectoryActions::stageNTFSModifiedTime(std::uint64_t recordNumber, std::uint64_t fileTime,
                                                 const std::string& title) {
    // The row gives a record number, not a byte offset, so the session needs the boot record and
    // volume start to find the bytes to change.
    withNTFS(screen_, [&](const NTFSBootRecord& ntfs, std::uint64_t volume) {
        session_.stageMFTModifiedTime(recordNumber, fileTime, ntfs, volume, title);
    });
}

void DiskDirectoryActions::openISOSubdirectory(std::uint32_t extentLBA, std::uint32_t dataSize,
                                               const std::string& name) {
    // Two extents are passed: first the one to open, last that of the directory being left. All
    // four are plain numbers, so the compiler does not notice if they are swapped.
    if (const auto* directory = screen_.as<K::ISODirectory>())
        session_.fileSystems().openISODirectory(extentLBA, dataSize, name, directory->sectorSize,
                                                directory->useUCS2Names, directory->extentLBA, directory->dataSize);
}

void DiskDirectoryActions::jumpToISOFile(std::uint32_t extentLBA, std::uint32_t dataSize, const std::string& title) {
    // No volume start is added: extent 20 with 2,048-byte sectors is shown from byte 40,960, for
    // dataSize bytes.
    if (const auto* directory = screen_.as<K::ISODirectory>())
        session_.showHex(isoExtentByteOffset(extentLBA, directory->sectorSize), title, dataSize);
}

} // namespace kx
