#include "filesystems/fat/FATVolumeLabelEntry.h"

#include "filesystems/fat/FATDirectory.h"
#include "foundation/CheckedMath.h"

namespace kx {

namespace {

constexpr std::uint8_t kVolumeLabelAttribute = 0x08;
constexpr std::uint8_t kLongNameAttributes = 0x0F;
constexpr std::uint32_t kFirstDataCluster = 2;

// The root directory's first byte: the fixed area behind the tables of
// FAT12/16, or the FAT32 root cluster in the data area.
std::optional<std::uint64_t> rootDirectoryOffset(std::uint64_t volumeStart, const FATBootRecord& record,
                                                 DiskFileSystemType type) {
    if (record.bytesPerSector == 0 || record.truncated) return std::nullopt;
    if (type != DiskFileSystemType::fat32) {
        const std::uint64_t sectors =
            std::uint64_t(record.reservedSectors) + std::uint64_t(record.numberOfFATs) * record.sectorsPerFAT;
        const auto bytes = checkedMul<std::uint64_t>(sectors, record.bytesPerSector);
        return bytes ? checkedAdd(volumeStart, *bytes) : std::nullopt;
    }
    const std::uint32_t cluster = record.fat32RootDirCluster.value_or(0);
    if (cluster < kFirstDataCluster) return std::nullopt;
    const auto within = checkedMul<std::uint64_t>(cluster - kFirstDataCluster,
                                                  std::uint64_t(record.sectorsPerCluster) * record.bytesPerSector);
    const auto fromStart = within ? checkedAdd(record.dataAreaByteOffset(), *within) : std::nullopt;
    return fromStart ? checkedAdd(volumeStart, *fromStart) : std::nullopt;
}

} // namespace

std::optional<std::uint64_t> fatVolumeLabelEntryOffset(SectorSource& source, std::uint64_t volumeStart,
                                                       const FATBootRecord& record, DiskFileSystemType type) {
    const auto root = rootDirectoryOffset(volumeStart, record, type);
    if (!root) return std::nullopt;
    for (const auto& slot : readFATDirectory(source, *root, volumeStart, record, type)) {
        const FATDirectoryEntry* entry = slot.entry();
        if (entry && !entry->isDeleted && (entry->attributes & kLongNameAttributes) != kLongNameAttributes &&
            (entry->attributes & kVolumeLabelAttribute) != 0)
            return entry->absoluteOffset;
    }
    return std::nullopt;
}

} // namespace kx
