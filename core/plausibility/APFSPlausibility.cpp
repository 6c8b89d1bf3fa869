/*
 * Judges whether bytes look like an APFS container or volume superblock. Each function reads
 * fields at fixed offsets and collects findings, invalid or merely suspicious, without stopping at
 * the first. Input too short to hold the fields gives no findings at all, which does not mean that
 * it passed.
 */
#include "filesystems/apfs/APFSObject.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "plausibility/PlausibilityChecks.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

namespace kx {

namespace {

constexpr std::uint32_t kChecksummedContainerBlockSize = 4096;
constexpr std::uint32_t kMinBlockSize = 4096;
constexpr std::uint32_t kMaxBlockSize = 65536;
// Any bit above the lowest three counts as unknown: 0x8 is reported, 0x7 is not.
constexpr std::uint64_t kKnownIncompatibleFeatures = 0x7;
constexpr std::uint64_t kFutureSlackSeconds = 86400;
constexpr std::uint64_t kVolumeTimeOffsets[] = {64, 256, 304};  // unmount, last change, formatting

// Reads bytes 32 to 35 without a length check; both callers test the size first.
bool hasMagic(ByteView block, const char* magic) { return std::memcmp(block.data() + 32, magic, 4) == 0; }

} // namespace

PlausibilityFindings checkAPFSContainerPlausibility(ByteView b, std::uint64_t base, std::uint64_t volumeBytes) {
    using enum PlausibilitySeverity;
    if (b.size() < 4096) return {};
    PlausibilityAccumulator acc{{}, base};
    // The checksum spans the whole block, and just 4096 bytes are certain to be here, so other
    // block sizes go unchecked.
    const std::uint32_t blockSize = readUInt32LE(b, 36);
    if (blockSize == kChecksummedContainerBlockSize && !verifyAPFSObjectChecksum(b.first(4096)))
        acc.record(0, invalid, "plaus_apfs_checksum");
    if (!hasMagic(b, "NXSB")) acc.record(32, invalid, "plaus_apfs_container_magic");
    // 12288 lies in the range but is no power of two, so it is reported.
    if (!std::has_single_bit(blockSize) || blockSize < kMinBlockSize || blockSize > kMaxBlockSize)
        acc.record(36, invalid, "plaus_apfs_block_size");
    const std::uint64_t blockCount = readUInt64LE(b, 40);
    if (blockCount == 0) acc.record(40, invalid, "plaus_apfs_block_count_zero");
    else if (blockSize != 0) {
        // A product that overflows 64 bits counts as beyond the volume too.
        const auto bytes = checkedMul<std::uint64_t>(blockCount, blockSize);
        if (!bytes || *bytes > volumeBytes) acc.record(40, invalid, "plaus_apfs_block_count_beyond");
    }
    const std::uint64_t xid = readUInt64LE(b, 16);
    if (xid == 0) acc.record(16, invalid, "plaus_apfs_xid_zero");
    if (readUInt64LE(b, 64) & ~kKnownIncompatibleFeatures) acc.record(64, suspicious, "plaus_apfs_unknown_incompatible_features");
    if (allZeroBytes(b.subspan(72, 16))) acc.record(72, suspicious, "plaus_apfs_uuid_zero");
    // The next transaction must be above the current one: with xid 50, a next value of 50 is
    // reported and 51 is not.
    if (readUInt64LE(b, 96) <= xid) acc.record(96, suspicious, "plaus_apfs_next_xid");
    if (readUInt32LE(b, 104) == 0) acc.record(104, invalid, "plaus_apfs_checkpoint_zero");
    if (readUInt64LE(b, 160) == 0) acc.record(160, invalid, "plaus_apfs_omap_zero");
    return std::move(acc.findings);
}

PlausibilityFindings checkAPFSVolumePlausibility(ByteView b, std::uint64_t base) {
    using enum PlausibilitySeverity;
    if (b.size() < 1024) return {};
    PlausibilityAccumulator acc{{}, base};
    // Here the whole view is summed, so the caller has to pass exactly the superblock's block.
    if (!verifyAPFSObjectChecksum(b)) acc.record(0, invalid, "plaus_apfs_checksum");
    if (!hasMagic(b, "APSB")) acc.record(32, invalid, "plaus_apfs_volume_magic");
    if (readUInt64LE(b, 16) == 0) acc.record(16, invalid, "plaus_apfs_xid_zero");
    if (readUInt64LE(b, 128) == 0) acc.record(128, invalid, "plaus_apfs_omap_zero");
    if (readUInt64LE(b, 136) == 0) acc.record(136, invalid, "plaus_apfs_root_tree_zero");
    if (allZeroBytes(b.subspan(240, 16))) acc.record(240, suspicious, "plaus_apfs_uuid_zero");
    if (readUInt8(b, 704) == 0) acc.record(704, suspicious, "plaus_apfs_volume_name_empty");
    const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::system_clock::now().time_since_epoch()).count());
    // The stored times are nanoseconds since 1970, so the seconds are scaled up, after adding a
    // day for clocks that run ahead. A time of zero passes.
    const std::uint64_t limit = (now + kFutureSlackSeconds) * 1'000'000'000ULL;
    for (std::uint64_t offset : kVolumeTimeOffsets)
        if (readUInt64LE(b, static_cast<std::int64_t>(offset)) > limit)
            acc.record(offset, suspicious, "plaus_apfs_time_in_future");
    return std::move(acc.findings);
}

} // namespace kx
