#include "filesystems/DiskFileSystemType.h"

#include "foundation/ByteReaders.h"
#include "filesystems/BootRecordText.h"
#include "foundation/Localizer.h"

namespace kx {

std::string displayName(DiskFileSystemType type) {
    switch (type) {
    case DiskFileSystemType::fat12: return "FAT12";
    case DiskFileSystemType::fat16: return "FAT16";
    case DiskFileSystemType::fat32: return "FAT32";
    case DiskFileSystemType::exFAT: return "exFAT";
    case DiskFileSystemType::ntfs: return "NTFS";
    case DiskFileSystemType::apfs: return "APFS";
    case DiskFileSystemType::hfsPlus: return "HFS+";
    case DiskFileSystemType::unknown: break;
    }
    return localized("partition_type_unknown");
}

bool isFATFamily(DiskFileSystemType type) {
    return type == DiskFileSystemType::fat12 || type == DiskFileSystemType::fat16 ||
           type == DiskFileSystemType::fat32 || type == DiskFileSystemType::exFAT;
}

std::optional<DiskFileSystemType> fatTypeFromLabel(std::string_view label) {
    if (label.find("FAT12") != std::string_view::npos) return DiskFileSystemType::fat12;
    if (label.find("FAT16") != std::string_view::npos) return DiskFileSystemType::fat16;
    if (label.find("FAT32") != std::string_view::npos) return DiskFileSystemType::fat32;
    return std::nullopt;
}

namespace {

std::optional<DiskFileSystemType> fatTypeOfBPB(ByteView sector);

} // namespace

// Only FAT32 keeps its table size in the 32-bit field: a FAT12 or FAT16
// volume with no 16-bit size would take its drive number and serial for
// one, and describes no table.
std::optional<DiskFileSystemType> detectFATFileSystemType(ByteView sector) {
    const auto type = fatTypeOfBPB(sector);
    if (type && *type != DiskFileSystemType::fat32 && readUInt16LE(sector, 22) == 0) return std::nullopt;
    return type;
}

namespace {

std::optional<DiskFileSystemType> fatTypeOfBPB(ByteView sector) {
    const std::uint32_t bytesPerSector = readUInt16LE(sector, 11);
    const std::uint32_t sectorsPerCluster = readUInt8(sector, 13);
    switch (bytesPerSector) {
    case 128: case 256: case 512: case 1024: case 2048: case 4096: break;
    default: return std::nullopt;
    }
    if (sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0) return std::nullopt;
    if (rawText(sector, 3, 4) == "NTFS") return std::nullopt;

    // Counts are taken in 64 bits so a hostile BPB cannot wrap them into a
    // plausible-looking volume.
    const std::int64_t rootDirSectors =
        (static_cast<std::int64_t>(readUInt16LE(sector, 17)) * 32 + bytesPerSector - 1) / bytesPerSector;
    std::int64_t sectorsPerFAT = readUInt16LE(sector, 22);
    if (sectorsPerFAT == 0) sectorsPerFAT = readUInt32LE(sector, 36);
    // A volume with no table, or tables of no sectors, is no FAT volume: the
    // boot sectors of other systems (HPFS) keep other fields there.
    if (readUInt8(sector, 16) == 0 || sectorsPerFAT == 0) return std::nullopt;
    const std::int64_t fatSectors = static_cast<std::int64_t>(readUInt8(sector, 16)) * sectorsPerFAT;
    const std::int64_t overhead = readUInt16LE(sector, 14) + fatSectors + rootDirSectors;
    // The counts are 32-bit quantities on disk; a BPB whose sums leave that
    // range describes no real volume.
    if (fatSectors > 0xFFFFFFFFLL || overhead > 0xFFFFFFFFLL) return std::nullopt;
    std::int64_t totalSectors = readUInt16LE(sector, 19);
    if (totalSectors == 0) totalSectors = readUInt32LE(sector, 32);
    const std::int64_t dataSectors = totalSectors - overhead;
    const std::int64_t clusters = dataSectors / static_cast<std::int64_t>(sectorsPerCluster);

    auto byClusterCount = [&]() -> std::optional<DiskFileSystemType> {
        if (clusters < 4085) return DiskFileSystemType::fat12;
        if (clusters + 2 < 0xFFF7) return DiskFileSystemType::fat16;
        if (clusters + 2 < 0x0FFFFFF7) return DiskFileSystemType::fat32;
        return std::nullopt;
    };

    const std::uint8_t signature32 = readUInt8(sector, 66);
    if (signature32 == 0x28 || signature32 == 0x29) {
        const std::string label = trimmedText(sector, 82, 8);
        if (label.find("FAT") != std::string::npos) {
            if (auto type = fatTypeFromLabel(label)) return type;
            return byClusterCount();
        }
    }
    const std::uint8_t signature16 = readUInt8(sector, 38);
    if (signature16 == 0x28 || signature16 == 0x29) {
        const std::string label = trimmedText(sector, 54, 8);
        if (label.find("FAT") != std::string::npos) return fatTypeFromLabel(label);
    }
    return byClusterCount();
}

} // namespace

DiskFileSystemType detectVolumeFileSystemType(ByteView firstSector, ByteView leadingBytes) {
    if (rawText(firstSector, 3, 8) == "EXFAT   " && readUInt64LE(firstSector, 72) != 0)
        return DiskFileSystemType::exFAT;
    if (auto fat = detectFATFileSystemType(firstSector)) return *fat;
    if (rawText(firstSector, 3, 8) == "NTFS    " && readUInt8(firstSector, 510) == 0x55 &&
        readUInt8(firstSector, 511) == 0xAA)
        return DiskFileSystemType::ntfs;
    if (rawText(leadingBytes, 32, 4) == "NXSB") return DiskFileSystemType::apfs;
    const std::string hfs = rawText(leadingBytes, 1024, 2);
    if (hfs == "H+" || hfs == "HX") return DiskFileSystemType::hfsPlus;
    return DiskFileSystemType::unknown;
}

} // namespace kx
