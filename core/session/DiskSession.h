#pragma once

#include "disk/DiskDevice.h"
#include "disk/SecretText.h"
#include "disk/SectorSource.h"
#include "document/HexViewSettings.h"
#include "foundation/CancelFlag.h"
#include "foundation/Observable.h"
#include "partitions/DiskPartitionNode.h"
#include "propertygrid/PropertyGridRevealRequest.h"
#include "session/DiskAnalysisSettings.h"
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

private:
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
    std::shared_ptr<DiskSession*> self_ = std::make_shared<DiskSession*>(this);
};

} // namespace kx
