#pragma once

#include "filesystems/iso9660/ISO9660Format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

class ImageFileSectorSource;

// How the record that names a directory is reached.
struct ISOParentLocation {
    enum class Kind { root, directory };
    Kind kind = Kind::root;
    // root: byte offset of the extent field of the root record in the tree's
    // descriptor (descriptor offset + 158).
    std::uint64_t rootRecordByteOffset = 0;
    // directory: the extent of the directory that holds the record.
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;

    static ISOParentLocation root(std::uint64_t rootRecordByteOffset) {
        return {Kind::root, rootRecordByteOffset, 0, 0};
    }
    static ISOParentLocation directory(std::uint32_t extentLBA, std::uint32_t dataSize) {
        return {Kind::directory, 0, extentLBA, dataSize};
    }
    bool operator==(const ISOParentLocation& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::root) return rootRecordByteOffset == other.rootRecordByteOffset;
        return extentLBA == other.extentLBA && dataSize == other.dataSize;
    }
};

// Where one tree's copy of a directory lives, for edits.
struct ISODirectorySide {
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;
    bool useUCS2Names = false;
    ISOParentLocation parent;

    bool operator==(const ISODirectorySide&) const = default;
};

struct ISO9660InsertResult {
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;
    bool moved = false;

    bool operator==(const ISO9660InsertResult&) const = default;
};

struct ISO9660LastRecord {
    std::size_t end = 0;
    std::size_t blockStart = 0;

    bool operator==(const ISO9660LastRecord&) const = default;
};

// The root record's extent field in the primary descriptor at sector 16.
inline constexpr std::uint64_t iso9660PrimaryRootRecordOffset = 0x809E;
// A file of 4 GiB or more needs several extents, which are not written.
inline constexpr std::uint64_t iso9660MaxExtentBytes = 0xFFFFFFFFull;

// A directory or file record: d-character name in the primary tree, UTF-16
// big-endian in the Joliet tree (cut to 110 units so the record fits).
Bytes iso9660NamedRecord(std::string_view name, bool isDirectory, std::uint32_t extentLBA, std::uint32_t dataSize,
                         ISO9660Date date, bool useUCS2Names);

// The d-character name of the text, made unique among the names listed in a
// primary directory: first by "_" and four hexadecimal digits derived from
// the whole text (iso9660HashedDCharacterName) before the extension, then,
// should that be taken too, by "_n".
std::string iso9660UniqueDCharacterName(std::string_view text, const std::vector<std::string>& listedNames);

std::string iso9660HashedDCharacterName(std::string_view text);

// Whether a name of one tree may be what a maker made of a name of the
// other: the d-character name, the one new entries get, or that cut short
// (as a maker of 8.3 names does, to 8 characters or more). Names of the
// same tree map only when equal.
bool iso9660NamesMayMap(std::string_view name, bool nameIsUCS2, std::string_view other, bool otherIsUCS2);

// Appends the bytes in whole blocks at the end of the image; answers the
// first block's LBA, 0 for no bytes, nothing when a write failed or the
// bytes or the LBA do not fit the format.
std::optional<std::uint32_t> iso9660AppendExtent(ImageFileSectorSource& image, ByteView bytes, std::uint32_t blockSize);

// The end of the last record and the start of its block; nothing for no record.
std::optional<ISO9660LastRecord> iso9660LastRecordEnd(ByteView directory, std::uint32_t blockSize);

// Inserts the record where the sort order puts it. When the records no
// longer fit, the directory moves to the end of the image; its "." record,
// a root's "..", and the ".." records of its subdirectories follow it.
// The record that names the moved directory is the caller's to re-point.
std::optional<ISO9660InsertResult> iso9660InsertDirectoryRecord(ImageFileSectorSource& image, std::uint32_t extentLBA,
                                                                std::uint32_t dataSize, std::uint32_t blockSize,
                                                                ByteView record, bool useUCS2Names);

// Points the ".." record of a subdirectory (its second record: the "."
// before it may carry system use data and be longer than 34 bytes) from
// oldLBA to a new extent and length; answers whether it was rewritten.
bool iso9660RepointParentRecord(ImageFileSectorSource& image, std::uint32_t childLBA, std::uint32_t blockSize,
                                std::uint32_t oldLBA, std::uint32_t newLBA, std::uint32_t newDataSize);

// Points the record with this extent and this name (as listed) at a new
// extent; answers whether one was rewritten.
bool iso9660RetargetDirectoryRecords(ImageFileSectorSource& image, std::uint32_t extentLBA, std::uint32_t dataSize,
                                     std::uint32_t blockSize, std::uint32_t oldLBA, std::string_view name,
                                     bool useUCS2Names, std::uint32_t newLBA, std::uint32_t newDataSize);

// Removes the first record listed under this name, and with this extent
// when one is given (a directory may hold several records of one name).
bool iso9660RemoveDirectoryRecord(ImageFileSectorSource& image, std::uint32_t extentLBA, std::uint32_t dataSize,
                                  std::uint32_t blockSize, std::string_view name, bool useUCS2Names,
                                  std::optional<std::uint32_t> recordLBA = std::nullopt);

// In a mirror directory (the other tree's copy of the shown one), the listed
// name of the record that mirrors the shown entry with this extent, length
// and name, or nothing when it cannot be told for sure. Empty files share
// their extent: the one record left with it is theirs only by its name.
std::optional<std::string> iso9660FindMirrorName(ImageFileSectorSource& image, const ISODirectorySide& shown,
                                                 const ISODirectorySide& mirror, std::uint32_t blockSize,
                                                 std::uint32_t extentLBA, std::uint32_t dataSize, bool isDirectory,
                                                 std::string_view name);

// Writes the image's length in blocks into the primary descriptor at
// sector 16 and into the Joliet descriptor, when there is one.
bool iso9660UpdateVolumeSpaceSize(ImageFileSectorSource& image, std::uint32_t blockSize);

} // namespace kx
