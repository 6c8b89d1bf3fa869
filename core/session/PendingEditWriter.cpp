/*
 * Writes a batch of edits to the disk, checks them, and then brings the copies and checksums that
 * depend on them into line. write() works in fixed stages: plan the copies, write the edits, read
 * them back, write the mirrored bytes, seal the copies, then repair APFS blocks and exFAT entry
 * sets. The repairs read the disk again, so they have to follow the edits. The first failure ends
 * the batch with its message; nothing is rolled back, so what was written up to then stays.
 */
#include "session/PendingEditWriter.h"

#include "filesystems/apfs/APFSObject.h"
#include "disk/PendingEditOverlay.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <cstdio>

namespace kx {
namespace {

// The container superblock's block size, and what an unreadable one means.
constexpr std::uint64_t kAPFSBlockSizeField = 36;
constexpr std::uint64_t kAPFSDefaultBlockSize = 4096;
constexpr std::uint64_t kAPFSChecksumBytes = 8;
constexpr std::size_t kExFATSlotBytes = 32;

// The longest text is "0x", 16 digits and the closing zero, 19 characters, which fits the buffer.
std::string hexOffset(std::uint64_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(offset));
    return text;
}

} // namespace

std::optional<std::string> PendingEditWriter::write(const PendingEditBatch& batch) {
    // Both belong to one batch. A block still listed from an earlier call would be passed over in
    // this one, and old notices would be shown again.
    apfsBlocksTaken_.clear();
    notices_.clear();
    std::vector<ChecksumRepair::EditRange> ranges;
    std::vector<ChecksumRepair::Write> edits;
    for (const auto& edit : batch.edits) {
        ranges.push_back({edit.offset, static_cast<std::int64_t>(edit.newBytes.size())});
        edits.push_back({edit.offset, edit.newBytes});
    }
    // Judged before anything is written: afterwards the edits hide how the
    // two copies of a structure stood.
    struct Planned {
        // Points into the batch, which the caller keeps for the whole call.
        const RepairTarget* target;
        ChecksumRepair::CopyPlan plan;
    };
    std::vector<Planned> plans;
    for (const auto& target : batch.targets) {
        auto plan = copyPlan(target, edits);
        // One refused target stops the whole batch while the disk is still unchanged.
        if (plan.refusal) return refusalText(*plan.refusal);
        plans.push_back({&target, std::move(plan)});
    }
    // All edits go out before the first is read back, because an overlapping edit later in the
    // batch may still change what an earlier one wrote.
    for (const auto& edit : batch.edits)
        if (auto failure = writeOnly(edit.offset, edit.newBytes)) return failure;

    // Where edits overlap, a later one changed an earlier one's bytes: each
    // edit must read back as the edits together leave the disk.
    std::vector<PendingEditOverlay::Edit> laid;
    for (const auto& edit : batch.edits) laid.push_back({edit.offset, edit.newBytes});
    const PendingEditOverlay overlay(std::move(laid));
    for (const auto& edit : batch.edits) {
        Bytes expected = edit.newBytes;
        // If one edit puts 01 02 03 04 at offset 100 and a later one puts FF at 102, the first has
        // to read back as 01 02 FF 04.
        overlay.layOver(edit.offset, expected);
        if (source_.readFromMedium(edit.offset, static_cast<std::int64_t>(expected.size())) != expected)
            return localizer_.format("disk_write_verify_failed_format",
                                     {edit.fieldDescription, hexOffset(edit.offset)});
    }

    // The edits' bytes in the other copy of each structure, then each
    // written copy sealed from its own bytes as they now stand.
    for (const auto& [target, plan] : plans)
        for (const auto& mirrored : plan.mirrored)
            if (auto failure = writeAndVerify(mirrored.offset, mirrored.bytes)) return failure;
    // Starts once the mirrored bytes of all targets are on the disk, since a seal is worked out
    // from what the copy then holds. The ranges passed on are the user's edits alone; mirrored
    // writes are not added to them.
    for (const auto& [target, plan] : plans) {
        for (const std::uint64_t copy : plan.sealed)
            for (const auto& repair : sealWrites(*target, copy, ranges))
                if (auto failure = writeAndVerify(repair.offset, repair.bytes)) return failure;
        // A damaged copy that was left alone is reported as a notice, and the write still counts
        // as done.
        if (!plan.leftDamaged.empty())
            notices_.push_back(localizer_.format("disk_write_copy_left_damaged_format",
                                                 {localizer_.text(plan.writtenAlone), localizer_.text(plan.leftDamaged)}));
    }
    // APFS targets got an empty plan above, so their checksums are renewed here, block by block.
    for (const auto& target : batch.targets)
        if (target.kind == RepairTarget::Kind::apfs)
            for (const auto& repair : apfsWrites(target, ranges))
                if (auto failure = writeAndVerify(repair.offset, repair.bytes)) return failure;
    for (const auto& set : batch.exFATSets)
        for (const auto& repair : exFATSetWrites(set, ranges))
            if (auto failure = writeAndVerify(repair.offset, repair.bytes)) return failure;
    return std::nullopt;
}

std::string PendingEditWriter::refusalText(const ChecksumRepair::CopyRefusal& refusal) const {
    using Kind = ChecksumRepair::CopyRefusal::Kind;
    const std::string damaged = localizer_.text(refusal.damagedCopy), other = localizer_.text(refusal.otherCopy);
    switch (refusal.kind) {
    case Kind::damaged: return localizer_.format("disk_write_copy_damaged_format", {damaged, other});
    case Kind::neitherPasses: return localizer_.format("disk_write_copies_damaged_format", {damaged, other});
    case Kind::disagree: break;
    }
    std::string field;
    // The field is named by its byte offset when it has no key, by a numbered text when its index
    // is above zero, and by plain text otherwise.
    if (refusal.fieldKey.empty()) field = localizer_.format("copy_field_byte_format", {hexOffset(refusal.fieldOffset)});
    else if (refusal.fieldIndex > 0) field = localizer_.format(refusal.fieldKey, {refusal.fieldIndex});
    else field = localizer_.text(refusal.fieldKey);
    return localizer_.format("disk_write_copies_disagree_format", {damaged, other, field, hexOffset(refusal.fieldOffset)});
}

// The stop is checked before each write, so it also takes effect between the repairs, when the
// edits are already on the disk.
std::optional<std::string> PendingEditWriter::writeOnly(std::uint64_t offset, const Bytes& bytes) {
    if (stop_.isCancelled()) return localizer_.text("disk_write_stopped");
    if (source_.write(offset, bytes)) return std::nullopt;
    // An empty reason counts as none, so the user gets the general message and not a blank one.
    if (auto reason = source_.lastWriteFailureReason(); reason && !reason->empty()) return reason;
    return localizer_.text("disk_write_failed_without_reason");
}

std::optional<std::string> PendingEditWriter::writeAndVerify(std::uint64_t offset, const Bytes& bytes) {
    if (auto failure = writeOnly(offset, bytes)) return failure;
    if (source_.readFromMedium(offset, static_cast<std::int64_t>(bytes.size())) != bytes)
        return localizer_.format("disk_write_repair_verify_failed_format", {hexOffset(offset)});
    return std::nullopt;
}

ChecksumRepair::CopyPlan PendingEditWriter::copyPlan(const RepairTarget& target,
                                                    const std::vector<ChecksumRepair::Write>& edits) {
    switch (target.kind) {
    case RepairTarget::Kind::gpt: return ChecksumRepair::gptCopyPlan(source_, target.start, edits);
    case RepairTarget::Kind::exFAT: return ChecksumRepair::exFATCopyPlan(source_, target.start, target.extent, edits);
    case RepairTarget::Kind::ntfs: return ChecksumRepair::ntfsCopyPlan(source_, target.start, target.extent, edits);
    case RepairTarget::Kind::fat32: return ChecksumRepair::fat32CopyPlan(source_, target.start, target.extent, edits);
    // An empty plan has no refusal and nothing to mirror or seal; write() handles these targets
    // through apfsWrites().
    case RepairTarget::Kind::apfs: return {};
    }
    return {};
}

std::vector<ChecksumRepair::Write> PendingEditWriter::sealWrites(const RepairTarget& target, std::uint64_t copy,
                                                                 const std::vector<ChecksumRepair::EditRange>& ranges) {
    switch (target.kind) {
    case RepairTarget::Kind::gpt: return ChecksumRepair::gptSealWrites(source_, copy, ranges);
    case RepairTarget::Kind::exFAT: return ChecksumRepair::exFATSealWrites(source_, copy, ranges);
    // NTFS and FAT32 targets get no seal writes, so their copies are brought into line by the
    // mirrored bytes alone.
    default: return {};
    }
}

std::vector<ChecksumRepair::Write> PendingEditWriter::apfsWrites(const RepairTarget& target,
                                                                 const std::vector<ChecksumRepair::EditRange>& ranges) {
    // A block listed twice (recorded by a view and found in the tree) is
    // repaired once; it counts as taken before any test below.
    if (std::find(apfsBlocksTaken_.begin(), apfsBlocksTaken_.end(), target.start) != apfsBlocksTaken_.end()) return {};
    apfsBlocksTaken_.push_back(target.start);

    // For an APFS target, extent is the offset of the container superblock. 40 bytes are read,
    // just enough to reach the end of the four-byte block size at 36; a short read counts as size
    // 0 and falls back to the default.
    const Bytes superblock = source_.read(target.extent, static_cast<std::int64_t>(kAPFSBlockSizeField + 4));
    std::uint64_t blockSize = superblock.size() == kAPFSBlockSizeField + 4
                                  ? readUInt32LE(superblock, static_cast<std::int64_t>(kAPFSBlockSizeField))
                                  : 0;
    if (blockSize == 0) blockSize = kAPFSDefaultBlockSize;
    // The size comes from the disk and sets how much is read below, so it is bounded first.
    if (blockSize > static_cast<std::uint64_t>(kAPFSMaximumBlockSize)) return {};
    const auto blockEnd = checkedAdd(target.start, blockSize);
    if (!blockEnd) return {};
    bool touched = false;
    for (const auto& range : ranges) {
        if (!range.touches(target.start, *blockEnd)) continue;
        // The user wrote the checksum field: it stays as written.
        if (range.offset < target.start + kAPFSChecksumBytes) return {};
        touched = true;
    }
    if (!touched) return {};
    // Read after the edits were written, so the checksum covers the new bytes. A short block is
    // left as it is.
    const Bytes block = source_.read(target.start, static_cast<std::int64_t>(blockSize));
    if (block.size() != blockSize) return {};
    const auto checksum = computeAPFSObjectChecksum(block);
    if (!checksum) return {};
    Bytes bytes(kAPFSChecksumBytes);
    // Lowest byte first: 0x1122334455667788 is stored as 88 77 66 55 44 33 22 11.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(*checksum >> (8 * i));
    return {{target.start, std::move(bytes)}};
}

std::vector<ChecksumRepair::Write> PendingEditWriter::exFATSetWrites(
    const ExFATEntrySetRepair& set, const std::vector<ChecksumRepair::EditRange>& ranges) {
    std::vector<Bytes> slots;
    // Each slot is read at its own offset, so the slots of a set need not lie next to each other.
    // The bytes already include the edits.
    for (const std::uint64_t offset : set.slotOffsets) slots.push_back(source_.read(offset, kExFATSlotBytes));
    // The count is signed and is tested before the cast, since a negative one would turn into a
    // huge length.
    const bool checksumWritten = std::any_of(ranges.begin(), ranges.end(), [&](const ChecksumRepair::EditRange& range) {
        return range.count > 0 &&
               exFATRepairChecksumWritten(set, range.offset, static_cast<std::uint64_t>(range.count));
    });
    std::vector<ChecksumRepair::Write> writes;
    for (auto& write : exFATEntrySetRepairWrites(set, slots, checksumWritten))
        writes.push_back({write.offset, std::move(write.bytes)});
    return writes;
}

} // namespace kx
