/*
 * Chooses the checks for a partition-tree node by its kind and, for a volume, by its file system
 * type. It reads the structure's bytes at the node's start and passes them on with that same
 * offset as base, so findings carry absolute positions. The boot record kinds run in two steps:
 * the findings of the first check seed an accumulator, and the second check adds to it. Volume
 * types without checks give an empty result.
 */
#include "plausibility/PlausibilityChecks.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace kx {

namespace {

constexpr std::int64_t kBootRecordBytes = 512;
constexpr std::int64_t kISO9660DescriptorBytes = 2048;
constexpr std::int64_t kAPFSContainerBytes = 4096;
constexpr std::uint32_t kAPFSDefaultBlockSize = 4096;

// The block size of the APFS container at an offset, from its superblock;
// 4096 when that is unreadable or no size a container can have.
std::uint32_t apfsContainerBlockSize(SectorSource& source, std::uint64_t containerOffset) {
    // 40 bytes reach just past the block size field, which takes bytes 36 to 39 after the magic at
    // 32.
    const Bytes head = source.read(containerOffset, 40);
    if (head.size() < 40 || std::memcmp(head.data() + 32, "NXSB", 4) != 0) return kAPFSDefaultBlockSize;
    const std::uint32_t size = readUInt32LE(head, 36);
    // The size must be a power of two as well as in range: 12288 lies between the limits but has
    // two bits set, so it gives 4096. The result becomes a read length, which these limits keep at
    // 64 KiB or less.
    if (size < 4096 || size > 65536 || !std::has_single_bit(size)) return kAPFSDefaultBlockSize;
    return size;
}

// The protective entry names the primary GPT header; when the tree had to
// take the backup instead, the entry's start field says so.
void checkProtectiveMBRTarget(PlausibilityAccumulator& acc, const DiskPartitionNode& node) {
    if (!node.children) return;
    for (const auto& child : *node.children) {
        const auto* gpt = child.kind.as<DiskPartitionNodeKind::GPTHeaderSector>();
        // Only a GPT child that stands in for a damaged primary counts; children of other kinds
        // and intact headers are passed over.
        if (!gpt || !gpt->damagedPrimaryLBA) continue;
        // The cast result is used unchecked, so the node must be of the master boot record kind,
        // as it is at the one call below.
        const auto& entries = node.kind.as<DiskPartitionNodeKind::MasterBootRecordSector>()->record.entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].typeByte == kMBRTypeGPTProtective) {
                // The 8 leads to the entry's start field. With the standard layout of 16-byte
                // entries from 446, entry 1 gives 446 + 16 + 8 = 470, to which the accumulator
                // adds the base.
                acc.record(static_cast<std::uint64_t>(MasterBootRecord::kFirstEntryOffset +
                                                      MasterBootRecord::kEntrySize * static_cast<std::int64_t>(i) + 8),
                           PlausibilitySeverity::invalid, "plaus_gpt_primary_damaged");
                return;
            }
    }
}

} // namespace

PlausibilityFindings plausibilityFindings(const DiskPartitionNode& node, SectorSource& source) {
    // A sector size of 0 or less becomes 1, which keeps the division below valid.
    const auto sectorSize = static_cast<std::uint64_t>(std::max(source.sectorSize(), 1));
    const std::uint64_t total = source.totalByteCount();
    // Rounds down, so a partial sector at the end is not counted: 1000 bytes with 512-byte sectors
    // make 1 sector.
    const std::uint64_t diskSectors = total / sectorSize;
    // A node with a sector count of 0 is taken to run from here to the end of the source. A base
    // past that end gives it 0 bytes, since the subtraction is capped and cannot wrap.
    const std::uint64_t base = node.startByteOffset;
    // A sector count too large to be a byte count stands for "everything".
    const std::uint64_t volumeBytes =
        node.sectorCount != 0
            ? checkedMul(node.sectorCount, sectorSize).value_or(std::numeric_limits<std::uint64_t>::max())
            : total - std::min(total, base);
    auto readAtBase = [&](std::int64_t count) { return source.read(base, count); };

    using Case = DiskPartitionNodeKind::Case;
    switch (node.kind.kindCase()) {
    case Case::masterBootRecord: {
        PlausibilityAccumulator acc{checkMBRPlausibility(readAtBase(kBootRecordBytes), base, false, diskSectors), base};
        checkProtectiveMBRTarget(acc, node);
        // A member is not moved implicitly on return, so without std::move the findings would be
        // copied.
        return std::move(acc.findings);
    }
    case Case::extendedBootRecord: {
        // Read once and kept, because both checks below work on the same bytes.
        const Bytes record = readAtBase(kBootRecordBytes);
        PlausibilityAccumulator acc{checkMBRPlausibility(record, base, true, diskSectors), base};
        checkExtendedBootRecordChain(acc, record, node.startSector,
                                     *node.kind.as<DiskPartitionNodeKind::ExtendedBootRecordSector>(), diskSectors,
                                     source);
        return std::move(acc.findings);
    }
    case Case::gptHeader: {
        const auto* gpt = node.kind.as<DiskPartitionNodeKind::GPTHeaderSector>();
        return checkGPTPlausibility(source, base, node.startSector, gpt->header, gpt->damagedPrimaryLBA);
    }
    case Case::iso9660:
        return checkISO9660Plausibility(readAtBase(kISO9660DescriptorBytes), base, false, total, std::nullopt);
    case Case::iso9660Joliet:
        // Joliet descriptors also get the primary descriptor's sector count to be compared with;
        // the plain case above has none to give.
        return checkISO9660Plausibility(readAtBase(kISO9660DescriptorBytes), base, true, total,
                                        node.kind.as<DiskPartitionNodeKind::ISO9660Joliet>()->primary.numberOfSectors);
    case Case::executable: return {};
    case Case::apfsVolume: {
        // The checksum covers the whole block, which is the container's block size.
        const auto* volume = node.kind.as<DiskPartitionNodeKind::APFSVolume>();
        // The block size comes from the superblock at the container's offset, not from the
        // volume's own block at base.
        const std::uint32_t blockSize = apfsContainerBlockSize(source, volume->containerOffset);
        return checkAPFSVolumePlausibility(readAtBase(blockSize), base);
    }
    case Case::volume: break;
    }
    // Each case above except volume returns, so the cast to Volume holds here and its result is
    // used without a check.
    const auto& volume = *node.kind.as<DiskPartitionNodeKind::Volume>();
    switch (volume.fsType) {
    case DiskFileSystemType::fat12:
    case DiskFileSystemType::fat16:
    case DiskFileSystemType::fat32:
        return checkFATPlausibility(readAtBase(kBootRecordBytes), source, base, node.startSector, volume.fsType,
                                    volumeBytes);
    case DiskFileSystemType::exFAT:
        return checkExFATPlausibility(readAtBase(kBootRecordBytes), source, base, node.startSector, volumeBytes);
    case DiskFileSystemType::ntfs:
        return checkNTFSPlausibility(readAtBase(kBootRecordBytes), source, base, node.startSector, volumeBytes);
    case DiskFileSystemType::apfs:
        return checkAPFSContainerPlausibility(readAtBase(kAPFSContainerBytes), base, volumeBytes);
    case DiskFileSystemType::hfsPlus:
    case DiskFileSystemType::unknown: break;
    }
    return {};
}

} // namespace kx
