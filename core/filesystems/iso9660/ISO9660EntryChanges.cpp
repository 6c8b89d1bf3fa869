/*
 * Adds, removes and replaces entries in an ISO 9660 image, in the shown directory tree and in its
 * mirror when the directory has one. The public functions hold the image's I/O lock while they
 * look up records and write. New content or folder blocks are appended first, then the directory
 * records that point at them are written, and the volume size comes last, after the path tables
 * where directories changed. Names and records are checked before the first write, so a refusal
 * reported through the notes leaves the image as it was. An insertion can move a directory, so
 * callers must go on with the returned directory instead of the one they passed.
 */
#include "filesystems/iso9660/ISO9660EntryChanges.h"

#include "disk/ImageFileSectorSource.h"
#include "foundation/ByteReaders.h"
#include "filesystems/iso9660/ISO9660DirectoryRecords.h"
#include "filesystems/iso9660/ISO9660FolderTwins.h"
#include "filesystems/iso9660/ISO9660ImageBuilder.h"
#include "filesystems/iso9660/ISO9660PathTables.h"
#include "filesystems/iso9660/ISO9660Reader.h"

#include <algorithm>
#include <mutex>

namespace kx {

namespace {

std::vector<ISO9660DirectoryEntry> listSide(ImageFileSectorSource& image, const ISODirectorySide& side,
                                            std::uint32_t b) {
    return readISO9660Directory(image, side.extentLBA, side.dataSize, static_cast<std::uint16_t>(b), 0,
                                side.useUCS2Names);
}

// Points the record that names a moved directory at its new extent.
// Directories never share an extent, so the old extent tells the record apart.
bool repointMovedDirectory(ImageFileSectorSource& image, const ISODirectorySide& side, const ISO9660InsertResult& moved,
                           std::uint32_t b) {
    Bytes fields = iso9660ExtentAndLength(moved.extentLBA, moved.dataSize);
    if (side.parent.kind == ISOParentLocation::Kind::root) return image.write(side.parent.rootRecordByteOffset, fields);
    Bytes bytes = iso9660ReadDirectoryBytes(image, side.parent.extentLBA, side.parent.dataSize, b);
    // After a short read the record could be missed, so nothing is changed.
    if (bytes.size() != side.parent.dataSize) return false;
    ByteView view(bytes);
    std::optional<std::size_t> match;
    iso9660WalkRecords(view, b, [&](const ISO9660RecordSpan& span) {
        ByteView r = view.subspan(span.offset, span.length);
        // "." and ".." name the directory itself and its parent, not an entry in it, so they are
        // passed over.
        if (!iso9660RecordIsDotOrDotDot(r) && iso9660RecordIsDirectory(r) && readUInt32LE(r, 2) == side.extentLBA) {
            match = span.offset;
            return false;
        }
        return true;
    });
    if (!match) return false;
    // The extent field starts 2 bytes into the record. With the parent at block 20, 2048-byte
    // blocks and a match at 100, the write goes to 40960 + 102 = 41062.
    return image.write(static_cast<std::uint64_t>(side.parent.extentLBA) * b + *match + 2, fields);
}

// The directory as it stands after an insertion, and whether its extent changed, which makes the
// path tables out of date.
struct Inserted {
    ISODirectorySide side;
    bool moved = false;
};

// Inserts first and repoints the parent's record afterwards, since the new extent is known only
// then. The side returned carries the new extent and size for the next edit; its parent stays as
// given.
std::optional<Inserted> insertInto(ImageFileSectorSource& image, const ISODirectorySide& side, std::uint32_t b,
                                   ByteView record) {
    auto result = iso9660InsertDirectoryRecord(image, side.extentLBA, side.dataSize, b, record, side.useUCS2Names);
    if (!result) return std::nullopt;
    if (result->moved && !repointMovedDirectory(image, side, *result, b)) return std::nullopt;
    ISODirectorySide updated = side;
    updated.extentLBA = result->extentLBA;
    updated.dataSize = result->dataSize;
    return Inserted{updated, result->moved};
}

// The names to store for one new entry. The mirror name is empty exactly when the directory has no
// mirror.
struct Names {
    std::string shown;
    std::optional<std::string> mirror;
};

void refuse(ISO9660ChangeNotes* notes, std::string key, std::vector<std::string> arguments = {}) {
    if (!notes) return;
    notes->refusalKey = std::move(key);
    notes->refusalArguments = std::move(arguments);
}

// A change of a folder without a mirror reaches one tree; so does one whose
// twin in the mirror was not found. Said only when the image has two.
void noteOneTree(ImageFileSectorSource& image, ISO9660ChangeNotes* notes) {
    if (notes && iso9660FindJolietDescriptor(image)) notes->otherTreeMissed = true;
}

// The stored name in each tree: the Joliet name as given, the primary name as
// a d-character name that no other entry of that directory has. Nothing when
// the Joliet directory already holds the name.
std::optional<Names> namesForNewEntry(ImageFileSectorSource& image, const ISO9660EditedDirectory& directory,
                                      std::uint32_t b, std::string_view name, ISO9660ChangeNotes* notes) {
    // Only a Joliet side can refuse a name, and it compares exactly, upper and lower case
    // included. A primary side gets a name made to differ from those listed, so its stored name
    // may not be the one asked for.
    auto nameFor = [&](const ISODirectorySide& side) -> std::optional<std::string> {
        auto listed = listSide(image, side, b);
        std::vector<std::string> names;
        for (const auto& entry : listed) names.push_back(entry.name);
        if (side.useUCS2Names) {
            for (const auto& entry : listed)
                if (entry.name == name) {
                    refuse(notes, entry.isDirectory ? "iso_write_name_taken_by_folder" : "iso_write_name_taken_by_file",
                           {entry.name});
                    return std::nullopt;
                }
            return std::string(name);
        }
        return iso9660UniqueDCharacterName(name, names);
    };
    auto shown = nameFor(directory.shown);
    if (!shown) return std::nullopt;
    Names names{*shown, std::nullopt};
    if (directory.mirror) {
        names.mirror = nameFor(*directory.mirror);
        // A name taken in the mirror refuses the whole change, even when the shown side would
        // accept it.
        if (!names.mirror) return std::nullopt;
    }
    return names;
}

// Reads directory.mirror without a check, so callers ask only when there is one.
std::optional<std::string> mirrorNameOf(ImageFileSectorSource& image, const ISO9660EditedDirectory& directory,
                                        std::uint32_t b, const ISO9660DirectoryEntry& entry) {
    return iso9660FindMirrorName(image, directory.shown, *directory.mirror, b, entry.extentLBA, entry.dataSize,
                                 entry.isDirectory,
                                 entry.name);
}

// Whether the file's record, as listed in either tree, is one part of a file
// in several extents or interleaved: changing one record would cut the file.
bool listedInPieces(ImageFileSectorSource& image, const ISO9660EditedDirectory& directory, std::uint32_t b,
                    const ISO9660DirectoryEntry& entry, const std::optional<std::string>& mirrorName) {
    if (entry.isDirectory) return false;
    // Matched by name and extent together, because a name alone can occur more than once in a
    // directory.
    auto inPieces = [&](const ISODirectorySide& side, const std::string& name) {
        return std::ranges::any_of(listSide(image, side, b), [&](const ISO9660DirectoryEntry& listed) {
            return !listed.isDirectory && listed.name == name && listed.extentLBA == entry.extentLBA &&
                   listed.layout != ISO9660ContentLayout::oneExtent;
        });
    };
    return inPieces(directory.shown, entry.name) || (directory.mirror && mirrorName && inPieces(*directory.mirror, *mirrorName));
}

bool finish(ImageFileSectorSource& image, std::uint32_t b, bool treeChanged) {
    bool ok = true;
    // Path tables hold the extents of directories, so they are rebuilt only when a folder was
    // added or a directory moved.
    if (treeChanged) ok = iso9660RegenerateAllPathTables(image);
    // The size update stands before ok so that it runs even when the path tables failed; success
    // needs both.
    return iso9660UpdateVolumeSpaceSize(image, b) && ok;
}

// One block holding "." and ".." of a new folder under the given side.
std::optional<std::uint32_t> appendFolderExtent(ImageFileSectorSource& image, const ISODirectorySide& parent,
                                                std::uint32_t b, ISO9660Date date) {
    // The block number is worked out before appending because the "." record has to contain it.
    // Rounded up, an image of 1000000 bytes with 2048-byte blocks gives block 489.
    std::uint64_t lba = (image.totalByteCount() + b - 1) / b;
    if (lba > 0xFFFFFFFFull) return std::nullopt;
    Bytes block = iso9660DotRecord(0x00, static_cast<std::uint32_t>(lba), b, date);
    Bytes dotDot = iso9660DotRecord(0x01, parent.extentLBA, parent.dataSize, date);
    block.insert(block.end(), dotDot.begin(), dotDot.end());
    iso9660PadToMultiple(block, b);
    auto appended = iso9660AppendExtent(image, block, b);
    // If the block landed anywhere else, its "." record would name the wrong place, so the folder
    // is given up.
    if (!appended || *appended != lba) return std::nullopt;
    return *appended;
}

std::optional<ISO9660EditedDirectory> addEntry(ImageFileSectorSource& image, const ISO9660EditedDirectory& directory,
                                               std::uint32_t blockSize, std::string_view name, bool isFolder,
                                               ByteView content, ISO9660Date date, ISO9660ChangeNotes* notes) {
    const std::uint32_t b = iso9660EffectiveBlockSize(blockSize);
    if (name.empty()) return std::nullopt;
    // Held from the name check to the last write, so that the names found free and the end of the
    // image still hold when the records are written.
    std::lock_guard guard(image.ioLock());
    // Comes before anything is appended, so a refused name costs no blocks.
    auto names = namesForNewEntry(image, directory, b, name, notes);
    if (!names) return std::nullopt;
    if (!directory.mirror) noteOneTree(image, notes);

    // A file's content is appended once and the records of both trees point at it. A folder gets a
    // block in each tree instead, as its ".." differs between them.
    std::optional<std::uint32_t> fileLBA;
    if (!isFolder) {
        fileLBA = iso9660AppendExtent(image, content, b);
        if (!fileLBA) return std::nullopt;
    }
    bool anyMoved = false;
    // Stores the entry in one tree and returns that side as it is afterwards. anyMoved gathers
    // over both trees, since a move in either one calls for new path tables.
    auto add = [&](const ISODirectorySide& side, const std::string& storedName) -> std::optional<ISODirectorySide> {
        Bytes record;
        if (isFolder) {
            auto lba = appendFolderExtent(image, side, b, date);
            if (!lba) return std::nullopt;
            record = iso9660NamedRecord(storedName, true, *lba, b, date, side.useUCS2Names);
        } else {
            record = iso9660NamedRecord(storedName, false, *fileLBA, static_cast<std::uint32_t>(content.size()), date,
                                        side.useUCS2Names);
        }
        auto inserted = insertInto(image, side, b, record);
        if (!inserted) return std::nullopt;
        anyMoved = anyMoved || inserted->moved;
        return inserted->side;
    };
    ISO9660EditedDirectory result = directory;
    auto shown = add(directory.shown, names->shown);
    if (!shown) return std::nullopt;
    result.shown = *shown;
    if (directory.mirror) {
        auto mirror = add(*directory.mirror, *names->mirror);
        if (!mirror) return std::nullopt;
        result.mirror = *mirror;
    }
    // A file whose record fitted into its directory leaves every directory where it was, so the
    // path tables can stay.
    if (!finish(image, b, isFolder || anyMoved)) return std::nullopt;
    return result;
}

} // namespace

std::optional<ISO9660EditedDirectory> iso9660AddFolder(ImageFileSectorSource& image,
                                                       const ISO9660EditedDirectory& directory,
                                                       std::uint32_t blockSize, std::string_view name,
                                                       ISO9660Date date, ISO9660ChangeNotes* notes) {
    // A folder has no content of its own to pass; addEntry builds its block.
    return addEntry(image, directory, blockSize, name, true, {}, date, notes);
}

std::optional<ISO9660EditedDirectory> iso9660AddFile(ImageFileSectorSource& image,
                                                     const ISO9660EditedDirectory& directory, std::uint32_t blockSize,
                                                     std::string_view name, ByteView content, ISO9660Date date,
                                                     ISO9660ChangeNotes* notes) {
    return addEntry(image, directory, blockSize, name, false, content, date, notes);
}

std::optional<ISO9660EditedDirectory> iso9660RemoveEntry(ImageFileSectorSource& image,
                                                         const ISO9660EditedDirectory& directory,
                                                         std::uint32_t blockSize, const ISO9660DirectoryEntry& entry,
                                                         ISO9660ChangeNotes* notes) {
    const std::uint32_t b = iso9660EffectiveBlockSize(blockSize);
    std::lock_guard guard(image.ioLock());
    // Names repeat (and d-character names are lossy): a record is told
    // apart by its name and its extent. A file shares its extent across the
    // trees; a folder has one of its own in each and is found by what it
    // holds. The shown tree loses the entry whether or not the other one
    // holds a twin.
    std::optional<std::string> mirrorName;
    // Right as it stands for a file, whose extent both trees share; a folder's twin replaces it
    // below. It is used only when mirrorName is set.
    std::optional<std::uint32_t> mirrorLBA = entry.extentLBA;
    if (directory.mirror) {
        if (entry.isDirectory) {
            if (const auto twin = iso9660FindTwinFolder(image, b, directory.shown, *directory.mirror, entry)) {
                mirrorName = twin->name;
                mirrorLBA = twin->extentLBA;
            }
        } else {
            mirrorName = mirrorNameOf(image, directory, b, entry);
        }
    }
    if (!mirrorName) noteOneTree(image, notes);
    // Asked before the first removal, so that a file in pieces keeps its records in both trees.
    if (listedInPieces(image, directory, b, entry, mirrorName)) return std::nullopt;
    const auto& shown = directory.shown;
    if (!iso9660RemoveDirectoryRecord(image, shown.extentLBA, shown.dataSize, b, entry.name, shown.useUCS2Names,
                                      entry.extentLBA)) {
        return std::nullopt;
    }
    // A mirror name is set only when the directory has a mirror, so it can be read here without
    // asking again.
    if (mirrorName) {
        const auto& mirror = *directory.mirror;
        if (!iso9660RemoveDirectoryRecord(image, mirror.extentLBA, mirror.dataSize, b, *mirrorName,
                                          mirror.useUCS2Names, mirrorLBA)) {
            return std::nullopt;
        }
    }
    // Only a folder appears in the path tables, so removing a file skips the rebuild.
    if (entry.isDirectory && !iso9660RegenerateAllPathTables(image)) return std::nullopt;
    if (entry.isDirectory && !iso9660UpdateVolumeSpaceSize(image, b)) return std::nullopt;
    // Returned as it came in: a removal gives neither side a new extent or size.
    return directory;
}

std::optional<ISO9660EditedDirectory> iso9660ReplaceFileContent(ImageFileSectorSource& image,
                                                                const ISO9660EditedDirectory& directory,
                                                                std::uint32_t blockSize,
                                                                const ISO9660DirectoryEntry& entry, ByteView content,
                                                                ISO9660ChangeNotes* notes) {
    const std::uint32_t b = iso9660EffectiveBlockSize(blockSize);
    // The limit is tested before the size is cut to 32 bits below.
    if (entry.isDirectory || content.size() > iso9660MaxExtentBytes) return std::nullopt;
    std::lock_guard guard(image.ioLock());
    std::optional<std::string> mirrorName;
    if (directory.mirror) mirrorName = mirrorNameOf(image, directory, b, entry);
    if (listedInPieces(image, directory, b, entry, mirrorName)) return std::nullopt;
    const auto newSize = static_cast<std::uint32_t>(content.size());
    // The bytes of the whole blocks the file takes up now: 3000 bytes in 2048-byte blocks give
    // 4096. The sum is done in 64 bits because a size near 4 GiB would overflow 32.
    const std::uint64_t capacity = (static_cast<std::uint64_t>(entry.dataSize) + b - 1) / b * b;
    // Content is not written over an extent that starts before the end of the first descriptor,
    // whatever the record claims; it goes to a new extent instead.
    const bool pastDescriptors =
        static_cast<std::uint64_t>(entry.extentLBA) * b >= iso9660DescriptorSetStart + iso9660DescriptorSize;

    // Empty before and after: no record changes, and only the volume size is brought up to date.
    if (entry.dataSize == 0 && content.empty()) return iso9660UpdateVolumeSpaceSize(image, b) ? std::optional(directory) : std::nullopt;
    if (entry.dataSize == 0) {
        // Empty files share their extent with each other: the records are
        // the shown one and its twin, which must be found when there are two trees.
        if (!mirrorName && iso9660FindJolietDescriptor(image)) {
            refuse(notes, "iso_write_records_not_all_found", {entry.name});
            return std::nullopt;
        }
        auto appended = iso9660AppendExtent(image, content, b);
        if (!appended) return std::nullopt;
        {
            const auto& shown = directory.shown;
            // The old extent and the name pick the record together, as another empty file in this
            // directory can have the same extent.
            if (!iso9660RetargetDirectoryRecords(image, shown.extentLBA, shown.dataSize, b, entry.extentLBA, entry.name,
                                                 shown.useUCS2Names, *appended, newSize))
                return std::nullopt;
            // The twin gets the same new extent and size, so both trees go on sharing one copy of
            // the content.
            if (mirrorName) {
                const auto& mirror = *directory.mirror;
                if (!iso9660RetargetDirectoryRecords(image, mirror.extentLBA, mirror.dataSize, b, entry.extentLBA,
                                                     *mirrorName, mirror.useUCS2Names, *appended, newSize))
                    return std::nullopt;
            }
        }
        if (!iso9660UpdateVolumeSpaceSize(image, b)) return std::nullopt;
        return directory;
    }

    // Every record of the file, in either tree and any folder: those with
    // its extent and its length. A record with the extent and another
    // length is some other use of the blocks, which an overwrite would change.
    const auto found = iso9660FindRecordsOfExtent(image, b, entry.extentLBA);
    const auto& shown = directory.shown;
    const std::uint64_t shownStart = std::uint64_t{shown.extentLBA} * b;
    std::vector<ISO9660RecordPlace> records;
    bool othersUseBlocks = false;
    bool shownFound = false;
    for (const auto& record : found.records) {
        if (record.dataSize != entry.dataSize) {
            // A record of length 0 uses no blocks, so it does not stand in the way of an
            // overwrite.
            othersUseBlocks = othersUseBlocks || record.dataSize != 0;
            continue;
        }
        records.push_back(record);
        // The shown record is recognised by its place: its extent field has to lie within the
        // bytes of the shown directory, in the same kind of tree.
        if (record.useUCS2Names == shown.useUCS2Names && record.extentFieldOffset >= shownStart &&
            record.extentFieldOffset < shownStart + shown.dataSize)
            shownFound = true;
    }
    // After an incomplete search, or one that missed the very record being edited, some records
    // could keep the old extent or length while others change.
    if (!found.complete || !shownFound) {
        refuse(notes, "iso_write_records_not_all_found", {entry.name});
        return std::nullopt;
    }
    if (found.inPieces) return std::nullopt;
    std::uint32_t newLBA = entry.extentLBA;
    // With a capacity of 4096, new content of 4000 bytes is written in place and 5000 bytes go to
    // a new extent. Appending leaves the old blocks untouched, so a record that uses them with
    // another length still finds its bytes.
    if (content.size() <= capacity && pastDescriptors && !othersUseBlocks) {
        // Empty content has nothing to write; the records keep the extent and get length 0 below.
        if (!content.empty() && !image.write(static_cast<std::uint64_t>(entry.extentLBA) * b, content))
            return std::nullopt;
    } else {
        auto appended = iso9660AppendExtent(image, content, b);
        if (!appended) return std::nullopt;
        newLBA = *appended;
    }
    // The records follow the content, so a failed content write leaves them as they were. Content
    // of the same size written in place needs no change to them.
    if (newLBA != entry.extentLBA || newSize != entry.dataSize) {
        const Bytes fields = iso9660ExtentAndLength(newLBA, newSize);
        // These can lie in either tree and in any folder, so each is written at its own offset
        // instead of through the shown directory.
        for (const auto& record : records)
            if (!image.write(record.extentFieldOffset, fields)) return std::nullopt;
    }
    if (!iso9660UpdateVolumeSpaceSize(image, b)) return std::nullopt;
    return directory;
}

} // namespace kx
