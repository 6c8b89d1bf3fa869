#pragma once

#include "filesystems/iso9660/ISO9660Format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// Where a file record's content lies: in its one extent, in order, or not
// (one of the records of a file in several extents, or an interleaved
// extent), when the extent alone is not the file's content.
enum class ISO9660ContentLayout { oneExtent, severalExtents, interleaved };

struct ISO9660FileExtent {
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;
    bool operator==(const ISO9660FileExtent&) const = default;
};

// A file's records beyond this many are not gathered into one file.
inline constexpr std::size_t iso9660MaxFileExtents = 1024;

// One listed directory record. The name is data from the image: it is never
// a host path.
struct ISO9660DirectoryEntry {
    std::string name;
    bool isDirectory = false;
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;
    std::optional<ISO9660Date> recordedDate;
    ISO9660ContentLayout layout = ISO9660ContentLayout::oneExtent;
    // For each record of a file in several extents: all of the file's
    // extents in order, the same in each of its records. Empty when they
    // do not make a whole file: the last record is missing, there are too
    // many, or one is interleaved.
    std::vector<ISO9660FileExtent> fileExtents = {};

    // "23-README.TXT": the extent and the name, which together tell entries apart.
    std::string id() const { return std::to_string(extentLBA) + "-" + name; }

    bool operator==(const ISO9660DirectoryEntry&) const = default;
};

} // namespace kx
