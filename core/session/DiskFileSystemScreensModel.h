#pragma once

#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "filesystems/apfs/APFSVolumeSuperblock.h"
#include "filesystems/fat/ClusterTableLayout.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/exfat/ExFATDirectory.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/fat/FATDirectory.h"
#include "filesystems/fat/FATTable.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/ntfs/NTFSDirectory.h"
#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "foundation/LocatedDiagnostic.h"
#include "foundation/Observable.h"
#include "session/BackgroundWork.h"
#include "session/DiskScreen.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class DiskSession;
class SectorSource;
struct ISO9660PrimaryVolumeDescriptor;

// What the file-system screens of a disk window show: the FAT, exFAT, NTFS,
// APFS and ISO directories, the cluster tables and the MFT records.
//
// Threads: owned by the session and used on the main thread only, where the
// observables below are set. Each load reads the source (with the staged
// edits over it) in the background (session/BackgroundWork.h) and publishes
// here on the main thread only while its request is the latest of its kind;
// a stale result is dropped. Openers that must read before they know which
// screen to push (ISO roots, Joliet folders with a counterpart in the primary
// tree, APFS files and links) read in the background too and push only while
// their request is still the latest. Pushing screens and moving
// currentOffset are the session's; the getters never start work.
class DiskFileSystemScreensModel {
public:
    explicit DiskFileSystemScreensModel(DiskSession& session);
    ~DiskFileSystemScreensModel();
    DiskFileSystemScreensModel(const DiskFileSystemScreensModel&) = delete;
    DiskFileSystemScreensModel& operator=(const DiskFileSystemScreensModel&) = delete;

    // The content of the directory, table or record screen last loaded.
    Observable<std::vector<FATDirectorySlot>> directorySlots;
    Observable<std::vector<FATTableRow>> fatTableEntries;
    static constexpr std::int64_t fatTableWindowSize = 64;
    Observable<std::vector<APFSDirectoryEntry>> apfsDirectoryEntries;
    Observable<std::optional<std::uint64_t>> apfsDirectoryAnchorOffset;
    Observable<bool> apfsRootIsPhysicallyAddressed{false};
    Observable<bool> apfsDataVolumeIsEncrypted{false};
    Observable<bool> apfsCurrentVolumeIsEncrypted{false};
    Observable<NTFSDirectoryEntries> ntfsDirectoryEntries;
    Observable<std::optional<std::uint64_t>> ntfsDirectoryAnchorOffset;
    Observable<std::optional<NTFSMFTRecord>> ntfsMFTRecord;
    Observable<std::vector<ExFATDirectoryRecord>> exFATDirectoryRecords;
    Observable<std::vector<ISO9660DirectoryEntry>> isoDirectoryEntries;
    // What the reader met in the directory of each kind last loaded: where
    // and why its listing was cut or left something out.
    Observable<std::vector<LocatedDiagnostic>> directoryDiagnostics;
    Observable<std::vector<LocatedDiagnostic>> exFATDirectoryDiagnostics;
    Observable<std::vector<LocatedDiagnostic>> ntfsDirectoryDiagnostics;
    Observable<std::vector<LocatedDiagnostic>> apfsDirectoryDiagnostics;
    Observable<std::vector<LocatedDiagnostic>> isoDirectoryDiagnostics;
    // Those of the directory the screen lists; none for other screens.
    std::vector<LocatedDiagnostic> listingDiagnostics(const DiskScreen& screen) const;

    // ---- Openers: the screen is pushed through the session, then loaded.
    void openFATTable(std::int64_t startCluster, std::string title, const FATBootRecord& fat, DiskFileSystemType fsType,
                      std::uint64_t volumeStartOffset);
    void openNTFSDirectory(std::uint64_t mftRecordNumber, std::string title, const NTFSBootRecord& ntfs,
                           std::uint64_t volumeStartOffset);
    void openNTFSMFTRecord(std::uint64_t mftRecordNumber, std::string title, const NTFSBootRecord& ntfs,
                           std::uint64_t volumeStartOffset);

    // ---- Loads into the observables above; without a source none starts.
    // Starts the load of a file-system screen; other screens load nothing here.
    void reload(const DiskScreen& screen);
    void loadFATDirectory(std::uint64_t offset, const FATBootRecord& fat, DiskFileSystemType fsType,
                          std::uint64_t volumeStartOffset);
    void loadNTFSMFTRecord(std::uint64_t mftRecordNumber, const NTFSBootRecord& ntfs, std::uint64_t volumeStartOffset);
    void loadNTFSDirectory(std::uint64_t mftRecordNumber, const NTFSBootRecord& ntfs, std::uint64_t volumeStartOffset);
    void loadAPFSDirectory(std::uint64_t inode, const APFSVolumeSuperblock& volume, std::uint64_t containerOffset);
    // count entries from startCluster; a contiguous run is made up, not read.
    void startClusterTableLoad(std::int64_t startCluster, std::int64_t count, std::uint64_t volumeStartOffset,
                               const ClusterTableLayout& layout, DiskFileSystemType fsType,
                               std::optional<std::pair<std::int64_t, std::int64_t>> contiguousRun);
    void readExFATDirectory(const DiskScreenKind::ExFATDirectory& directory);
    void loadISODirectory(std::uint32_t extentLBA, std::uint32_t dataSize, std::uint16_t sectorSize, bool useUCS2Names);

    // ---- APFS files and links, read against the volume as it is on the
    // disk now; what they resolve to is shown once read.
    void showAPFSObjectHex(std::uint64_t fileID, std::string title, const APFSVolumeSuperblock& volume,
                           std::uint64_t containerOffset);
    void showNodeHex(const std::string& targetPath, std::uint64_t directoryInode, const APFSVolumeSuperblock& volume,
                     std::uint64_t containerOffset);
    static std::optional<APFSContainerSuperblock> newestAPFSContainerSuperblock(SectorSource& source,
                                                                               std::uint64_t containerOffset);
    static std::optional<APFSVolumeSuperblock> apfsDataVolume(const APFSVolumeSuperblock& volume, SectorSource& source,
                                                              std::uint64_t containerOffset);
    static std::optional<APFSVolumeSuperblock> apfsVolumeNamed(const std::string& name,
                                                               const APFSVolumeSuperblock& volume, SectorSource& source,
                                                               std::uint64_t containerOffset);

    // ---- ISO 9660 directories of the primary (d-character) and Joliet trees.
    // The root an ISO root opener shows; jolietWhenPresent takes the Joliet
    // tree when the image has one.
    enum class ISORootTree { primary, joliet, jolietWhenPresent };
    void openISORoot(const ISO9660PrimaryVolumeDescriptor& primary, ISORootTree tree);
    void openISOPrimaryRoot(const ISO9660PrimaryVolumeDescriptor& primary);
    void openISOJolietRoot(const ISO9660PrimaryVolumeDescriptor& primary);
    // Opens a subdirectory of the ISO directory on screen: the ISO finder
    // stays, the finder selection is cleared and a Joliet directory carries
    // its mirror in the primary tree. That mirror is looked up in the
    // background; the folder opens once it is known, while the screen it was
    // opened from is still shown and no other ISO screen was asked for. A
    // lookup that an ISO change overtook is made again on the layout the
    // change left, and the parent is the screen on display as the history
    // has it now, so no screen is pushed with extents read before a change.
    void openISODirectory(std::uint32_t extentLBA, std::uint32_t dataSize, std::string title,
                          std::uint16_t sectorSize, bool useUCS2Names, std::uint32_t parentExtentLBA,
                          std::uint32_t parentDataSize);

private:
    // Publishes into the model; made by a load's background read.
    using LoadResult = std::function<void(DiskFileSystemScreensModel&)>;
    // The common load protocol: the session's isLoading set, requestID
    // raised, read run in the background; its result applied only while
    // requestID is unchanged, then the session's loadGeneration raised and
    // isLoading cleared. The read sees the staged edits, except where they
    // are left out: APFS objects, whose checksums match staged bytes only
    // once a write repairs them.
    enum class StagedEdits { shown, leftOut };
    void startScreenLoad(std::int64_t DiskFileSystemScreensModel::*requestID,
                         std::function<LoadResult(const std::shared_ptr<SectorSource>&)> read,
                         StagedEdits staged = StagedEdits::shown);
    // Pushes an ISO directory screen and starts its load.
    void showISODirectory(DiskScreen screen);
    // The subfolder opener's work, made again whenever an ISO change ended
    // while its lookup ran, then finding the folder by its name afresh.
    void openISOSubdirectory(std::int64_t requestID, std::uint32_t extentLBA, std::uint32_t dataSize, std::string title,
                             std::uint16_t sectorSize, bool useUCS2Names, bool findByName = false);
    // The opening shared by the APFS file and link openers: resolve(source)
    // runs in the background and what it finds is shown while it is still
    // the latest APFS request. Defined and used in the APFS openers' file.
    template <typename Resolve> void showAPFSTargetOnceRead(std::uint64_t containerOffset, Resolve resolve);

    DiskSession& session_;
    BackgroundWork<DiskFileSystemScreensModel> background_;
    std::int64_t directoryLoadRequestID_ = 0;
    std::int64_t fatTableLoadRequestID_ = 0;
    std::int64_t apfsDirectoryLoadRequestID_ = 0;
    std::int64_t ntfsDirectoryLoadRequestID_ = 0;
    std::int64_t ntfsMFTRecordLoadRequestID_ = 0;
    std::int64_t exFATDirectoryLoadRequestID_ = 0;
    std::int64_t isoDirectoryLoadRequestID_ = 0;
    // Openers of ISO screens (roots and Joliet folders): the latest wins.
    std::int64_t isoOpenRequestID_ = 0;
    std::int64_t apfsObjectRequestID_ = 0;
};

} // namespace kx
