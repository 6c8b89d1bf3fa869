#pragma once

#include "filesystems/RootDirectoryOpening.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace kx {

// The boot sector of an NTFS volume, field by field. The BPB fields NTFS
// leaves unused are kept as hex text.
struct NTFSBootRecord final : RootDirectoryOpening {
    std::string jumpInstruction;
    std::string oemName;
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;  // as stored; see clusterSectorCount()
    std::uint16_t reservedSectors = 0;
    std::string unusedNumberOfFATs;
    std::string unusedRootEntryCount;
    std::string unusedTotalSectors16;
    std::uint8_t mediaDescriptor = 0;
    std::string unusedSectorsPerFAT;
    std::uint16_t sectorsPerTrack = 0;
    std::uint16_t numberOfHeads = 0;
    std::uint32_t hiddenSectors = 0;
    std::string unusedTotalSectors32;
    std::uint8_t physicalDriveNumber = 0;
    std::string reservedCurrentHead;
    std::uint8_t extendedBootSignature = 0;
    std::string reservedBeforeExtendedFields;
    std::int64_t totalSectors = 0;
    std::int64_t mftCluster = 0;
    std::int64_t mftMirrorCluster = 0;
    std::int8_t clustersPerMFTRecord = 0;
    std::string reservedAfterMFTRecordSize;
    std::int8_t clustersPerIndexRecord = 0;
    std::string reservedAfterIndexRecordSize;
    std::uint64_t volumeSerialNumber = 0;
    std::uint32_t checksum = 0;
    bool bootSignatureValid = false;
    std::string bootSignatureHex;

    static NTFSBootRecord parse(ByteView sector);

    // Sectors per cluster: the stored byte up to 0x80; above it the byte is a
    // negative exponent, 2^(256 - byte) sectors (0xF8 is 256 sectors). 0 when
    // the exponent is too large for any volume.
    std::uint64_t clusterSectorCount() const;
    // clusterSectorCount() × bytesPerSector; 0 when it overflows.
    std::uint64_t clusterByteSize() const;
    // Positive values count clusters, others give 2^(−value) bytes; 0 when
    // that cannot be represented.
    std::int64_t mftRecordByteSize() const;
    std::int64_t indexRecordByteSize() const;

    RootDirectoryReference rootDirectory() const override;

    bool operator==(const NTFSBootRecord&) const = default;
};

} // namespace kx
