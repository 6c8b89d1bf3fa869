#pragma once

#include "disk/SectorSource.h"
#include "filesystems/apfs/APFSBTreeNode.h"
#include "filesystems/apfs/APFSCatalogRecords.h"
#include "filesystems/apfs/APFSNodeCache.h"
#include "filesystems/apfs/APFSObjectMap.h"
#include "filesystems/apfs/APFSReadDiagnostic.h"
#include "filesystems/apfs/APFSVolumeSuperblock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace kx {

// One directory as listed: its entries, and what could not be read on the
// way. A listing that is not complete lacks entries or fields of entries.
struct APFSDirectoryListing {
    std::vector<APFSDirectoryEntry> entries;
    std::vector<APFSReadDiagnostic> diagnostics;
    bool complete = true;
};

// The catalog of one APFS volume (live or a snapshot): a B-tree keyed by
// object ID and record type. Every query starts at the root, but the nodes a
// tree has read stay decoded for its life (shared by its copies), so the
// inode lookups of a listing cost no further reads. The fields are set by
// open() and must not change afterwards.
class APFSFileSystemTree {
public:
    struct SnapshotRoot {
        std::optional<APFSObjectMap> objectMap;
        std::uint64_t rootBlock = 0;
        std::uint64_t transactionID = 0;
        std::uint64_t catalogBaseOID = 0;
    };

    struct Resolved {
        APFSDirectoryEntry entry;
    };
    struct CrossesFirmlink {
        std::string remainingPath;
    };
    struct CrossesVolumesMount {
        std::string volumeName;
        std::string remainingPath;
    };
    using SymlinkResolution = std::variant<Resolved, CrossesFirmlink, CrossesVolumesMount>;

    std::shared_ptr<SectorSource> source;
    std::uint64_t containerOffset = 0;
    int blockSize = 0;
    std::optional<APFSObjectMap> objectMap;
    std::uint64_t xid = 0;
    std::uint64_t rootBlock = 0;
    bool childRefsArePhysical = false;
    bool isHashedTree = false;
    std::uint64_t catalogBaseOID = 0;
    bool usesHashedDirectoryKeys = false;
    // Case-insensitive volumes find names case-folded.
    bool namesAreCaseInsensitive = false;
    // What opening met: a volume object map whose checksum is wrong.
    std::vector<APFSReadDiagnostic> openFindings;

    // Record types of catalog keys.
    enum RecordType : std::uint64_t { snapshotMetadata = 1, inode = 3, extendedAttribute = 4, fileExtent = 8, directoryRecord = 9 };

    static std::uint64_t header(std::uint64_t objectID, std::uint64_t recordType) {
        return (objectID & 0x0FFFFFFFFFFFFFFFull) | (recordType << 60);
    }
    // Keys order by object ID, then record type: the header rotated left by 4.
    static std::uint64_t orderingKey(std::uint64_t header) { return (header << 4) | (header >> 60); }
    // The header of a key; a half that the key does not hold counts as 0.
    static std::uint64_t keyHeader(const Bytes& key);

    // Opening and snapshots. What opening met goes to findings (when given),
    // also, and above all, when it gives nothing.
    static std::optional<APFSFileSystemTree> open(const APFSVolumeSuperblock& volume, std::shared_ptr<SectorSource> source,
                                                  std::uint64_t containerOffset, int blockSize,
                                                  APFSFindingList* findings = nullptr);

    // The catalog root of the volume's snapshot at wantedXID, or of its
    // oldest snapshot when wantedXID is nothing.
    static std::optional<SnapshotRoot> snapshotRoot(const APFSVolumeSuperblock& volume, SectorSource& source,
                                                    std::uint64_t containerOffset, int blockSize,
                                                    std::optional<std::uint64_t> wantedXID = std::nullopt);
    static void collectSnapshots(std::uint64_t block, std::unordered_set<std::uint64_t>& visited,
                                 std::vector<APFSSnapshotMetadata>& results, SectorSource& source,
                                 std::uint64_t containerOffset, int blockSize);
    static std::optional<APFSVolumeSuperblock> firstSnapshotSuperblock(const APFSVolumeSuperblock& volume, SectorSource& source,
                                                                       std::uint64_t containerOffset, int blockSize,
                                                                       std::optional<std::uint64_t> wantedXID = std::nullopt);

    // Walks.
    // Appends every record with this header, in key order; answers false when
    // a greater key ended the scan.
    // Nodes that cannot be read, children that cannot be resolved and bad
    // checksums met on the way go to findings.
    bool scanRecords(std::uint64_t startBlock, std::uint64_t header, std::vector<APFSBTreeNode::Entry>& results,
                     bool debugOutput, APFSFindingList* findings = nullptr) const;
    std::vector<APFSBTreeNode::Entry> scan(std::uint64_t header, bool debugOutput = false,
                                           APFSFindingList* findings = nullptr) const;
    static int childIndex(const std::vector<APFSBTreeNode::Entry>& entries, std::uint64_t targetOrderingKey);
    std::uint64_t leafNodeBlock(std::uint64_t header) const;
    static std::string debugEntryLabel(int position, const APFSBTreeNode::Entry& entry, std::uint64_t scannedHeader);
    static std::string debugEntryLabel(int position, std::uint64_t entryHeader, std::uint64_t scannedHeader);

    // Records.
    std::optional<APFSInodeRecord> inodeRecord(std::uint64_t objectID, APFSFindingList* findings = nullptr) const;
    std::optional<APFSDirectoryEntry> decodeDirectoryRecord(ByteView keyAfterHeader, ByteView value) const;
    bool hasFirmlinkAttribute(std::uint64_t objectID) const;
    std::optional<std::string> symlinkTarget(std::uint64_t objectID) const;
    // Every extent of a data stream, by logical address (the first of equal ones).
    std::vector<APFSFileExtent> fileExtents(std::uint64_t dataStreamID, APFSFindingList* findings = nullptr) const;
    std::optional<APFSFileExtent> firstFileExtent(std::uint64_t dataStreamID) const;

    // Listing.
    APFSDirectoryListing listDirectory(std::uint64_t directoryID) const;
    void enrichDirectoryEntries(std::vector<APFSDirectoryEntry>& entries, std::uint64_t directoryID,
                                APFSFindingList* findings = nullptr) const;

    // Paths.
    std::optional<SymlinkResolution> resolvePath(const std::string& path, std::uint64_t startDirectoryID) const;
    bool symlinkTargetCrossesToDataVolume(const std::string& target, std::uint64_t directoryID) const;

private:
    struct ScanState;
    struct Cache;
    Cache& cache() const;
    std::shared_ptr<const APFSNodeCache::Node> readNode(std::uint64_t block) const;
    // The block of the child an index entry's value refers to.
    std::optional<std::uint64_t> childBlock(ByteView value, APFSFindingList* findings) const;
    // What an index entry says of the child it leads to: its level and the
    // ordering keys its records lie between (the first child of a node may
    // hold keys below its entry's, which a descent takes there all the same).
    struct ChildBounds {
        std::uint64_t parentBlock = 0;
        int level = 0;
        std::optional<std::uint64_t> low;
        std::optional<std::uint64_t> high;
    };
    bool scanNode(std::uint64_t block, std::uint64_t header, std::vector<APFSBTreeNode::Entry>& results, bool debugOutput,
                  ScanState& state, int depth, const ChildBounds* bounds = nullptr) const;
    // The first decodable record of the directory that wanted accepts.
    std::optional<APFSDirectoryEntry> firstEntry(std::uint64_t directoryID,
                                                 const std::function<bool(const APFSDirectoryEntry&)>& wanted) const;
    std::optional<APFSDirectoryEntry> lookUp(std::uint64_t directoryID, const std::string& name) const;
    // The form in which names of this volume compare.
    std::string nameMatchKey(const std::string& name) const;

    mutable std::shared_ptr<Cache> cache_;
};

// A directory of a volume as its screen loads it: the catalog opened, the
// directory listed. A catalog that cannot be opened lists nothing, not
// complete, with what opening met.
struct APFSVolumeListing {
    std::optional<APFSFileSystemTree> tree;
    APFSDirectoryListing listing;
};
APFSVolumeListing listAPFSVolumeDirectory(const APFSVolumeSuperblock& volume, std::shared_ptr<SectorSource> source,
                                          std::uint64_t containerOffset, int blockSize, std::uint64_t directoryID);

// Whether the "[APFS DEBUG]" lines of the scans and listings are written to
// standard output: always, unless a caller (a test, a benchmark) switches
// them off.
bool& apfsDebugOutput();
// Writes one "[APFS DEBUG]" line to standard output, when they are on.
void apfsDebugLine(const std::string& line);

} // namespace kx
