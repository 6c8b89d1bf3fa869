/*
 * Opens an image or device in the background, analyzes its structure and publishes source, tree
 * and a new history on the main thread. Navigation moves an index through that history, and the
 * current screen decides the display mode, the offset and which content is loaded. Unlocking for
 * editing first unmounts the volumes involved, and locking mounts them again. Long work runs
 * through the background helper; request numbers and screen identifiers keep outdated answers from
 * being applied. Published trees are not changed in place: a refresh copies the tree, edits the
 * copy and publishes it.
 */
#include "session/DiskSession.h"

#include "disk/DiskEnumerationError.h"
#include "disk/PrivilegedDeviceSectorSource.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"
#include "foundation/LocatedDiagnosticText.h"
#include "partitions/DiskStructureAnalysis.h"
#include "partitions/ImageSectorSize.h"
#include "session/NodeStructureRefresh.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace kx {
namespace {

// Partition schemes that lsblk reports for disks read through their
// partition table; any other disk is read as one volume.
constexpr std::string_view kSchemeGPT = "gpt";
constexpr std::string_view kSchemeMBR = "dos";
// What an image file is read with unless its GPT says otherwise.
constexpr int kImageSectorSize = 512;

// Walks the tree in pre-order (a node before its children) without
// recursion, so a deep hostile tree cannot exhaust the stack.
template <typename Node, typename Predicate>
Node* findInPreOrder(Node& root, Predicate matches) {
    // Children are pushed last to first so that the first one is popped next: for a root with A
    // (child A1) and B the visits are root, A, A1, B. The pointers are into the tree, which must
    // stay alive and unchanged while the result is used.
    std::vector<Node*> pending{&root};
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        if (matches(*node)) return node;
        if (node->children)
            for (auto child = node->children->rbegin(); child != node->children->rend(); ++child)
                pending.push_back(&*child);
    }
    return nullptr;
}

std::string joinedDevicePaths(const std::vector<DeviceUse>& uses) {
    std::string text;
    for (const auto& use : uses) {
        if (text.find(use.devicePath) != std::string::npos) continue;
        if (!text.empty()) text += ", ";
        text += use.devicePath;
    }
    return text;
}

// Unmounts the disk's volumes and reads the mount table again; answers why
// the disk must stay locked, or nothing when no volume, swap or holder is
// left on it. A refused unlock mounts again what it unmounted.
std::optional<std::string> unmountForEditing(DiskUtility& utility, const std::string& diskName,
                                             const Localizer& localizer, const CancelFlag& stop) {
    try {
        auto uses = utility.deviceUses(diskName);
        // Swap is looked for before anything is unmounted, so this refusal leaves the disk
        // untouched.
        for (const auto& use : uses)
            if (use.kind == DeviceUse::Kind::swap)
                return localizer.format("disk_unlock_refused_swap", {use.devicePath});
        // Nothing uses the disk, so neither unmount nor mount is called.
        if (uses.empty()) return std::nullopt;

        // A failed unmount does not decide by itself. Its message is kept, and the second look at
        // the uses below settles whether the disk is free.
        std::optional<std::string> unmountFailure;
        try {
            utility.unmountDisk(diskName);
        } catch (const DiskEnumerationError& error) {
            unmountFailure = error.message();
        }
        uses = utility.deviceUses(diskName);
        // With a cancelled session even a fully unmounted disk goes on to the mount below, because
        // no one would be left to ask for it later.
        if (uses.empty() && !stop.isCancelled()) return std::nullopt;

        std::optional<std::string> mountFailure;
        try {
            utility.mountDisk(diskName);
        } catch (const DiskEnumerationError& error) {
            mountFailure = error.message();
        }
        if (uses.empty()) return std::nullopt;  // the session is gone; nobody reads the answer
        // The refusal names what is still in use, followed by the unmount and mount messages on
        // lines of their own when there are any.
        std::string refusal = localizer.format("disk_unlock_refused_in_use", {joinedDevicePaths(uses)});
        if (unmountFailure) refusal += "\n" + *unmountFailure;
        if (mountFailure) refusal += "\n" + *mountFailure;
        return refusal;
    } catch (const DiskEnumerationError& error) {
        // If the uses cannot be read, nothing shows that the disk is free, so the error text
        // becomes the refusal.
        return error.message();
    }
}

// Mounts again what unmounting the disks took away; answers what did not
// come back as it was (the utility also logs it).
std::optional<std::string> mountAgain(DiskUtility& utility, const std::vector<std::string>& disks) {
    std::optional<std::string> failures;
    for (const auto& disk : disks) {
        // Caught per disk, so one that fails does not keep the following ones from being mounted.
        // The messages are joined line by line.
        try {
            utility.mountDisk(disk);
        } catch (const DiskEnumerationError& error) {
            failures = failures ? *failures + "\n" + error.message() : error.message();
        }
    }
    return failures;
}

// Mounts again in the background, whether or not the session lives on: a
// window that closes unlocked still gets its volumes back. What did not come
// back is said in the session while it lives.
void mountAgainInBackground(Executor& executor, std::shared_ptr<DiskUtility> utility, std::vector<std::string> disks,
                            BackgroundWork<DiskSession>::WeakOwner session) {
    // The utility is shared and the disk names are owned by the work, so neither depends on the
    // session. The executor is held by reference and has to outlive the work.
    executor.runInBackground([&executor, utility = std::move(utility), disks = std::move(disks), session] {
        auto failure = mountAgain(*utility, disks);
        if (!failure) return;
        executor.postToMain([session, failure = std::move(*failure)] {
            if (auto self = session.lock()) (*self)->editingLockError.set(failure);
        });
    });
}

// The loop devices an image unlock unmounted, from the unlock's background
// work until its session takes them. Whatever is still here when the last
// holder goes (the session closed after the work ended, before its answer
// arrived, or the answer was stale) is mounted again in the background.
class UnmountedLoopDevices {
public:
    UnmountedLoopDevices(Executor& executor, std::shared_ptr<DiskUtility> utility)
        : executor_(executor), utility_(std::move(utility)) {}
    // Not copyable: the destructor of a second copy would mount the same devices once more.
    UnmountedLoopDevices(const UnmountedLoopDevices&) = delete;
    UnmountedLoopDevices& operator=(const UnmountedLoopDevices&) = delete;
    ~UnmountedLoopDevices() {
        if (loops.empty()) return;
        // Captures the utility and the names instead of this object, which is already gone when
        // the work runs.
        executor_.runInBackground([utility = utility_, loops = std::move(loops)] { mountAgain(*utility, loops); });
    }

    std::vector<std::string> loops;

private:
    Executor& executor_;
    std::shared_ptr<DiskUtility> utility_;
};

} // namespace

// The environment must be initialized before the models, since DiskImagingModel's constructor
// already asks the session for its environment and stop flag.
DiskSession::DiskSession(DiskSessionEnvironment environment)
    : env_(std::move(environment)),
      code_(std::make_unique<DiskCodeModel>(*this)),
      hex_(std::make_unique<DiskHexModel>(*this)),
      imaging_(std::make_unique<DiskImagingModel>(*this)),
      isoFinder_(std::make_unique<ISOFinderModel>(*this)),
      fileSystems_(std::make_unique<DiskFileSystemScreensModel>(*this)) {
    jolietRetrofitTreeWatch_ = rootNode.subscribe([this](const auto&) { refreshJolietRetrofitAvailability(); });
}

DiskSession::~DiskSession() {
    // Queued work is skipped and running work stops early; the disk tools'
    // mounts are left to finish, so a remount asked for at close still runs.
    stopWork_->cancel();
    // Besides the stop flag, which running work has to look at, this tells the source itself to
    // break off a read in progress.
    if (const auto& open = source.get()) open->cancel();
    remountImageLoopDevices();
}

// ---- Opening

void DiskSession::openImage(const std::filesystem::path& path, std::optional<DiskAnalysisOverride> analysisOverride,
                            bool startUnlocked, bool startInISOFinderMode) {
    // Set before the work is queued, so a whenOpened call made from now on waits for this open
    // instead of running at once.
    isLoading.set(true);
    errorMessage.set(std::nullopt);
    needsFullDiskAccessHelp.set(false);
    struct Opened {
        std::shared_ptr<SectorSource> source;
        DiskPartitionNode root;
        LocatedDiagnostic failure;
    };
    background_.run(
        [sources = env_.sources, path, analysisOverride](const CancelFlag& stop) {
            Opened opened;
            opened.source = sources->openImage(path, kImageSectorSize, &opened.failure);
            // A disk made with 4096-byte sectors says so only through its GPT.
            if (opened.source && analysisOverride != DiskAnalysisOverride::dosFloppy) {
                // The sector size is found by reading through the first source, and the image is
                // then opened again with it. If that second open fails, the 512-byte source stays
                // in use, and the failure it may have filled in is not looked at because a source
                // exists.
                if (const int size = imageSectorSize(*opened.source); size != kImageSectorSize)
                    if (auto wider = sources->openImage(path, size, &opened.failure)) opened.source = std::move(wider);
            }
            // The analysis can take long, so it is skipped once the session is stopping; the root
            // then stays default-made.
            if (opened.source && !stop.isCancelled()) opened.root = analyzeDiskStructure(*opened.source, analysisOverride);
            return opened;
        },
        [path, startUnlocked, startInISOFinderMode](DiskSession& session, Opened opened) {
            std::string name = path.filename().string();
            if (!opened.source) {
                // A diagnostic without a kind says nothing specific, so the message falls back to
                // one with the file name.
                session.setOpenError(opened.failure.kind.empty()
                                         ? localizedFormat("session_open_file_failed_format", {name})
                                         : diagnosticLine(opened.failure),
                                     false);
                return;
            }
            // The missing device is what later makes unlocking and locking take the path for
            // images.
            session.device_.reset();
            if (const int size = opened.source->sectorSize(); size != kImageSectorSize)
                name = localizedFormat("session_image_title_sector_size_format", {name, std::int64_t{size}});
            session.finishOpen(std::move(opened.source), name, path, std::move(opened.root), std::nullopt,
                               startUnlocked, startInISOFinderMode);
        });
}

void DiskSession::openDevice(const DiskDevice& device, SecretText password, std::optional<std::int64_t> targetPartitionSlot,
                             bool startUnlocked) {
    isLoading.set(true);
    errorMessage.set(std::nullopt);
    needsFullDiskAccessHelp.set(false);
    // Without udev lsblk reports no scheme at all: the analysis then finds
    // the layout itself, tables included.
    std::optional<DiskAnalysisOverride> analysisOverride;
    // Both table schemes, "gpt" as well as "dos", select the mbr override; any other non-empty
    // name selects vbr, and an empty one leaves the choice to the analysis.
    if (device.partitionScheme == kSchemeGPT || device.partitionScheme == kSchemeMBR)
        analysisOverride = DiskAnalysisOverride::mbr;
    else if (!device.partitionScheme.empty())
        analysisOverride = DiskAnalysisOverride::vbr;
    const bool unlock = startUnlocked && !device.isBootDisk;
    struct Opened {
        std::shared_ptr<SectorSource> source;
        DiskPartitionNode root;
        std::optional<std::string> failure;
        bool needsAccessHelp = false;
    };
    // Held through a pointer because a value captured by a non-mutable lambda is const, and the
    // worker has to move the password out and clear it.
    auto secret = std::make_shared<SecretText>(std::move(password));
    background_.run(
        [sources = env_.sources, device, secret, analysisOverride](const CancelFlag& stop) {
            Opened opened;
            try {
                // Handlers are tried in order, so the two specific error types come before the
                // general one; only the first can also ask for the access help.
                opened.source = sources->openDevice(device, std::move(*secret));
            } catch (const PrivilegedDeviceSectorSource::OpenError& error) {
                opened.failure = diagnosticLine(error.diagnostic());
                opened.needsAccessHelp = error.likelyMissingFullDiskAccess();
            } catch (const DiskEnumerationError& error) {
                opened.failure = error.message();
            } catch (const std::exception& error) {
                opened.failure = error.what();
            }
            // Reached after success and after each caught failure, so whatever the open call left
            // in the secret is cleared in both cases.
            secret->clear();
            if (opened.source && !stop.isCancelled()) opened.root = analyzeDiskStructure(*opened.source, analysisOverride);
            return opened;
        },
        [device, targetPartitionSlot, unlock](DiskSession& session, Opened opened) {
            if (!opened.source) {
                session.setOpenError(opened.failure, opened.needsAccessHelp);
                return;
            }
            // Has to be set before the unlock below, which reads it to tell a disk from an image.
            session.device_ = device;
            const std::string title = device.deviceModel && !device.deviceModel->empty() ? *device.deviceModel
                                                                                         : device.bsdName;
            // A disk is unlocked only through the unmount below, never here.
            session.finishOpen(std::move(opened.source), title, std::nullopt, std::move(opened.root),
                               targetPartitionSlot, false, false);
            // Comes after finishOpen, because completing the unlock refreshes the current screen
            // and needs the source and history to be there.
            if (unlock) session.unlockForEditing();
        });
}

void DiskSession::finishOpen(std::shared_ptr<SectorSource> newSource, std::string title,
                             std::optional<std::filesystem::path> url, DiskPartitionNode root,
                             std::optional<std::int64_t> targetPartitionIndex, bool startUnlocked,
                             bool startInISOFinderMode) {
    // The source and tree are published before the history, so whoever reacts to the new entries
    // can already look up their nodes. Loading ends here too, ahead of the completions at the end,
    // and a whenOpened call made by one of those runs immediately.
    source.set(std::move(newSource));
    sourceTitle.set(std::move(title));
    sourceURL.set(std::move(url));
    auto tree = std::make_shared<const DiskPartitionNode>(std::move(root));
    // The history starts anew below, so no screen names the old lens nodes.
    adHocLensNodes_.clear();
    rootNode.set(tree);
    isLoading.set(false);
    isUnlockedForEditing.set(startUnlocked);
    setDisplayMode(DisplayMode::structure);

    std::vector<DiskScreen> screens{DiskScreen::node(tree->id, tree->title)};
    const DiskPartitionNode* last = tree.get();
    // With a matching partition the history becomes the root followed by the partition and the
    // index is 1; going back then leads to the root. When no node has that index, the root stays
    // the single entry with index 0.
    if (targetPartitionIndex)
        if (const auto* target = findNodeWithPartitionIndex(*targetPartitionIndex, *tree)) {
            screens.push_back(DiskScreen::node(target->id, target->title));
            last = target;
        }
    history.set(std::move(screens));
    currentIndex.set(static_cast<std::int64_t>(history.get().size()) - 1);
    currentOffset.set(last->startByteOffset);

    // The mode was set to structure and the current screen is a node here, so the call opens the
    // root directory rather than toggling the finder off.
    if (startInISOFinderMode && tree->kind.kindCase() == DiskPartitionNodeKind::Case::iso9660) showISORootForFinder();
    runOpenCompletions();
}

// Leaves source, tree and history as they were. Waiting completions run as well, so they cannot
// take being called as proof of a successful open.
void DiskSession::setOpenError(std::optional<std::string> message, bool needsAccessHelp) {
    errorMessage.set(std::move(message));
    needsFullDiskAccessHelp.set(needsAccessHelp);
    isLoading.set(false);
    runOpenCompletions();
}

// Runs the completion before returning when nothing is loading, and otherwise keeps it until the
// open has succeeded or failed.
void DiskSession::whenOpened(std::function<void()> completion) {
    if (isLoading.get())
        openCompletions_.push_back(std::move(completion));
    else
        completion();
}

void DiskSession::runOpenCompletions() {
    // The list is emptied before the first call, so a completion may register another one without
    // changing the vector being walked.
    auto taken = std::exchange(openCompletions_, {});
    for (auto& completion : taken) completion();
}

// ---- History and navigation

std::optional<DiskScreen> DiskSession::currentScreen() const {
    // Gives a copy, which stays valid while the history is replaced, and nothing when the index
    // lies outside the history.
    const auto index = currentIndex.get();
    const auto& screens = history.get();
    if (index < 0 || index >= static_cast<std::int64_t>(screens.size())) return std::nullopt;
    return screens[static_cast<std::size_t>(index)];
}

bool DiskSession::isKnownVolumesMountPoint() const {
    const auto index = currentIndex.get();
    const auto& screens = history.get();
    // Two ancestors are needed, so the index must be at least 2. For entries root, System,
    // Volumes, Data with index 3, entry 2 must be named Volumes and entry 1 System.
    if (index < 2 || index >= static_cast<std::int64_t>(screens.size())) return false;
    const auto i = static_cast<std::size_t>(index);
    return screens[i - 1].title == "Volumes" && screens[i - 2].title == "System";
}

void DiskSession::pushScreen(DiskScreen screen) {
    auto screens = history.get();
    // The search covers the entries after the current one too. A match only moves the index: the
    // forward entries stay, and the new title is dropped in favor of the old entry's.
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (screens[i].kind == screen.kind) {
            currentIndex.set(static_cast<std::int64_t>(i));
            return;
        }
    // A new screen cuts off the forward entries: with 5 screens and index 2 the list shrinks to 3,
    // the new one becomes the fourth and the index 3.
    const auto index = currentIndex.get();
    if (index >= 0 && index + 1 < static_cast<std::int64_t>(screens.size()))
        screens.resize(static_cast<std::size_t>(index + 1));
    screens.push_back(std::move(screen));
    // Published before the index, so the index does not point past the end of the history while
    // subscribers run.
    history.set(std::move(screens));
    currentIndex.set(static_cast<std::int64_t>(history.get().size()) - 1);
}

// Keeps the index and the entries on both sides. Without a current screen the given one becomes
// the whole history.
void DiskSession::replaceCurrentScreen(DiskScreen screen) {
    if (!currentScreen()) {
        history.set({std::move(screen)});
        currentIndex.set(0);
        return;
    }
    auto screens = history.get();
    screens[static_cast<std::size_t>(currentIndex.get())] = std::move(screen);
    history.set(std::move(screens));
}

// The offset and the load come from the current screen and not from the arguments, because pushing
// may have returned to an existing entry. The mode is set first, since loading a hex jump switches
// it to hex.
void DiskSession::openScreen(DiskScreenKind kind, std::string title) {
    setDisplayMode(DisplayMode::structure);
    pushScreen(DiskScreen{EntryID::make(), std::move(title), std::move(kind)});
    setOffsetFromCurrentScreen();
    reloadCurrentScreen();
}

void DiskSession::selectHistoryEntry(std::int64_t index) {
    // An index outside the history is ignored. A valid one moves there without dropping later
    // entries, so going forward still works.
    if (index < 0 || index >= static_cast<std::int64_t>(history.get().size())) return;
    currentIndex.set(index);
    setDisplayMode(DisplayMode::structure);
    setOffsetFromCurrentScreen();
    reloadCurrentScreen();
}

void DiskSession::goBack() {
    if (currentIndex.get() < 1) return;
    currentIndex.set(currentIndex.get() - 1);
    applyHistoryStep();
}

void DiskSession::goForward() {
    if (currentIndex.get() + 1 >= static_cast<std::int64_t>(history.get().size())) return;
    currentIndex.set(currentIndex.get() + 1);
    applyHistoryStep();
}

// Expects the index to have moved already, because it looks at the screen arrived at. The finder
// stays open between ISO directories; arriving at another kind of screen falls back to structure.
void DiskSession::applyHistoryStep() {
    const bool keepsFinder = hexSettings.displayMode.get() == DisplayMode::isoFinder &&
                             isISODirectoryScreen(currentIndex.get());
    if (!keepsFinder) setDisplayMode(DisplayMode::structure);
    setOffsetFromCurrentScreen();
    reloadCurrentScreen();
}

void DiskSession::setOffsetFromCurrentScreen() {
    // When the offset cannot be worked out, the previous one is kept.
    if (auto offset = currentScreenOffset()) currentOffset.set(*offset);
}

// Up means one step back in the history, so it is offered in the finder mode when the entry before
// the current one is an ISO directory.
bool DiskSession::canNavigateUp() const {
    return hexSettings.displayMode.get() == DisplayMode::isoFinder && currentIndex.get() >= 1 &&
           isISODirectoryScreen(currentIndex.get() - 1);
}

bool DiskSession::isISODirectoryScreen(std::int64_t index) const {
    const auto& screens = history.get();
    if (index < 0 || index >= static_cast<std::int64_t>(screens.size())) return false;
    return screens[static_cast<std::size_t>(index)].kind.kindCase() == DiskScreenKind::Case::isoDirectory;
}

std::string DiskSession::breadcrumbTitle(const DiskScreen& screen) const { return code_->breadcrumbTitle(screen); }

std::vector<std::string> DiskSession::breadcrumbTitles() const {
    std::vector<std::string> titles;
    const auto& screens = history.get();
    const auto current = currentIndex.get();
    // Stops at the current entry, so screens that can be reached by going forward are left out.
    for (std::int64_t i = 0; i <= current && i < static_cast<std::int64_t>(screens.size()); ++i)
        titles.push_back(breadcrumbTitle(screens[static_cast<std::size_t>(i)]));
    return titles;
}

std::vector<Subscription> DiskSession::watchBreadcrumbTitles(const std::function<void()>& changed) {
    // A generic lambda, because the observables pass values of different types and the callback
    // needs none of them.
    auto notify = [changed](const auto&) { changed(); };
    std::vector<Subscription> watches;
    watches.push_back(history.subscribe(notify));
    watches.push_back(currentIndex.subscribe(notify));
    watches.push_back(rootNode.subscribe(notify));
    // Labels arrive with the code flow, names with a new analyzer copy; the
    // analyzers kept for other slices change only with the current one.
    watches.push_back(code_->cachedAnalyzer.subscribe(notify));
    watches.push_back(code_->selectedSliceOffset.subscribe(notify));
    return watches;
}

// Looks among the lens nodes first, as they are kept outside the tree, and then searches the tree
// from its root.
std::shared_ptr<const DiskPartitionNode> DiskSession::nodeForID(const EntryID& id) const {
    const auto& adHoc = adHocLensNodes_;
    if (auto found = adHoc.find(id.text()); found != adHoc.end()) return found->second;
    const auto& root = rootNode.get();
    if (!root) return nullptr;
    const auto* node = findInPreOrder(*root, [&](const DiskPartitionNode& n) { return n.id == id; });
    // The result points at one node but shares ownership of the whole tree, so it stays valid
    // after a refresh publishes another tree.
    return node ? std::shared_ptr<const DiskPartitionNode>(root, node) : nullptr;
}

// Pre-order makes the outermost node win: if the root and its first child both start at 0, the
// root is returned.
const DiskPartitionNode* DiskSession::findNodeAtOffset(std::uint64_t offset, const DiskPartitionNode& root) {
    return findInPreOrder(root, [&](const DiskPartitionNode& n) { return n.startByteOffset == offset; });
}

const DiskPartitionNode* DiskSession::findNodeWithPartitionIndex(std::int64_t index, const DiskPartitionNode& root) {
    return findInPreOrder(root, [&](const DiskPartitionNode& n) { return n.partitionIndex == index; });
}

// ---- Reload, lock and refresh

void DiskSession::reloadCurrentScreen() {
    const auto screen = currentScreen();
    if (!screen) return;
    // Node screens are drawn from the tree; directory, table and code screens
    // start their loads here as they are added.
    if (const auto* jump = screen->kind.as<DiskScreenKind::HexJump>()) {
        setDisplayMode(DisplayMode::hex);
        hex_->loadContent(jump->offset, screen->title, jump->byteCount);
    } else if (const auto* code = screen->kind.as<DiskScreenKind::Disassembly>()) {
        // The slice of a universal file that holds the code becomes current first.
        if (code->offset <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            code_->analyzerForOffset(static_cast<std::int64_t>(code->offset));
        // An offset above the signed 64-bit maximum would turn negative in the cast above, so
        // choosing a slice is skipped for it while the load is still started.
        code_->startDisassemblyLoad(code->offset, code->byteCount, code->loadAddress);
    }
    // Called for each kind of screen, also after a hex or disassembly load has been started.
    fileSystems_->reload(*screen);
}

bool DiskSession::isEditingEnabled() const {
    // Turns false while edits are being applied even though the session stays unlocked, so no
    // further edit starts during the write.
    return source.get() && source.get()->isWritable() && isUnlockedForEditing.get() && !isApplyingEdits.get();
}

void DiskSession::unlockForEditing() {
    // One unlock at a time; a second request during the unmounting is dropped without touching the
    // error text.
    if (isChangingEditingLock.get()) return;
    editingLockError.set(std::nullopt);
    if (!device_) {
        // An image attached as a loop device is treated as that disk: its
        // volumes are unmounted first.
        const auto& url = sourceURL.get();
        // Without a path or a disk utility there is nothing to look up, so the image unlocks at
        // once.
        if (!url || !env_.diskUtility) return completeUnlock();
        return unlockImageMountedThroughLoopDevices(*url);
    }
    // The system's own disk is never unmounted under it.
    if (device_->isBootDisk) {
        editingLockError.set(env_.localizer.format("disk_unlock_refused_boot_disk", {device_->devicePath()}));
        return;
    }
    isChangingEditingLock.set(true);
    // The number travels with the work and is compared on return. Disk and image unlocks share the
    // counter, so a newer request of either sort outdates an older one.
    const auto requestID = ++lockRequestID_;
    background_.run(
        [utility = env_.diskUtility, name = device_->bsdName, &localizer = env_.localizer](const CancelFlag& stop) {
            return unmountForEditing(*utility, name, localizer, stop);
        },
        [requestID](DiskSession& session, std::optional<std::string> refusal) {
            session.finishUnlockOfDevice(requestID, std::move(refusal));
        });
}

void DiskSession::finishUnlockOfDevice(std::int64_t requestID, std::optional<std::string> refusal) {
    // A stale answer leaves the changing flag alone, since the flag then belongs to the newer
    // request.
    if (requestID != lockRequestID_) return;
    isChangingEditingLock.set(false);
    // A refusal leaves the session locked and only sets the message.
    if (refusal)
        editingLockError.set(std::move(refusal));
    else
        completeUnlock();
}

void DiskSession::unlockImageMountedThroughLoopDevices(const std::filesystem::path& image) {
    isChangingEditingLock.set(true);
    const auto requestID = ++lockRequestID_;
    // Shared by the worker and the answer. If the answer is never delivered, the last owner to go
    // mounts the devices again through the destructor.
    auto unmounted = std::make_shared<UnmountedLoopDevices>(env_.executor, env_.diskUtility);
    background_.run(
        [utility = env_.diskUtility, image, unmounted, &localizer = env_.localizer](const CancelFlag& stop) {
            std::optional<std::string> refusal;
            // Looking for loop devices walks sysfs and stats files: never on
            // the main thread. With none the unlock completes at once.
            for (const auto& loop : utility->loopDevicesOverFile(image)) {
                if (stop.isCancelled()) break;
                refusal = unmountForEditing(*utility, loop, localizer, stop);
                if (refusal) break;
                // Added only after its unmount succeeded; on a refusal unmountForEditing has
                // already called mount for that device itself. If the second of three devices
                // refuses, the list therefore holds just the first.
                unmounted->loops.push_back(loop);
            }
            if (!refusal && !stop.isCancelled()) return refusal;
            // A refused unlock, or one whose session went meanwhile (no one
            // would mount them again), leaves every volume as it found it.
            mountAgain(*utility, std::exchange(unmounted->loops, {}));
            return refusal;
        },
        [requestID, unmounted](DiskSession& session, std::optional<std::string> refusal) {
            // A stale answer's volumes are nobody's: they are mounted again
            // when the last holder lets go of them.
            if (requestID != session.lockRequestID_) return;
            // Taken over before the unlock finishes, so locking or closing the session can mount
            // them again. The exchange empties the shared list and leaves its destructor nothing
            // to do.
            session.imageLoopDevices_ = std::exchange(unmounted->loops, {});
            session.finishUnlockOfDevice(requestID, std::move(refusal));
        });
}

void DiskSession::remountImageLoopDevices() {
    // The exchange below empties the member, so a later call, such as the one at destruction after
    // a lock, ends here.
    if (imageLoopDevices_.empty()) return;
    mountAgainInBackground(env_.executor, env_.diskUtility, std::exchange(imageLoopDevices_, {}), background_.weakOwner());
}

// Both lock states have to change together: the session's own and the one the hex view's settings
// hold. The structure is then read again from the source.
void DiskSession::completeUnlock() {
    isUnlockedForEditing.set(true);
    hexSettings.isLocked.set(false);
    refreshCurrentStructure();
}

void DiskSession::lockEditing() {
    // An unlock still unmounting decides on its own; the session is not
    // unlocked before it has finished.
    if (isChangingEditingLock.get()) return;
    // The disk is mounted again below: never under a running write.
    if (isApplyingEdits.get()) return;
    // Locking throws away pending edits and the checksum and repair data kept with them. They are
    // cleared before the refresh, so the screen is drawn again without them.
    isUnlockedForEditing.set(false);
    hexSettings.isLocked.set(true);
    isoFinder_->stopISOFileWatches();
    pendingEdits.set({});
    apfsExtraChecksumBlocks.set({});
    exFATSetRepairs.set({});
    refreshCurrentStructure();
    remountDeviceIfNeeded();
    // An image's volumes stay unmounted while it is unlocked: mounted
    // between two applies, they would make the next one busy.
    remountImageLoopDevices();
}

void DiskSession::remountDeviceIfNeeded() {
    // An image has no device, and its loop devices are handled separately. For a disk its whole
    // name is passed on, as no list of the unmounted volumes is kept.
    if (!device_) return;
    mountAgainInBackground(env_.executor, env_.diskUtility, {device_->bsdName}, background_.weakOwner());
}

void DiskSession::refreshCurrentStructure() {
    const auto& open = source.get();
    const auto screen = currentScreen();
    if (!open || !screen) return;
    // Table screens go through their normal load, node screens are read again in the background,
    // and the rest go to the file system models.
    switch (screen->kind.kindCase()) {
    case DiskScreenKind::Case::fatTable:
    case DiskScreenKind::Case::exFATTable:
        reloadCurrentScreen();
        return;
    case DiskScreenKind::Case::node:
        break;
    // Hex jumps and disassembly also arrive here, so a refresh does not start their loads again
    // the way reloadCurrentScreen does.
    default:
        // Directory and record screens read their bytes again.
        fileSystems_->reload(*screen);
        return;
    }
    auto node = nodeForID(screen->kind.as<DiskScreenKind::Node>()->nodeID);
    if (!node) return;
    // Repeated refreshes may overlap; only the answer with the latest number is applied.
    const auto requestID = ++refreshRequestID_;
    // The lambda copies the shared pointers, so source and node outlive a new open or a tree
    // replaced during the read.
    background_.run([open, node](const CancelFlag&) { return rereadNodeKind(*open, *node); },
                    [screenID = screen->id, node, requestID](DiskSession& session,
                                                             std::optional<DiskPartitionNodeKind> kind) {
                        session.applyNodeRefresh(screenID, *node, std::move(kind), requestID);
                    });
}

void DiskSession::applyNodeRefresh(const EntryID& screenID, const DiskPartitionNode& old,
                                   std::optional<DiskPartitionNodeKind> kind, std::int64_t requestID) {
    // An empty kind means there is nothing to put in place, so the old node stays.
    if (requestID != refreshRequestID_ || !kind) return;
    // The user may have moved on while the bytes were read; the fresh node
    // belongs to the screen it was read for.
    const auto screen = currentScreen();
    // Compares the screen's identifier rather than the index, as another screen may have taken the
    // same position.
    if (!screen || !(screen->id == screenID)) return;
    // The fresh node takes the old one's place (in the tree, or among the
    // lens nodes) under a new identifier, so its screen is drawn anew.
    DiskPartitionNode fresh = old;
    fresh.id = EntryID::make();
    fresh.kind = std::move(*kind);
    // Erasing answers whether the node was a lens node. The old node is still readable afterwards,
    // because the completion that called this holds a shared pointer to it.
    if (adHocLensNodes_.erase(old.id.text())) {
        adHocLensNodes_[fresh.id.text()] = std::make_shared<const DiskPartitionNode>(fresh);
    } else if (const auto& root = rootNode.get()) {
        // The published tree is const and may be held by others, so the change is made in a full
        // copy.
        auto tree = std::make_shared<DiskPartitionNode>(*root);
        auto* place = findInPreOrder(*tree, [&](const DiskPartitionNode& n) { return n.id == old.id; });
        // The tree was replaced and no longer has the node; returning here leaves tree and history
        // untouched.
        if (!place) return;
        *place = fresh;
        rootNode.set(std::move(tree));
    }
    // Earlier entries of the history that show the node follow it.
    auto screens = history.get();
    // These entries keep their own identifier and title and change only the node they point to.
    // The tree was published first, so the new identifier resolves once the history is set.
    for (auto& entry : screens)
        if (const auto* shown = entry.kind.as<DiskScreenKind::Node>(); shown && shown->nodeID == old.id)
            entry.kind = DiskScreenKind{DiskScreenKind::Node{fresh.id}};
    // The current entry gets a new screen identifier as well, so an answer still under way for the
    // old screen is dropped by the check above.
    screens[static_cast<std::size_t>(currentIndex.get())] = DiskScreen::node(fresh.id, fresh.title);
    history.set(std::move(screens));
}

// Unlike a screen refresh, this keeps the node identifiers, so history entries go on resolving and
// at most their titles need changing. All nodes are replaced in one copy, and subscribers see a
// single change.
void DiskSession::applyRereadNodes(std::vector<RereadNode> reread) {
    const auto& root = rootNode.get();
    if (reread.empty() || !root) return;
    auto tree = std::make_shared<DiskPartitionNode>(*root);
    std::map<std::string, std::pair<std::string, std::string>> renamed;  // id: old and new title
    for (auto& fresh : reread) {
        // A node replaced meanwhile (by a refresh of its screen) is fresh already.
        auto* place = findInPreOrder(*tree, [&](const DiskPartitionNode& n) { return n.id == fresh.id; });
        if (!place) continue;
        // Noted before the title is moved in below, while the old one can still be read.
        if (place->title != fresh.title) renamed[fresh.id.text()] = {place->title, fresh.title};
        place->kind = std::move(fresh.kind);
        place->title = std::move(fresh.title);
    }
    rootNode.set(std::move(tree));
    // The breadcrumb names a node's screen as the node was named.
    auto screens = history.get();
    bool retitled = false;
    // An entry is renamed only if it still bears the node's old title. When a node goes from EFI
    // to BOOT, an entry titled EFI follows, while one opened under another title keeps it.
    for (auto& entry : screens)
        if (const auto* shown = entry.kind.as<DiskScreenKind::Node>())
            if (auto name = renamed.find(shown->nodeID.text()); name != renamed.end() && entry.title == name->second.first) {
                entry.title = name->second.second;
                retitled = true;
            }
    // Published only after a real change, so subscribers are not woken for nothing.
    if (retitled) history.set(std::move(screens));
}

// ---- Display modes and hex windows

void DiskSession::setDisplayMode(DisplayMode mode) { hexSettings.displayMode.set(mode); }

// Does nothing for the mode already shown. Entering hex starts from the current offset with an
// empty title; the diff mode is not entered through here.
void DiskSession::switchDisplayMode(DisplayMode mode) {
    const DisplayMode leaving = hexSettings.displayMode.get();
    if (mode == leaving) return;
    switch (mode) {
    case DisplayMode::hex:
        hex_->currentHexTitle.set({});
        setDisplayMode(mode);
        hex_->loadHexWindow(currentOffset.get());
        return;
    case DisplayMode::bitmap:
        setDisplayMode(mode);
        return;
    case DisplayMode::diff:
        return;
    case DisplayMode::structure:
    case DisplayMode::isoFinder:
        // Called while the mode is still hex. The offset is taken from the current screen
        // afterwards, so it reflects whatever screen is current by then.
        if (leaving == DisplayMode::hex) hex_->revealCaretInStructure();
        setDisplayMode(mode);
        setOffsetFromCurrentScreen();
        return;
    }
}

// Acts as a toggle: the finder goes back to structure, and an ISO directory screen just changes
// its mode. From any other screen the disc's root directory is opened, provided the tree's root is
// an ISO 9660 volume.
void DiskSession::showISORootForFinder() {
    if (hexSettings.displayMode.get() == DisplayMode::isoFinder) {
        setDisplayMode(DisplayMode::structure);
        return;
    }
    if (isISODirectoryScreen(currentIndex.get())) {
        setDisplayMode(DisplayMode::isoFinder);
        return;
    }
    const auto& root = rootNode.get();
    if (!root || root->kind.kindCase() != DiskPartitionNodeKind::Case::iso9660) return;
    fileSystems_->openISORoot(root->kind.as<DiskPartitionNodeKind::ISO9660>()->primary,
                              DiskFileSystemScreensModel::ISORootTree::jolietWhenPresent);
    setDisplayMode(DisplayMode::isoFinder);
}

std::optional<std::uint64_t> DiskSession::currentScreenOffset() const {
    const auto screen = currentScreen();
    if (!screen) return std::nullopt;
    using K = DiskScreenKind;
    // The values come from the disk: any product or sum that does not fit
    // gives no offset.
    auto plus = [](std::uint64_t a, std::optional<std::uint64_t> b) -> std::optional<std::uint64_t> {
        return b ? checkedAdd(a, *b) : std::nullopt;
    };
    auto times = [](std::uint64_t a, std::uint64_t b) { return checkedMul(a, b); };
    auto mftStart = [&](const NTFSBootRecord& ntfs, std::uint64_t volumeStart) -> std::optional<std::uint64_t> {
        // A negative cluster would become a huge number in the unsigned cast. For a valid one, a
        // volume at 1048576 with MFT cluster 786432 and 4096-byte clusters gives 1048576 +
        // 3221225472 = 3222274048.
        if (ntfs.mftCluster < 0) return std::nullopt;
        return plus(volumeStart, times(static_cast<std::uint64_t>(ntfs.mftCluster), ntfs.clusterByteSize()));
    };
    // Each alternative has its own branch, and the assertion in the last one stops the build when
    // a new kind is added without being handled here.
    return std::visit(
        [&](const auto& kind) -> std::optional<std::uint64_t> {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, K::Node>) {
                // A node that is no longer known gives no offset.
                const auto node = nodeForID(kind.nodeID);
                return node ? std::optional(node->startByteOffset) : std::nullopt;
            } else if constexpr (std::is_same_v<T, K::Directory> || std::is_same_v<T, K::Disassembly> ||
                                 std::is_same_v<T, K::HexJump>) {
                return kind.offset;
            } else if constexpr (std::is_same_v<T, K::FATTable>) {
                if (kind.startCluster < 0) return std::nullopt;
                const auto cluster = static_cast<std::uint64_t>(kind.startCluster);
                std::optional<std::uint64_t> entry;
                // Entry widths are 12, 16 and 32 bits, so cluster 5 lies 15 / 2 = 7, 10 or 20
                // bytes into the table. For FAT12 that is the byte in which the entry begins,
                // possibly halfway through.
                switch (kind.fsType) {
                case DiskFileSystemType::fat12: entry = times(cluster, 3); if (entry) *entry /= 2; break;
                case DiskFileSystemType::fat16: entry = times(cluster, 2); break;
                default: entry = times(cluster, 4); break;
                }
                // The first table follows the reserved sectors: with 32 of them at 512 bytes it
                // begins 16384 bytes into the volume, and the FAT32 entry of cluster 5 at 16404.
                const auto firstFAT = plus(kind.volumeStartOffset,
                                           std::uint64_t(kind.fat.bytesPerSector) * kind.fat.reservedSectors);
                return firstFAT ? plus(*firstFAT, entry) : std::nullopt;
            } else if constexpr (std::is_same_v<T, K::ExFATTable>) {
                if (kind.startCluster < 0) return std::nullopt;
                const auto fat = plus(kind.volumeStartOffset, kind.exFAT.clusterTableLayout().fatAreaOffset);
                // Entries take 4 bytes each, counted from the start of the table area.
                return fat ? plus(*fat, times(static_cast<std::uint64_t>(kind.startCluster), 4)) : std::nullopt;
            } else if constexpr (std::is_same_v<T, K::APFSDirectory>) {
                return kind.containerOffset;
            } else if constexpr (std::is_same_v<T, K::NTFSDirectory> || std::is_same_v<T, K::NTFSMFTRecord>) {
                // Both kinds point at the start of the MFT, not at the record with the given
                // number.
                return mftStart(kind.ntfs, kind.volumeStartOffset);
            } else if constexpr (std::is_same_v<T, K::ExFATDirectory>) {
                return plus(kind.volumeStartOffset, kind.exFAT.clusterByteOffset(kind.firstCluster));
            } else {
                static_assert(std::is_same_v<T, K::ISODirectory>);
                // Extent 20 with 2048-byte sectors gives 40960. A sector size of 0 counts as 1, so
                // the product does not collapse to 0 for each extent.
                return times(kind.extentLBA, kind.sectorSize == 0 ? 1 : kind.sectorSize);
            }
        },
        screen->kind.value);
}

void DiskSession::jumpToOffset(std::uint64_t offset) {
    // The count belongs to the content shown before and does not apply to the place jumped to.
    hex_->currentContentByteCount.set(std::nullopt);
    const DisplayMode mode = hexSettings.displayMode.get();
    // Hex and bitmap stay in their mode and only move their window; the other modes look for a
    // screen that fits the offset.
    if (mode == DisplayMode::hex || mode == DisplayMode::bitmap) {
        hex_->loadHexWindow(offset);
        return;
    }
    // Within disassembly the jump is left to the code model; elsewhere a node starting exactly at
    // the offset is shown, or hex if there is none.
    const auto screen = currentScreen();
    if (screen && screen->kind.kindCase() == DiskScreenKind::Case::disassembly)
        code_->jumpWithinCode(offset);
    else
        showStructureAt(offset, "Hex");
}

// Adds no history entry, so the current screen stays the one to return to.
void DiskSession::showHex(std::uint64_t offset, std::string title, std::optional<std::uint64_t> byteCount) {
    setDisplayMode(DisplayMode::hex);
    hex_->loadContent(offset, std::move(title), byteCount);
}

void DiskSession::showStructureAt(std::uint64_t offset, const std::string& fallbackTitle) {
    // A copy of the shared pointer, not a reference: it keeps the found node alive while the
    // screen is pushed and subscribers run.
    const auto root = rootNode.get();
    const DiskPartitionNode* node = root ? findNodeAtOffset(offset, *root) : nullptr;
    if (node)
        showNodeScreen(*node, node->title);
    else
        showHex(offset, fallbackTitle, std::nullopt);
}

void DiskSession::showNodeScreen(const DiskPartitionNode& node, const std::string& title) {
    setDisplayMode(DisplayMode::structure);
    pushScreen(DiskScreen::node(node.id, title));
    // Starts no load, as node screens are drawn from the tree. If the identifier resolves to
    // nothing, the offset stays as it was.
    if (const auto found = nodeForID(node.id)) currentOffset.set(found->startByteOffset);
}

} // namespace kx
