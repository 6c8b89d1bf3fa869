#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ImageFileSectorSource;

// A directory as an ISO screen shows it: its copy in the shown tree and,
// when the image has both trees, its copy in the other one.
struct ISO9660EditedDirectory {
    ISODirectorySide shown;
    std::optional<ISODirectorySide> mirror;

    bool operator==(const ISO9660EditedDirectory&) const = default;
};

// What a change has to tell beyond its outcome.
struct ISO9660ChangeNotes {
    // Why it was refused before anything was written: a string key and
    // the texts it names.
    std::optional<std::string> refusalKey;
    std::vector<std::string> refusalArguments;
    // The image has both trees and the change reached the shown one only:
    // the other holds no twin of the folder (or of the entry) that is sure.
    bool otherTreeMissed = false;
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
                                                       ISO9660Date date, ISO9660ChangeNotes* notes = nullptr);

std::optional<ISO9660EditedDirectory> iso9660AddFile(ImageFileSectorSource& image,
                                                     const ISO9660EditedDirectory& directory, std::uint32_t blockSize,
                                                     std::string_view name, ByteView content, ISO9660Date date,
                                                     ISO9660ChangeNotes* notes = nullptr);

// Removes the entry (as listed in the shown tree) from the shown tree and
// its twin from the other tree when one is found (a folder's by
// iso9660FindTwinFolder, a file's by its extent); its data stays in the
// image, unreferenced.
std::optional<ISO9660EditedDirectory> iso9660RemoveEntry(ImageFileSectorSource& image,
                                                         const ISO9660EditedDirectory& directory,
                                                         std::uint32_t blockSize, const ISO9660DirectoryEntry& entry,
                                                         ISO9660ChangeNotes* notes = nullptr);

// Gives a file (as listed in the shown tree) new content: over its old
// extent when it fits there, else appended. Every record of either tree
// that starts at the extent with the file's length follows (the trees
// share a file's extent, whichever folder it was opened from); refused
// when the trees cannot all be read, so that one might be missed. An
// empty file shares its extent with others: its records are the shown
// one and its twin in the mirror.
std::optional<ISO9660EditedDirectory> iso9660ReplaceFileContent(ImageFileSectorSource& image,
                                                                const ISO9660EditedDirectory& directory,
                                                                std::uint32_t blockSize,
                                                                const ISO9660DirectoryEntry& entry, ByteView content,
                                                                ISO9660ChangeNotes* notes = nullptr);

} // namespace kx
