#pragma once

#include "disk/SectorSource.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/fat/FATBootRecord.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kx {

// Where a FAT volume's root directory keeps its label, by absolute offset.
// The boot sector's label and the root's volume-label entry name the volume
// together: a label edit changes both, and creates the entry in a free slot
// when the root has none.
struct FATRootLabelSlots {
    // The volume-label entry (attribute VOL, no long-name slot, not deleted).
    std::optional<std::uint64_t> labelEntry;
    // A slot a new entry can take without hiding or showing another: a
    // deleted entry, or the end mark when the slot after it is free too.
    std::optional<std::uint64_t> freeSlot;

    bool operator==(const FATRootLabelSlots&) const = default;
};

FATRootLabelSlots fatRootLabelSlots(SectorSource& source, std::uint64_t volumeStart, const FATBootRecord& record,
                                    DiskFileSystemType type);

// Whether the text can be a volume label: 1 to 11 printable ASCII
// characters, not starting with a blank, none of those short names forbid
// (fsck.fat drops any other label).
bool isValidFATVolumeLabel(std::string_view label);

// The 32 bytes of a new volume-label entry: the label padded with blanks,
// the volume-label attribute, no times, no cluster.
Bytes fatVolumeLabelEntryBytes(std::string_view label);

} // namespace kx
