/*
 * Decodes the boot sector of an exFAT volume into plain fields and derives the volume's geometry
 * from them. parse stores values as found and judges only the end signature and the sector's
 * length, so shifts, offsets and counts stay unchecked until a method uses them. The byte offsets
 * computed here count from the volume's start, and arithmetic that does not fit ends in 0, nothing
 * or a saturated value.
 */
#include "filesystems/exfat/ExFATBootRecord.h"

#include "foundation/ByteReaders.h"
#include "filesystems/BootRecordText.h"
#include "foundation/CheckedMath.h"

#include <algorithm>

namespace kx {

namespace {

constexpr std::size_t kExFATBootSectorBytes = 512;

// Shifting a 64-bit value by 64 or more is undefined in C++, and the shift comes straight from the
// disk.
std::uint64_t powerOfTwo(std::uint8_t shift) { return shift >= 64 ? 0 : (std::uint64_t{1} << shift); }

} // namespace

ExFATBootRecord ExFATBootRecord::parse(ByteView s) {
    ExFATBootRecord r;
    r.jumpInstruction = readHexString(s, 0, 3);
    r.fileSystemName = rawText(s, 3, 8);
    r.partitionOffset = readUInt64LE(s, 64);
    r.volumeLength = readUInt64LE(s, 72);
    r.fatOffset = readUInt32LE(s, 80);
    r.fatLength = readUInt32LE(s, 84);
    r.clusterHeapOffset = readUInt32LE(s, 88);
    r.clusterCount = readUInt32LE(s, 92);
    r.firstClusterOfRootDirectory = readUInt32LE(s, 96);
    r.volumeSerialNumber = readUInt32LE(s, 100);
    r.fileSystemRevision = readUInt16LE(s, 104);
    r.volumeFlags = readUInt16LE(s, 106);
    r.bytesPerSectorShift = readUInt8(s, 108);
    r.sectorsPerClusterShift = readUInt8(s, 109);
    r.numberOfFATs = readUInt8(s, 110);
    r.driveSelect = readUInt8(s, 111);
    r.percentInUse = readUInt8(s, 112);
    r.bootSignatureValid = readUInt8(s, 510) == 0x55 && readUInt8(s, 511) == 0xAA;
    r.bootSignatureHex = readHexString(s, 510, 2);
    // The text ranges meet the numeric fields without gaps: 11 + 53 reaches 64, 113 + 7 reaches
    // 120, and 120 + 390 reaches the signature at 510.
    r.mustBeZero = readHexString(s, 11, 53);
    r.reservedAfterPercentInUse = readHexString(s, 113, 7);
    r.bootCode = readHexString(s, 120, 390);
    r.truncated = s.size() < kExFATBootSectorBytes;
    return r;
}

std::optional<LocatedDiagnostic> ExFATBootRecord::truncation(std::uint64_t recordOffset) const {
    if (!truncated) return std::nullopt;
    LocatedDiagnostic cut;
    cut.kind = "exfat_boot_sector_truncated";
    cut.structure = "exfat_structure_boot_sector";
    cut.offset = recordOffset;
    cut.length = kExFATBootSectorBytes;
    return cut;
}

std::uint64_t ExFATBootRecord::bytesPerSector() const { return powerOfTwo(bytesPerSectorShift); }
std::uint64_t ExFATBootRecord::sectorsPerCluster() const { return powerOfTwo(sectorsPerClusterShift); }

std::optional<std::uint64_t> ExFATBootRecord::validClusterByteSize() const {
    if (bytesPerSectorShift < 9 || bytesPerSectorShift > 12) return std::nullopt;
    // Both shifts are promoted to int, so 12 + 250 is 262 and fails here instead of wrapping. 9 +
    // 3 passes and gives 4096 bytes.
    if (bytesPerSectorShift + sectorsPerClusterShift > 25) return std::nullopt;
    return std::uint64_t{1} << (bytesPerSectorShift + sectorsPerClusterShift);
}

// Cluster numbers start at 2: with 512-byte sectors, 8 sectors per cluster and a heap at sector
// 2048, cluster 5 lies at 1048576 + 3 * 4096 = 1060864.
std::uint64_t ExFATBootRecord::clusterByteOffset(std::uint64_t cluster) const {
    if (cluster < 2) return 0;
    const auto heap = checkedMul<std::uint64_t>(bytesPerSector(), clusterHeapOffset);
    const auto clusterSize = checkedMul(bytesPerSector(), sectorsPerCluster());
    if (!heap || !clusterSize) return 0;
    const auto into = checkedMul(*clusterSize, cluster - 2);
    if (!into) return 0;
    return checkedAdd(*heap, *into).value_or(0);
}

std::optional<ClusterRange> ExFATBootRecord::contiguousClusterRange(std::uint32_t firstCluster,
                                                                    std::uint64_t dataLength,
                                                                    bool noFatChain) const {
    if (firstCluster < 2 || !noFatChain) return std::nullopt;
    const std::uint64_t clusterSize = saturatingMul(bytesPerSector(), sectorsPerCluster());
    if (clusterSize == 0) return std::nullopt;
    // Rounds up through the remainder, since adding clusterSize - 1 first could overflow: 10000
    // bytes in 4096-byte clusters give 2 + 1 = 3, so a run from cluster 10 ends at 12. Empty data
    // still counts one cluster.
    const std::uint64_t count = std::max<std::uint64_t>(1, dataLength / clusterSize + (dataLength % clusterSize != 0));
    return ClusterRange{firstCluster, firstCluster + count - 1};
}

ClusterTableLayout ExFATBootRecord::clusterTableLayout() const {
    ClusterTableLayout layout;
    unsigned active = 0;
    // The low bit of volumeFlags picks the table, but counts only when a second one exists. With
    // fatOffset 128, fatLength 64 and the bit set, the table starts at sector 192.
    if (numberOfFATs >= 2) active = std::min<unsigned>(volumeFlags & 1u, numberOfFATs - 1u);
    const std::uint64_t sector = bytesPerSector();
    layout.fatAreaOffset =
        saturatingMul(sector, static_cast<std::uint64_t>(fatOffset) + std::uint64_t{active} * fatLength);
    layout.clusterHeapOffset = saturatingMul(sector, clusterHeapOffset);
    layout.clusterByteSize = saturatingMul(sector, sectorsPerCluster());
    layout.clusterCount = clusterCount;
    return layout;
}

RootDirectoryReference ExFATBootRecord::rootDirectory() const {
    return {DiskFileSystemType::exFAT, firstClusterOfRootDirectory};
}

} // namespace kx
