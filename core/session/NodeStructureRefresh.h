#pragma once

#include "disk/SectorSource.h"
#include "plausibility/ChecksumRepair.h"
#include "partitions/DiskPartitionNode.h"

#include <optional>
#include <string>
#include <vector>

namespace kx {

// The node's own structure parsed again from the source, after its bytes may
// have changed; the tree below it is not analysed again. Nothing for kinds
// that are not re-read (executables, HFS+ and unknown volumes) and for an
// APFS volume whose superblock no longer parses. Reads the source: call it
// off the main thread.
std::optional<DiskPartitionNodeKind> rereadNodeKind(SectorSource& source, const DiskPartitionNode& node);

// A node of the partition tree as the disk holds it after a write.
struct RereadNode {
    EntryID id;
    DiskPartitionNodeKind kind;
    std::string title;
};

// The nodes of the tree whose own structure a written range touches, read
// again; the partitions of a GPT whose header or entries were written take
// their entry and their name from it. Identifiers stay, so screens and
// history keep pointing at them. Reads the source: call it off the main thread.
std::vector<RereadNode> rereadWrittenNodes(SectorSource& source, const DiskPartitionNode& root,
                                           const std::vector<ChecksumRepair::EditRange>& written);

// The ISO 9660 volume descriptors of the tree (primary and Joliet), read
// again after a change of the image; a Joliet node also takes the primary
// descriptor as it is now. Reads the source: call it off the main thread.
std::vector<RereadNode> rereadISODescriptorNodes(SectorSource& source, const DiskPartitionNode& root);

} // namespace kx
