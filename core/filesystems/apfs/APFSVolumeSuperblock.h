#pragma once

#include "disk/SectorSource.h"
#include "filesystems/apfs/APFSReadDiagnostic.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct APFSWrappedMetaCryptoState {
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    std::uint32_t cpFlags = 0;
    std::uint32_t persistentClass = 0;
    std::uint32_t keyOSVersion = 0;
    std::uint16_t keyRevision = 0;
    std::uint16_t unused = 0;
    bool operator==(const APFSWrappedMetaCryptoState&) const = default;
};

struct APFSModifiedByEntry {
    std::string id;
    std::uint64_t timestamp = 0;
    std::uint64_t lastTransactionID = 0;
    bool operator==(const APFSModifiedByEntry&) const = default;
};

// An APFS volume superblock ("APSB"). The field order groups each tree's
// type with its object ID, which is not the order on disk.
struct APFSVolumeSuperblock {
    std::uint64_t objectID = 0;
    std::uint64_t transactionID = 0;
    std::uint64_t features = 0;
    std::uint64_t readOnlyCompatibleFeatures = 0;
    std::uint64_t incompatibleFeatures = 0;
    std::uint64_t unmountTime = 0;
    std::uint64_t fsReserveBlockCount = 0;
    std::uint64_t fsQuotaBlockCount = 0;
    std::uint64_t fsAllocCount = 0;
    APFSWrappedMetaCryptoState metaCrypto;
    std::uint64_t objectMapOID = 0;
    std::uint64_t rootTreeOID = 0;
    std::uint32_t rootTreeType = 0;
    std::uint32_t extentRefTreeType = 0;
    std::uint64_t extentRefTreeOID = 0;
    std::uint64_t snapMetaTreeOID = 0;
    std::uint32_t snapMetaTreeType = 0;
    std::uint64_t rootToXID = 0;
    std::uint64_t revertToXID = 0;
    std::uint64_t revertToSblockOID = 0;
    std::uint64_t nextObjectID = 0;
    std::uint64_t numFiles = 0;
    std::uint64_t numDirectories = 0;
    std::uint64_t numSymlinks = 0;
    std::uint64_t numOtherFilesystemObjects = 0;
    std::uint64_t numSnapshots = 0;
    std::uint64_t totalBlocksAlloced = 0;
    std::uint64_t totalBlocksFreed = 0;
    std::string uuid;
    std::uint64_t lastModifiedTime = 0;
    std::uint64_t fsFlags = 0;
    APFSModifiedByEntry formattedBy;
    std::vector<APFSModifiedByEntry> modifiedByHistory;
    std::string volumeName;
    std::uint32_t nextDocID = 0;
    std::uint16_t role = 0;
    std::uint16_t reserved = 0;
    std::uint64_t erStateOID = 0;
    std::uint64_t cloneInfoIDEpoch = 0;
    std::uint64_t cloneInfoXID = 0;
    std::uint64_t snapMetaExtOID = 0;
    std::string volumeGroupID;
    std::uint64_t integrityMetaOID = 0;
    std::uint64_t fextTreeOID = 0;
    std::uint32_t fextTreeType = 0;
    std::uint32_t reservedType = 0;
    std::uint64_t reservedOID = 0;
    // Not taken by parse(): whoever still holds the block stores its first
    // eight bytes here.
    std::uint64_t headerChecksum = 0;

    bool operator==(const APFSVolumeSuperblock&) const = default;

    static std::optional<APFSVolumeSuperblock> parse(ByteView block);
    // The volume superblock at a container block, read with 5 attempts and
    // given its headerChecksum. A wrong checksum is a finding; the block is
    // used all the same.
    static std::optional<APFSVolumeSuperblock> readAt(SectorSource& source, std::uint64_t containerOffset, int blockSize,
                                                      std::uint64_t block, APFSFindingList* findings = nullptr);

    // "System", "Data", … for the exact role values; nothing otherwise.
    std::optional<std::string> roleName() const;
};

// "A", "B", "C", "D", "F", "M" for the data-protection classes 1-4, 6, 14.
std::optional<std::string> apfsProtectionClassName(std::uint32_t protectionClass);

// A tree type names a physical tree when its storage bits say so; every
// other combination counts as virtual.
inline bool apfsTreeTypeIsPhysical(std::uint32_t type) { return (type & 0xC0000000u) == 0x40000000u; }

} // namespace kx
