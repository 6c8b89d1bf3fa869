/*
 * Copies entries out of an ISO 9660 image and changes folders inside an image file. A requested
 * change starts from isoChangeTarget, which takes the folder on screen. When adding or importing
 * has moved that folder, followMovedISODirectory carries its new place to the history, the watches
 * and the queued imports before the screen is read again. Long copies and imports run in the
 * background and post their results to the main thread, where the session's state is changed.
 * Files exported for another application are polled, and a saved copy is written back once no
 * edits are staged and no import runs.
 */
#include "session/DiskSession.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "session/ISOEntryExporter.h"
#include "session/ISOExportFolder.h"
#include "session/ISOImportPlan.h"
#include "session/ISOImporter.h"

#include <algorithm>
#include <sys/stat.h>

namespace kx {

// Holds its own copy of the folder's location, so it still names the place before the change once
// the history has been updated. The shared image stays alive for as long as this does.
struct DiskSession::ISOChangeTarget {
    std::shared_ptr<ImageFileSectorSource> image;
    ISO9660EditedDirectory directory;
    std::uint16_t sectorSize = 0;
};

// One call of importIntoISO. The background work gets copies of the item and target, and the job's
// fields are read and written on the main thread only.
struct DiskSession::ISOImportJob {
    std::vector<std::filesystem::path> items;
    // Index of the item to start next. It moves on when an item starts, so a value equal to
    // items.size() means that nothing is left to start.
    std::size_t next = 0;
    bool allSucceeded = true;
    // Where the next item goes. It is replaced after each item and followed while the job waits,
    // because an earlier import may move the folder.
    ISO9660EditedDirectory target;
    std::uint16_t sectorSize = 0;
    std::function<void(bool)> done;
};

namespace {

using ISODirectory = DiskScreenKind::ISODirectory;
constexpr auto kWatchInterval = std::chrono::seconds(1);
// A copy that ends sooner shows no progress at all.
constexpr auto kProgressDelay = std::chrono::milliseconds(300);

// Turns an unset sector size into 1, so the block size handed to the writers is not zero; 2048
// stays 2048.
std::uint32_t blockSizeOf(std::uint16_t sectorSize) { return sectorSize == 0 ? 1 : sectorSize; }

ISO9660EditedDirectory editedDirectoryOf(const ISODirectory& screen) {
    return {ISODirectorySide{screen.extentLBA, screen.dataSize, screen.useUCS2Names, screen.parent}, screen.mirror};
}

// One tree's copy of a directory moved from `before` to `after`: the side
// itself, or a side whose parent it is, follows.
ISODirectorySide followed(ISODirectorySide side, const ISODirectorySide& before, const ISODirectorySide& after) {
    // The two trees are told apart by their name encoding, and a move in one says nothing about
    // extents in the other.
    if (side.useUCS2Names != before.useUCS2Names) return side;
    // With a folder moved from extent 30 to 50, a side at 30 goes to 50, and a side whose parent
    // is at 30 keeps its own extent but gets 50 as its parent. The two tests are independent, so a
    // side can need both updates.
    if (side.extentLBA == before.extentLBA) {
        side.extentLBA = after.extentLBA;
        side.dataSize = after.dataSize;
    }
    if (side.parent.kind == ISOParentLocation::Kind::directory && side.parent.extentLBA == before.extentLBA)
        side.parent = ISOParentLocation::directory(after.extentLBA, after.dataSize);
    return side;
}

// Each side is run through the move of the shown tree and that of the mirror, since the directory
// followed here may show the other tree than the one the change was made from.
ISO9660EditedDirectory followed(ISO9660EditedDirectory directory, const ISO9660EditedDirectory& before,
                                const ISO9660EditedDirectory& after) {
    auto follow = [&](ISODirectorySide side) {
        side = followed(side, before.shown, after.shown);
        if (before.mirror && after.mirror) side = followed(side, *before.mirror, *after.mirror);
        return side;
    };
    directory.shown = follow(directory.shown);
    if (directory.mirror) directory.mirror = follow(*directory.mirror);
    return directory;
}

// Rounds down to whole seconds. Without a clock in the environment, the system clock is used.
ISO9660Date isoDate(const std::function<std::chrono::system_clock::time_point()>& clock) {
    return std::chrono::floor<std::chrono::seconds>(clock ? clock() : std::chrono::system_clock::now());
}

// The modification time of the file itself (a link is not followed).
std::optional<std::int64_t> modificationTime(const std::filesystem::path& path) {
    struct stat info {};
    // A missing file, a link or a folder has no time here, which the watch check takes as nothing
    // to write back yet.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Seconds and nanoseconds become one integer, so two saves within the same second can still
    // differ: 5 s and 20 ns give 5'000'000'020.
    return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The records of this name in a folder, as (extent, length) pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> recordsNamed(ImageFileSectorSource& image,
                                                                  const ISODirectorySide& side, std::uint16_t sectorSize,
                                                                  const std::string& name) {
    // A list, because a folder can hold several records with one name; the extent and length tell
    // them apart.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
    for (const auto& entry :
         readISO9660Directory(image, side.extentLBA, side.dataSize, sectorSize, 0, side.useUCS2Names))
        if (!entry.isDirectory && entry.name == name) records.emplace_back(entry.extentLBA, entry.dataSize);
    return records;
}

// Safe from any thread: the executor outlives every session.
void postWhileAlive(Executor& executor, std::weak_ptr<DiskSession*> weak, std::function<void(DiskSession&)> apply) {
    // The session is looked up when the closure runs, not when it is posted. If it has gone by
    // then, the closure does nothing, and a completion callback inside it is not called.
    executor.postToMain([weak = std::move(weak), apply = std::move(apply)] {
        if (auto self = weak.lock()) apply(**self);
    });
}

} // namespace

// ---- Shared steps

bool DiskSession::canModifyISO() const {
    // Staged edits and a running import are not considered here; isoChangeTarget refuses for those
    // when a change is started.
    const auto screen = currentScreen();
    return isEditingEnabled() && std::dynamic_pointer_cast<ImageFileSectorSource>(source.get()) && screen &&
           screen->kind.as<ISODirectory>();
}

// Clears the last error, then answers the image and the directory on screen
// when a change may start now; a change is refused while edits are staged
// (they hold offsets the change could move) or an import runs.
std::optional<DiskSession::ISOChangeTarget> DiskSession::isoChangeTarget(bool queuesBehindImport) {
    // Cleared before the first test, so an empty answer with no error set means that no image file
    // is open or no ISO folder is on screen.
    lastISOWriteError.set(std::nullopt);
    auto image = std::dynamic_pointer_cast<ImageFileSectorSource>(source.get());
    const auto screen = currentScreen();
    const auto* directory = screen ? screen->kind.as<ISODirectory>() : nullptr;
    if (!image || !directory) return std::nullopt;
    if (hasPendingEdits()) {
        lastISOWriteError.set(env_.localizer.text("iso_write_edits_staged"));
        return std::nullopt;
    }
    // Only importIntoISO passes true, as its job can wait in the queue. The other changes would
    // write to the image while the background import does.
    if (isoImportRunning_ && !queuesBehindImport) {
        lastISOWriteError.set(env_.localizer.text("iso_write_busy"));
        return std::nullopt;
    }
    return ISOChangeTarget{std::move(image), editedDirectoryOf(*directory), directory->sectorSize};
}

// Call this straight after the failed write, as it asks the image for its latest failure. The
// general text is used when the image gives no reason.
void DiskSession::reportISOWriteFailure(const ImageFileSectorSource& image) {
    auto reason = image.lastWriteFailureReason();
    lastISOWriteError.set(reason ? std::move(reason) : env_.localizer.text("iso_write_failed"));
}

// Everything that remembers where a directory is (history screens, watches,
// queued imports) follows it when a change moved it.
void DiskSession::followMovedISODirectory(const ISO9660EditedDirectory& before, const ISO9660EditedDirectory& after) {
    // An equal location means the folder stayed where it was with the same length, so nothing has
    // to be updated.
    if (before == after) return;
    auto screens = history.get();
    for (auto& screen : screens)
        if (const auto* directory = screen.kind.as<ISODirectory>()) {
            auto moved = followed(editedDirectoryOf(*directory), before, after);
            // Starts from a copy of the old screen, so fields that do not describe the location,
            // such as the sector size, are kept.
            ISODirectory updated = *directory;
            updated.extentLBA = moved.shown.extentLBA;
            updated.dataSize = moved.shown.dataSize;
            updated.parent = moved.shown.parent;
            updated.mirror = moved.mirror;
            screen.kind.value = updated;
        }
    // Set once after the loop, so observers do not see a history in which only some screens have
    // followed.
    history.set(std::move(screens));
    auto watches = externalISOFileWatches.get();
    for (auto& watch : watches) watch.directory = followed(watch.directory, before, after);
    externalISOFileWatches.set(std::move(watches));
    for (auto& job : isoImportQueue_) job->target = followed(job->target, before, after);
}

// Takes the location after the change and expects the history to have followed it already;
// otherwise a moved folder would not match the screen. The length is not compared, so a folder
// that grew in place still matches.
void DiskSession::reloadISODirectoryIfShown(const ISO9660EditedDirectory& directory) {
    const auto screen = currentScreen();
    const auto* shown = screen ? screen->kind.as<ISODirectory>() : nullptr;
    if (!shown) return;
    auto matches = [&](const ISODirectorySide& side) {
        return side.extentLBA == shown->extentLBA && side.useUCS2Names == shown->useUCS2Names;
    };
    if (matches(directory.shown) || (directory.mirror && matches(*directory.mirror))) reloadCurrentScreen();
}

// ---- Export

void DiskSession::copyISOEntryOut(const ISO9660DirectoryEntry& entry, std::uint16_t sectorSize, bool useUCS2Names,
                                  std::function<void(std::optional<std::filesystem::path>)> done) {
    // The shared pointer is captured by the background copy, so the source outlives its closing by
    // the session until the copy ends.
    auto from = source.get();
    if (!from) {
        if (done) done(std::nullopt);
        return;
    }
    // Progress is kept per entry under this key, so copies of different entries can run side by
    // side without overwriting each other's indicator.
    const std::string key = entry.id();
    auto publish = [key](DiskSession& session, std::optional<ISOCopyProgress> value) {
        auto running = session.isoCopyOutProgress.get();
        if (value)
            running[key] = *value;
        else
            running.erase(key);
        session.isoCopyOutProgress.set(std::move(running));
    };
    // The indicator comes only for a copy still running after the delay (or
    // with the first file of a folder). The timer is stopped on the main
    // thread when the copy ends, so it never shows afterwards.
    auto delay = std::make_shared<std::unique_ptr<TimerHandle>>();
    *delay = env_.executor.repeatEvery(
        kProgressDelay,
        [weak = background_.weakOwner(), publish, delay = std::weak_ptr<std::unique_ptr<TimerHandle>>(delay)] {
            auto self = weak.lock();
            if (!self) return;
            publish(**self, ISOCopyProgress{});
            // Stopping the repeating timer after its first tick makes it fire once. It reaches its
            // holder through a weak pointer, because the holder owns the timer and a strong
            // capture would form a cycle.
            if (auto timer = delay.lock()) timer->reset();
        });
    env_.executor.runInBackground([&executor = env_.executor, weak = background_.weakOwner(), stop = stopWork_, from,
                                   entry, sectorSize, useUCS2Names, publish, delay,
                                   done = std::move(done)]() mutable {
        std::optional<std::filesystem::path> copy;
        // When no folder can be made, copy stays empty, and the completion below reports that as
        // the failure.
        if (const auto folder = ISOExportFolder::makeUnique(ISOExportFolder::defaultCacheRoot())) {
            // A first exporter without a callback only adds up the size, so the total is known
            // before the first file is reported. Files of 100 and 300 bytes then post 100 of 400
            // and 400 of 400.
            const std::uint64_t total =
                ISOEntryExporter(*from, {sectorSize, useUCS2Names, stop.get(), {}}).totalBytes(entry);
            std::uint64_t copied = 0;
            auto fileCopied = [&](std::uint64_t bytes) {
                copied += bytes;
                // A single file posts no byte counts; it has just the empty progress that the
                // delay timer shows.
                if (!entry.isDirectory) return;
                postWhileAlive(executor, weak, [publish, value = ISOCopyProgress{copied, total}](DiskSession& s) {
                    publish(s, value);
                });
            };
            copy = ISOEntryExporter(*from, {sectorSize, useUCS2Names, stop.get(), fileCopied}).exportInto(entry, *folder);
        }
        // On the main thread the timer is stopped first, then the progress entry removed, and only
        // then is done called, so the callback no longer finds this copy listed as running.
        postWhileAlive(executor, weak,
                       [publish, copy, delay = std::move(delay), done = std::move(done)](DiskSession& session) {
                           delay->reset();
                           publish(session, std::nullopt);
                           if (done) done(copy);
                       });
    });
}

void DiskSession::exportISOFileForDefaultApp(const ISO9660DirectoryEntry& entry, std::uint16_t sectorSize,
                                             std::function<void(std::optional<std::filesystem::path>)> done) {
    if (entry.isDirectory) {
        if (done) done(std::nullopt);
        return;
    }
    // The folder is noted before the copy starts, because the user may have gone to another screen
    // by the time it ends.
    const auto screen = currentScreen();
    const auto* directory = screen ? screen->kind.as<ISODirectory>() : nullptr;
    std::optional<ISO9660EditedDirectory> listing;
    if (directory) listing = editedDirectoryOf(*directory);
    // The copy is watched only while the image may be changed and its folder
    // has not moved meanwhile (the history follows a moved folder, and the
    // file may have moved with it). The completion runs only while the
    // session lives.
    auto watchThenDone = [this, entry, sectorSize, listing,
                          done = std::move(done)](std::optional<std::filesystem::path> copy) {
        // Any screen in the history will do, not just the current one, so going deeper into the
        // image during the copy does not prevent the watch.
        const auto screens = history.get();
        const bool unmoved = listing && std::any_of(screens.begin(), screens.end(), [&](const DiskScreen& screen) {
            const auto* shown = screen.kind.as<ISODirectory>();
            return shown && editedDirectoryOf(*shown) == *listing;
        });
        // Asked again after the copy, since editing may have been switched off or another source
        // opened while it ran.
        if (copy && unmoved && isEditingEnabled() && std::dynamic_pointer_cast<ImageFileSectorSource>(source.get()))
            watchExportedISOFile(*copy, entry, *listing, sectorSize);
        if (done) done(copy);
    };
    copyISOEntryOut(entry, sectorSize, directory && directory->useUCS2Names, std::move(watchThenDone));
}

// ---- Watch

void DiskSession::watchExportedISOFile(const std::filesystem::path& tempPath, const ISO9660DirectoryEntry& entry,
                                       const ISO9660EditedDirectory& directory, std::uint16_t sectorSize) {
    auto watches = externalISOFileWatches.get();
    // One watch for each exported path: exporting to the same path again replaces the old watch,
    // so a save is not written back twice.
    std::erase_if(watches, [&](const ExternalISOFileWatch& watch) { return watch.tempPath == tempPath; });
    // Name, extent and length together identify the record later. The time taken now is the
    // baseline that the next save is compared with.
    watches.push_back({tempPath, entry.name, entry.extentLBA, entry.dataSize, directory, sectorSize,
                       modificationTime(tempPath)});
    externalISOFileWatches.set(std::move(watches));
    // One timer serves all the watches. It stops itself on the first check that finds none, and is
    // started again here.
    if (!isoWatchTimer_)
        isoWatchTimer_ = env_.executor.repeatEvery(kWatchInterval, [weak = background_.weakOwner()] {
            if (auto self = weak.lock()) (*self)->checkExternalISOFileWatches();
        });
}

void DiskSession::stopISOFileWatches() {
    isoWatchTimer_.reset();
    externalISOFileWatches.set({});
}

void DiskSession::checkExternalISOFileWatches() {
    if (externalISOFileWatches.get().empty()) {
        isoWatchTimer_.reset();
        return;
    }
    // Saved copies wait (keeping their old time) until the image may change.
    if (hasPendingEdits() || isoImportRunning_) return;
    const std::size_t count = externalISOFileWatches.get().size();
    // The list is set anew during the loop, so its size is read again on each pass; count keeps
    // the pass to the watches present at its start.
    for (std::size_t i = 0; i < count && i < externalISOFileWatches.get().size(); ++i) {
        const auto& watch = externalISOFileWatches.get()[i];
        const auto time = modificationTime(watch.tempPath);
        // A copy that cannot be examined now keeps its watch and is looked at again on the next
        // tick. If no time could be read when the watch began, the first one found counts as a
        // change.
        if (!time || time == watch.lastKnownModificationTime) continue;
        // Stored first: a failed write-back is not tried again until the
        // copy changes again.
        auto watches = externalISOFileWatches.get();
        watches[i].lastKnownModificationTime = time;
        externalISOFileWatches.set(std::move(watches));
        writeBackWatchedISOFile(i);
    }
}

// The file is found again by its extent and name at every write, in the
// folder as it is now, and both trees' records follow its new extent.
void DiskSession::writeBackWatchedISOFile(std::size_t index) {
    auto image = std::dynamic_pointer_cast<ImageFileSectorSource>(source.get());
    if (!image) return;
    // A copy, not a reference, as it is still needed after the list of watches has been replaced
    // below.
    const auto watch = externalISOFileWatches.get()[index];
    const auto content = ISOImportPlan::readFile(watch.tempPath);
    if (!content) return;
    const std::uint32_t b = blockSizeOf(watch.sectorSize);
    // Read before the write, for two uses: to check that the watched record still exists, and to
    // find the new record afterwards by comparison.
    const auto before = recordsNamed(*image, watch.directory.shown, watch.sectorSize, watch.entryName);
    const auto current = std::make_pair(watch.currentExtentLBA, watch.currentDataSize);
    if (std::find(before.begin(), before.end(), current) == before.end()) return;  // deleted or replaced
    ISO9660DirectoryEntry entry{watch.entryName, false, watch.currentExtentLBA, watch.currentDataSize, std::nullopt};
    if (!iso9660ReplaceFileContent(*image, watch.directory, b, entry, *content)) return;

    // The record that changed is the one not listed before; none changed
    // when the new content has the old length and went in place.
    auto now = current;
    // If the list was (100, 5000) and (200, 300) and is now (140, 6000) and (200, 300), the watch
    // goes on with (140, 6000).
    for (const auto& record : recordsNamed(*image, watch.directory.shown, watch.sectorSize, watch.entryName))
        if (std::find(before.begin(), before.end(), record) == before.end()) now = record;
    auto watches = externalISOFileWatches.get();
    // Both the index and the path must still fit, so the new extent is not stored in another
    // file's watch.
    if (index < watches.size() && watches[index].tempPath == watch.tempPath) {
        watches[index].currentExtentLBA = now.first;
        watches[index].currentDataSize = now.second;
        externalISOFileWatches.set(std::move(watches));
    }
    reloadISODirectoryIfShown(watch.directory);
}

// ---- Edits

bool DiskSession::createISOFolder(std::string_view name) {
    auto target = isoChangeTarget();
    if (!target) return false;
    // A name that safeComponent would alter is refused, so the folder is not created under a
    // different name from the one asked for.
    if (name.empty() || ISOExportFolder::safeComponent(name) != name) {
        lastISOWriteError.set(env_.localizer.text("iso_write_invalid_name"));
        return false;
    }
    auto after = iso9660AddFolder(*target->image, target->directory, blockSizeOf(target->sectorSize), name,
                                  isoDate(env_.clock));
    if (!after) {
        reportISOWriteFailure(*target->image);
        return false;
    }
    // The history has to follow before the reload, which compares the new location with the one on
    // screen.
    followMovedISODirectory(target->directory, *after);
    reloadISODirectoryIfShown(*after);
    return true;
}

// Takes the same steps as createISOFolder, with a length check before the image is written to.
bool DiskSession::createISOFile(std::string_view name, ByteView contents) {
    auto target = isoChangeTarget();
    if (!target) return false;
    if (name.empty() || ISOExportFolder::safeComponent(name) != name) {
        lastISOWriteError.set(env_.localizer.text("iso_write_invalid_name"));
        return false;
    }
    // A record's 32-bit length cannot say 4 GiB.
    if (contents.size() > iso9660MaxExtentBytes) {
        lastISOWriteError.set(env_.localizer.text("iso_write_file_too_large"));
        return false;
    }
    auto after = iso9660AddFile(*target->image, target->directory, blockSizeOf(target->sectorSize), name, contents,
                                isoDate(env_.clock));
    if (!after) {
        reportISOWriteFailure(*target->image);
        return false;
    }
    followMovedISODirectory(target->directory, *after);
    reloadISODirectoryIfShown(*after);
    return true;
}

bool DiskSession::deleteISOEntry(const ISO9660DirectoryEntry& entry) {
    auto target = isoChangeTarget();
    if (!target) return false;
    auto after = iso9660RemoveEntry(*target->image, target->directory, blockSizeOf(target->sectorSize), entry);
    if (!after) {
        // With no reason from the image, the removal is reported as an entry that was not found.
        auto reason = target->image->lastWriteFailureReason();
        lastISOWriteError.set(reason ? std::move(reason) : env_.localizer.text("iso_delete_not_found_error"));
        return false;
    }
    // Dropped so that the selection does not go on naming an entry that is no longer in the
    // folder.
    if (isoFinderSelection.get() && isoFinderSelection.get()->id() == entry.id()) isoFinderSelection.set(std::nullopt);
    reloadISODirectoryIfShown(*after);
    return true;
}

// ---- Import

void DiskSession::importIntoISO(std::vector<std::filesystem::path> items, std::function<void(bool)> done) {
    // Passing true lets a drop join the queue while another import runs; staged edits still refuse
    // it.
    auto target = isoChangeTarget(true);
    if (!target) {
        if (done) done(false);
        return;
    }
    auto job = std::make_shared<ISOImportJob>();
    job->items = std::move(items);
    // The destination is fixed at the time of the drop, so changing the screen while the job waits
    // does not redirect it.
    job->target = target->directory;
    job->sectorSize = target->sectorSize;
    job->done = std::move(done);
    isoImportQueue_.push_back(std::move(job));
    if (!isoImportRunning_) startNextISOImport();
}

// Runs the first queued job's next item in the background; the image stays
// closed to every other change until the queue is empty.
void DiskSession::startNextISOImport() {
    // Ends the previous item's timer and indicator, so each item has its own delay before progress
    // appears.
    isoImportProgressDelay_.reset();
    isoImportProgress.set(std::nullopt);
    auto image = std::dynamic_pointer_cast<ImageFileSectorSource>(source.get());
    // Finishes the jobs at the front with nothing left to start. A job of two items is started
    // twice and ends on the third call; an empty one ends at once, as a success if an image is
    // open. Without an image, each queued job ends as failed.
    while (!isoImportQueue_.empty() && (!image || isoImportQueue_.front()->next == isoImportQueue_.front()->items.size())) {
        auto job = isoImportQueue_.front();
        isoImportQueue_.erase(isoImportQueue_.begin());
        if (job->done) job->done(image && job->allSucceeded);
    }
    isoImportRunning_ = !isoImportQueue_.empty();
    if (!isoImportRunning_) return;

    auto job = isoImportQueue_.front();
    // A drop starts without the errors of changes refused meanwhile.
    if (job->next == 0) lastISOWriteError.set(std::nullopt);
    const auto item = job->items[job->next++];
    isoImportProgressDelay_ = env_.executor.repeatEvery(kProgressDelay, [weak = background_.weakOwner()] {
        auto self = weak.lock();
        if (!self) return;
        DiskSession& session = **self;
        // Progress that already came from the importer is kept; the empty value only fills the gap
        // before the first report.
        if (!session.isoImportProgress.get()) session.isoImportProgress.set(ISOCopyProgress{});
        session.isoImportProgressDelay_.reset();
    });
    const auto date = isoDate(env_.clock);
    env_.executor.runInBackground([&executor = env_.executor, weak = background_.weakOwner(), stop = stopWork_, image,
                                   job, before = job->target, sectorSize = job->sectorSize, item, date]() {
        // Starts as a failure with the folder unmoved, so a refused item goes through the same
        // completion as an import that ran.
        ISOImporter::Result result{before, false, std::nullopt};
        const auto plan = ISOImportPlan::make(item);
        if (plan.refusal == ISOImportPlan::Refusal::tooLarge) {
            result.failureKey = "iso_write_file_too_large";
        } else if (plan.refusal != ISOImportPlan::Refusal::none) {
            result.failureKey = "iso_write_source_unreadable";
        } else {
            // Here the reported bytes are posted as the running total, unlike the export, which
            // adds up the size of each file.
            result = ISOImporter::run(*image, before, blockSizeOf(sectorSize), plan, date, *stop,
                                      [&](std::uint64_t bytes) {
                                          postWhileAlive(executor, weak,
                                                         [progress = ISOCopyProgress{bytes, plan.totalBytes}](
                                                             DiskSession& session) {
                                                             session.isoImportProgress.set(progress);
                                                         });
                                      });
        }
        // The order matters: locations follow first, then the job takes its new target, then the
        // screen is reloaded, and the next item starts last, from that target. A failed item marks
        // the job but does not stop its remaining items.
        postWhileAlive(executor, weak, [before, result, job, image](DiskSession& session) {
            session.followMovedISODirectory(before, result.target);
            job->target = result.target;
            if (!result.succeeded) {
                job->allSucceeded = false;
                if (result.failureKey)
                    session.lastISOWriteError.set(session.env_.localizer.text(*result.failureKey));
                else
                    session.reportISOWriteFailure(*image);
            }
            session.reloadISODirectoryIfShown(result.target);
            session.startNextISOImport();
        });
    });
}

} // namespace kx
