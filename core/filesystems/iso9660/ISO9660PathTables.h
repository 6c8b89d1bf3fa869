#pragma once

#include "filesystems/iso9660/ISO9660ImageBuilder.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

class SectorSource;
class ImageFileSectorSource;

// One directory of a tree, in path table order.
struct ISO9660PathTableDirectory {
    Bytes identifier;              // 0x00 for the root
    std::uint32_t extentLBA = 0;
    std::uint16_t parentNumber = 1; // 1-based index of the parent in the table

    bool operator==(const ISO9660PathTableDirectory&) const = default;
};

// A path table numbers its directories with 16 bits.
inline constexpr std::size_t iso9660MaxPathTableDirectories = 0xFFFF;

// Every directory of the tree below the root, level by level, the children of
// each parent in identifier order: the order path tables need. A directory
// met a second time (a loop, or a damaged image) is not entered again.
// Nothing when the tree has more directories than a path table can number.
std::optional<std::vector<ISO9660PathTableDirectory>> iso9660CollectDirectories(SectorSource& source,
                                                                                std::uint32_t rootLBA,
                                                                                std::uint32_t rootDataSize,
                                                                                std::uint32_t blockSize,
                                                                                bool useUCS2Names);

// The records of a path table over these directories, unpadded.
Bytes makeISO9660PathTableRecords(const std::vector<ISO9660PathTableDirectory>& directories,
                                  ISO9660PathTableOrder order);

struct ISO9660WrittenPathTables {
    std::uint32_t size = 0; // bytes of one table
    std::uint32_t typeLLBA = 0;
    std::uint32_t typeMLBA = 0;
};

// Appends the type L and the type M path table of the tree below this root.
std::optional<ISO9660WrittenPathTables> iso9660AppendPathTables(ImageFileSectorSource& image, std::uint32_t rootLBA,
                                                               std::uint32_t rootDataSize, std::uint32_t blockSize,
                                                               bool useUCS2Names);

// Writes fresh type L and type M path tables for the tree of the descriptor
// at this byte offset at the end of the image and points the descriptor at them.
bool iso9660RegeneratePathTables(ImageFileSectorSource& image, std::uint64_t descriptorOffset, bool useUCS2Names);

// The same for the primary tree and, when there is one, the Joliet tree.
bool iso9660RegenerateAllPathTables(ImageFileSectorSource& image);

} // namespace kx
