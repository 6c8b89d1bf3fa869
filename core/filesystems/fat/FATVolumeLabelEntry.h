#pragma once

#include "disk/SectorSource.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/fat/FATBootRecord.h"

#include <cstdint>
#include <optional>

namespace kx {

// The absolute offset of the volume-label entry in a FAT volume's root
// directory (attribute VOL, no long-name slot, not deleted); nothing when
// the root holds none. The boot sector's label and this entry name the
// volume together: a label edit changes both.
std::optional<std::uint64_t> fatVolumeLabelEntryOffset(SectorSource& source, std::uint64_t volumeStart,
                                                       const FATBootRecord& record, DiskFileSystemType type);

} // namespace kx
