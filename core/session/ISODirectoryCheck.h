#pragma once

#include "filesystems/iso9660/ISO9660EntryChanges.h"

#include <cstdint>

namespace kx {

class SectorSource;

// Whether the image still leads to a directory the way a screen, a watch or
// a queued import remembers it: the root record of a volume descriptor, or
// a folder record in the parent directory, names its extent and length. A
// change is written only into directories that pass, so an extent read
// before a rewrite (a moved root, a deleted folder) is never written into.
class ISODirectoryCheck {
public:
    static bool isReachable(SectorSource& image, const ISODirectorySide& side, std::uint16_t sectorSize);
    // Both trees' sides.
    static bool isReachable(SectorSource& image, const ISO9660EditedDirectory& directory, std::uint16_t sectorSize);
};

} // namespace kx
