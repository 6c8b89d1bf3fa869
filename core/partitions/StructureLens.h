#pragma once

#include "disk/SectorSource.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "partitions/DiskPartitionNode.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kx {

// What the bytes at an offset are read as, whatever the partition tables say.
enum class StructureLens {
    undefined, volumeBootRecord, exFATMainBootRegion, apfsContainer, apfsVolume, masterBootRecord,
    extendedBootRecord, gptPartitionsTable, gptPartitionEntries, masterFileTable, fatDirectoryTable,
    fileAllocationTable, primaryVolumeDescriptor, jolietSupplementaryVolumeDescriptor
};
inline constexpr std::array kAllStructureLenses = {
    StructureLens::undefined, StructureLens::volumeBootRecord, StructureLens::exFATMainBootRegion,
    StructureLens::apfsContainer, StructureLens::apfsVolume, StructureLens::masterBootRecord,
    StructureLens::extendedBootRecord, StructureLens::gptPartitionsTable, StructureLens::gptPartitionEntries,
    StructureLens::masterFileTable, StructureLens::fatDirectoryTable, StructureLens::fileAllocationTable,
    StructureLens::primaryVolumeDescriptor, StructureLens::jolietSupplementaryVolumeDescriptor};
// The localization key of the lens's name in the picker.
std::string_view titleKey(StructureLens lens);

// The file system a volume lens is forced to.
enum class ForcedFileSystemType { undefined, fat12, fat16, fat32, exFAT, ntfs, apfs };
inline constexpr std::array kAllForcedFileSystemTypes = {
    ForcedFileSystemType::undefined, ForcedFileSystemType::fat12, ForcedFileSystemType::fat16,
    ForcedFileSystemType::fat32,     ForcedFileSystemType::exFAT, ForcedFileSystemType::ntfs,
    ForcedFileSystemType::apfs};
std::string_view titleKey(ForcedFileSystemType type);
// Nothing for undefined (detect the type).
std::optional<DiskFileSystemType> diskFileSystemType(ForcedFileSystemType type);
// undefined for hfsPlus and unknown.
ForcedFileSystemType forcedFileSystemType(DiskFileSystemType type);

// Nodes to show; the primary is the one to open.
struct StructureLensNodes {
    DiskPartitionNode primary;
    std::vector<DiskPartitionNode> siblings;
};

// A directory, cluster-table or MFT-record screen to open.
struct StructureLensScreen {
    // MFT record 0 of a volume whose MFT starts at its first cluster.
    struct MFTRecord {
        NTFSBootRecord ntfs;
        std::uint64_t volumeStartOffset = 0;
    };
    struct FATDirectory {
        std::uint64_t offset = 0;
        FATBootRecord fat;
        DiskFileSystemType fsType = DiskFileSystemType::fat16;
        std::uint64_t volumeStartOffset = 0;
    };
    // From cluster 0.
    struct FATTable {
        FATBootRecord fat;
        DiskFileSystemType fsType = DiskFileSystemType::fat16;
        std::uint64_t volumeStartOffset = 0;
    };
    std::string title;
    std::variant<MFTRecord, FATDirectory, FATTable> kind;
};

using StructureLensResult = std::variant<StructureLensNodes, StructureLensScreen>;

// The FAT directory screen's context when the lens is opened from one.
struct StructureLensFATContext {
    FATBootRecord fat;
    std::uint64_t volumeStartOffset = 0;
};

// Reads the bytes at offset as the chosen structure, synchronously. Any
// bytes give a result (a short read parses as short data), except the
// undefined lens and an APFS volume lens on bytes that hold no volume
// superblock. The partition entries are those of a partition starting at
// offset; fatContext that of the FAT screen the lens was opened from.
std::optional<StructureLensResult> applyStructureLens(StructureLens lens, ForcedFileSystemType forcedType,
                                                      std::uint64_t offset, SectorSource& source,
                                                      std::int64_t sectorSize,
                                                      std::optional<MBRPartitionEntry> mbrEntry,
                                                      std::optional<GPTPartitionEntry> gptEntry,
                                                      std::optional<StructureLensFATContext> fatContext);

// Boot records for screens over bytes that carry none: one-sector
// clusters and the table right at the offset for FAT, 4 KiB clusters and
// 1 KiB records from the offset for NTFS.
FATBootRecord madeUpFATBootRecord();
NTFSBootRecord madeUpNTFSBootRecord();

} // namespace kx
