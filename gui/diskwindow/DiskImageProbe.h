#pragma once

#include "disk/SectorSource.h"

namespace kx {

// Whether an opened file goes to a disk window: an ISO 9660 image, a bare
// volume, an executable, or a signed MBR with partitions.
bool opensAsDiskImage(SectorSource& source);

} // namespace kx
