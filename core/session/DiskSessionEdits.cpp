/*
 * Stages changes to the disk in memory and later writes them in one batch. Edits, APFS checksum
 * blocks and exFAT set repairs each have a list; the staging methods fill them, reading the source
 * in the background where bytes must be worked out first. Applying checks that writing is allowed,
 * copies the lists into a batch and hands it to a background task, which posts its result back to
 * the main thread. Only what was in the batch then leaves the lists, so what is staged during the
 * write remains.
 */
#include "session/DiskSession.h"

#include "filesystems/ntfs/NTFSMFTRecord.h"
#include "foundation/ByteWriters.h"
#include "fsviews/NTFSUpdateSequenceGuard.h"
#include "session/NodeStructureRefresh.h"
#include "session/PendingEditWriter.h"
#include "session/FATEntryWrites.h"
#include "session/RepairTarget.h"

#include <algorithm>
#include <limits>

namespace kx {
namespace {

constexpr std::uint32_t kStandardInformationType = 0x10;
// The modification time within $STANDARD_INFORMATION.
constexpr int kModifiedTimeOffset = 8;
// The creation time fills bytes 0 to 7 of the value and the modification time bytes 8 to 15, so a
// shorter value does not hold the whole field.
constexpr std::size_t kStandardInformationMinimum = 16;

// Copies offsets and bytes in list order and leaves the descriptions behind, so background work
// never touches the session's own list.
std::vector<PendingEditOverlay::Edit> overlayEdits(const std::vector<DiskSession::PendingEdit>& edits) {
    std::vector<PendingEditOverlay::Edit> laid;
    laid.reserve(edits.size());
    for (const auto& edit : edits) laid.push_back({edit.offset, edit.newBytes});
    return laid;
}

// The writes that set an MFT record's modification time in its
// $STANDARD_INFORMATION; none when the record or a resident attribute of 16
// bytes is missing. Reads the source.
std::optional<std::vector<NTFSRecordWrite>> mftModifiedTimeWrites(SectorSource& source, std::uint64_t recordNumber,
                                                                  std::uint64_t time, const NTFSBootRecord& ntfs,
                                                                  std::uint64_t volumeStart) {
    const auto record = readMFTRecord(recordNumber, source, ntfs, volumeStart);
    if (!record) return std::nullopt;
    const auto attribute = std::find_if(record->attributes.begin(), record->attributes.end(), [](const NTFSAttribute& a) {
        return a.type == kStandardInformationType && a.isResident;
    });
    // All three checks must pass before the offset is used below; a failed one gives nullopt,
    // which the caller reports as failure and not as an empty set of writes.
    if (attribute == record->attributes.end() || !attribute->residentValueOffsetInRecord ||
        !attribute->residentValue || attribute->residentValue->size() < kStandardInformationMinimum)
        return std::nullopt;
    // A record at 0x4000 whose value starts at 0x48 has its modification time at 0x4000 + 0x48 + 8
    // = 0x4050.
    const std::uint64_t field = record->absoluteOffset +
                                static_cast<std::uint64_t>(*attribute->residentValueOffsetInRecord + kModifiedTimeOffset);
    // The record was read with its fix-ups applied: bytes that fall on a
    // sector's last two bytes go to their update-sequence slot.
    const std::uint32_t sectorSize = ntfs.bytesPerSector ? ntfs.bytesPerSector : 512;
    // With 512-byte sectors, a time that starts at byte 504 of a sector covers bytes 504 to 511,
    // so its last two bytes are such a case. That is why one field can need more than one write.
    return ntfsRecordWrites(*record, sectorSize, field, littleEndianBytes(time, 8));
}

// Removes from list one element equal to each of taken.
template <typename T>
std::vector<T> without(std::vector<T> list, const std::vector<T>& taken) {
    // Duplicates go one for one: {A, A, B} without {A} leaves {A, B}. An element of taken that is
    // no longer in the list is skipped.
    for (const auto& item : taken)
        if (auto found = std::find(list.begin(), list.end(), item); found != list.end()) list.erase(found);
    return list;
}

} // namespace

// Keeps at most one edit for each start offset: a new one removes the old and goes to the end of
// the list. Only the start is compared, so edits at 100 and 102 both stay even if their bytes
// overlap.
void DiskSession::addPendingEdit(std::uint64_t offset, Bytes newBytes, std::string fieldDescription) {
    auto edits = pendingEdits.get();
    std::erase_if(edits, [offset](const PendingEdit& edit) { return edit.offset == offset; });
    edits.push_back({offset, std::move(newBytes), std::move(fieldDescription)});
    pendingEdits.set(std::move(edits));
    reloadScreenForStagedEdits();
}

// Built from the current list at each call, so an overlay that a caller keeps does not see edits
// staged later.
PendingEditOverlay DiskSession::pendingEditOverlay() const { return PendingEditOverlay(overlayEdits(pendingEdits.get())); }

Bytes DiskSession::overlayPendingEdits(std::uint64_t offset, std::int64_t count, SectorSource& from) const {
    return pendingEditOverlay().read(from, offset, count);
}

void DiskSession::discardPendingEdits() {
    // The code model follows the edit list on its own.
    pendingEdits.set({});
    // The repairs must go with the edits: applyPendingEdits puts them in its batch even when the
    // edit list is empty.
    apfsExtraChecksumBlocks.set({});
    exFATSetRepairs.set({});
    hex_->reloadHexWindowData();
    refreshCurrentStructure();
}

void DiskSession::addAPFSChecksumBlock(std::uint64_t start, std::uint64_t containerOffset) {
    auto blocks = apfsExtraChecksumBlocks.get();
    // The start alone identifies a block; adding it again keeps the first containerOffset.
    if (std::any_of(blocks.begin(), blocks.end(), [&](const APFSChecksumBlock& b) { return b.start == start; })) return;
    blocks.push_back({start, containerOffset});
    apfsExtraChecksumBlocks.set(std::move(blocks));
}

void DiskSession::addExFATSetRepair(const ExFATEntrySetRepair& repair) {
    auto repairs = exFATSetRepairs.get();
    mergeExFATSetRepair(repairs, repair);
    exFATSetRepairs.set(std::move(repairs));
}

// Works out the writes for one table entry over a copy of the staged edits, then stages them. The
// copy matters because entries can share bytes: with 12-bit entries, clusters 2 and 3 both use
// byte 4 of the table. Without an open source, or with a cluster outside 0 to 4294967295, nothing
// is staged.
void DiskSession::stageFATEntry(std::int64_t cluster, std::uint32_t value, const ClusterTableLayout& layout,
                                DiskFileSystemType fsType, std::uint64_t volumeStart, bool follow) {
    const auto open = source.get();
    if (!open || cluster < 0 || cluster > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return;
    // Kept in full for the comparison in the apply step; the background work gets only the overlay
    // form.
    auto staged = pendingEdits.get();
    background_.run(
        [open, staged = overlayEdits(staged), cluster, value, layout, fsType, volumeStart, follow](const CancelFlag&) {
            return fatEntryWrites(*open, staged, cluster, value, layout, fsType, volumeStart, follow);
        },
        [staged, cluster, value, layout, fsType, volumeStart, follow](DiskSession& session,
                                                                     std::vector<PendingEditOverlay::Edit> writes) {
            // Worked out over edits that changed meanwhile, the shared bytes
            // would undo them: work it out again.
            if (session.pendingEdits.get() != staged)
                return session.stageFATEntry(cluster, value, layout, fsType, volumeStart, follow);
            const std::string description =
                session.env_.localizer.format("fat_cluster_row_label_format", {cluster});
            // A write at an offset that is already staged replaces that edit. No earlier change is
            // lost by this, since the writes were worked out over the same list.
            for (auto& write : writes) session.addPendingEdit(write.offset, std::move(write.bytes), description);
        });
}

// Finds the field in the background and stages its writes in the apply step. The callback may be
// empty. Without an open source it gets false before this method returns; otherwise it runs after
// the writes have been staged, with false when the record or its attribute could not be used.
void DiskSession::stageMFTModifiedTime(std::uint64_t recordNumber, std::uint64_t time, const NTFSBootRecord& ntfs,
                                       std::uint64_t volumeStart, const std::string& fieldDescription,
                                       std::function<void(bool)> done) {
    const auto open = source.get();
    if (!open) {
        if (done) done(false);
        return;
    }
    background_.run(
        [open, recordNumber, time, ntfs, volumeStart](const CancelFlag&) {
            return mftModifiedTimeWrites(*open, recordNumber, time, ntfs, volumeStart);
        },
        [fieldDescription, done = std::move(done)](DiskSession& session,
                                                   std::optional<std::vector<NTFSRecordWrite>> writes) {
            if (writes)
                for (const auto& write : *writes) session.addPendingEdit(write.offset, write.bytes, fieldDescription);
            if (done) done(writes.has_value());
        });
}

// Checks, in order, for a running write, a writable source, the editing lock and a busy ISO
// change, and only then builds the batch. A refusal sets the error text and calls completion with
// false; the staged lists stay as they are.
void DiskSession::applyPendingEdits(std::function<void(bool)> completion) {
    if (lastApplyEditsError.get()) lastApplyEditsError.set(std::nullopt);
    // While a write is running, a second call ends here and its completion is not called; the
    // first call's completion still reports that write.
    if (isApplyingEdits.get()) return;
    if (lastApplyEditsNotice.get()) lastApplyEditsNotice.set(std::nullopt);
    const auto open = source.get();
    // Captures by reference, so it may only be used inside this call and before completion is
    // moved into the task below.
    auto refuse = [&](std::string_view key) {
        lastApplyEditsError.set(env_.localizer.text(key));
        if (completion) completion(false);
    };
    if (!open || !open->isWritable()) return refuse("disk_write_not_writable");
    // A locked disk may be mounted again: nothing is written to it.
    if (!isUnlockedForEditing.get() || isChangingEditingLock.get()) return refuse("disk_write_locked");
    // A change of the ISO image writes its own blocks meanwhile.
    if (isoFinder_->isISOBusy()) return refuse("disk_write_iso_busy");
    // Set before the task is queued, so that another call is turned back from now on;
    // finishApplyingEdits clears it on success and on failure.
    isApplyingEdits.set(true);

    PendingEditBatch batch;
    batch.edits = pendingEdits.get();
    for (const auto& block : apfsExtraChecksumBlocks.get())
        batch.targets.push_back(RepairTarget::apfs(block.start, block.containerOffset));
    // The structures in the open tree add their own repair targets to the APFS blocks collected
    // above.
    if (const auto& root = rootNode.get()) {
        auto tree = repairTargetsOf(*root, open->sectorSize());
        batch.targets.insert(batch.targets.end(), tree.begin(), tree.end());
    }
    batch.exFATSets = exFATSetRepairs.get();
    // The writer and the final step share this one batch, so what is removed afterwards is exactly
    // what was handed to the writer, whatever happened to pendingEdits meanwhile.
    auto shared = std::make_shared<PendingEditBatch>(std::move(batch));
    const auto blocks = apfsExtraChecksumBlocks.get();

    // Off the main thread; a session gone before the task starts writes
    // nothing, one that goes meanwhile stops before the next write.
    env_.executor.runInBackground([&executor = env_.executor, &localizer = env_.localizer,
                                   weak = background_.weakOwner(), stop = stopWork_, open, shared, blocks, root = rootNode.get(),
                                   completion = std::move(completion)] {
        if (stop->isCancelled()) return;
        PendingEditWriter writer(*open, localizer, *stop);
        auto error = writer.write(*shared);
        std::optional<std::string> notice;
        // Joins the notices with line breaks into one text; with none, it stays nullopt and no
        // notice is set.
        for (const auto& line : writer.notices()) notice = notice ? *notice + "\n" + line : line;
        // The tree's structures that the write changed, read while still in the background.
        std::vector<RereadNode> reread;
        // After an error or a cancelled write the tree is not read again, and reread stays empty.
        if (!error && root && !stop->isCancelled()) {
            std::vector<ChecksumRepair::EditRange> written;
            for (const auto& edit : shared->edits)
                written.push_back({edit.offset, static_cast<std::int64_t>(edit.newBytes.size())});
            reread = rereadWrittenNodes(*open, *root, written);
        }
        // The session is touched only here, on the main thread, and only if it still exists; if it
        // is gone, completion is not called either.
        executor.postToMain([weak, shared, blocks, error = std::move(error), notice = std::move(notice),
                             reread = std::move(reread), completion] {
            if (auto self = weak.lock())
                (**self).finishApplyingEdits(shared->edits, blocks, shared->exFATSets, error, notice, reread,
                                             completion);
        });
    });
}

// Ends a write on the main thread. A failure keeps all three lists, so the same edits can be
// applied again; a success takes out what was written and then brings the views up to date.
void DiskSession::finishApplyingEdits(const std::vector<PendingEdit>& written,
                                      const std::vector<APFSChecksumBlock>& blocks,
                                      const std::vector<ExFATEntrySetRepair>& sets, std::optional<std::string> error,
                                      std::optional<std::string> notice, std::vector<RereadNode> reread,
                                      const std::function<void(bool)>& completion) {
    isApplyingEdits.set(false);
    if (error) {
        // An empty error text is still a failure: no message is set, but completion gets false.
        lastApplyEditsError.set(error->empty() ? std::nullopt : std::move(error));
        if (completion) completion(false);
        return;
    }
    if (notice) lastApplyEditsNotice.set(std::move(notice));
    // An edit replaced or added while the write ran is not on the disk yet.
    const bool editsChanged = pendingEdits.set(without(pendingEdits.get(), written));
    // Blocks and set repairs added during the write are not in the batch's copies, so they stay
    // for the next one.
    apfsExtraChecksumBlocks.set(without(apfsExtraChecksumBlocks.get(), blocks));
    exFATSetRepairs.set(without(exFATSetRepairs.get(), sets));
    remountDeviceIfNeeded();
    hex_->reloadHexWindowData();
    applyRereadNodes(std::move(reread));
    refreshCurrentStructure();
    // A write that left the edit list as it was (repairs only) changed the disk all the same.
    if (!editsChanged) code_->refreshAnalysisAfterEdits();
    if (completion) completion(true);
}

} // namespace kx
