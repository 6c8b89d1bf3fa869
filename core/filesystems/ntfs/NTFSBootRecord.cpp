/*
 * Decodes an NTFS boot sector and derives the volume's sizes from it. Parsing stores the raw
 * values without rejecting any; the size methods interpret them on demand, going from sectors per
 * cluster to bytes per cluster to record size. A size that cannot be formed comes out as 0, so
 * callers must test for that before dividing by it.
 */
#include "filesystems/ntfs/NTFSBootRecord.h"

#include "foundation/ByteReaders.h"
#include "filesystems/BootRecordText.h"
#include "foundation/CheckedMath.h"

#include <limits>

namespace kx {

namespace {

// NTFS reserves MFT record 5 for the root directory, so finding it needs no boot sector field.
constexpr std::uint64_t kRootDirectoryRecord = 5;

} // namespace

// A wrong 55 AA signature does not stop the parse; it only leaves bootSignatureValid false.
NTFSBootRecord NTFSBootRecord::parse(ByteView s) {
    NTFSBootRecord r;
    r.jumpInstruction = readHexString(s, 0, 3);
    r.oemName = trimmedText(s, 3, 8);
    r.bytesPerSector = readUInt16LE(s, 11);
    r.sectorsPerCluster = readUInt8(s, 13);
    r.reservedSectors = readUInt16LE(s, 14);
    r.unusedNumberOfFATs = readHexString(s, 16, 1);
    r.unusedRootEntryCount = readHexString(s, 17, 2);
    r.unusedTotalSectors16 = readHexString(s, 19, 2);
    r.mediaDescriptor = readUInt8(s, 21);
    r.unusedSectorsPerFAT = readHexString(s, 22, 2);
    r.sectorsPerTrack = readUInt16LE(s, 24);
    r.numberOfHeads = readUInt16LE(s, 26);
    r.hiddenSectors = readUInt32LE(s, 28);
    r.unusedTotalSectors32 = readHexString(s, 32, 4);
    r.physicalDriveNumber = readUInt8(s, 36);
    r.reservedCurrentHead = readHexString(s, 37, 1);
    r.extendedBootSignature = readUInt8(s, 38);
    r.reservedBeforeExtendedFields = readHexString(s, 39, 1);
    r.totalSectors = static_cast<std::int64_t>(readUInt64LE(s, 40));
    r.mftCluster = static_cast<std::int64_t>(readUInt64LE(s, 48));
    r.mftMirrorCluster = static_cast<std::int64_t>(readUInt64LE(s, 56));
    // The sign selects the encoding in recordSize: 0xF6 has to arrive as -10, not as 246 clusters.
    r.clustersPerMFTRecord = static_cast<std::int8_t>(readUInt8(s, 64));
    r.reservedAfterMFTRecordSize = readHexString(s, 65, 3);
    r.clustersPerIndexRecord = static_cast<std::int8_t>(readUInt8(s, 68));
    r.reservedAfterIndexRecordSize = readHexString(s, 69, 3);
    r.volumeSerialNumber = readUInt64LE(s, 72);
    r.checksum = readUInt32LE(s, 80);
    r.bootSignatureValid = readUInt8(s, 510) == 0x55 && readUInt8(s, 511) == 0xAA;
    r.bootSignatureHex = readHexString(s, 510, 2);
    return r;
}

std::uint64_t NTFSBootRecord::clusterSectorCount() const {
    if (sectorsPerCluster <= 0x80) return sectorsPerCluster;
    // Bytes 0x81 to 0xE0 give exponents 127 down to 32 and yield 0; 0xE1, exponent 31, is the
    // lowest one accepted.
    const unsigned exponent = 256u - sectorsPerCluster;
    // Real volumes stop at 2 MiB clusters; anything past 2^31 sectors is noise.
    if (exponent > 31) return 0;
    return std::uint64_t{1} << exponent;
}

std::uint64_t NTFSBootRecord::clusterByteSize() const {
    return checkedMul<std::uint64_t>(clusterSectorCount(), bytesPerSector).value_or(0);
}

namespace {

// With 4096-byte clusters, 1 gives 4096 bytes; -10 gives 2^10 = 1024 whatever the cluster size.
std::int64_t recordSize(std::int8_t value, std::uint64_t clusterBytes) {
    if (value > 0) {
        const auto bytes = checkedMul<std::uint64_t>(static_cast<std::uint64_t>(value), clusterBytes);
        if (!bytes || *bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
        return static_cast<std::int64_t>(*bytes);
    }
    const int exponent = -static_cast<int>(value);
    // 2^62 is the largest power of two a signed 64-bit value holds.
    if (exponent >= 63) return 0;
    return std::int64_t{1} << exponent;
}

} // namespace

std::int64_t NTFSBootRecord::mftRecordByteSize() const { return recordSize(clustersPerMFTRecord, clusterByteSize()); }
std::int64_t NTFSBootRecord::indexRecordByteSize() const { return recordSize(clustersPerIndexRecord, clusterByteSize()); }

RootDirectoryReference NTFSBootRecord::rootDirectory() const {
    return {DiskFileSystemType::ntfs, kRootDirectoryRecord};
}

} // namespace kx
