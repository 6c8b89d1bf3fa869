#include "session/ISOFinderModel.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/iso9660/ISO9660Format.h"
#include "filesystems/iso9660/ISO9660JolietRetrofit.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "session/DiskSession.h"
#include "session/ISODirectoryCheck.h"
#include "session/ISOEntryExporter.h"
#include "session/ISOExportFolder.h"
#include "session/ISOImportPlan.h"
#include "session/ISOImporter.h"
#include "session/ISORetrofitLayout.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace kx {

struct ISOFinderModel::ISOChangeTarget {
    std::shared_ptr<ImageFileSectorSource> image;
    ISO9660EditedDirectory directory;
    std::uint16_t sectorSize = 0;
};

struct ISOFinderModel::ISOImportJob {
    std::vector<std::filesystem::path> items;
    std::size_t next = 0;
    bool allSucceeded = true;
    ISO9660EditedDirectory target;
    std::uint16_t sectorSize = 0;
    Done done;
};

struct ISOFinderModel::ISOFileCopyInFlight {
    // The file's record as the image has it now; no copy yet. For a folder,
    // its directory is the folder itself, followed like a watch's folder.
    ExternalISOFileWatch watch;
    std::shared_ptr<ImageFileSectorSource> image;
    bool isFolder = false;
    // A save of the same file (of any file into the image, for a folder)
    // ended while the copy was written: the copy holds bytes from before
    // it, maybe from both sides of it.
    bool rewritten = false;
};

// What a create or delete left: the directory's sides afterwards, or the
// image's reason for the failure, taken right after it, or the string key
// of a refusal before anything was written.
struct ISOFinderModel::ISOChangeOutcome {
    std::optional<ISO9660EditedDirectory> after;
    std::optional<std::string> failureReason;
    std::optional<std::string> failureKey;
    ISO9660ChangeNotes notes;
};

namespace {

using ISODirectory = DiskScreenKind::ISODirectory;
constexpr auto kISOWatchInterval = std::chrono::seconds(1);
// A copy that ends sooner shows no progress at all.
constexpr auto kISOProgressDelay = std::chrono::milliseconds(300);

std::uint32_t isoBlockSizeOf(std::uint16_t sectorSize) { return sectorSize == 0 ? 1 : sectorSize; }

ISO9660EditedDirectory isoEditedDirectoryOf(const ISODirectory& screen) {
    return {ISODirectorySide{screen.extentLBA, screen.dataSize, screen.useUCS2Names, screen.parent}, screen.mirror};
}

// One tree's copy of a directory moved from `before` to `after`: the side
// itself, or a side whose parent it is, follows.
ISODirectorySide followedISOSide(ISODirectorySide side, const ISODirectorySide& before, const ISODirectorySide& after) {
    if (side.useUCS2Names != before.useUCS2Names) return side;
    if (side.extentLBA == before.extentLBA) {
        side.extentLBA = after.extentLBA;
        side.dataSize = after.dataSize;
    }
    if (side.parent.kind == ISOParentLocation::Kind::directory && side.parent.extentLBA == before.extentLBA)
        side.parent = ISOParentLocation::directory(after.extentLBA, after.dataSize);
    return side;
}

ISO9660EditedDirectory followedISODirectory(ISO9660EditedDirectory directory, const ISO9660EditedDirectory& before,
                                            const ISO9660EditedDirectory& after) {
    auto follow = [&](ISODirectorySide side) {
        side = followedISOSide(side, before.shown, after.shown);
        if (before.mirror && after.mirror) side = followedISOSide(side, *before.mirror, *after.mirror);
        return side;
    };
    directory.shown = follow(directory.shown);
    if (directory.mirror) directory.mirror = follow(*directory.mirror);
    return directory;
}

ISO9660Date isoChangeDate(const std::function<std::chrono::system_clock::time_point()>& clock) {
    return std::chrono::floor<std::chrono::seconds>(clock ? clock() : std::chrono::system_clock::now());
}

// The modification time of the file itself (a link is not followed).
std::optional<std::int64_t> copyModificationTime(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The records of this name in a folder, as (extent, length) pairs.
using ISORecordPlace = std::pair<std::uint32_t, std::uint32_t>;

std::vector<ISORecordPlace> isoRecordsNamed(ImageFileSectorSource& image, const ISODirectorySide& side,
                                            std::uint16_t sectorSize, const std::string& name) {
    std::vector<ISORecordPlace> records;
    for (const auto& entry :
         readISO9660Directory(image, side.extentLBA, side.dataSize, sectorSize, 0, side.useUCS2Names))
        if (!entry.isDirectory && entry.name == name) records.emplace_back(entry.extentLBA, entry.dataSize);
    return records;
}

// Two sides of the same folder: equal, or one tree's copy seen from either.
bool sameISOFolder(const ISO9660EditedDirectory& a, const ISO9660EditedDirectory& b) {
    auto sides = [](const ISO9660EditedDirectory& d) {
        std::vector<std::pair<std::uint32_t, bool>> all{{d.shown.extentLBA, d.shown.useUCS2Names}};
        if (d.mirror) all.emplace_back(d.mirror->extentLBA, d.mirror->useUCS2Names);
        return all;
    };
    const auto theirs = sides(b);
    for (const auto& side : sides(a))
        if (std::find(theirs.begin(), theirs.end(), side) != theirs.end()) return true;
    return false;
}

// Two watches of one file record: the same folder, the same name, the same
// extent. A folder seen from either tree counts once both watches write
// both trees (a write through one tree only leaves the other's record).
bool sameISOFileRecord(const ISOFinderModel::ExternalISOFileWatch& a, const ISOFinderModel::ExternalISOFileWatch& b) {
    if (a.currentExtentLBA != b.currentExtentLBA || a.currentDataSize != b.currentDataSize) return false;
    // Records of a file with content share its extent, in every folder of
    // either tree, and a save moves them all.
    if (a.currentDataSize > 0) return true;
    if (a.directory == b.directory) return a.entryName == b.entryName;
    if (!a.directory.mirror || !b.directory.mirror || !sameISOFolder(a.directory, b.directory)) return false;
    return a.directory.shown.useUCS2Names == b.directory.shown.useUCS2Names
               ? a.entryName == b.entryName
               : iso9660DCharacterName(a.entryName) == iso9660DCharacterName(b.entryName);
}

std::vector<FormatArg> formatArguments(const std::vector<std::string>& texts) {
    return std::vector<FormatArg>(texts.begin(), texts.end());
}

// Safe from any thread: the executor outlives every session.
void postToFinderWhileAlive(Executor& executor, BackgroundWork<ISOFinderModel>::WeakOwner weak,
                            std::function<void(ISOFinderModel&)> apply) {
    executor.postToMain([weak = std::move(weak), apply = std::move(apply)] {
        if (auto self = weak.lock()) apply(**self);
    });
}

} // namespace

ISOFinderModel::ISOFinderModel(DiskSession& session)
    : session_(session), background_(session.environment().executor, *this, session.stopFlag()) {}

ISOFinderModel::~ISOFinderModel() = default;

// ---- Shared steps

Observable<std::vector<ISO9660DirectoryEntry>>& ISOFinderModel::directoryEntries() {
    return session_.fileSystems().isoDirectoryEntries;
}

bool ISOFinderModel::canModifyISO() const {
    const auto screen = session_.currentScreen();
    return session_.isEditingEnabled() && std::dynamic_pointer_cast<ImageFileSectorSource>(session_.source.get()) &&
           screen && screen->kind.as<ISODirectory>();
}

bool ISOFinderModel::showsImage(const std::shared_ptr<ImageFileSectorSource>& image) const {
    return image && session_.source.get() == image;
}

bool ISOFinderModel::showsJolietTree() const {
    const auto& root = session_.rootNode.get();
    if (!root || !root->children) return false;
    return std::any_of(root->children->begin(), root->children->end(), [](const DiskPartitionNode& child) {
        return child.kind.kindCase() == DiskPartitionNodeKind::Case::iso9660Joliet;
    });
}

// Clears the last error, then answers the image and the directory on screen
// when a change may start now; a change is refused while edits are staged
// (they hold offsets the change could move) or another change runs.
std::optional<ISOFinderModel::ISOChangeTarget> ISOFinderModel::isoChangeTarget(bool queuesBehindImport) {
    lastISOWriteError.set(std::nullopt);
    lastISOChangeNote.set(std::nullopt);
    auto image = std::dynamic_pointer_cast<ImageFileSectorSource>(session_.source.get());
    const auto screen = session_.currentScreen();
    const auto* directory = screen ? screen->kind.as<ISODirectory>() : nullptr;
    if (!image || !directory) return std::nullopt;
    if (session_.hasPendingEdits()) {
        lastISOWriteError.set(session_.environment().localizer.text("iso_write_edits_staged"));
        return std::nullopt;
    }
    // A drop waits behind another drop or change, whose moves it follows;
    // nothing waits behind a Joliet retrofit, which moves the root itself.
    if (isoRetrofitRunning_ || (isISOBusy() && !queuesBehindImport)) {
        lastISOWriteError.set(session_.environment().localizer.text("iso_write_busy"));
        return std::nullopt;
    }
    return ISOChangeTarget{std::move(image), isoEditedDirectoryOf(*directory), directory->sectorSize};
}

bool ISOFinderModel::refuseUnsafeName(std::string_view name) {
    if (!name.empty() && ISOExportFolder::safeComponent(name) == name) return false;
    lastISOWriteError.set(session_.environment().localizer.text("iso_write_invalid_name"));
    return true;
}

// Everything that remembers where a directory is (history screens, watches,
// queued imports) follows it when a change moved it.
void ISOFinderModel::followMovedISODirectory(const ISO9660EditedDirectory& before,
                                             const ISO9660EditedDirectory& after) {
    if (before == after) return;
    ++layoutChanges_;
    auto screens = session_.history.get();
    for (auto& screen : screens)
        if (const auto* directory = screen.kind.as<ISODirectory>()) {
            auto moved = followedISODirectory(isoEditedDirectoryOf(*directory), before, after);
            ISODirectory updated = *directory;
            updated.extentLBA = moved.shown.extentLBA;
            updated.dataSize = moved.shown.dataSize;
            updated.parent = moved.shown.parent;
            updated.mirror = moved.mirror;
            screen.kind.value = updated;
        }
    session_.history.set(std::move(screens));
    updateISOFileWatches(
        [&](ExternalISOFileWatch& watch) { watch.directory = followedISODirectory(watch.directory, before, after); });
    for (auto& job : isoImportQueue_) job->target = followedISODirectory(job->target, before, after);
}

void ISOFinderModel::updateISOFileWatches(const std::function<void(ExternalISOFileWatch&)>& update) {
    auto watches = externalISOFileWatches.get();
    for (auto& watch : watches) update(watch);
    externalISOFileWatches.set(std::move(watches));
    for (auto& copy : isoFileCopiesInFlight_) update(copy->watch);
}

void ISOFinderModel::reloadISODirectoryIfShown(const ISO9660EditedDirectory& directory) {
    const auto screen = session_.currentScreen();
    const auto* shown = screen ? screen->kind.as<ISODirectory>() : nullptr;
    if (!shown) return;
    auto matches = [&](const ISODirectorySide& side) {
        return side.extentLBA == shown->extentLBA && side.useUCS2Names == shown->useUCS2Names;
    };
    if (matches(directory.shown) || (directory.mirror && matches(*directory.mirror))) session_.reloadCurrentScreen();
}

void ISOFinderModel::afterISOChangeWritten(bool otherTreeMissed, bool shownTreeIsJoliet) {
    if (otherTreeMissed)
        lastISOChangeNote.set(session_.environment().localizer.text(
            shownTreeIsJoliet ? "iso_change_reached_joliet_only" : "iso_change_reached_primary_only"));
    session_.rereadISODescriptors();
}

// Every change starts without staged edits; any staged while it ran point
// at bytes the change may have moved, so they do not outlive it.
void ISOFinderModel::dropEditsStagedDuringChange() {
    if (!session_.hasPendingEdits()) return;
    session_.discardPendingEdits();
    lastISOChangeNote.set(session_.environment().localizer.text("iso_write_staged_edits_dropped"));
}

void ISOFinderModel::startWaitingISOWork() {
    session_.refreshJolietRetrofitAvailability();
    if (!isoImportQueue_.empty()) {
        startNextISOImport();
        return;
    }
    dropEditsStagedDuringChange();
    checkExternalISOFileWatches();
}

// ---- Export

void ISOFinderModel::copyISOEntryOut(const ISO9660DirectoryEntry& entry, std::uint16_t sectorSize, bool useUCS2Names,
                                     std::function<void(std::optional<std::filesystem::path>)> done) {
    copyOutFollowingSaves(entry, sectorSize, useUCS2Names, copyInFlight(entry, sectorSize, useUCS2Names),
                          [done = std::move(done)](std::optional<std::filesystem::path> copy, const auto&) {
                              if (done) done(std::move(copy));
                          });
}

void ISOFinderModel::copyOut(const ISO9660DirectoryEntry& entry, std::uint16_t sectorSize, bool useUCS2Names,
                             CopyDone done) {
    auto from = session_.source.get();
    if (!from) {
        if (done) done(std::nullopt);
        return;
    }
    const std::string key = entry.id();
    auto publish = [key](ISOFinderModel& model, std::optional<ISOCopyProgress> value) {
        auto running = model.isoCopyOutProgress.get();
        if (value)
            running[key] = *value;
        else
            running.erase(key);
        model.isoCopyOutProgress.set(std::move(running));
    };
    Executor& executor = background_.executor();
    // The indicator comes only for a copy still running after the delay (or
    // with the first file of a folder). The timer is stopped on the main
    // thread when the copy ends, so it never shows afterwards.
    auto delay = std::make_shared<std::unique_ptr<TimerHandle>>();
    *delay = executor.repeatEvery(kISOProgressDelay, [weak = background_.weakOwner(), publish,
                                                      delay = std::weak_ptr<std::unique_ptr<TimerHandle>>(delay)] {
        auto self = weak.lock();
        if (!self) return;
        publish(**self, ISOCopyProgress{});
        if (auto timer = delay.lock()) timer->reset();
    });
    executor.runInBackground([&executor, weak = background_.weakOwner(), stop = background_.stopFlag(), from, entry,
                              sectorSize, useUCS2Names, publish, delay, done = std::move(done)]() mutable {
        std::optional<std::filesystem::path> copy;
        std::optional<ISOEntryExporter::Refusal> refusal;
        if (const auto folder = ISOExportFolder::makeUnique(ISOExportFolder::defaultCacheRoot())) {
            const std::uint64_t total =
                ISOEntryExporter(*from, {sectorSize, useUCS2Names, stop.get(), {}}).totalBytes(entry);
            std::uint64_t copied = 0;
            auto fileCopied = [&](std::uint64_t bytes) {
                copied += bytes;
                if (!entry.isDirectory) return;
                postToFinderWhileAlive(executor, weak,
                                       [publish, value = ISOCopyProgress{copied, total}](ISOFinderModel& model) {
                                           publish(model, value);
                                       });
            };
            ISOEntryExporter exporter(*from, {sectorSize, useUCS2Names, stop.get(), fileCopied});
            copy = exporter.exportInto(entry, *folder);
            refusal = exporter.refusal();
        }
        postToFinderWhileAlive(executor, weak,
                               [publish, copy, refusal, delay = std::move(delay),
                                done = std::move(done)](ISOFinderModel& model) {
                                   delay->reset();
                                   publish(model, std::nullopt);
                                   if (refusal)
                                       model.lastISOWriteError.set(model.session_.environment().localizer.format(
                                           refusal->layout == ISO9660ContentLayout::interleaved
                                               ? "iso_export_interleaved_refused"
                                               : "iso_export_several_extents_refused",
                                           {refusal->name}));
                                   if (done) done(copy);
                               });
    });
}

std::shared_ptr<ISOFinderModel::ISOFileCopyInFlight> ISOFinderModel::copyInFlight(const ISO9660DirectoryEntry& entry,
                                                                                   std::uint16_t sectorSize,
                                                                                   bool useUCS2Names) {
    const auto screen = session_.currentScreen();
    const auto* directory = screen ? screen->kind.as<ISODirectory>() : nullptr;
    auto image = std::dynamic_pointer_cast<ImageFileSectorSource>(session_.source.get());
    if (!directory || !image) return nullptr;
    if (entry.isDirectory) {
        const ISO9660EditedDirectory folder{
            ISODirectorySide{entry.extentLBA, entry.dataSize, useUCS2Names,
                             ISOParentLocation::directory(directory->extentLBA, directory->dataSize)},
            std::nullopt};
        return std::make_shared<ISOFileCopyInFlight>(
            ISOFileCopyInFlight{{{}, {}, 0, 0, folder, sectorSize, {}}, std::move(image), true});
    }
    // Saves are written back only into a file's one extent.
    if (entry.layout != ISO9660ContentLayout::oneExtent) return nullptr;
    return std::make_shared<ISOFileCopyInFlight>(ISOFileCopyInFlight{
        {{}, entry.name, entry.extentLBA, entry.dataSize, isoEditedDirectoryOf(*directory), sectorSize, {}},
        std::move(image)});
}

// The file is followed from the start, so that every change that ends while
// its copy is written (a save moving or rewriting it, a new entry moving its
// folder) moves it as it moves the registered watches.
void ISOFinderModel::copyOutFollowingSaves(ISO9660DirectoryEntry entry, std::uint16_t sectorSize, bool useUCS2Names,
                                           std::shared_ptr<ISOFileCopyInFlight> followed, CopyFinish finish) {
    if (followed) {
        followed->rewritten = false;
        isoFileCopiesInFlight_.push_back(followed);
    }
    // The completion runs only while the model lives.
    copyOut(entry, sectorSize, useUCS2Names,
            [this, entry, sectorSize, useUCS2Names, followed,
             finish = std::move(finish)](std::optional<std::filesystem::path> copy) mutable {
                finishFollowedCopy(std::move(entry), sectorSize, useUCS2Names, std::move(followed), std::move(finish),
                                   std::move(copy));
            });
}

void ISOFinderModel::finishFollowedCopy(ISO9660DirectoryEntry entry, std::uint16_t sectorSize, bool useUCS2Names,
                                        std::shared_ptr<ISOFileCopyInFlight> followed, CopyFinish finish,
                                        std::optional<std::filesystem::path> copy) {
    const bool followedNow = followed && std::find(isoFileCopiesInFlight_.begin(), isoFileCopiesInFlight_.end(),
                                                   followed) != isoFileCopiesInFlight_.end();
    // A save still running may have written while the copy read: the copy
    // waits for its end, which marks it when it rewrote what it holds.
    if (copy && followedNow && isoWriteBackRunning_) {
        copiesWaitingForSave_.push_back([this, entry = std::move(entry), sectorSize, useUCS2Names,
                                         followed = std::move(followed), finish = std::move(finish),
                                         copy = std::move(copy)]() mutable {
            finishFollowedCopy(std::move(entry), sectorSize, useUCS2Names, std::move(followed), std::move(finish),
                               std::move(copy));
        });
        return;
    }
    const bool stillFollowed = followed && std::erase(isoFileCopiesInFlight_, followed) > 0;
    if (copy && stillFollowed && followed->rewritten && showsImage(followed->image)) {
        // Handed to no one: only the copy made again is.
        std::error_code ignored;
        std::filesystem::remove_all(*copy, ignored);
        std::filesystem::remove(copy->parent_path(), ignored);
        const auto& now = followed->watch;
        entry.extentLBA = followed->isFolder ? now.directory.shown.extentLBA : now.currentExtentLBA;
        entry.dataSize = followed->isFolder ? now.directory.shown.dataSize : now.currentDataSize;
        copyOutFollowingSaves(entry, sectorSize, useUCS2Names, followed, std::move(finish));
        return;
    }
    finish(std::move(copy), stillFollowed ? followed : nullptr);
}

void ISOFinderModel::exportISOFileForDefaultApp(const ISO9660DirectoryEntry& entry, std::uint16_t sectorSize,
                                                std::function<void(std::optional<std::filesystem::path>)> done) {
    if (entry.isDirectory) {
        if (done) done(std::nullopt);
        return;
    }
    const auto screen = session_.currentScreen();
    const auto* directory = screen ? screen->kind.as<ISODirectory>() : nullptr;
    // Watched where the file is once the copy is done, and only while the
    // image may still be changed (the lock drops the files followed).
    auto watchThenDone = [this, done = std::move(done)](std::optional<std::filesystem::path> copy,
                                                        const std::shared_ptr<ISOFileCopyInFlight>& file) {
        if (copy && file && session_.isEditingEnabled() && showsImage(file->image)) {
            auto watch = file->watch;
            watch.tempPath = *copy;
            watch.lastKnownModificationTime = copyModificationTime(*copy);
            registerISOFileWatch(std::move(watch));
        }
        if (done) done(copy);
    };
    const bool useUCS2Names = directory && directory->useUCS2Names;
    copyOutFollowingSaves(entry, sectorSize, useUCS2Names, copyInFlight(entry, sectorSize, useUCS2Names),
                          std::move(watchThenDone));
}

// ---- Watch

void ISOFinderModel::watchExportedISOFile(const std::filesystem::path& tempPath, const ISO9660DirectoryEntry& entry,
                                          const ISO9660EditedDirectory& directory, std::uint16_t sectorSize) {
    registerISOFileWatch({tempPath, entry.name, entry.extentLBA, entry.dataSize, directory, sectorSize,
                          copyModificationTime(tempPath)});
}

void ISOFinderModel::registerISOFileWatch(ExternalISOFileWatch watch) {
    auto watches = externalISOFileWatches.get();
    std::erase_if(watches, [&](const ExternalISOFileWatch& w) { return w.tempPath == watch.tempPath; });
    watches.push_back(std::move(watch));
    externalISOFileWatches.set(std::move(watches));
    if (!isoWatchTimer_)
        isoWatchTimer_ =
            background_.executor().repeatEvery(kISOWatchInterval, [weak = background_.weakOwner()] {
                if (auto self = weak.lock()) (*self)->checkExternalISOFileWatches();
            });
}

void ISOFinderModel::stopISOFileWatches() {
    isoWatchTimer_.reset();
    isoFileCopiesInFlight_.clear();
    externalISOFileWatches.set({});
}

// Writes back the first copy saved since its last write; the next one is
// looked at once that write has ended.
void ISOFinderModel::checkExternalISOFileWatches() {
    if (externalISOFileWatches.get().empty()) {
        isoWatchTimer_.reset();
        return;
    }
    // Saved copies wait (keeping their old time) until the image may change.
    if (session_.hasPendingEdits() || isISOBusy()) return;
    const auto& current = externalISOFileWatches.get();
    for (std::size_t i = 0; i < current.size(); ++i) {
        const auto time = copyModificationTime(current[i].tempPath);
        if (!time || time == current[i].lastKnownModificationTime) continue;
        // Stored first: a failed write-back is not tried again until the
        // copy changes again.
        auto watches = current;
        watches[i].lastKnownModificationTime = time;
        externalISOFileWatches.set(std::move(watches));
        writeBackWatchedISOFile(externalISOFileWatches.get()[i]);
        return;
    }
}

// The file is found again by its extent and name at every write, in the
// folder as it is now, and both trees' records follow its new extent. A
// save that cannot be written leaves the watch as it was and says why.
void ISOFinderModel::writeBackWatchedISOFile(const ExternalISOFileWatch& watch) {
    auto image = std::dynamic_pointer_cast<ImageFileSectorSource>(session_.source.get());
    if (!image) return;
    isoChangeRunning_ = true;
    isoWriteBackRunning_ = true;
    // The record the file has afterwards, or why nothing was written: a
    // string key, else the image's own reason.
    struct WriteBack {
        std::optional<ISORecordPlace> record;
        std::optional<std::string> failureKey;
        std::optional<std::string> failureReason;
        std::optional<std::string> refusal;
    };
    background_.run(
        [image, watch](const CancelFlag&) {
            WriteBack result;
            const auto content = ISOImportPlan::readFile(watch.tempPath);
            if (!content) {
                std::error_code error;
                const auto size = std::filesystem::file_size(watch.tempPath, error);
                result.failureKey = !error && size > iso9660MaxExtentBytes ? "iso_write_file_too_large"
                                                                           : "iso_write_source_unreadable";
                return result;
            }
            std::lock_guard guard(image->ioLock());
            switch (ISODirectoryCheck::reach(*image, watch.directory, watch.sectorSize)) {
            case ISODirectoryCheck::Reach::reachable: break;
            case ISODirectoryCheck::Reach::gone: result.failureKey = "iso_watch_file_gone"; return result;
            case ISODirectoryCheck::Reach::tooManyFolders:
                result.failureKey = "iso_write_too_many_folders";
                return result;
            }
            const auto before = isoRecordsNamed(*image, watch.directory.shown, watch.sectorSize, watch.entryName);
            const auto current = std::make_pair(watch.currentExtentLBA, watch.currentDataSize);
            // Deleted or replaced meanwhile.
            if (std::find(before.begin(), before.end(), current) == before.end()) {
                result.failureKey = "iso_watch_file_gone";
                return result;
            }
            ISO9660DirectoryEntry entry{watch.entryName, false, watch.currentExtentLBA, watch.currentDataSize,
                                        std::nullopt};
            ISO9660ChangeNotes notes;
            if (!iso9660ReplaceFileContent(*image, watch.directory, isoBlockSizeOf(watch.sectorSize), entry, *content,
                                           &notes)) {
                if (notes.refusalKey) {
                    result.failureKey = notes.refusalKey;
                    result.refusal = notes.refusalArguments.empty() ? watch.entryName : notes.refusalArguments.front();
                    return result;
                }
                result.failureReason = image->lastWriteFailureReason();
                if (!result.failureReason) result.failureKey = "iso_write_failed";
                return result;
            }
            // The record that changed is the one not listed before; none
            // changed when the new content has the old length and went in place.
            result.record = current;
            for (const auto& record : isoRecordsNamed(*image, watch.directory.shown, watch.sectorSize, watch.entryName))
                if (std::find(before.begin(), before.end(), record) == before.end()) result.record = record;
            return result;
        },
        [image, watch](ISOFinderModel& model, WriteBack result) {
            model.isoChangeRunning_ = false;
            model.isoWriteBackRunning_ = false;
            if (model.showsImage(image) && !result.record) {
                const auto& localizer = model.session_.environment().localizer;
                const auto key = result.failureKey.value_or("iso_write_failed");
                const auto reason = result.failureReason.value_or(
                    result.refusal ? localizer.format(key, {*result.refusal}) : localizer.text(key));
                model.lastISOWriteError.set(localizer.format("iso_watch_write_back_failed", {watch.entryName, reason}));
            } else if (model.showsImage(image)) {
                // Every watch of this record follows it, not only the one
                // that wrote: a second copy of the same file opened earlier
                // (or still being written) would otherwise look for the old
                // extent and its saves be refused.
                const auto written = *result.record;
                // A folder copy cannot tell cheaply whether the file lies
                // below it, at any depth: any save into the image counts.
                for (auto& copy : model.isoFileCopiesInFlight_)
                    if (copy->isFolder ? copy->image == image : sameISOFileRecord(copy->watch, watch))
                        copy->rewritten = true;
                model.updateISOFileWatches([&](ExternalISOFileWatch& w) {
                    if (w.tempPath != watch.tempPath && !sameISOFileRecord(w, watch)) return;
                    w.currentExtentLBA = written.first;
                    w.currentDataSize = written.second;
                });
                // The records of every folder that lists the file followed
                // it: any listing on screen may show one of them.
                const auto screen = model.session_.currentScreen();
                if (screen && screen->kind.as<ISODirectory>()) model.session_.reloadCurrentScreen();
                model.afterISOChangeWritten(false, watch.directory.shown.useUCS2Names);
            }
            for (auto& waiting : std::exchange(model.copiesWaitingForSave_, {})) waiting();
            model.startWaitingISOWork();
        });
}

// ---- Edits

void ISOFinderModel::runISOChange(ISOChangeTarget target, Change change, std::string failureFallback,
                                  std::optional<std::string> deletedEntryID, Done done) {
    isoChangeRunning_ = true;
    // Taken before the apply step below takes the target.
    auto image = target.image;
    background_.run(
        [image = std::move(image), change = std::move(change), failureFallback = std::move(failureFallback),
         directory = target.directory, sectorSize = target.sectorSize](const CancelFlag&) {
            std::lock_guard guard(image->ioLock());
            if (auto refusal = ISODirectoryCheck::refusalKey(ISODirectoryCheck::reach(*image, directory, sectorSize)))
                return ISOChangeOutcome{std::nullopt, std::nullopt, std::move(refusal), {}};
            ISOChangeOutcome outcome;
            outcome.after = change(*image, outcome.notes);
            if (!outcome.after) outcome.failureReason = image->lastWriteFailureReason().value_or(failureFallback);
            return outcome;
        },
        [target = std::move(target), deletedEntryID = std::move(deletedEntryID),
         done = std::move(done)](ISOFinderModel& model, ISOChangeOutcome outcome) {
            model.isoChangeRunning_ = false;
            // The session went on to another image: the change stays in the
            // file, the screens are not its.
            if (model.showsImage(target.image)) {
                const auto& localizer = model.session_.environment().localizer;
                if (!outcome.after) {
                    if (outcome.notes.refusalKey)
                        model.lastISOWriteError.set(
                            localizer.format(*outcome.notes.refusalKey, formatArguments(outcome.notes.refusalArguments)));
                    else
                        model.lastISOWriteError.set(outcome.failureKey ? localizer.text(*outcome.failureKey)
                                                                       : std::move(outcome.failureReason));
                } else {
                    const auto& selection = model.isoFinderSelection.get();
                    if (deletedEntryID && selection && selection->id() == *deletedEntryID)
                        model.isoFinderSelection.set(std::nullopt);
                    model.followMovedISODirectory(target.directory, *outcome.after);
                    model.reloadISODirectoryIfShown(*outcome.after);
                    model.afterISOChangeWritten(outcome.notes.otherTreeMissed, target.directory.shown.useUCS2Names);
                }
            }
            if (done) done(outcome.after.has_value());
            model.startWaitingISOWork();
        });
}

void ISOFinderModel::createISOFolder(std::string_view name, Done done) {
    createISOEntry(name, std::nullopt, std::move(done));
}

void ISOFinderModel::createISOFile(std::string_view name, Bytes contents, Done done) {
    createISOEntry(name, std::move(contents), std::move(done));
}

void ISOFinderModel::createISOEntry(std::string_view name, std::optional<Bytes> contents, Done done) {
    auto target = isoChangeTarget();
    if (!target || refuseUnsafeName(name)) {
        if (done) done(false);
        return;
    }
    const auto& environment = session_.environment();
    // A record's 32-bit length cannot say 4 GiB.
    if (contents && contents->size() > iso9660MaxExtentBytes) {
        lastISOWriteError.set(environment.localizer.text("iso_write_file_too_large"));
        if (done) done(false);
        return;
    }
    auto change = [directory = target->directory, b = isoBlockSizeOf(target->sectorSize), name = std::string(name),
                   contents = std::move(contents),
                   date = isoChangeDate(environment.clock)](ImageFileSectorSource& image, ISO9660ChangeNotes& notes) {
        return contents ? iso9660AddFile(image, directory, b, name, *contents, date, &notes)
                        : iso9660AddFolder(image, directory, b, name, date, &notes);
    };
    runISOChange(std::move(*target), std::move(change), environment.localizer.text("iso_write_failed"), std::nullopt,
                 std::move(done));
}

void ISOFinderModel::deleteISOEntry(const ISO9660DirectoryEntry& entry, Done done) {
    auto target = isoChangeTarget();
    if (!target) {
        if (done) done(false);
        return;
    }
    // Said here; the change itself refuses such a record however it is named.
    if (!entry.isDirectory && entry.layout != ISO9660ContentLayout::oneExtent) {
        lastISOWriteError.set(session_.environment().localizer.format("iso_delete_in_pieces_refused", {entry.name}));
        if (done) done(false);
        return;
    }
    auto change = [directory = target->directory, b = isoBlockSizeOf(target->sectorSize),
                   entry](ImageFileSectorSource& image, ISO9660ChangeNotes& notes) {
        return iso9660RemoveEntry(image, directory, b, entry, &notes);
    };
    runISOChange(std::move(*target), std::move(change),
                 session_.environment().localizer.text("iso_delete_not_found_error"), entry.id(), std::move(done));
}

// ---- Import

void ISOFinderModel::importIntoISO(std::vector<std::filesystem::path> items, Done done) {
    auto target = isoChangeTarget(true);
    if (!target) {
        if (done) done(false);
        return;
    }
    auto job = std::make_shared<ISOImportJob>();
    job->items = std::move(items);
    job->target = target->directory;
    job->sectorSize = target->sectorSize;
    job->done = std::move(done);
    isoImportQueue_.push_back(std::move(job));
    if (!isISOBusy()) startNextISOImport();
}

// Runs the first queued job's next item in the background; the image stays
// closed to every other change until the queue is empty.
void ISOFinderModel::startNextISOImport() {
    isoImportProgressDelay_.reset();
    isoImportProgress.set(std::nullopt);
    auto image = std::dynamic_pointer_cast<ImageFileSectorSource>(session_.source.get());
    while (!isoImportQueue_.empty() && (!image || isoImportQueue_.front()->next == isoImportQueue_.front()->items.size())) {
        auto job = isoImportQueue_.front();
        isoImportQueue_.erase(isoImportQueue_.begin());
        if (job->done) job->done(image && job->allSucceeded);
    }
    isoImportRunning_ = !isoImportQueue_.empty();
    if (!isoImportRunning_) {
        dropEditsStagedDuringChange();
        session_.refreshJolietRetrofitAvailability();
        checkExternalISOFileWatches();
        return;
    }

    auto job = isoImportQueue_.front();
    // A drop starts without the errors of changes refused meanwhile.
    if (job->next == 0) {
        lastISOWriteError.set(std::nullopt);
        lastISOChangeNote.set(std::nullopt);
    }
    dropEditsStagedDuringChange();
    const auto item = job->items[job->next++];
    Executor& executor = background_.executor();
    isoImportProgressDelay_ = executor.repeatEvery(kISOProgressDelay, [weak = background_.weakOwner()] {
        auto self = weak.lock();
        if (!self) return;
        ISOFinderModel& model = **self;
        if (!model.isoImportProgress.get()) model.isoImportProgress.set(ISOCopyProgress{});
        model.isoImportProgressDelay_.reset();
    });
    const auto date = isoChangeDate(session_.environment().clock);
    executor.runInBackground([&executor, weak = background_.weakOwner(), stop = background_.stopFlag(), image, job,
                              before = job->target, sectorSize = job->sectorSize, item, date]() {
        ISOImporter::Result result{before, false, std::nullopt, {}, false};
        const auto plan = ISOImportPlan::make(item);
        if (auto refusal = ISODirectoryCheck::refusalKey(ISODirectoryCheck::reach(*image, before, sectorSize))) {
            result.failureKey = std::move(refusal);
        } else if (plan.refusal == ISOImportPlan::Refusal::tooLarge) {
            result.failureKey = "iso_write_file_too_large";
        } else if (plan.refusal != ISOImportPlan::Refusal::none) {
            result.failureKey = "iso_write_source_unreadable";
        } else {
            result = ISOImporter::run(*image, before, isoBlockSizeOf(sectorSize), plan, date, *stop,
                                      [&](std::uint64_t bytes) {
                                          postToFinderWhileAlive(executor, weak,
                                                                 [progress = ISOCopyProgress{bytes, plan.totalBytes}](
                                                                     ISOFinderModel& model) {
                                                                     model.isoImportProgress.set(progress);
                                                                 });
                                      });
        }
        std::optional<std::string> failureReason;
        if (!result.succeeded && !result.failureKey) failureReason = image->lastWriteFailureReason();
        postToFinderWhileAlive(executor, weak, [before, result, failureReason, job](ISOFinderModel& model) {
            model.followMovedISODirectory(before, result.target);
            job->target = result.target;
            // What was added before a failure part-way stays in the image too.
            model.afterISOChangeWritten(result.otherTreeMissed, before.shown.useUCS2Names);
            if (!result.succeeded) {
                job->allSucceeded = false;
                const auto& localizer = model.session_.environment().localizer;
                if (result.failureKey)
                    model.lastISOWriteError.set(localizer.format(*result.failureKey, formatArguments(result.failureArguments)));
                else
                    model.lastISOWriteError.set(failureReason ? failureReason : localizer.text("iso_write_failed"));
            }
            model.reloadISODirectoryIfShown(result.target);
            model.startNextISOImport();
        });
    });
}

// ---- Joliet retrofit

void ISOFinderModel::addJolietTree(Done done) {
    lastISOWriteError.set(std::nullopt);
    const auto& localizer = session_.environment().localizer;
    auto refuse = [&](std::optional<std::string> key) {
        if (key) lastISOWriteError.set(localizer.text(*key));
        if (done) done(false);
    };
    auto image = std::dynamic_pointer_cast<ImageFileSectorSource>(session_.source.get());
    if (!image || !session_.isEditingEnabled()) return refuse(std::nullopt);
    if (!session_.canAddJolietToISO())
        return refuse(showsJolietTree() ? std::optional("iso_joliet_tree_present") : std::nullopt);
    if (session_.hasPendingEdits()) return refuse("iso_write_edits_staged");
    if (isISOBusy()) return refuse("iso_write_busy");
    isoRetrofitRunning_ = true;
    struct Rewrite {
        bool added = false;
        std::optional<ISORetrofitLayout> layout;
        std::optional<std::string> failureReason;
    };
    background_.run(
        [image, date = isoChangeDate(session_.environment().clock),
         present = session_.environment().localizer.text("iso_joliet_tree_present"),
         inPieces = session_.environment().localizer.text("iso_joliet_file_in_pieces")](const CancelFlag&) {
            Rewrite rewrite;
            std::lock_guard guard(image->ioLock());
            const auto primary = iso9660ReadPrimaryDescriptorFromFile(*image);
            if (!primary) return rewrite;
            if (iso9660FindJolietDescriptor(*image)) {
                rewrite.failureReason = present;
                return rewrite;
            }
            if (iso9660PrimaryTreeHoldsFileInPieces(*image)) {
                rewrite.failureReason = inPieces;
                return rewrite;
            }
            rewrite.added = addJolietTreeToImage(*image, date);
            if (!rewrite.added) rewrite.failureReason = image->lastWriteFailureReason();
            // Also after a failure part-way, which may have moved the root.
            rewrite.layout = ISORetrofitLayout::read(*image, primary->rootEntryFirstDataSector, primary->sizeOfSector);
            return rewrite;
        },
        [image, done = std::move(done)](ISOFinderModel& model, Rewrite rewrite) {
            const bool shown = model.showsImage(image);
            if (shown && rewrite.layout) model.followJolietRetrofit(*rewrite.layout);
            if (!shown || !rewrite.added) {
                model.isoRetrofitRunning_ = false;
                if (shown && !rewrite.added)
                    model.lastISOWriteError.set(
                        rewrite.failureReason.value_or(model.session_.environment().localizer.text("iso_write_failed")));
                if (done) done(false);
                model.startWaitingISOWork();
                return;
            }
            // Said at once, not once the image was looked at again: a second
            // retrofit is not offered meanwhile (the refresh also drops an
            // answer read before this one).
            model.session_.refreshJolietRetrofitAvailability();
            model.session_.jolietTreeCanBeAdded.set(false);
            // The image stays closed until the partition tree, whose
            // descriptors the root buttons open, is read again.
            model.session_.reloadAfterISORewrite([weak = model.background_.weakOwner(), done] {
                auto self = weak.lock();
                if (!self) return;
                ISOFinderModel& finder = **self;
                finder.isoRetrofitRunning_ = false;
                if (done) done(true);
                finder.startWaitingISOWork();
            });
        });
}

// Screens and watches of a folder the new layout does not hold stay as
// they were; the check before every write refuses them.
void ISOFinderModel::followJolietRetrofit(const ISORetrofitLayout& layout) {
    ++layoutChanges_;
    auto screens = session_.history.get();
    for (auto& screen : screens)
        if (const auto* directory = screen.kind.as<ISODirectory>())
            if (const auto moved = layout.follow(isoEditedDirectoryOf(*directory))) {
                ISODirectory updated = *directory;
                updated.extentLBA = moved->shown.extentLBA;
                updated.dataSize = moved->shown.dataSize;
                updated.parent = moved->shown.parent;
                updated.mirror = moved->mirror;
                screen.kind.value = updated;
            }
    session_.history.set(std::move(screens));
    updateISOFileWatches([&](ExternalISOFileWatch& watch) {
        if (const auto moved = layout.follow(watch.directory)) watch.directory = *moved;
    });
    for (auto& job : isoImportQueue_)
        if (const auto moved = layout.follow(job->target)) job->target = *moved;
    // The listing on screen was read before the rewrite.
    const auto screen = session_.currentScreen();
    if (screen && screen->kind.as<ISODirectory>()) session_.reloadCurrentScreen();
}

} // namespace kx
