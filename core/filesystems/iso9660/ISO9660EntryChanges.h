#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"

#include <optional>
#include <string_view>

namespace kx {

class ImageFileSectorSource;

// A directory as an ISO screen shows it: its copy in the shown tree and,
// when the image has both trees, its copy in the other one.
struct ISO9660EditedDirectory {
    ISODirectorySide shown;
    std::optional<ISODirectorySide> mirror;

    bool operator==(const ISO9660EditedDirectory&) const = default;
};

// Changes to one directory of an image, composed of the in-place building
// blocks: new records go into both trees with a shared extent (a folder gets
// one extent a tree), a directory that grows and moves is re-pointed from
// its parent, path tables are written afresh after a change to the tree of
// folders, and the volume space size follows the image. Each answers the
// directory's sides as they are afterwards, or nothing when the change was
// refused (a name already present, a mirror record that cannot be told
// apart, a record of a file in several extents or an interleaved one) or a
// write failed.

std::optional<ISO9660EditedDirectory> iso9660AddFolder(ImageFileSectorSource& image,
                                                       const ISO9660EditedDirectory& directory,
                                                       std::uint32_t blockSize, std::string_view name,
                                                       ISO9660Date date);

std::optional<ISO9660EditedDirectory> iso9660AddFile(ImageFileSectorSource& image,
                                                     const ISO9660EditedDirectory& directory, std::uint32_t blockSize,
                                                     std::string_view name, ByteView content, ISO9660Date date);

// Removes the entry (as listed in the shown tree) from both trees; its data
// stays in the image, unreferenced.
std::optional<ISO9660EditedDirectory> iso9660RemoveEntry(ImageFileSectorSource& image,
                                                         const ISO9660EditedDirectory& directory,
                                                         std::uint32_t blockSize, const ISO9660DirectoryEntry& entry);

// Gives a file (as listed in the shown tree) new content: over its old
// extent when it fits there and no other record of the directory shares
// that extent, else appended; the records of both trees follow.
std::optional<ISO9660EditedDirectory> iso9660ReplaceFileContent(ImageFileSectorSource& image,
                                                                const ISO9660EditedDirectory& directory,
                                                                std::uint32_t blockSize,
                                                                const ISO9660DirectoryEntry& entry, ByteView content);

} // namespace kx
