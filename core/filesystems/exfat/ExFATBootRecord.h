#pragma once

#include "filesystems/fat/ClusterTableLayout.h"
#include "filesystems/RootDirectoryOpening.h"
#include "foundation/Bytes.h"
#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// A closed range of cluster numbers.
struct ClusterRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    bool operator==(const ClusterRange&) const = default;
};

// The main boot sector of an exFAT volume, field by field.
struct ExFATBootRecord final : ClusterTableLayoutProviding, RootDirectoryOpening {
    std::string jumpInstruction;
    std::string fileSystemName;
    std::uint64_t partitionOffset = 0;
    std::uint64_t volumeLength = 0;
    std::uint32_t fatOffset = 0;
    std::uint32_t fatLength = 0;
    std::uint32_t clusterHeapOffset = 0;
    std::uint32_t clusterCount = 0;
    std::uint32_t firstClusterOfRootDirectory = 0;
    std::uint32_t volumeSerialNumber = 0;
    std::uint16_t fileSystemRevision = 0;
    std::uint16_t volumeFlags = 0;
    std::uint8_t bytesPerSectorShift = 0;
    std::uint8_t sectorsPerClusterShift = 0;
    std::uint8_t numberOfFATs = 0;
    std::uint8_t driveSelect = 0;
    std::uint8_t percentInUse = 0;
    bool bootSignatureValid = false;
    std::string bootSignatureHex;
    std::string mustBeZero;
    std::string reservedAfterPercentInUse;
    std::string bootCode;
    // The sector ended before the 512 bytes of a boot sector: the fields
    // past its end read as 0.
    bool truncated = false;

    static ExFATBootRecord parse(ByteView sector);
    // The truncation placed at the record's offset on the source; nothing
    // when the sector was whole.
    std::optional<LocatedDiagnostic> truncation(std::uint64_t recordOffset) const;

    // 2^shift, 0 when the shift is 64 or more.
    std::uint64_t bytesPerSector() const;
    std::uint64_t sectorsPerCluster() const;
    // Cluster size in bytes when the geometry is one an exFAT volume can
    // have (sectors of 512 to 4096 bytes, clusters of at most 32 MiB);
    // nothing otherwise, so hostile shifts never size a buffer.
    std::optional<std::uint64_t> validClusterByteSize() const;
    // Offset of cluster n from the volume start; 0 below cluster 2 or when
    // the geometry overflows.
    std::uint64_t clusterByteOffset(std::uint64_t cluster) const;
    // Clusters of a file stored as one run (NoFatChain); nothing otherwise.
    std::optional<ClusterRange> contiguousClusterRange(std::uint32_t firstCluster, std::uint64_t dataLength,
                                                       bool noFatChain) const;

    ClusterTableLayout clusterTableLayout() const override;
    RootDirectoryReference rootDirectory() const override;

    bool operator==(const ExFATBootRecord&) const = default;
};

} // namespace kx
