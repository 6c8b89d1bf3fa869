#pragma once

#include "disk/SectorSource.h"
#include "filesystems/apfs/APFSReadDiagnostic.h"

#include <cstdint>
#include <optional>

namespace kx {

class APFSNodeCache;
struct APFSVolumeSuperblock;

// An object map: translates virtual object IDs into physical blocks through
// its mapping tree.
struct APFSObjectMap {
    struct Mapping {
        std::uint64_t physicalAddress = 0;
        std::uint32_t size = 0;
        std::uint32_t flags = 0;
        bool operator==(const Mapping&) const = default;
    };

    std::uint64_t treeBlock = 0;

    bool operator==(const APFSObjectMap&) const = default;

    // The object map of a volume (its objectMapOID block, read with 5 attempts).
    static std::optional<APFSObjectMap> read(SectorSource& source, std::uint64_t containerOffset, int blockSize,
                                             const APFSVolumeSuperblock& volume, APFSFindingList* findings = nullptr);
    // The object map object at a physical block; a wrong checksum is noted
    // as a finding of the given structure and the block used all the same.
    static std::optional<APFSObjectMap> readAt(SectorSource& source, std::uint64_t containerOffset, int blockSize,
                                               std::uint64_t block, int attempts, APFSFindingList* findings = nullptr,
                                               APFSReadDiagnostic::Structure structure =
                                                   APFSReadDiagnostic::Structure::volumeObjectMap);

    // The newest mapping of objectID whose transaction ID is not above
    // transactionID.
    std::optional<Mapping> resolve(std::uint64_t objectID, std::uint64_t transactionID, SectorSource& source,
                                   std::uint64_t containerOffset, int blockSize, int attempts) const;
    // The same through nodes read once per cache; mapping-tree nodes whose
    // checksum is wrong are noted in findings, as the given structure.
    std::optional<Mapping> resolve(std::uint64_t objectID, std::uint64_t transactionID, APFSNodeCache& nodes, int attempts,
                                   APFSFindingList* findings = nullptr,
                                   APFSReadDiagnostic::Structure structure = APFSReadDiagnostic::Structure::volumeObjectMap) const;
};

} // namespace kx
