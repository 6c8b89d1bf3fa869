#include "session/DiskSession.h"

#include "filesystems/fat/FATClusterValue.h"
#include "filesystems/fat/FATTable.h"
#include "filesystems/fat/NTFSMFTRecord.h"
#include "foundation/CheckedMath.h"
#include "fsviews/NTFSUpdateSequenceGuard.h"
#include "session/DiskSessionBackground.h"
#include "session/PendingEditWriter.h"
#include "session/RepairTarget.h"

#include <algorithm>
#include <limits>

namespace kx {
namespace {

constexpr std::uint32_t kStandardInformationType = 0x10;
// The modification time within $STANDARD_INFORMATION.
constexpr int kModifiedTimeOffset = 8;
constexpr std::size_t kStandardInformationMinimum = 16;

std::uint32_t endOfChainValue(DiskFileSystemType type) {
    switch (type) {
    case DiskFileSystemType::fat12: return 0xFFF;
    case DiskFileSystemType::fat16: return 0xFFFF;
    case DiskFileSystemType::fat32: return 0x0FFFFFFF;
    default: return 0xFFFFFFFF;
    }
}

Bytes littleEndian(std::uint64_t value, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// Removes from list one element equal to each of taken.
template <typename T>
std::vector<T> without(std::vector<T> list, const std::vector<T>& taken) {
    for (const auto& item : taken)
        if (auto found = std::find(list.begin(), list.end(), item); found != list.end()) list.erase(found);
    return list;
}

} // namespace

void DiskSession::addPendingEdit(std::uint64_t offset, Bytes newBytes, std::string fieldDescription) {
    auto edits = pendingEdits.get();
    std::erase_if(edits, [offset](const PendingEdit& edit) { return edit.offset == offset; });
    edits.push_back({offset, std::move(newBytes), std::move(fieldDescription)});
    pendingEdits.set(std::move(edits));
}

PendingEditOverlay DiskSession::pendingEditOverlay() const {
    std::vector<PendingEditOverlay::Edit> edits;
    for (const auto& edit : pendingEdits.get()) edits.push_back({edit.offset, edit.newBytes});
    return PendingEditOverlay(std::move(edits));
}

Bytes DiskSession::overlayPendingEdits(std::uint64_t offset, std::int64_t count, SectorSource& from) const {
    return pendingEditOverlay().read(from, offset, count);
}

void DiskSession::editHexWindow(std::int64_t start, std::int64_t end, const Bytes& bytes) {
    Bytes data = hexWindowData.get();
    if (start < 0 || end < start || static_cast<std::uint64_t>(end - start) != bytes.size() ||
        static_cast<std::uint64_t>(end) > data.size())
        return;
    std::copy(bytes.begin(), bytes.end(), data.begin() + start);
    hexWindowData.set(std::move(data));
}

void DiskSession::reloadHexWindowData() {
    const auto open = source.get();
    const auto length = static_cast<std::int64_t>(hexWindowData.get().size());
    if (!open || length == 0) return;
    const auto base = static_cast<std::uint64_t>(hexWindowBaseOffset.get());
    // A newer window load wins over this reload.
    const auto requestID = hexLoadRequestID.get();
    runInBackground([open, base, length](const CancelFlag&) { return open->read(base, length); },
                    [base, requestID](DiskSession& session, Bytes bytes) {
                        if (session.hexLoadRequestID.get() != requestID ||
                            static_cast<std::uint64_t>(session.hexWindowBaseOffset.get()) != base)
                            return;
                        session.hexWindowData.set(std::move(bytes));
                    });
}

void DiskSession::discardPendingEdits() {
    pendingEdits.set({});
    apfsExtraChecksumBlocks.set({});
    exFATSetRepairs.set({});
    reloadHexWindowData();
    refreshCurrentStructure();
}

void DiskSession::addAPFSChecksumBlock(std::uint64_t start, std::uint64_t containerOffset) {
    auto blocks = apfsExtraChecksumBlocks.get();
    if (std::any_of(blocks.begin(), blocks.end(), [&](const APFSChecksumBlock& b) { return b.start == start; })) return;
    blocks.push_back({start, containerOffset});
    apfsExtraChecksumBlocks.set(std::move(blocks));
}

void DiskSession::addExFATSetRepair(const ExFATEntrySetRepair& repair) {
    auto repairs = exFATSetRepairs.get();
    mergeExFATSetRepair(repairs, repair);
    exFATSetRepairs.set(std::move(repairs));
}

void DiskSession::stageFATEntry(std::int64_t cluster, std::uint32_t value, const ClusterTableLayout& layout,
                                DiskFileSystemType fsType, std::uint64_t volumeStart, bool follow) {
    const auto open = source.get();
    if (!open || cluster < 0 || cluster > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return;
    const std::string description = env_.localizer.format("fat_cluster_row_label_format", {cluster});
    const auto n = static_cast<std::uint64_t>(cluster);

    // Linking to a free cluster ends the chain there, once.
    std::optional<std::uint32_t> terminate;
    const auto firstFAT = checkedAdd(volumeStart, layout.fatAreaOffset);
    if (follow && firstFAT) {
        const auto decoded = FATClusterValue::decode(value, cluster, fsType);
        const auto target = decoded.payload();
        if (decoded.kind() == FATClusterValue::Kind::next && target && *target >= 2 && *target != n &&
            *target < layout.clusterCount + 2) {
            const PendingEditOverlay overlay = pendingEditOverlay();
            const auto present = readFATClusterValue(*target, *firstFAT, fsType, *open, &overlay);
            if (present && present->kind() == FATClusterValue::Kind::free) terminate = *target;
        }
    }

    std::vector<std::uint64_t> copies{layout.fatAreaOffset};
    copies.insert(copies.end(), layout.mirrorFATOffsets.begin(), layout.mirrorFATOffsets.end());
    for (const std::uint64_t copy : copies) {
        const auto base = checkedAdd(volumeStart, copy);
        if (!base) continue;
        // Shared bytes are read through the overlay, so an edit staged
        // before (the other half of a FAT12 byte, FAT32's top bits) stays.
        auto current = [&](std::uint64_t at, std::int64_t count) { return overlayPendingEdits(at, count, *open); };
        switch (fsType) {
        case DiskFileSystemType::fat12: {
            const auto p = checkedAdd(*base, n / 2 * 3 + n % 2);
            if (!p || *p == std::numeric_limits<std::uint64_t>::max()) break;
            const Bytes shared = current(n % 2 == 0 ? *p + 1 : *p, 1);
            if (shared.size() != 1) break;
            if (n % 2 == 0) {
                addPendingEdit(*p, {static_cast<std::uint8_t>(value & 0xFF)}, description);
                addPendingEdit(*p + 1, {static_cast<std::uint8_t>((shared[0] & 0xF0) | ((value >> 8) & 0x0F))},
                               description);
            } else {
                addPendingEdit(*p, {static_cast<std::uint8_t>((shared[0] & 0x0F) | ((value << 4) & 0xF0))}, description);
                addPendingEdit(*p + 1, {static_cast<std::uint8_t>((value >> 4) & 0xFF)}, description);
            }
            break;
        }
        case DiskFileSystemType::fat16:
            if (const auto p = checkedAdd(*base, n * 2)) addPendingEdit(*p, littleEndian(value & 0xFFFF, 2), description);
            break;
        case DiskFileSystemType::fat32: {
            const auto p = checkedAdd(*base, n * 4);
            if (!p) break;
            const Bytes present = current(*p, 4);
            if (present.size() != 4) break;
            const std::uint32_t top = std::uint32_t(present[3] & 0xF0) << 24;
            addPendingEdit(*p, littleEndian((value & 0x0FFFFFFF) | top, 4), description);
            break;
        }
        case DiskFileSystemType::exFAT:
            if (const auto p = checkedAdd(*base, n * 4)) addPendingEdit(*p, littleEndian(value, 4), description);
            break;
        default: break;
        }
    }
    if (terminate) stageFATEntry(*terminate, endOfChainValue(fsType), layout, fsType, volumeStart, false);
}

bool DiskSession::stageMFTModifiedTime(std::uint64_t recordNumber, std::uint64_t time, const NTFSBootRecord& ntfs,
                                       std::uint64_t volumeStart, const std::string& fieldDescription) {
    const auto open = source.get();
    if (!open) return false;
    const auto record = readMFTRecord(recordNumber, *open, ntfs, volumeStart);
    if (!record) return false;
    const auto attribute = std::find_if(record->attributes.begin(), record->attributes.end(), [](const NTFSAttribute& a) {
        return a.type == kStandardInformationType && a.isResident;
    });
    if (attribute == record->attributes.end() || !attribute->residentValueOffsetInRecord ||
        !attribute->residentValue || attribute->residentValue->size() < kStandardInformationMinimum)
        return false;
    const std::uint64_t field = record->absoluteOffset +
                                static_cast<std::uint64_t>(*attribute->residentValueOffsetInRecord + kModifiedTimeOffset);
    // The record was read with its fix-ups applied: bytes that fall on a
    // sector's last two bytes go to their update-sequence slot.
    const std::uint32_t sectorSize = ntfs.bytesPerSector ? ntfs.bytesPerSector : 512;
    const auto writes = ntfsRecordWrites(*record, sectorSize, field, littleEndian(time, 8));
    if (!writes) return false;
    for (const auto& write : *writes) addPendingEdit(write.offset, write.bytes, fieldDescription);
    return true;
}

bool DiskSession::stagePatch(const CodePatch& patch, const DecodedInstruction& instruction, Bytes bytes,
                             std::string fieldDescription) {
    auto staged = patch.prepare(instruction, std::move(bytes));
    if (!staged) return false;
    addPendingEdit(staged->offset, std::move(staged->bytes), std::move(fieldDescription));
    return true;
}

void DiskSession::applyPendingEdits(std::function<void(bool)> completion) {
    if (lastApplyEditsError.get()) lastApplyEditsError.set(std::nullopt);
    if (isApplyingEdits.get()) return;
    const auto open = source.get();
    auto refuse = [&](std::string_view key) {
        lastApplyEditsError.set(env_.localizer.text(key));
        if (completion) completion(false);
    };
    if (!open || !open->isWritable()) return refuse("disk_write_not_writable");
    // A locked disk may be mounted again: nothing is written to it.
    if (!isUnlockedForEditing.get() || isChangingEditingLock.get()) return refuse("disk_write_locked");
    isApplyingEdits.set(true);

    PendingEditBatch batch;
    batch.edits = pendingEdits.get();
    for (const auto& block : apfsExtraChecksumBlocks.get())
        batch.targets.push_back(RepairTarget::apfs(block.start, block.containerOffset));
    if (const auto& root = rootNode.get()) {
        auto tree = repairTargetsOf(*root, open->sectorSize());
        batch.targets.insert(batch.targets.end(), tree.begin(), tree.end());
    }
    batch.exFATSets = exFATSetRepairs.get();
    auto shared = std::make_shared<PendingEditBatch>(std::move(batch));
    const auto blocks = apfsExtraChecksumBlocks.get();

    // Off the main thread; a session gone before the task starts writes
    // nothing, one that goes meanwhile stops before the next write.
    env_.executor.runInBackground([&executor = env_.executor, &localizer = env_.localizer, weak = WeakSelf(self_),
                                   stop = stopWork_, open, shared, blocks, completion = std::move(completion)] {
        if (stop->isCancelled()) return;
        auto error = PendingEditWriter(*open, localizer, *stop).write(*shared);
        executor.postToMain([weak, shared, blocks, error = std::move(error), completion] {
            if (auto self = weak.lock())
                (**self).finishApplyingEdits(shared->edits, blocks, shared->exFATSets, error, completion);
        });
    });
}

void DiskSession::finishApplyingEdits(const std::vector<PendingEdit>& written,
                                      const std::vector<APFSChecksumBlock>& blocks,
                                      const std::vector<ExFATEntrySetRepair>& sets, std::optional<std::string> error,
                                      const std::function<void(bool)>& completion) {
    isApplyingEdits.set(false);
    if (error) {
        lastApplyEditsError.set(error->empty() ? std::nullopt : std::move(error));
        if (completion) completion(false);
        return;
    }
    // An edit replaced or added while the write ran is not on the disk yet.
    pendingEdits.set(without(pendingEdits.get(), written));
    apfsExtraChecksumBlocks.set(without(apfsExtraChecksumBlocks.get(), blocks));
    exFATSetRepairs.set(without(exFATSetRepairs.get(), sets));
    remountDeviceIfNeeded();
    reloadHexWindowData();
    refreshCurrentStructure();
    if (completion) completion(true);
}

} // namespace kx
