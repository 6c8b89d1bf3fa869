#pragma once

#include "disk/SectorSource.h"
#include "filesystems/apfs/APFSReadDiagnostic.h"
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

    // Block 0 of the container read (5 attempts), parsed with its
    // headerChecksum, then replaced by its newest checkpoint. A wrong
    // checksum of block 0 is a finding; the block is used all the same.
    static std::optional<APFSContainerSuperblock> read(SectorSource& source, std::uint64_t containerOffset,
                                                       APFSFindingList* findings = nullptr);

    // The copy in the checkpoint descriptor area with the highest transaction
    // ID and a valid checksum, or this record when none is newer. The area is
    // read block by block up to a bound; past it the search stops and says so.
    APFSContainerSuperblock newestCheckpoint(SectorSource& source, std::uint64_t containerOffset,
                                             APFSFindingList* findings = nullptr) const;

    // The volume superblock blocks of fileSystemOIDs, through the container's
    // object map; volumes that do not resolve are left out (and are findings).
    std::vector<ResolvedVolume> resolveVolumes(SectorSource& source, std::uint64_t containerOffset,
                                               APFSFindingList* findings = nullptr) const;
};

} // namespace kx
