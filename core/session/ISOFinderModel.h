#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "filesystems/iso9660/ISO9660EntryChanges.h"
#include "foundation/Bytes.h"
#include "foundation/Executor.h"
#include "foundation/Observable.h"
#include "session/BackgroundWork.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class DiskSession;
class ImageFileSectorSource;
class ISORetrofitLayout;

// What the ISO finder of a disk window shows and does: its selection,
// copies out of the image, copies opened elsewhere whose saves go back into
// the image, new folders and files, deletes and imports.
//
// Threads: the model lives on the main thread with its session, where every
// observable is set. Copies out, imports, creates, deletes and write-backs
// read and write the image in background work (session/BackgroundWork.h)
// and come back to the main thread with their outcome. One change of the
// image runs at a time (isISOBusy); its result is applied to the screens
// only while the session still shows the image it was written to, and a
// result for an image no longer open only ends the change.
class ISOFinderModel {
public:
    explicit ISOFinderModel(DiskSession& session);
    ~ISOFinderModel();
    ISOFinderModel(const ISOFinderModel&) = delete;
    ISOFinderModel& operator=(const ISOFinderModel&) = delete;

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
    // Gets the outcome of a change on the main thread: true only once the
    // image holds it.
    using Done = std::function<void(bool)>;

    Observable<std::optional<ISO9660DirectoryEntry>> isoFinderSelection;
    // Running copies out of the image, by entry id.
    Observable<std::map<std::string, ISOCopyProgress>> isoCopyOutProgress;
    Observable<std::optional<ISOCopyProgress>> isoImportProgress;
    Observable<std::vector<ExternalISOFileWatch>> externalISOFileWatches;
    Observable<std::optional<std::string>> lastISOWriteError;
    // What a change that succeeded has to say besides: it reached one tree
    // only, or edits staged meanwhile were dropped. Cleared as the next
    // change starts.
    Observable<std::optional<std::string>> lastISOChangeNote;
    // The entries of the directory on screen, as the file-system screens
    // load them for the table and the finder alike.
    Observable<std::vector<ISO9660DirectoryEntry>>& directoryEntries();

    // Image files only, unlocked, with an ISO directory on screen.
    bool canModifyISO() const;
    // A change of the image runs; every other change waits for it.
    bool isISOBusy() const { return isoImportRunning_ || isoChangeRunning_ || isoRetrofitRunning_; }
    bool isAddingJolietTree() const { return isoRetrofitRunning_; }
    // Raised whenever a change ended that moved a directory (screens,
    // watches and queued work then followed it): work that read extents
    // before reads them again.
    std::uint64_t layoutChanges() const { return layoutChanges_; }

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
    // The watch timer's tick: writes back, one after another, every copy
    // saved since the last one.
    void checkExternalISOFileWatches();
    void stopISOFileWatches();

    // Changes to the directory on screen (in both trees); done(false) with
    // lastISOWriteError when refused (at once) or failed.
    void createISOFolder(std::string_view name, Done done);
    void createISOFile(std::string_view name, Bytes contents, Done done);
    void deleteISOEntry(const ISO9660DirectoryEntry& entry, Done done);
    // Queues the dropped files and folders for the directory on screen;
    // done(true) once every one of them is in the image.
    void importIntoISO(std::vector<std::filesystem::path> items, Done done);
    // Adds a Joliet tree to an image file that has the primary tree only,
    // in the background. The image stays closed to every other change (an
    // import too) until every screen, watch and the partition tree follow
    // the moved root; done(true) then.
    void addJolietTree(Done done);

private:
    struct ISOImportJob;
    struct ISOFileCopyInFlight;
    struct ISOChangeTarget;
    struct ISOChangeOutcome;
    std::optional<ISOChangeTarget> isoChangeTarget(bool queuesBehindImport = false);
    bool refuseUnsafeName(std::string_view name);
    // A folder without contents, else a file.
    void createISOEntry(std::string_view name, std::optional<Bytes> contents, Done done);
    // Runs one create or delete in the background and applies its outcome;
    // a failure without a reason from the image gives failureFallback.
    using Change = std::function<std::optional<ISO9660EditedDirectory>(ImageFileSectorSource&, ISO9660ChangeNotes&)>;
    void runISOChange(ISOChangeTarget target, Change change, std::string failureFallback,
                      std::optional<std::string> deletedEntryID, Done done);
    // The next change waiting for the one that ended: a queued import, else
    // a saved copy.
    void startWaitingISOWork();
    void dropEditsStagedDuringChange();
    void followMovedISODirectory(const ISO9660EditedDirectory& before, const ISO9660EditedDirectory& after);
    void reloadISODirectoryIfShown(const ISO9660EditedDirectory& directory);
    // After a change that was written: says when it reached one of the two
    // trees only, and has the descriptor screens read again.
    void afterISOChangeWritten(bool otherTreeMissed, bool shownTreeIsJoliet);
    using CopyDone = std::function<void(std::optional<std::filesystem::path>)>;
    void copyOut(const ISO9660DirectoryEntry& entry, std::uint16_t sectorSize, bool useUCS2Names, CopyDone done);
    // A file or folder of the directory on screen that a copy out can
    // follow; none for a file in several extents or no image file.
    std::shared_ptr<ISOFileCopyInFlight> copyInFlight(const ISO9660DirectoryEntry& entry, std::uint16_t sectorSize,
                                                      bool useUCS2Names);
    // Copies the entry out and, when a save of the followed file (of a file
    // below the followed folder) ended meanwhile, again from where the entry
    // is now; finish gets the copy and the entry as it is now (none once the
    // lock dropped it).
    using CopyFinish =
        std::function<void(std::optional<std::filesystem::path>, const std::shared_ptr<ISOFileCopyInFlight>&)>;
    void copyOutFollowingSaves(ISO9660DirectoryEntry entry, std::uint16_t sectorSize, bool useUCS2Names,
                               std::shared_ptr<ISOFileCopyInFlight> followed, CopyFinish finish);
    void finishFollowedCopy(ISO9660DirectoryEntry entry, std::uint16_t sectorSize, bool useUCS2Names,
                            std::shared_ptr<ISOFileCopyInFlight> followed, CopyFinish finish,
                            std::optional<std::filesystem::path> copy);
    void registerISOFileWatch(ExternalISOFileWatch watch);
    // Every watch, and every file being copied out, changed alike (a change
    // that ends while a copy is written moves its file too).
    void updateISOFileWatches(const std::function<void(ExternalISOFileWatch&)>& update);
    void writeBackWatchedISOFile(const ExternalISOFileWatch& watch);
    void startNextISOImport();
    // Moves every ISO screen of the history and every watch onto the layout
    // a Joliet retrofit left.
    void followJolietRetrofit(const ISORetrofitLayout& layout);
    bool showsImage(const std::shared_ptr<ImageFileSectorSource>& image) const;
    // The partition tree shows a Joliet volume of the image.
    bool showsJolietTree() const;

    DiskSession& session_;
    BackgroundWork<ISOFinderModel> background_;
    std::unique_ptr<TimerHandle> isoWatchTimer_;
    // Files and folders being copied out: they follow every change like the
    // watches, so that a copy is made again after a save of its file (of any
    // file, for a folder) and a file is watched where it is when it is done.
    std::vector<std::shared_ptr<ISOFileCopyInFlight>> isoFileCopiesInFlight_;
    std::vector<std::shared_ptr<ISOImportJob>> isoImportQueue_;
    bool isoImportRunning_ = false;
    // A create, delete or write-back runs.
    bool isoChangeRunning_ = false;
    bool isoWriteBackRunning_ = false;
    // Copies done while a save ran, handed out once it ended.
    std::vector<std::function<void()>> copiesWaitingForSave_;
    // A Joliet tree is being added, or the session reads the image again after it.
    bool isoRetrofitRunning_ = false;
    std::unique_ptr<TimerHandle> isoImportProgressDelay_;
    std::uint64_t layoutChanges_ = 0;
};

} // namespace kx
