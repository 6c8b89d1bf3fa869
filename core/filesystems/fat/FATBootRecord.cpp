/*
 * Reads a FAT boot sector's fields from fixed offsets and derives from them where the tables and
 * the cluster heap lie. parse fills the record first; the geometry methods then work from its
 * fields alone, without the sector's bytes. A truncated record still carries its fields but gives
 * a heap offset of 0 and a default layout.
 */
#include "filesystems/fat/FATBootRecord.h"

#include "foundation/ByteReaders.h"
#include "filesystems/BootRecordText.h"
#include "filesystems/fat/DOSCodePage.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <limits>

namespace kx {

namespace {

constexpr std::size_t kBootSectorBytes = 512;
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return checkedAdd(a, b).value_or(kSaturated);
}

} // namespace

FATBootRecord FATBootRecord::parse(ByteView s, bool isFAT32) {
    FATBootRecord r;
    r.jumpInstruction = readHexString(s, 0, 3);
    r.oemName = trimmedText(s, 3, 8);
    r.bytesPerSector = readUInt16LE(s, 11);
    r.sectorsPerCluster = readUInt8(s, 13);
    r.reservedSectors = readUInt16LE(s, 14);
    r.numberOfFATs = readUInt8(s, 16);
    r.rootDirEntries = readUInt16LE(s, 17);
    r.totalSectors16 = readUInt16LE(s, 19);
    r.totalSectors32 = readUInt32LE(s, 32);
    // The 16-bit count wins when it is set; 0 there sends the reader to the 32-bit field. The
    // table size below is chosen the same way.
    r.totalSectors = r.totalSectors16 != 0 ? r.totalSectors16 : r.totalSectors32;
    r.mediaDescriptor = readUInt8(s, 21);
    r.sectorsPerFAT16 = readUInt16LE(s, 22);
    r.sectorsPerFAT32 = readUInt32LE(s, 36);
    r.sectorsPerFAT = r.sectorsPerFAT16 != 0 ? r.sectorsPerFAT16 : r.sectorsPerFAT32;
    r.sectorsPerTrack = readUInt16LE(s, 24);
    r.numberOfHeads = readUInt16LE(s, 26);
    r.hiddenSectors = readUInt32LE(s, 28);
    // FAT32 keeps fields of its own in bytes 36 to 63, which moves the extended fields from 36 to
    // 64. The volume label thus lies at 71 on FAT32 and at 43 otherwise.
    const std::int64_t ext = isFAT32 ? 64 : 36;
    r.physicalDriveNumber = readUInt8(s, ext);
    r.reserved1 = readUInt8(s, ext + 1);
    r.extendedBootSignature = readUInt8(s, ext + 2);
    r.volumeID = readUInt32LE(s, ext + 3);
    // The label stays empty without one of these two signatures, or when the sector ends inside
    // its 11 bytes.
    if ((r.extendedBootSignature == 0x28 || r.extendedBootSignature == 0x29) && rangeFits(ext + 7, std::int64_t{11}, s.size()))
        r.volumeLabel = dosVolumeLabelText(s.subspan(static_cast<std::size_t>(ext + 7), 11));
    r.fileSystemTypeLabel = trimmedText(s, ext + 18, 8);
    if (isFAT32) {
        r.fat32RootDirCluster = readUInt32LE(s, 44);
        r.fat32Flags = readUInt16LE(s, 40);
        r.fat32FileSystemVersion = readUInt16LE(s, 42);
        r.fat32FSInfoSector = readUInt16LE(s, 48);
        r.fat32BackupBootSector = readUInt16LE(s, 50);
        r.fat32Reserved = readHexString(s, 52, 12);
    }
    r.bootSignatureValid = readUInt8(s, 510) == 0x55 && readUInt8(s, 511) == 0xAA;
    r.bootSignatureHex = readHexString(s, 510, 2);
    r.bootCodeExcerpt = readHexString(s, 90, 16);
    r.bootErrorMessage = zeroEndedText(s, 414, 72);
    r.bootKernelName = zeroEndedText(s, 486, 11);
    r.bootSystemFileName = zeroEndedText(s, 497, 11);
    r.reservedBeforeSignature = readHexString(s, 508, 2);
    r.truncated = s.size() < kBootSectorBytes;
    return r;
}

std::uint64_t FATBootRecord::dataAreaByteOffset() const {
    if (bytesPerSector == 0 || truncated) return 0;
    // A root entry takes 32 bytes, and a partly filled sector counts whole: 224 entries at 512
    // bytes per sector are 7168 bytes, or 14 sectors. With 0 entries the result is 0.
    const std::uint64_t rootDirSectors =
        (static_cast<std::uint64_t>(rootDirEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    // With 1 reserved sector, 2 tables of 9 sectors and those 14 root sectors, the heap starts at
    // sector 33, byte 16896.
    const std::uint64_t sectors =
        static_cast<std::uint64_t>(reservedSectors) +
        static_cast<std::uint64_t>(numberOfFATs) * sectorsPerFAT + rootDirSectors;
    return saturatingMul(bytesPerSector, sectors);
}

std::optional<LocatedDiagnostic> FATBootRecord::truncation(std::uint64_t recordOffset) const {
    if (!truncated) return std::nullopt;
    LocatedDiagnostic cut;
    cut.kind = "fat_boot_sector_truncated";
    cut.severity = LocatedDiagnostic::Severity::error;
    cut.structure = "fat_structure_boot_sector";
    cut.offset = recordOffset;
    // The length is that of a whole boot sector, not of the bytes that were there.
    cut.length = kBootSectorBytes;
    return cut;
}

ClusterTableLayout FATBootRecord::clusterTableLayout() const {
    ClusterTableLayout layout;
    if (truncated) return layout;
    unsigned active = 0;
    // Bit 7 of the FAT32 flags turns mirroring off, and the low four bits then name the one active
    // table. The number is held to the last table, so 5 with 2 tables picks table 1. Fewer than 2
    // tables leave table 0 active, which also keeps the subtraction below from wrapping at 0
    // tables.
    const bool mirroringOff = fat32Flags && (*fat32Flags & 0x80) != 0;
    if (mirroringOff && numberOfFATs >= 2)
        active = std::min<unsigned>(*fat32Flags & 0x0F, numberOfFATs - 1u);
    const std::uint64_t fatBytes = saturatingMul(sectorsPerFAT, bytesPerSector);
    const std::uint64_t firstTable = static_cast<std::uint64_t>(reservedSectors) * bytesPerSector;
    auto tableOffset = [&](unsigned i) { return saturatingAdd(firstTable, saturatingMul(i, fatBytes)); };
    layout.fatAreaOffset = tableOffset(active);
    // With mirroring off the other tables may be out of date, so none is listed for comparison.
    // Otherwise table 0 is the active one and the mirrors start at 1.
    if (!mirroringOff)
        for (unsigned i = 1; i < numberOfFATs; ++i) layout.mirrorFATOffsets.push_back(tableOffset(i));
    layout.clusterHeapOffset = dataAreaByteOffset();
    layout.clusterByteSize = static_cast<std::uint64_t>(bytesPerSector) * sectorsPerCluster;
    const std::uint64_t volumeBytes = static_cast<std::uint64_t>(bytesPerSector) * totalSectors;
    // The comparison keeps the unsigned subtraction from wrapping when the heap would start past
    // the volume's end; the count stays 0 then. The division drops a partial last cluster: 2880
    // sectors of 512 bytes with the heap at 16896 and one sector per cluster give 2847.
    if (layout.clusterByteSize != 0 && layout.clusterHeapOffset < volumeBytes)
        layout.clusterCount = (volumeBytes - layout.clusterHeapOffset) / layout.clusterByteSize;
    return layout;
}

} // namespace kx
