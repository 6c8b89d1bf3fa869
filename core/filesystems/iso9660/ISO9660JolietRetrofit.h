#pragma once

#include "filesystems/iso9660/ISO9660Format.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace kx {

class ImageFileSectorSource;

// Adds a Joliet tree to an image that has only a primary tree: the Joliet
// descriptor replaces the set terminator, the terminator replaces the first
// block of the primary root, which moves to the end of the image, and the
// Joliet directories and path tables are appended. File contents are shared.
// Refuses (writing nothing) an image that has a Joliet descriptor, whose
// primary descriptor is not at sector 16 or has blocks other than 2048
// bytes, whose root does not follow the terminator, or whose primary tree
// holds a file in several extents or an interleaved one.
bool addJolietTreeToImage(ImageFileSectorSource& image, ISO9660Date date);

// Whether a file of the primary tree lies in several extents or interleaved.
bool iso9660PrimaryTreeHoldsFileInPieces(ImageFileSectorSource& image);

struct ISO9660ConvertedDirectory {
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;

    bool operator==(const ISO9660ConvertedDirectory&) const = default;
};

// Writes the Joliet copy of a primary directory and of every directory below
// it; answers the copy's extent, or nothing on a failed write or a directory
// that leads back into the part of the tree already converted.
std::optional<ISO9660ConvertedDirectory> iso9660ConvertDirectoryToJoliet(
    ImageFileSectorSource& image, std::uint32_t extentLBA, std::uint32_t dataSize, std::uint32_t parentLBA,
    std::uint32_t parentDataSize, bool isRoot, std::uint32_t blockSize, ISO9660Date date);

} // namespace kx
