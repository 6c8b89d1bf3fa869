#pragma once

#include "disk/SectorSource.h"
#include "filesystems/EntryID.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/ntfs/NTFSMFTRecord.h"
#include "foundation/InlineString.h"
#include "foundation/LargeArray.h"
#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct NTFSDirectoryEntry {
    EntryID id;
    InlineString name;
    std::uint64_t mftRecordNumber = 0;
    std::uint64_t realSize = 0;
    std::uint64_t modifiedTime = 0;  // FILETIME
    // Where the 8 time bytes lie on disk; absent when a fixup covers them.
    std::optional<std::uint64_t> modifiedTimeOffset;
    std::uint32_t attributeFlags = 0;
    std::uint8_t nameSpace = 0;      // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    bool isDirectory = false;

    bool operator==(const NTFSDirectoryEntry&) const = default;
};

// A folder's entries: a large folder's list lies in huge pages.
using NTFSDirectoryEntries = FreshList<NTFSDirectoryEntry>;

// The entries of one index node and the subnode VCNs it points to, and
// where the walk met damage (positions in the buffer walked).
struct NTFSIndexNodeEntries {
    NTFSDirectoryEntries entries;
    std::vector<std::uint64_t> childVCNs;
    // The first entry left out: no readable $FILE_NAME key, or a subnode
    // flag at odds with its node's.
    std::optional<std::int64_t> firstSkippedEntry;
    // Where the walk stopped before the node's end entry, or the end entry
    // that does not end where the node header says.
    std::optional<std::int64_t> cutAt;
    bool damaged() const { return firstSkippedEntry || cutAt; }
};

// Index blocks read per directory at most.
inline constexpr std::size_t kMaxNTFSIndexBlocks = 8192;

// Lists a directory from its $I30 index, sorted by name. *diagnostics (when
// given) gets what was left out, located: an index root that cannot be
// found, subnodes without an index allocation or with an unusable block
// size, an index block that cannot be read, holds no index node, names
// another VCN or fails its update sequence, an index node cut short or with
// entries that cannot be read, the blocks past kMaxNTFSIndexBlocks. A
// listing with no diagnostic is complete.
NTFSDirectoryEntries readNTFSDirectory(std::uint64_t recordNumber, SectorSource& source,
                                                  const NTFSBootRecord& record, std::uint64_t volumeStart,
                                                  std::vector<LocatedDiagnostic>* diagnostics = nullptr);

NTFSIndexNodeEntries parseIndexRootEntries(ByteView rootValue, std::int64_t nodeHeaderPosition,
                                           std::optional<std::int64_t> valueOffsetInRecord, std::int64_t recordSize,
                                           std::int64_t wordCount, std::uint64_t recordAbsoluteOffset);
// vcnByteSize is what one index VCN counts (ntfsIndexVCNByteSize); 0 means the cluster size.
NTFSIndexNodeEntries parseIndexAllocationEntries(ByteView block, std::int64_t nodeHeaderPosition,
                                                 std::int64_t blockSize, std::int64_t wordCount, std::uint64_t blockVCN,
                                                 std::uint64_t clusterByteSize, const std::vector<NTFSDataRun>& runs,
                                                 std::uint64_t volumeStart, std::uint64_t vcnByteSize = 0);

// Index VCNs count clusters, except on volumes whose clusters are larger
// than an index block: there they count 512-byte units.
std::uint64_t ntfsIndexVCNByteSize(std::uint64_t clusterByteSize, std::int64_t indexBlockSize);

// Drops DOS names of files that also have a long name.
NTFSDirectoryEntries deduplicateNTFSDirectoryEntries(NTFSDirectoryEntries entries);

// En dash for 0; otherwise the local date and time.
std::string ntfsFileTimeText(std::uint64_t fileTime);
// "R H S A C E" letters of the set flags.
std::string ntfsFileAttributeLetters(std::uint32_t flags);

} // namespace kx
