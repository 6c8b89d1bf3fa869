// Directory, cluster-table and MFT-record screens of FAT, exFAT and NTFS
// volumes: opening them and loading their content in the background.
#include "session/DiskFileSystemScreensModel.h"

#include "foundation/CheckedMath.h"
#include "session/DiskSession.h"

namespace kx {

// Turns a file-system screen into a background read followed by a publish on the main thread.
// reload() picks the loader by the screen's kind; the loader wraps its disk reader in a closure
// and hands it to startScreenLoad(), and that closure returns a second one that sets the
// observables. Each kind of load has its own request counter, so a newer load replaces an older
// one of the same kind and leaves the other kinds alone. The openers only push a screen; the
// values stored in it are what reload() later passes to the loaders.
DiskFileSystemScreensModel::DiskFileSystemScreensModel(DiskSession& session)
    : session_(session), background_(session.environment().executor, *this, session.stopFlag()) {}

DiskFileSystemScreensModel::~DiskFileSystemScreensModel() = default;

void DiskFileSystemScreensModel::startScreenLoad(std::int64_t DiskFileSystemScreensModel::*requestID,
                                                 std::function<LoadResult(const std::shared_ptr<SectorSource>&)> read,
                                                 StagedEdits staged) {
    // The source is chosen on the main thread and then held by the background task, so a later
    // change of the session's source does not affect a read already started.
    auto open = staged == StagedEdits::shown ? session_.stagedSource() : session_.source.get();
    // Leaves before the counter is raised and isLoading is set: with no source, an earlier load
    // stays valid and no loading state is left behind.
    if (!open) return;
    session_.isLoading.set(true);
    // The incremented value is this load's ticket. If load 1 is still reading when load 2 of the
    // same kind starts, the counter is 2 and the result carrying 1 no longer matches.
    const std::int64_t id = ++(this->*requestID);
    background_.run([open = std::move(open), read = std::move(read)](const CancelFlag&) { return read(open); },
                    [requestID, id](DiskFileSystemScreensModel& model, LoadResult publish) {
                        // A stale result must also leave isLoading alone, since the newer load
                        // that replaced it is still running and clears the flag itself.
                        if (model.*requestID != id) return;
                        publish(model);
                        DiskSession& session = model.session_;
                        // Raised only after publish() so that whoever reacts to the new generation
                        // finds the new content in place. DiskCodeModel compares this number as
                        // well and rebuilds its symbol index when it has changed.
                        session.loadGeneration.set(session.loadGeneration.get() + 1);
                        session.isLoading.set(false);
                    });
}

void DiskFileSystemScreensModel::openFATTable(std::int64_t startCluster, std::string title, const FATBootRecord& fat,
                                              DiskFileSystemType fsType, std::uint64_t volumeStartOffset) {
    // Nothing is read here. The screen carries the boot record, type and volume offset by value,
    // and reload() takes the table layout from them.
    session_.openScreen({DiskScreenKind::FATTable{startCluster, fat, fsType, volumeStartOffset}}, std::move(title));
}

// Both NTFS screens stand for the MFT's start until their record is read.
void DiskFileSystemScreensModel::openNTFSDirectory(std::uint64_t mftRecordNumber, std::string title,
                                                   const NTFSBootRecord& ntfs, std::uint64_t volumeStartOffset) {
    session_.openScreen({DiskScreenKind::NTFSDirectory{mftRecordNumber, ntfs, volumeStartOffset}}, std::move(title));
}

void DiskFileSystemScreensModel::openNTFSMFTRecord(std::uint64_t mftRecordNumber, std::string title,
                                                   const NTFSBootRecord& ntfs, std::uint64_t volumeStartOffset) {
    session_.openScreen({DiskScreenKind::NTFSMFTRecord{mftRecordNumber, ntfs, volumeStartOffset}}, std::move(title));
}

void DiskFileSystemScreensModel::loadFATDirectory(std::uint64_t offset, const FATBootRecord& fat,
                                                  DiskFileSystemType fsType, std::uint64_t volumeStartOffset) {
    // The read runs after this call has returned, so [=] has to copy the boot record; a captured
    // reference could outlive the caller's object.
    startScreenLoad(&DiskFileSystemScreensModel::directoryLoadRequestID_,
                    [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        std::vector<LocatedDiagnostic> diagnostics;
        auto slots = readFATDirectory(*open, offset, volumeStartOffset, fat, fsType, &diagnostics);
        return [slots = std::move(slots), diagnostics = std::move(diagnostics)](DiskFileSystemScreensModel& model) {
            // Set even when empty, so a directory that could not be read replaces the previous
            // listing instead of leaving it on screen.
            model.directorySlots.set(slots);
            model.directoryDiagnostics.set(diagnostics);
        };
    });
}

void DiskFileSystemScreensModel::startClusterTableLoad(
    std::int64_t startCluster, std::int64_t count, std::uint64_t volumeStartOffset, const ClusterTableLayout& layout,
    DiskFileSystemType fsType, std::optional<std::pair<std::int64_t, std::int64_t>> contiguousRun) {
    // The volume offset comes from the screen and the FAT offset from the disk, so their sum may
    // not fit in 64 bits. In that case tableOffset is empty, nothing is read and an empty table is
    // published.
    const auto tableOffset = checkedAdd(volumeStartOffset, layout.fatAreaOffset);
    startScreenLoad(&DiskFileSystemScreensModel::fatTableLoadRequestID_,
                    [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        std::vector<FATTableRow> rows;
        // Tested before the offset because a contiguous run needs no table on the disk: its rows
        // are computed, even when tableOffset is empty.
        if (contiguousRun)
            rows = fatTablePageRows(startCluster, contiguousRun->first, contiguousRun->second, count);
        else if (tableOffset)
            rows = readFATTable(*open, *tableOffset, startCluster, count, fsType);
        return [rows = std::move(rows)](DiskFileSystemScreensModel& model) { model.fatTableEntries.set(rows); };
    });
}

void DiskFileSystemScreensModel::readExFATDirectory(const DiskScreenKind::ExFATDirectory& directory) {
    startScreenLoad(&DiskFileSystemScreensModel::exFATDirectoryLoadRequestID_,
                    [directory](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        // The root is always followed through the table, whatever its flag says.
        const auto chain = readExFATClusterChain(*open, directory.firstCluster,
                                                 directory.noFatChain && !directory.isRoot, directory.dataLength,
                                                 directory.exFAT, directory.volumeStartOffset);
        // The records are parsed from the joined bytes of the chain, and clusterOffsets lets the
        // parser tie them back to places on the disk. A cluster size of 0 skips the parsing and
        // gives an empty listing.
        const std::uint64_t clusterSize = directory.exFAT.clusterTableLayout().clusterByteSize;
        std::vector<ExFATDirectoryRecord> records;
        std::vector<LocatedDiagnostic> diagnostics;
        // Recorded ahead of the parsing, so a chain that was cut is reported even if no record can
        // be listed.
        if (chain.cut) diagnostics.push_back(*chain.cut);
        if (clusterSize >= 1)
            records = kx::readExFATDirectory(chain.bytes, clusterSize, chain.clusterOffsets, &diagnostics);
        // Inside this member function the plain name readExFATDirectory means the member, which is
        // why the call above names the parser through kx::.
        return [records = std::move(records), diagnostics = std::move(diagnostics)](DiskFileSystemScreensModel& model) {
            model.exFATDirectoryRecords.set(records);
            model.exFATDirectoryDiagnostics.set(diagnostics);
        };
    });
}

void DiskFileSystemScreensModel::loadNTFSMFTRecord(std::uint64_t mftRecordNumber, const NTFSBootRecord& ntfs,
                                                   std::uint64_t volumeStartOffset) {
    startScreenLoad(&DiskFileSystemScreensModel::ntfsMFTRecordLoadRequestID_,
                    [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        return [record = readMFTRecord(mftRecordNumber, *open, ntfs, volumeStartOffset)](
                   DiskFileSystemScreensModel& model) {
            // A failed read publishes an empty record and so clears the one shown before, but the
            // current offset stays where it was.
            model.ntfsMFTRecord.set(record);
            if (record) model.session_.currentOffset.set(record->absoluteOffset);
        };
    });
}

void DiskFileSystemScreensModel::loadNTFSDirectory(std::uint64_t mftRecordNumber, const NTFSBootRecord& ntfs,
                                                   std::uint64_t volumeStartOffset) {
    startScreenLoad(&DiskFileSystemScreensModel::ntfsDirectoryLoadRequestID_,
                    [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        std::vector<LocatedDiagnostic> diagnostics;
        auto entries = readNTFSDirectory(mftRecordNumber, *open, ntfs, volumeStartOffset, &diagnostics);
        std::optional<std::uint64_t> anchor;
        // This second read of the record serves only to find its position on the disk. If it
        // fails, the entries are still published, without an anchor.
        if (auto record = readMFTRecord(mftRecordNumber, *open, ntfs, volumeStartOffset))
            anchor = record->absoluteOffset;
        return [entries = std::move(entries), diagnostics = std::move(diagnostics),
                anchor](DiskFileSystemScreensModel& model) {
            model.ntfsDirectoryEntries.set(entries);
            model.ntfsDirectoryDiagnostics.set(diagnostics);
            model.ntfsDirectoryAnchorOffset.set(anchor);
            if (anchor) model.session_.currentOffset.set(*anchor);
        };
    });
}

// The choice goes by kind alone, not by which directory the screen shows: the result is what the
// last finished load of that kind published. While a new directory is loading, it still describes
// the previous one.
std::vector<LocatedDiagnostic> DiskFileSystemScreensModel::listingDiagnostics(const DiskScreen& screen) const {
    using K = DiskScreenKind;
    const auto& kind = screen.kind;
    if (kind.as<K::Directory>()) return directoryDiagnostics.get();
    if (kind.as<K::ExFATDirectory>()) return exFATDirectoryDiagnostics.get();
    if (kind.as<K::NTFSDirectory>()) return ntfsDirectoryDiagnostics.get();
    if (kind.as<K::APFSDirectory>()) return apfsDirectoryDiagnostics.get();
    if (kind.as<K::ISODirectory>()) return isoDirectoryDiagnostics.get();
    return {};
}

// Each branch passes on the values stored in the screen, so a reload needs nothing from an earlier
// load. A new kind of file-system screen needs a branch here, and one in listingDiagnostics() if
// it lists a directory.
void DiskFileSystemScreensModel::reload(const DiskScreen& screen) {
    using K = DiskScreenKind;
    if (const auto* directory = screen.kind.as<K::Directory>()) {
        loadFATDirectory(directory->offset, directory->fat, directory->fsType, directory->volumeStartOffset);
    } else if (const auto* table = screen.kind.as<K::FATTable>()) {
        // The window starts at the screen's own cluster: startCluster 100 with a window of 64 asks
        // for entries 100 to 163. A FAT table has no contiguous run to pass, so it is read from
        // the disk, while an exFAT table screen may carry one.
        startClusterTableLoad(table->startCluster, fatTableWindowSize, table->volumeStartOffset,
                              table->fat.clusterTableLayout(), table->fsType, std::nullopt);
    } else if (const auto* table = screen.kind.as<K::ExFATTable>()) {
        startClusterTableLoad(table->startCluster, fatTableWindowSize, table->volumeStartOffset,
                              table->exFAT.clusterTableLayout(), DiskFileSystemType::exFAT, table->contiguousRun);
    } else if (const auto* apfs = screen.kind.as<K::APFSDirectory>()) {
        loadAPFSDirectory(apfs->inode, apfs->volume, apfs->containerOffset);
    } else if (const auto* ntfs = screen.kind.as<K::NTFSDirectory>()) {
        loadNTFSDirectory(ntfs->mftRecordNumber, ntfs->ntfs, ntfs->volumeStartOffset);
    } else if (const auto* record = screen.kind.as<K::NTFSMFTRecord>()) {
        loadNTFSMFTRecord(record->mftRecordNumber, record->ntfs, record->volumeStartOffset);
    } else if (const auto* exFAT = screen.kind.as<K::ExFATDirectory>()) {
        readExFATDirectory(*exFAT);
    } else if (const auto* iso = screen.kind.as<K::ISODirectory>()) {
        loadISODirectory(iso->extentLBA, iso->dataSize, iso->sectorSize, iso->useUCS2Names);
    }
}

} // namespace kx
