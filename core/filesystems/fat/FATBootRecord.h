#pragma once

#include "filesystems/fat/ClusterTableLayout.h"
#include "foundation/Bytes.h"
#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// The boot sector of a FAT12, FAT16 or FAT32 volume, field by field.
struct FATBootRecord final : ClusterTableLayoutProviding {
    std::string jumpInstruction;
    std::string oemName;
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t numberOfFATs = 0;
    std::uint16_t rootDirEntries = 0;
    std::uint32_t totalSectors = 0;
    std::uint16_t totalSectors16 = 0;
    std::uint32_t totalSectors32 = 0;
    std::uint32_t sectorsPerFAT = 0;
    std::uint16_t sectorsPerFAT16 = 0;
    std::uint32_t sectorsPerFAT32 = 0;
    std::uint8_t mediaDescriptor = 0;
    std::uint16_t sectorsPerTrack = 0;
    std::uint16_t numberOfHeads = 0;
    std::uint32_t hiddenSectors = 0;
    std::uint8_t physicalDriveNumber = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t extendedBootSignature = 0;
    std::string volumeLabel;
    std::uint32_t volumeID = 0;
    std::string fileSystemTypeLabel;
    std::optional<std::uint32_t> fat32RootDirCluster;
    std::optional<std::uint16_t> fat32Flags;
    std::optional<std::uint16_t> fat32FileSystemVersion;
    std::optional<std::uint16_t> fat32FSInfoSector;
    std::optional<std::uint16_t> fat32BackupBootSector;
    std::optional<std::string> fat32Reserved;
    bool bootSignatureValid = false;
    std::string bootSignatureHex;
    std::string bootCodeExcerpt;
    std::string bootErrorMessage;
    std::string bootKernelName;
    std::string bootSystemFileName;
    std::string reservedBeforeSignature;
    // The sector ended before the 512 bytes of a boot sector: the fields it
    // held are read, but the record describes no geometry.
    bool truncated = false;

    // Never fails: fields outside the sector read as 0 or empty text.
    static FATBootRecord parse(ByteView sector, bool isFAT32);

    // Byte offset of cluster 2 from the volume start; saturates instead of
    // wrapping on a hostile BPB, and is 0 when bytesPerSector is 0 or the
    // record is truncated.
    std::uint64_t dataAreaByteOffset() const;
    // Empty when the record is truncated.
    ClusterTableLayout clusterTableLayout() const override;
    // The truncation as the reader sees it, placed at the record's offset on
    // the source (the parser reads a sector and does not know where it lay);
    // nothing when the sector was whole.
    std::optional<LocatedDiagnostic> truncation(std::uint64_t recordOffset) const;

    bool operator==(const FATBootRecord&) const = default;
};

} // namespace kx
