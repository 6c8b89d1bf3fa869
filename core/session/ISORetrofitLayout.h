#pragma once

#include "filesystems/iso9660/ISO9660EntryChanges.h"

#include <cstdint>
#include <map>
#include <optional>

namespace kx {

class SectorSource;

// Where the directories of the primary tree are after a Joliet tree was
// added: the root moved to the end of the image, every other folder kept
// its extent, and each got a Joliet copy. Read from the image after the
// rewrite, so that screens, watches and queued work opened before it can be
// moved onto the new layout (with the Joliet copy as their mirror).
class ISORetrofitLayout {
public:
    // The image as it is now; oldPrimaryRoot is the root's extent before the
    // rewrite. Nothing when the primary descriptor cannot be read.
    static std::optional<ISORetrofitLayout> read(SectorSource& image, std::uint32_t oldPrimaryRoot,
                                                 std::uint16_t sectorSize);

    // The directory as it is now, in both trees; nothing when it is not in
    // the primary tree any more (it was not reachable from the root).
    std::optional<ISO9660EditedDirectory> follow(const ISO9660EditedDirectory& before) const;

private:
    std::uint32_t oldPrimaryRoot_ = 0;
    std::uint32_t primaryRoot_ = 0;
    // Every primary folder reachable from the root, by extent, with its
    // Joliet copy when there is one.
    std::map<std::uint32_t, ISO9660EditedDirectory> directories_;
};

} // namespace kx
