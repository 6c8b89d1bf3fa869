#pragma once

#include "disk/SectorSource.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// An APFS container superblock ("NXSB"), as far as the program reads it.
struct APFSContainerSuperblock {
    struct ResolvedVolume {
        std::uint64_t oid = 0;           // the volume's virtual object ID
        std::uint64_t physicalBlock = 0; // block of its volume superblock
        bool operator==(const ResolvedVolume&) const = default;
    };

    std::uint64_t transactionID = 0;
    std::uint32_t blockSize = 0;
    std::uint64_t blockCount = 0;
    std::uint64_t features = 0;
    std::uint64_t readOnlyCompatibleFeatures = 0;
    std::uint64_t incompatibleFeatures = 0;
    std::string uuid;
    std::uint64_t nextObjectID = 0;
    std::uint64_t nextTransactionID = 0;
    std::uint32_t checkpointDescriptorBlocks = 0;
    std::uint32_t checkpointDataBlocks = 0;
    std::uint64_t checkpointDescriptorBase = 0;
    std::uint64_t checkpointDataBase = 0;
    std::uint64_t objectMapOID = 0;
    std::vector<std::uint64_t> fileSystemOIDs;
    // Not taken by parse(): whoever still holds the block stores its first
    // eight bytes here.
    std::uint64_t headerChecksum = 0;

    bool operator==(const APFSContainerSuperblock&) const = default;

    static std::optional<APFSContainerSuperblock> parse(ByteView block);

    // The copy in the checkpoint descriptor area with the highest transaction
    // ID and a valid checksum, or this record when none is newer.
    APFSContainerSuperblock newestCheckpoint(SectorSource& source, std::uint64_t containerOffset) const;

    // The volume superblock blocks of fileSystemOIDs, through the container's
    // object map; volumes that do not resolve are left out.
    std::vector<ResolvedVolume> resolveVolumes(SectorSource& source, std::uint64_t containerOffset) const;
};

} // namespace kx
