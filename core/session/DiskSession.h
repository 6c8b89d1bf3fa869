#pragma once

#include "disk/DiskDevice.h"
#include "disk/SecretText.h"
#include "disk/SectorSource.h"
#include "document/HexViewSettings.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "filesystems/fat/ClusterTableLayout.h"
#include "filesystems/fat/DiskFileSystemType.h"
#include "filesystems/fat/ExFATDirectory.h"
#include "filesystems/fat/FATDirectory.h"
#include "filesystems/fat/FATTable.h"
#include "filesystems/fat/NTFSBootRecord.h"
#include "filesystems/fat/NTFSDirectory.h"
#include "filesystems/fat/PendingEditOverlay.h"
#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "filesystems/iso9660/ISO9660EntryChanges.h"
#include "foundation/CancelFlag.h"
#include "foundation/Executor.h"
#include "foundation/Observable.h"
#include "fsviews/ExFATEntrySetRepair.h"
#include "partitions/DiskPartitionNode.h"
#include "partitions/StructureLens.h"
#include "propertygrid/PropertyGridRevealRequest.h"
#include "session/CodePatch.h"
#include "session/CodeScreenState.h"
#include "session/CodeSearchEngine.h"
#include "session/CustomNamesStore.h"
#include "session/DiskAnalysisSettings.h"
#include "session/DiskImageCopier.h"
#include "session/DiskScreen.h"
#include "session/DiskSessionEnvironment.h"
#include "session/HexWindow.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class ImageFileSectorSource;

// The model behind one disk window: the open source, its partition tree, the
// history of screens, the hex window and the editing lock. Owned by its
// document and used on the main thread only. Work that reads the source or
// runs the disk tools goes to the executor's background; it holds the
// session weakly, and its result is applied only while its request is still
// the latest, so stale results are dropped. Destroying the session stops the
// work it started.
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
    Observable<Bytes> hexWindowData;
    Observable<std::int64_t> hexWindowBaseOffset{0};
    Observable<std::optional<PropertyGridRevealRequest>> structureRevealRequest;
    Observable<std::int64_t> structureRevealCounter{0};
    // Raised for every installed (not prepended) window.
    Observable<std::int64_t> hexWindowLoadGeneration{0};
    Observable<std::string> currentHexTitle;
    Observable<std::optional<std::uint64_t>> currentContentByteCount;
    Observable<std::int64_t> hexLoadRequestID{0};
    Observable<bool> selectsTargetByteAfterHexLoad{false};

    // Analysis switches, read from the settings when the session is made;
    // the setters below also write them back.
    Observable<bool> assumesInitialData;
    Observable<bool> tracksStack;
    Observable<bool> followsCallChain;
    Observable<RegisterAssumption> registerAssumption;
    Observable<bool> showsCallGraph;
    Observable<bool> callGraphDockBottom;
    Observable<bool> customNamesEnabled;
    Observable<std::int64_t> contextGeneration{0};

    // Nodes outside the tree (refreshed structures), by node id text.
    Observable<std::map<std::string, std::shared_ptr<const DiskPartitionNode>>> adHocLensNodes;

    // Editing lock. For a physical disk the unlock completes only once the
    // disk's volumes are unmounted; until then isChangingEditingLock is set,
    // and a refused unlock leaves the session locked with editingLockError.
    Observable<bool> isUnlockedForEditing{false};
    Observable<bool> isChangingEditingLock{false};
    Observable<std::optional<std::string>> editingLockError;

    // ---- File-system and ISO screens: the content of the directory, table
    // or record screen last loaded, and the identifier of each kind's latest
    // load (an older result of that kind is dropped).
    Observable<std::int64_t> directoryLoadRequestID{0};
    Observable<std::int64_t> fatTableLoadRequestID{0};
    Observable<std::int64_t> apfsDirectoryLoadRequestID{0};
    Observable<std::int64_t> ntfsDirectoryLoadRequestID{0};
    Observable<std::int64_t> ntfsMFTRecordLoadRequestID{0};
    Observable<std::int64_t> exFATDirectoryLoadRequestID{0};
    Observable<std::int64_t> isoDirectoryLoadRequestID{0};
    Observable<std::vector<FATDirectorySlot>> directorySlots;
    Observable<std::vector<FATTableRow>> fatTableEntries;
    static constexpr std::int64_t fatTableWindowSize = 64;
    Observable<std::vector<APFSDirectoryEntry>> apfsDirectoryEntries;
    Observable<std::optional<std::uint64_t>> apfsDirectoryAnchorOffset;
    Observable<bool> apfsRootIsPhysicallyAddressed{false};
    Observable<bool> apfsDataVolumeIsEncrypted{false};
    Observable<bool> apfsCurrentVolumeIsEncrypted{false};
    Observable<std::vector<NTFSDirectoryEntry>> ntfsDirectoryEntries;
    Observable<std::optional<std::uint64_t>> ntfsDirectoryAnchorOffset;
    Observable<std::optional<NTFSMFTRecord>> ntfsMFTRecord;
    Observable<std::vector<ExFATDirectoryRecord>> exFATDirectoryRecords;
    Observable<std::vector<ISO9660DirectoryEntry>> isoDirectoryEntries;
    Observable<std::optional<ISO9660DirectoryEntry>> isoFinderSelection;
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
    Observable<std::vector<APFSChecksumBlock>> apfsExtraChecksumBlocks;
    // exFAT entry sets whose checksum (and name hash) the next write brings
    // up to date.
    Observable<std::vector<ExFATEntrySetRepair>> exFATSetRepairs;

    // ---- ISO changes and imaging: state
    struct ISOCopyProgress {
        std::uint64_t bytesDone = 0;
        std::uint64_t totalBytes = 0;  // 0 while not known yet
        bool operator==(const ISOCopyProgress&) const = default;
    };
    // A file copied out of the image and opened elsewhere; saved changes are
    // written back into the image through the folder that lists it.
    struct ExternalISOFileWatch {
        std::filesystem::path tempPath;
        std::string entryName;  // as listed in the shown tree
        std::uint32_t currentExtentLBA = 0;
        std::uint32_t currentDataSize = 0;
        // The folder that lists the file, in both trees; follows the folder
        // when a change moves it.
        ISO9660EditedDirectory directory;
        std::uint16_t sectorSize = 0;
        std::optional<std::int64_t> lastKnownModificationTime;  // nanoseconds since the epoch
        bool operator==(const ExternalISOFileWatch&) const = default;
    };
    struct ImagingProgress {
        std::uint64_t sectorsWritten = 0;
        std::uint64_t totalSectors = 0;
        bool operator==(const ImagingProgress&) const = default;
    };
    using ImagingResult = DiskImageCopier::Result;
    struct ThroughputSample {
        double elapsed = 0;  // seconds
        std::uint64_t sampleByteCount = 0;
        bool operator==(const ThroughputSample&) const = default;
    };
    struct FreeSpaceCheck {
        std::uint64_t requiredBytes = 0;
        std::uint64_t availableBytes = 0;
        bool operator==(const FreeSpaceCheck&) const = default;
    };
    // Running copies out of the image, by entry id.
    Observable<std::map<std::string, ISOCopyProgress>> isoCopyOutProgress;
    Observable<std::optional<ISOCopyProgress>> isoImportProgress;
    Observable<std::vector<ExternalISOFileWatch>> externalISOFileWatches;
    Observable<std::optional<std::string>> lastISOWriteError;
    Observable<std::optional<ImagingProgress>> imagingProgress;
    Observable<std::optional<ImagingResult>> imagingResult;

    // ---- Code screens: analyzer, disassembly, context, call graph, names, search
    using InstructionList = std::vector<std::shared_ptr<const DecodedInstruction>>;
    Observable<AnalyzerPtr> cachedAnalyzer;
    Observable<std::optional<EntryID>> cachedAnalyzerRootID;
    // Why the executable at the root is not analysed; cleared by the next build.
    Observable<std::optional<std::string>> codeAnalysisRefusal;
    Observable<std::int64_t> disassemblyLoadRequestID{0};
    Observable<InstructionList> disassemblyInstructions;
    Observable<PDBLoadState> pdbState;
    Observable<bool> pdbAttempted{false};
    Observable<std::map<std::uint64_t, VirtualCall>> virtualCalls;
    Observable<std::map<std::uint64_t, std::string>> stringComments;
    Observable<std::map<std::uint64_t, std::uint64_t>> thunkTargets;
    // Write through setSelectedDisassemblyAddress, which also remembers it.
    Observable<std::optional<std::uint64_t>> selectedDisassemblyAddress;
    Observable<std::map<std::uint64_t, std::uint64_t>> disassemblySelectionMemory;
    Observable<std::optional<std::uint64_t>> pendingSelectionAfterReload;
    Observable<ContextStatus> contextStatus;
    Observable<std::shared_ptr<const ExecutionContext>> executionContext;
    Observable<std::shared_ptr<const CallGraph>> callGraph;
    Observable<std::optional<std::int64_t>> callGraphBuildProgress;
    Observable<std::map<std::uint64_t, std::string>> customNames;
    Observable<std::optional<std::string>> customNamesIdentity;
    Observable<std::uint64_t> customNamesImageBase{0};
    Observable<std::shared_ptr<const CodeSearchEngine::SymbolIndex>> symbolSearchIndex;
    Observable<std::int64_t> symbolSearchIndexGeneration{-1};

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

    // Node lookups: refreshed nodes first, then the tree in pre-order.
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
    void showISORootForFinder();
    void loadHexWindow(std::uint64_t offset);
    void loadPrecedingHexWindow();
    std::optional<std::uint64_t> currentScreenOffset() const;
    void jumpToOffset(std::uint64_t offset);
    void showHex(std::uint64_t offset, std::string title, std::optional<std::uint64_t> byteCount);
    void showStructureAt(std::uint64_t offset, const std::string& fallbackTitle);
    void syncOffsetFromHexSelection();

    // ---- Analysis switches (stored and written to the settings)
    void setAssumesInitialData(bool value);
    void setRegisterAssumption(RegisterAssumption value);
    void setTracksStack(bool value);
    void setFollowsCallChain(bool value);
    void setShowsCallGraph(bool value);
    void setCallGraphDockBottom(bool value);
    void setCustomNamesEnabled(bool value);
    // Stops a running execution-context build; shared with the build task.
    const std::shared_ptr<CancelFlag>& contextCancel() const { return contextCancel_; }

    // ---- ISO changes and imaging
    // Image files only, unlocked, with an ISO directory on screen.
    bool canModifyISO() const;
    // An import runs; every other change of the image waits for it.
    bool isISOBusy() const { return isoImportRunning_; }
    // Copies an entry (a folder with all it holds) in the background into a
    // new private folder under the cache folder, with progress in
    // isoCopyOutProgress; done gets the copy's path on the main thread, for
    // the clipboard, a drag or opening in this program.
    void copyISOEntryOut(const ISO9660DirectoryEntry& entry, std::uint16_t sectorSize, bool useUCS2Names,
                         std::function<void(std::optional<std::filesystem::path>)> done);
    // Exports a file of the directory on screen for another program and,
    // when the image may still be changed there, watches the copy; done as
    // for copyISOEntryOut.
    void exportISOFileForDefaultApp(const ISO9660DirectoryEntry& entry, std::uint16_t sectorSize,
                                    std::function<void(std::optional<std::filesystem::path>)> done);
    void watchExportedISOFile(const std::filesystem::path& tempPath, const ISO9660DirectoryEntry& entry,
                              const ISO9660EditedDirectory& directory, std::uint16_t sectorSize);
    // The watch timer's tick: writes back every copy saved since the last one.
    void checkExternalISOFileWatches();
    void stopISOFileWatches();
    // Changes to the directory on screen (in both trees); false with
    // lastISOWriteError when refused or failed.
    bool createISOFolder(std::string_view name);
    bool createISOFile(std::string_view name, ByteView contents);
    bool deleteISOEntry(const ISO9660DirectoryEntry& entry);
    // Queues the dropped files and folders for the directory on screen;
    // done(true) once every one of them is in the image.
    void importIntoISO(std::vector<std::filesystem::path> items, std::function<void(bool)> done);

    void measureThroughput(std::int64_t sampleBytes, std::function<void(std::optional<ThroughputSample>)> done);
    std::optional<FreeSpaceCheck> freeSpaceCheck(const std::filesystem::path& destination) const;
    void startImaging(const std::filesystem::path& destination);
    void cancelImaging();
    // ---- Staged edits: overlay, staging helpers, write-back
    // The staged edits over the source, for readers that must see the
    // edited state (the cluster-table reader among them).
    PendingEditOverlay pendingEditOverlay() const;
    Bytes overlayPendingEdits(std::uint64_t offset, std::int64_t count, SectorSource& source) const;
    // Replaces [start, end) of the shown hex bytes; a range that does not fit changes nothing.
    void editHexWindow(std::int64_t start, std::int64_t end, const Bytes& bytes);
    // Reads the shown hex window again from the source, without the edits.
    void reloadHexWindowData();
    // Stages a cluster-table entry in every copy of the table; with follow,
    // a free cluster it now links to becomes the end of the chain.
    void stageFATEntry(std::int64_t cluster, std::uint32_t value, const ClusterTableLayout& layout,
                       DiskFileSystemType fsType, std::uint64_t volumeStart, bool follow);
    // Stages the modification time of an MFT record's $STANDARD_INFORMATION;
    // false when the record or a resident attribute of 16 bytes is missing.
    bool stageMFTModifiedTime(std::uint64_t recordNumber, std::uint64_t time, const NTFSBootRecord& ntfs,
                              std::uint64_t volumeStart, const std::string& fieldDescription);
    // Stages a replacement of a shown instruction, padded with nops to the
    // patch's capacity; false when the patch cannot take it.
    bool stagePatch(const CodePatch& patch, const DecodedInstruction& instruction, Bytes bytes,
                    std::string fieldDescription);
    void addAPFSChecksumBlock(std::uint64_t start, std::uint64_t containerOffset);
    void addExFATSetRepair(const ExFATEntrySetRepair& repair);
    // The end of an apply on the main thread: a success drops the edits it
    // wrote (edits staged meanwhile stay); a failure keeps every edit.
    void finishApplyingEdits(const std::vector<PendingEdit>& written, const std::vector<APFSChecksumBlock>& blocks,
                             const std::vector<ExFATEntrySetRepair>& sets, std::optional<std::string> error,
                             const std::function<void(bool)>& completion);
    // ---- File-system, ISO and structure-lens screens
    // Opening pushes the screen (structure mode), moves currentOffset to what
    // it stands for and starts its load. Loads read in the background and
    // publish into the properties above; without a source none starts.
    void openScreen(DiskScreenKind kind, std::string title);
    void openFATTable(std::int64_t startCluster, std::string title, const FATBootRecord& fat, DiskFileSystemType fsType,
                      std::uint64_t volumeStartOffset);
    void openNTFSDirectory(std::uint64_t mftRecordNumber, std::string title, const NTFSBootRecord& ntfs,
                           std::uint64_t volumeStartOffset);
    void openNTFSMFTRecord(std::uint64_t mftRecordNumber, std::string title, const NTFSBootRecord& ntfs,
                           std::uint64_t volumeStartOffset);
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

    // APFS files and links, read in the background against the volume as it
    // is on the disk now; what they resolve to is shown once read.
    void showAPFSObjectHex(std::uint64_t fileID, std::string title, const APFSVolumeSuperblock& volume,
                           std::uint64_t containerOffset);
    void showNodeHex(const std::string& targetPath, std::uint64_t directoryInode, const APFSVolumeSuperblock& volume,
                     std::uint64_t containerOffset);
    static std::optional<APFSContainerSuperblock> newestAPFSContainerSuperblock(SectorSource& source,
                                                                               std::uint64_t containerOffset);
    static std::optional<APFSVolumeSuperblock> apfsDataVolume(const APFSVolumeSuperblock& volume, SectorSource& source,
                                                              std::uint64_t containerOffset);
    static std::optional<APFSVolumeSuperblock> apfsVolumeNamed(const std::string& name, const APFSVolumeSuperblock& volume,
                                                               SectorSource& source, std::uint64_t containerOffset);

    // ISO 9660 directories of the primary (d-character) and Joliet trees.
    void loadISODirectory(std::uint32_t extentLBA, std::uint32_t dataSize, std::uint16_t sectorSize, bool useUCS2Names);
    void openISOPrimaryRoot(const ISO9660PrimaryVolumeDescriptor& primary);
    void openISOJolietRoot(const ISO9660PrimaryVolumeDescriptor& primary);
    // The named entry's directory in the current screen's mirror tree.
    std::optional<ISODirectorySide> mirrorSideOfEntry(const std::string& name, std::uint16_t sectorSize) const;
    bool canAddJolietToISO() const;
    void reloadAfterISORewrite();

    // The structure lens: what the pickers show, and reading the bytes at
    // currentOffset as another structure in place of the current screen.
    std::pair<StructureLens, ForcedFileSystemType> currentStructureLensSelection() const;
    void openStructureLens(StructureLens lens, ForcedFileSystemType forcedType);
    // ---- Code screens: analyzer, disassembly, context, call graph, names, search
    enum class GoToKind { address, fileOffset };
    // The analyzer of the executable at the root, built on first use.
    AnalyzerPtr currentAnalyzer();
    AnalyzerDisassembler currentDisassembler();
    // The slices of a universal Mach-O file at the root, in file order; else none.
    std::vector<MachOSlice> sliceMenuEntries() const;
    GoToKind preferredGoToKind() const;
    bool goTo(const std::string& text, GoToKind kind);
    void showDisassembly(std::int64_t offset, const std::string& title);
    void openEntryPoint();
    void showEntryPointDisassembly();
    void disassembleBootCode(std::uint64_t offset, std::int64_t byteCount, const std::string& title);
    void showCodeAt(std::uint64_t address, const std::string& title);
    std::optional<ExecutableModule> moduleAtSelection() const;
    void showDisassemblyAtAddress(std::int64_t moduleIndex);
    void leaveCodeScreens();
    void startDisassemblyLoad(std::uint64_t offset, std::int64_t byteCount, std::uint64_t loadAddress);
    void loadChosenPDB(const std::filesystem::path& file);
    void setSelectedDisassemblyAddress(std::optional<std::uint64_t> address);
    void rememberDisassemblySelection();

    void buildExecutionContext();
    void cycleBranch(std::uint64_t address);
    void applyRegisterAssumption(RegisterAssumption value);
    void applyTracksStack(bool value);
    void applyTracksStackOn();
    void applyBranchOverride(std::uint64_t address, std::optional<bool> taken);
    void buildCallGraph();

    // Where the names file and the search engine of the analysis plug in.
    void setCustomNamesStore(std::shared_ptr<CustomNamesStore> store) { namesStore_ = std::move(store); }
    void setCodeSearchEngine(std::shared_ptr<const CodeSearchEngine> engine) { searchEngine_ = std::move(engine); }
    void loadCustomNames(const ExecutableInspection& inspection);
    void applyCustomNames(bool bump);
    struct RenameTarget {
        std::uint64_t address = 0;
        std::optional<std::string> name;
        bool isUserName = false;
        bool operator==(const RenameTarget&) const = default;
    };
    std::optional<RenameTarget> renameTarget(const DecodedInstruction& instruction);
    bool setCustomName(const std::optional<std::string>& name, std::uint64_t address);
    std::vector<CodeSearchHit> symbolSearchEntries(const std::string& query, std::int64_t limit);
    // A running string scan; destroying or cancelling it stops the scan and
    // drops its hits.
    class StringSearch {
    public:
        explicit StringSearch(std::shared_ptr<CancelFlag> stop) : stop_(std::move(stop)) {}
        ~StringSearch() { cancel(); }
        StringSearch(const StringSearch&) = delete;
        StringSearch& operator=(const StringSearch&) = delete;
        void cancel() { stop_->cancel(); }

    private:
        std::shared_ptr<CancelFlag> stop_;
    };
    // completion gets the hits on the main thread unless the search was
    // cancelled first; without a source or an analyzer it gets none at once.
    std::unique_ptr<StringSearch> runSearch(const std::string& query, std::int64_t limit,
                                            std::function<void(std::vector<CodeSearchHit>)> completion);

    // ---- Directory screens (disk window)
    // Opens a subdirectory of the ISO directory on screen: the ISO finder
    // stays, the finder selection is cleared and a Joliet directory carries
    // its mirror in the primary tree.
    void openISODirectory(std::uint32_t extentLBA, std::uint32_t dataSize, std::string title,
                          std::uint16_t sectorSize, bool useUCS2Names, std::uint32_t parentExtentLBA,
                          std::uint32_t parentDataSize);

    // ---- Bitmap screen (disk window)
    // The bitmap screen sets its disk default pixel format once per window,
    // so a format picked later stays when bitmap mode is left and entered again.
    bool hasDefaultedBitmapPixelFormat = false;
    // ---- Code patches and Mach-O slices (disk window sheets and control bar)
    // The instruction the patch sheet replaces.
    struct PatchTarget {
        std::shared_ptr<const DecodedInstruction> instruction;
    };
    // The selected instruction of a disassembly screen while editing is
    // enabled and an assembler exists for the analyzer; else none.
    std::optional<PatchTarget> patchTargetForSelection() const;
    // ARM64 analyzers get the ARM64 assembler, x86 ones the x86 assembler
    // of their mode; none without an analyzer.
    std::unique_ptr<CodeAssembler> assemblerForCurrentAnalyzer(const PatchTarget& target) const;
    // The instruction's bytes and the nops after it that nothing refers to.
    std::int64_t patchCapacity(const PatchTarget& target) const;
    // Stages the bytes, nop-padded to the capacity, and shows the patched
    // code; false while editing is disabled or when the bytes do not fit.
    bool stagePatch(const PatchTarget& target, Bytes bytes, std::string fieldDescription);
    // The universal file's slice whose analyzer is current; none for the
    // preferred slice.
    Observable<std::optional<std::int64_t>> selectedSliceOffset;
    // The CPU name of the slice the cached analyzer reads; none unless Mach-O.
    std::optional<std::string> selectedSliceTitle() const;
    // Makes a slice of the root's universal file current and opens its entry.
    void selectSlice(const MachOSlice& slice);
    // ---- Background reads of the window's actions
    // ISO roots, APFS files and links and the names file are read in the
    // background; each kind's latest request (these identifiers) is the one
    // whose result is applied.
    Observable<std::int64_t> isoRootRequestID{0};
    Observable<std::int64_t> apfsObjectRequestID{0};
    Observable<std::int64_t> customNamesLoadRequestID{0};
    // The root an ISO root opener shows; jolietWhenPresent takes the Joliet
    // tree when the image has one.
    enum class ISORootTree { primary, joliet, jolietWhenPresent };

private:
    // Publishes into the session; made by a load's background read.
    using LoadResult = std::function<void(DiskSession&)>;
    // The common load protocol: isLoading set, requestID raised, read run in
    // the background; its result applied only while requestID is unchanged,
    // then loadGeneration raised and isLoading cleared.
    void startScreenLoad(Observable<std::int64_t> DiskSession::*requestID,
                         std::function<LoadResult(const std::shared_ptr<SectorSource>&)> read);
    void runLoadInBackground(std::function<LoadResult(const CancelFlag&)> work);
    void reloadFileSystemScreen(const DiskScreen& screen);
    void openISORoot(const ISO9660PrimaryVolumeDescriptor& primary, ISORootTree tree);

    using WeakSelf = std::weak_ptr<DiskSession*>;

    // Runs work in the background and apply(result) on the main thread while
    // the session lives; work is skipped once the session is gone.
    template <typename Work, typename Apply>
    void runInBackground(Work work, Apply apply);

    void runOpenCompletions();
    void applyHistoryStep();
    void setOffsetFromCurrentScreen();
    void showNodeScreen(const DiskPartitionNode& node, const std::string& title);
    void jumpWithinCode(std::uint64_t offset);
    struct DisassemblyLoad;
    void applyDisassemblyLoad(DisassemblyLoad load);
    void finishContextBuild(const AnalyzerPtr& startedFrom, AnalyzerPtr updated,
                            std::optional<ExecutionContext> context);
    // Stores background work on the analyzer when it was started from the cached one.
    bool adoptAnalyzerWork(const AnalyzerPtr& startedFrom, AnalyzerPtr updated);
    void stopContextBuild();
    void forgetCallGraph();
    void changeAnalyzerOption(const std::function<AnalyzerPtr(const ExecutableAnalyzer&)>& change);
    void storeBuiltCallGraph(const AnalyzerPtr& builtFrom, std::shared_ptr<const CallGraph> graph, bool replace);
    std::optional<std::uint64_t> rememberedDisassemblySelection() const;
    void applyHexWindowLoad(Bytes bytes, HexWindowPlacement placement, std::int64_t requestID);
    void applyPrecedingHexWindow(Bytes bytes, HexWindowChunk chunk, std::int64_t requestID);
    void setDisplayMode(DisplayMode mode);
    void completeUnlock();
    void finishUnlockOfDevice(std::int64_t requestID, std::optional<std::string> refusal);
    void applyNodeRefresh(const EntryID& screenID, const DiskPartitionNode& old,
                          std::optional<DiskPartitionNodeKind> kind, std::int64_t requestID);

    DiskSessionEnvironment env_;
    std::optional<DiskDevice> device_;
    std::vector<std::function<void()>> openCompletions_;
    std::shared_ptr<CancelFlag> contextCancel_ = std::make_shared<CancelFlag>();
    std::int64_t lockRequestID_ = 0;
    std::int64_t refreshRequestID_ = 0;
    // Set when the session goes away, so that background work still queued
    // does not run (and a running open skips its analysis).
    std::shared_ptr<CancelFlag> stopWork_ = std::make_shared<CancelFlag>();
    std::shared_ptr<CustomNamesStore> namesStore_;
    std::shared_ptr<const CodeSearchEngine> searchEngine_;
    std::int64_t callGraphBuildID_ = 0;
    std::shared_ptr<DiskSession*> self_ = std::make_shared<DiskSession*>(this);

    // ---- ISO changes and imaging
    struct ISOImportJob;
    struct ISOChangeTarget;
    std::optional<ISOChangeTarget> isoChangeTarget(bool queuesBehindImport = false);
    void reportISOWriteFailure(const ImageFileSectorSource& image);
    void followMovedISODirectory(const ISO9660EditedDirectory& before, const ISO9660EditedDirectory& after);
    void reloadISODirectoryIfShown(const ISO9660EditedDirectory& directory);
    void writeBackWatchedISOFile(std::size_t index);
    void startNextISOImport();

    std::unique_ptr<TimerHandle> isoWatchTimer_;
    std::vector<std::shared_ptr<ISOImportJob>> isoImportQueue_;
    bool isoImportRunning_ = false;
    std::unique_ptr<TimerHandle> isoImportProgressDelay_;
    std::shared_ptr<CancelFlag> imagingCancel_;
};

} // namespace kx
