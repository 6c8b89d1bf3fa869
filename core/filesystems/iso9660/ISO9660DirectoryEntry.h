#pragma once

#include "filesystems/iso9660/ISO9660Format.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// One listed directory record. The name is data from the image: it is never
// a host path.
struct ISO9660DirectoryEntry {
    std::string name;
    bool isDirectory = false;
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;
    std::optional<ISO9660Date> recordedDate;

    // "23-README.TXT": the extent and the name, which together tell entries apart.
    std::string id() const { return std::to_string(extentLBA) + "-" + name; }

    bool operator==(const ISO9660DirectoryEntry&) const = default;
};

} // namespace kx
