#pragma once

#include "filesystems/iso9660/ISO9660Format.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// Where a file record's content lies: in its one extent, in order, or not
// (one of the records of a file in several extents, or an interleaved
// extent), when the extent alone is not the file's content.
enum class ISO9660ContentLayout { oneExtent, severalExtents, interleaved };

// One listed directory record. The name is data from the image: it is never
// a host path.
struct ISO9660DirectoryEntry {
    std::string name;
    bool isDirectory = false;
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;
    std::optional<ISO9660Date> recordedDate;
    ISO9660ContentLayout layout = ISO9660ContentLayout::oneExtent;

    // "23-README.TXT": the extent and the name, which together tell entries apart.
    std::string id() const { return std::to_string(extentLBA) + "-" + name; }

    bool operator==(const ISO9660DirectoryEntry&) const = default;
};

} // namespace kx
