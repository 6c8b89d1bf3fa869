#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

class SectorSource;

// The twin of a folder in the image's other tree. The trees share the
// extents of their files, not their folders, and their names differ as
// their makers shortened them: a folder's twin is the folder of the
// parent's twin that holds the same files (below it, to a small depth);
// a folder whose files tell nothing (none, or shared with several) is
// matched by its place, the one left once its siblings found theirs, and
// last by a name that maps onto its own. Nothing when no folder is sure.
std::optional<ISO9660DirectoryEntry> iso9660FindTwinFolder(SectorSource& source, std::uint32_t blockSize,
                                                           const ISODirectorySide& parent,
                                                           const ISODirectorySide& parentTwin,
                                                           const ISO9660DirectoryEntry& folder);

// Where a file record lies: the byte offset of its extent field, and the
// data length it gives.
struct ISO9660RecordPlace {
    std::uint64_t extentFieldOffset = 0;
    std::uint32_t dataSize = 0;
    bool useUCS2Names = false;
    bool operator==(const ISO9660RecordPlace&) const = default;
};

struct ISO9660RecordsOfExtent {
    std::vector<ISO9660RecordPlace> records;
    // Every folder of both trees was read whole; false when one could not
    // be, or the walk met its cap, so that a record may have been missed.
    bool complete = true;
    // One of the records is a part of a file in several extents.
    bool inPieces = false;
};

// Every file record of either tree whose extent starts at this block,
// walking both trees from their descriptors' roots.
ISO9660RecordsOfExtent iso9660FindRecordsOfExtent(SectorSource& source, std::uint32_t blockSize,
                                                  std::uint32_t extentLBA);

} // namespace kx
