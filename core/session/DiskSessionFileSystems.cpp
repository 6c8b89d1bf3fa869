// Directory, cluster-table and MFT-record screens of FAT, exFAT and NTFS
// volumes: opening them and loading their content in the background.
#include "session/DiskSession.h"

#include "foundation/CheckedMath.h"

namespace kx {

// The common path of the loads below. The read function runs in the background and returns a
// second function that publishes its result to the session, so reading never touches session
// state. The staged argument chooses between the source with the pending edits laid over it and
// the source as it is. Without an open source nothing starts, and the loading flag and counter are
// unchanged.
void DiskSession::startScreenLoad(Observable<std::int64_t> DiskSession::*requestID,
                                  std::function<LoadResult(const std::shared_ptr<SectorSource>&)> read,
                                  StagedEdits staged) {
    auto open = staged == StagedEdits::shown ? stagedSource() : source.get();
    if (!open) return;
    isLoading.set(true);
    auto& identifier = this->*requestID;
    // Each kind of load has its own counter, and a new load outdates only earlier ones of that
    // kind. If two loads take 4 and 5, the result of 4 finds 5 in the counter and is dropped.
    identifier.set(identifier.get() + 1);
    const std::int64_t id = identifier.get();
    runLoadInBackground([open = std::move(open), read = std::move(read), requestID, id](const CancelFlag&) -> LoadResult {
        return [publish = read(open), requestID, id](DiskSession& session) {
            // A dropped result also leaves isLoading set, because the newer load has yet to
            // finish.
            if ((session.*requestID).get() != id) return;
            publish(session);
            // Raised after publishing, so whoever watches the generation finds the new content in
            // place; the loading flag is cleared last.
            session.loadGeneration.set(session.loadGeneration.get() + 1);
            session.isLoading.set(false);
        };
    });
}

// The order matters: the screen must be pushed before the offset is taken from it and before the
// reload, which both work on the current screen.
void DiskSession::openScreen(DiskScreenKind kind, std::string title) {
    setDisplayMode(DisplayMode::structure);
    pushScreen(DiskScreen{EntryID::make(), std::move(title), std::move(kind)});
    setOffsetFromCurrentScreen();
    reloadCurrentScreen();
}

void DiskSession::openFATTable(std::int64_t startCluster, std::string title, const FATBootRecord& fat,
                               DiskFileSystemType fsType, std::uint64_t volumeStartOffset) {
    openScreen({DiskScreenKind::FATTable{startCluster, fat, fsType, volumeStartOffset}}, std::move(title));
}

// Both NTFS screens stand for the MFT's start until their record is read.
void DiskSession::openNTFSDirectory(std::uint64_t mftRecordNumber, std::string title, const NTFSBootRecord& ntfs,
                                    std::uint64_t volumeStartOffset) {
    openScreen({DiskScreenKind::NTFSDirectory{mftRecordNumber, ntfs, volumeStartOffset}}, std::move(title));
}

void DiskSession::openNTFSMFTRecord(std::uint64_t mftRecordNumber, std::string title, const NTFSBootRecord& ntfs,
                                    std::uint64_t volumeStartOffset) {
    openScreen({DiskScreenKind::NTFSMFTRecord{mftRecordNumber, ntfs, volumeStartOffset}}, std::move(title));
}

void DiskSession::loadFATDirectory(std::uint64_t offset, const FATBootRecord& fat, DiskFileSystemType fsType,
                                   std::uint64_t volumeStartOffset) {
    // The capture copies the boot record although it came by reference, because the read may run
    // after the caller's object is gone.
    startScreenLoad(&DiskSession::directoryLoadRequestID, [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        return [slots = readFATDirectory(*open, offset, volumeStartOffset, fat, fsType)](DiskSession& session) {
            session.directorySlots.set(slots);
        };
    });
}

// Fills the table rows in one of two ways. Clusters of a contiguous run are not linked through the
// table, so their rows are calculated from the run without reading the disk; otherwise the entries
// are read from the table area.
void DiskSession::startClusterTableLoad(std::int64_t startCluster, std::int64_t count, std::uint64_t volumeStartOffset,
                                        const ClusterTableLayout& layout, DiskFileSystemType fsType,
                                        std::optional<std::pair<std::int64_t, std::int64_t>> contiguousRun) {
    // If this sum overflows there is no place to read from: the rows stay empty and are still
    // published, which replaces those of the screen before.
    const auto tableOffset = checkedAdd(volumeStartOffset, layout.fatAreaOffset);
    startScreenLoad(&DiskSession::fatTableLoadRequestID, [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        std::vector<FATTableRow> rows;
        if (contiguousRun)
            rows = fatTablePageRows(startCluster, contiguousRun->first, contiguousRun->second, count);
        else if (tableOffset)
            rows = readFATTable(*open, *tableOffset, startCluster, count, fsType);
        return [rows = std::move(rows)](DiskSession& session) { session.fatTableEntries.set(rows); };
    });
}

// Collects the directory's clusters first and then splits their bytes into records; the cluster
// offsets go along so that records can be traced back to the disk.
void DiskSession::readExFATDirectory(const DiskScreenKind::ExFATDirectory& directory) {
    startScreenLoad(&DiskSession::exFATDirectoryLoadRequestID,
                    [directory](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        // The root is always followed through the table, whatever its flag says.
        const auto chain = readExFATClusterChain(*open, directory.firstCluster,
                                                 directory.noFatChain && !directory.isRoot, directory.dataLength,
                                                 directory.exFAT, directory.volumeStartOffset);
        const std::uint64_t clusterSize = directory.exFAT.clusterTableLayout().clusterByteSize;
        std::vector<ExFATDirectoryRecord> records;
        // A cluster size of zero gives no records. The kx:: is needed because the method's own
        // name hides the free function.
        if (clusterSize >= 1) records = kx::readExFATDirectory(chain.bytes, clusterSize, chain.clusterOffsets);
        return [records = std::move(records)](DiskSession& session) { session.exFATDirectoryRecords.set(records); };
    });
}

void DiskSession::loadNTFSMFTRecord(std::uint64_t mftRecordNumber, const NTFSBootRecord& ntfs,
                                    std::uint64_t volumeStartOffset) {
    startScreenLoad(&DiskSession::ntfsMFTRecordLoadRequestID, [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        return [record = readMFTRecord(mftRecordNumber, *open, ntfs, volumeStartOffset)](DiskSession& session) {
            session.ntfsMFTRecord.set(record);
            // When the record cannot be read, the empty result is still published, but the offset
            // stays where opening the screen put it.
            if (record) session.currentOffset.set(record->absoluteOffset);
        };
    });
}

void DiskSession::loadNTFSDirectory(std::uint64_t mftRecordNumber, const NTFSBootRecord& ntfs,
                                    std::uint64_t volumeStartOffset) {
    startScreenLoad(&DiskSession::ntfsDirectoryLoadRequestID, [=](const std::shared_ptr<SectorSource>& open) -> LoadResult {
        auto entries = readNTFSDirectory(mftRecordNumber, *open, ntfs, volumeStartOffset);
        std::optional<std::uint64_t> anchor;
        // The entries do not carry the place of the directory's own record, so it is read
        // separately. Without it the anchor is cleared, so none is left from an earlier directory,
        // and the offset does not move.
        if (auto record = readMFTRecord(mftRecordNumber, *open, ntfs, volumeStartOffset)) anchor = record->absoluteOffset;
        return [entries = std::move(entries), anchor](DiskSession& session) {
            session.ntfsDirectoryEntries.set(entries);
            session.ntfsDirectoryAnchorOffset.set(anchor);
            if (anchor) session.currentOffset.set(*anchor);
        };
    });
}

// Starts the load that fits the screen's kind, with the values stored in the screen when it was
// opened. This lets a screen be read again at any time, for example after an edit. A kind not
// listed here starts nothing.
void DiskSession::reloadFileSystemScreen(const DiskScreen& screen) {
    using K = DiskScreenKind;
    if (const auto* directory = screen.kind.as<K::Directory>()) {
        loadFATDirectory(directory->offset, directory->fat, directory->fsType, directory->volumeStartOffset);
    } else if (const auto* table = screen.kind.as<K::FATTable>()) {
        // A FAT table screen has no contiguous run, so its rows are read from the table.
        startClusterTableLoad(table->startCluster, fatTableWindowSize, table->volumeStartOffset,
                              table->fat.clusterTableLayout(), table->fsType, std::nullopt);
    } else if (const auto* table = screen.kind.as<K::ExFATTable>()) {
        // Passes on the run stored in the screen; if there is one, the rows are calculated and the
        // table is not read.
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
