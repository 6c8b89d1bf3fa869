#pragma once

#include "disk/SectorSource.h"
#include "partitions/DiskPartitionNode.h"

#include <optional>

namespace kx {

// The node's own structure parsed again from the source, after its bytes may
// have changed; the tree below it is not analysed again. Nothing for kinds
// that are not re-read (executables, HFS+ and unknown volumes) and for an
// APFS volume whose superblock no longer parses. Reads the source: call it
// off the main thread.
std::optional<DiskPartitionNodeKind> rereadNodeKind(SectorSource& source, const DiskPartitionNode& node);

} // namespace kx
