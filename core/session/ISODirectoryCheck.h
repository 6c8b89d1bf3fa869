#pragma once

#include "filesystems/iso9660/ISO9660EntryChanges.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

class SectorSource;

// Whether the image still leads to a directory the way a screen, a watch or
// a queued import remembers it: a root is named by the root record of its
// volume descriptor; any other folder is reached by a chain of folder
// records from its tree's current root (read from the image now) whose last
// link is the remembered parent naming the folder's extent and length. A
// change is written only into directories that pass, so an extent read
// before a rewrite (a moved root or parent, a deleted folder or ancestor) is
// never written into.
class ISODirectoryCheck {
public:
    enum class Reach {
        reachable,
        gone,
        // The walk stopped at its cap of folders before it met the folder.
        tooManyFolders,
    };
    static Reach reach(SectorSource& image, const ISODirectorySide& side, std::uint16_t sectorSize);
    // Both trees' sides.
    static Reach reach(SectorSource& image, const ISO9660EditedDirectory& directory, std::uint16_t sectorSize);
    // The string key a write into such a directory is refused with; none
    // when it is reachable.
    static std::optional<std::string> refusalKey(Reach reach);
};

} // namespace kx
