#pragma once

#include "disk/DiskDevice.h"
#include "disk/SecretText.h"
#include "disk/SectorSource.h"
#include "hexlayout/HexViewSettings.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "filesystems/fat/ClusterTableLayout.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/exfat/ExFATDirectory.h"
#include "filesystems/fat/FATDirectory.h"
#include "filesystems/fat/FATTable.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/ntfs/NTFSDirectory.h"
#include "disk/PendingEditOverlay.h"
#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "filesystems/iso9660/ISO9660EntryChanges.h"
#include "foundation/CancelFlag.h"
#include "foundation/Executor.h"
#include "foundation/Observable.h"
#include "fsviews/ExFATEntrySetRepair.h"
#include "partitions/DiskPartitionNode.h"
#include "partitions/StructureLens.h"
#include "session/BackgroundWork.h"
#include "session/DiskAnalysisSettings.h"
#include "session/DiskCodeModel.h"
#include "session/DiskHexModel.h"
#include "session/DiskImagingModel.h"
#include "session/DiskFileSystemScreensModel.h"
#include "session/DiskScreen.h"
#include "session/DiskSessionEnvironment.h"
#include "session/ISOFinderModel.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct RereadNode;

// The model behind one disk window: the open source, its partition tree, the
// history of screens, the editing lock and the staged edits with their
// write-back. What each family of screens shows lives in a model the session
// owns: code(), fileSystems(), isoFinder(), hex() and imaging(); the session
// is the state they share, and a screen subscribes to its own model.
//
// Threads: the session and its models are used on the main thread only,
// where every observable is set and every subscriber is told. Whatever reads
// or writes the source or runs the disk tools goes to the executor's
// background (session/BackgroundWork.h): it gets copies of what it needs and
// the stop flag, never the session. Its result comes back to the main
// thread and is applied only while the session lives and the request it
// answers is still the latest of its kind (a request identifier, or the
// screen it was made on); a stale result is dropped. Getters never start
// work or set observables. Destroying the session stops the work it started.
class DiskSession {
public:
    explicit DiskSession(DiskSessionEnvironment environment);
    ~DiskSession();
    DiskSession(const DiskSession&) = delete;
    DiskSession& operator=(const DiskSession&) = delete;

    // Open source and partition tree. Both are shared pointers so that every
    // assignment of a new source or tree notifies, equal or not.
    Observable<std::shared_ptr<SectorSource>> source;
    Observable<std::string> sourceTitle;
    Observable<std::optional<std::filesystem::path>> sourceURL;
    Observable<std::shared_ptr<const DiskPartitionNode>> rootNode;

    // Screens, oldest first; currentIndex is -1 only while history is empty.
    Observable<std::vector<DiskScreen>> history;
    Observable<std::int64_t> currentIndex{-1};

    Observable<bool> isLoading{false};
    Observable<std::optional<std::string>> errorMessage;
    // The device open failed for want of access rights.
    Observable<bool> needsFullDiskAccessHelp{false};
    Observable<std::uint64_t> currentOffset{0};

    // The window's view settings; created with the session, never replaced.
    HexViewSettings hexSettings;

    // Nodes the structure lens made, outside the tree, by node id text. No
    // screen watches them: a lens node is shown through the history entry
    // that names it.
    using LensNodes = std::map<std::string, std::shared_ptr<const DiskPartitionNode>>;
    const LensNodes& adHocLensNodes() const { return adHocLensNodes_; }

    // Editing lock. For a physical disk the unlock completes only once the
    // disk's volumes are unmounted; until then isChangingEditingLock is set,
    // and a refused unlock leaves the session locked with editingLockError.
    Observable<bool> isUnlockedForEditing{false};
    Observable<bool> isChangingEditingLock{false};
    Observable<std::optional<std::string>> editingLockError;

    // Raised for every applied directory, table, record or code load, so
    // views (and the symbol index) rebuild only when new content arrived.
    Observable<std::int64_t> loadGeneration{0};

    // ---- Staged edits (written only by applyPendingEdits)
    // One staged change: the bytes to write at an absolute source offset and
    // what the window shows for it. Staging at an offset replaces the edit
    // there; where edits overlap, the later one in the list wins.
    struct PendingEdit {
        std::uint64_t offset = 0;
        Bytes newBytes;
        std::string fieldDescription;
        bool operator==(const PendingEdit&) const = default;
    };
    struct APFSChecksumBlock {
        std::uint64_t start = 0;
        std::uint64_t containerOffset = 0;
        bool operator==(const APFSChecksumBlock&) const = default;
    };
    Observable<std::vector<PendingEdit>> pendingEdits;
    Observable<bool> isApplyingEdits{false};
    Observable<std::optional<std::string>> lastApplyEditsError;
    // What the last apply that succeeded must still tell the user: a
    // damaged copy of a structure it left as it was. Cleared by the next apply.
    Observable<std::optional<std::string>> lastApplyEditsNotice;
    Observable<std::vector<APFSChecksumBlock>> apfsExtraChecksumBlocks;
    // exFAT entry sets whose checksum (and name hash) the next write brings
    // up to date.
    Observable<std::vector<ExFATEntrySetRepair>> exFATSetRepairs;


    // ---- Opening
    void openImage(const std::filesystem::path& path, std::optional<DiskAnalysisOverride> analysisOverride = std::nullopt,
                   bool startUnlocked = false, bool startInISOFinderMode = false);
    void openDevice(const DiskDevice& device, SecretText password, std::optional<std::int64_t> targetPartitionSlot = {},
                    bool startUnlocked = false);
    void finishOpen(std::shared_ptr<SectorSource> source, std::string title, std::optional<std::filesystem::path> url,
                    DiskPartitionNode root, std::optional<std::int64_t> targetPartitionIndex, bool startUnlocked,
                    bool startInISOFinderMode);
    void setOpenError(std::optional<std::string> message, bool needsAccessHelp);
    // Runs once the running open has ended, or at once when none runs.
    void whenOpened(std::function<void()> completion);
    // The physical disk the source reads, when the session opened one.
    const std::optional<DiskDevice>& device() const { return device_; }

    // ---- Screen models, owned by the session
    DiskCodeModel& code() { return *code_; }
    const DiskCodeModel& code() const { return *code_; }
    DiskHexModel& hex() { return *hex_; }
    const DiskHexModel& hex() const { return *hex_; }
    DiskImagingModel& imaging() { return *imaging_; }
    const DiskImagingModel& imaging() const { return *imaging_; }
    ISOFinderModel& isoFinder() { return *isoFinder_; }
    const ISOFinderModel& isoFinder() const { return *isoFinder_; }
    DiskFileSystemScreensModel& fileSystems() { return *fileSystems_; }
    const DiskFileSystemScreensModel& fileSystems() const { return *fileSystems_; }
    // Where the names file and the search engine of the analysis plug in.
    void setCustomNamesStore(std::shared_ptr<CustomNamesStore> store) { code_->setCustomNamesStore(std::move(store)); }
    void setCodeSearchEngine(std::shared_ptr<const CodeSearchEngine> engine) {
        code_->setCodeSearchEngine(std::move(engine));
    }
    // For the screen models' background work.
    const DiskSessionEnvironment& environment() const { return env_; }
    const std::shared_ptr<CancelFlag>& stopFlag() const { return stopWork_; }

    // ---- History and navigation
    std::optional<DiskScreen> currentScreen() const;
    bool isKnownVolumesMountPoint() const;
    void pushScreen(DiskScreen screen);
    void replaceCurrentScreen(DiskScreen screen);
    void selectHistoryEntry(std::int64_t index);
    void goBack();
    void goForward();
    bool canNavigateUp() const;
    bool isISODirectoryScreen(std::int64_t index) const;
    // The text of a history entry in the breadcrumb bar.
    std::string breadcrumbTitle(const DiskScreen& screen) const;
    // The bar's texts: the history up to the current entry, oldest first.
    std::vector<std::string> breadcrumbTitles() const;
    // Calls changed after every change of what those texts are made from:
    // the history, the tree, the analyzers of the slices with their labels
    // and the user's names.
    [[nodiscard]] std::vector<Subscription> watchBreadcrumbTitles(const std::function<void()>& changed);

    // Node lookups: lens nodes first, then the tree in pre-order.
    std::shared_ptr<const DiskPartitionNode> nodeForID(const EntryID& id) const;
    static const DiskPartitionNode* findNodeAtOffset(std::uint64_t offset, const DiskPartitionNode& root);
    static const DiskPartitionNode* findNodeWithPartitionIndex(std::int64_t index, const DiskPartitionNode& root);

    // ---- Reload, lock and refresh
    void reloadCurrentScreen();
    bool isEditingEnabled() const;
    void unlockForEditing();
    void lockEditing();
    void remountDeviceIfNeeded();
    void refreshCurrentStructure();

    // ---- Staged edits
    void addPendingEdit(std::uint64_t offset, Bytes newBytes, std::string fieldDescription);
    void discardPendingEdits();
    bool hasPendingEdits() const { return !pendingEdits.get().empty(); }
    // Writes, verifies and repairs the staged edits; completion(true) only
    // when every byte is on the disk.
    void applyPendingEdits(std::function<void(bool)> completion);

    // ---- Display modes and hex windows
    void switchDisplayMode(DisplayMode mode);
    // Sets the mode as it is, without the steps of switching to it.
    void setDisplayMode(DisplayMode mode);
    void showISORootForFinder();
    std::optional<std::uint64_t> currentScreenOffset() const;
    void jumpToOffset(std::uint64_t offset);
    void showHex(std::uint64_t offset, std::string title, std::optional<std::uint64_t> byteCount);
    void showStructureAt(std::uint64_t offset, const std::string& fallbackTitle);

    // ---- Staged edits: overlay, staging helpers, write-back
    // The staged edits over the source, for readers that must see the
    // edited state (the cluster-table reader among them).
    PendingEditOverlay pendingEditOverlay() const;
    Bytes overlayPendingEdits(std::uint64_t offset, std::int64_t count, SectorSource& source) const;
    // Stages a cluster-table entry in every copy of the table; with follow,
    // a free cluster it now links to becomes the end of the chain. The
    // table is read in the background; the edits are staged when it arrives.
    void stageFATEntry(std::int64_t cluster, std::uint32_t value, const ClusterTableLayout& layout,
                       DiskFileSystemType fsType, std::uint64_t volumeStart, bool follow);
    // Stages the modification time of an MFT record's $STANDARD_INFORMATION,
    // read in the background; done(false) when the record or a resident
    // attribute of 16 bytes is missing.
    void stageMFTModifiedTime(std::uint64_t recordNumber, std::uint64_t time, const NTFSBootRecord& ntfs,
                              std::uint64_t volumeStart, const std::string& fieldDescription,
                              std::function<void(bool)> done = {});
    void addAPFSChecksumBlock(std::uint64_t start, std::uint64_t containerOffset);
    void addExFATSetRepair(const ExFATEntrySetRepair& repair);
    // The end of an apply on the main thread: a success drops the edits it
    // wrote (edits staged meanwhile stay); a failure keeps every edit.
    // reread: the tree's nodes as the write left them.
    void finishApplyingEdits(const std::vector<PendingEdit>& written, const std::vector<APFSChecksumBlock>& blocks,
                             const std::vector<ExFATEntrySetRepair>& sets, std::optional<std::string> error,
                             std::optional<std::string> notice, std::vector<RereadNode> reread,
                             const std::function<void(bool)>& completion);
    // The source with the staged edits laid over it (the source itself while
    // none is staged): what screens show of bytes not written yet.
    std::shared_ptr<SectorSource> stagedSource() const;
    // The node's own structure as the staged edits leave it, read in the
    // background; done runs on the main thread while the session lives.
    void readNodeAsStaged(std::shared_ptr<const DiskPartitionNode> node,
                          std::function<void(std::optional<DiskPartitionNodeKind>)> done);
    // ---- File-system, ISO and structure-lens screens
    // Opening pushes the screen (structure mode), moves currentOffset to what
    // it stands for and starts its load (fileSystems()).
    void openScreen(DiskScreenKind kind, std::string title);
    // Whether a Joliet tree can be added: read from the image in the
    // background whenever the partition tree changes or an ISO change ends.
    Observable<bool> jolietTreeCanBeAdded{false};
    bool canAddJolietToISO() const { return jolietTreeCanBeAdded.get(); }
    void refreshJolietRetrofitAvailability();
    // Analyses the rewritten image again (in the background); a node screen
    // on show moves to the new root. then runs on the main thread once the
    // new tree is in place (or the analysis was dropped).
    void reloadAfterISORewrite(std::function<void()> then = {});
    // After a change of the image's folders, files or path tables: its
    // volume descriptors (and the screens that show them) read again in the
    // background; the newest request counts.
    void rereadISODescriptors();

    // The structure lens: what the pickers show, and reading the bytes at
    // currentOffset as another structure in place of the current screen.
    std::pair<StructureLens, ForcedFileSystemType> currentStructureLensSelection() const;
    // The bytes are read in the background; the result replaces the screen
    // the choice was made on, while it is still shown.
    void openStructureLens(StructureLens lens, ForcedFileSystemType forcedType);
    // ---- Bitmap screen (disk window)
    // The bitmap screen sets its disk default pixel format once per window,
    // so a format picked later stays when bitmap mode is left and entered again.
    bool hasDefaultedBitmapPixelFormat = false;

private:


    void runOpenCompletions();
    void applyHistoryStep();
    void setOffsetFromCurrentScreen();
    void showNodeScreen(const DiskPartitionNode& node, const std::string& title);
    void completeUnlock();
    void finishUnlockOfDevice(std::int64_t requestID, std::optional<std::string> refusal);
    void unlockImageMountedThroughLoopDevices(const std::filesystem::path& image);
    void remountImageLoopDevices();
    void showStructureLensResult(StructureLensResult result);
    void applyNodeRefresh(const EntryID& screenID, const DiskPartitionNode& old,
                          std::optional<DiskPartitionNodeKind> kind, std::int64_t requestID);
    // After staging, a directory or table screen reads its bytes again.
    void reloadScreenForStagedEdits();
    // The written nodes take their place in the tree; history entries named
    // after a node take its new name.
    void applyRereadNodes(std::vector<RereadNode> reread);

    DiskSessionEnvironment env_;
    std::optional<DiskDevice> device_;
    // The loop devices over an opened image whose volumes the unlock
    // unmounted; they are mounted again when the session locks or goes.
    std::vector<std::string> imageLoopDevices_;
    std::vector<std::function<void()>> openCompletions_;
    std::int64_t lockRequestID_ = 0;
    std::int64_t refreshRequestID_ = 0;
    std::int64_t lensRequestID_ = 0;
    std::int64_t jolietRetrofitCheckID_ = 0;
    std::int64_t isoDescriptorRereadID_ = 0;
    // Set when the session goes away, so that background work still queued
    // does not run (and a running open skips its analysis).
    std::shared_ptr<CancelFlag> stopWork_ = std::make_shared<CancelFlag>();
    BackgroundWork<DiskSession> background_{env_.executor, *this, stopWork_};

    LensNodes adHocLensNodes_;

    // Last, so they go before the state they read.
    std::unique_ptr<DiskCodeModel> code_;
    std::unique_ptr<DiskHexModel> hex_;
    std::unique_ptr<DiskImagingModel> imaging_;
    std::unique_ptr<ISOFinderModel> isoFinder_;
    std::unique_ptr<DiskFileSystemScreensModel> fileSystems_;
    Subscription jolietRetrofitTreeWatch_;
};

} // namespace kx
