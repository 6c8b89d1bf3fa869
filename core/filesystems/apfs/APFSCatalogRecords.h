#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// Decoded records of an APFS volume's catalog.

struct APFSInodeRecord {
    std::uint64_t parentID = 0;
    std::uint64_t privateID = 0; // the data stream's object ID, key of its extents
    std::uint64_t createTime = 0;
    std::uint64_t modTime = 0;
    std::uint64_t changeTime = 0;
    std::uint64_t accessTime = 0;
    std::uint32_t bsdFlags = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint16_t mode = 0;
    std::uint64_t uncompressedSize = 0; // of compressed files only
    // The logical size of the file's data, from its data-stream extended
    // field; nothing when the inode has none (folders, links, empty files).
    std::optional<std::uint64_t> dataStreamSize;
    // Where the modification time lies in the source, so that it can be
    // changed in place, and where the leaf holding the record starts.
    std::uint64_t modTimeOffset = 0;
    std::uint64_t modTimeBlockStart = 0;
    bool operator==(const APFSInodeRecord&) const = default;
};

struct APFSDirectoryEntry {
    std::string name;
    std::uint64_t fileID = 0;
    std::uint64_t dateAdded = 0;
    std::uint16_t type = 0;
    std::optional<std::uint64_t> size;
    std::optional<std::uint16_t> mode;
    bool isCompressed = false;
    std::optional<std::uint64_t> modTime;
    std::optional<std::string> symlinkTarget;
    bool symlinkCrossesToDataVolume = false;
    std::optional<std::uint64_t> modTimeOffset;
    std::optional<std::uint64_t> modTimeBlockStart;
    bool operator==(const APFSDirectoryEntry&) const = default;
};

struct APFSFileExtent {
    std::uint64_t logicalAddress = 0;
    std::uint64_t lengthInBytes = 0;
    std::uint64_t physicalBlockNumber = 0;
    bool operator==(const APFSFileExtent&) const = default;
};

struct APFSSnapshotMetadata {
    std::uint64_t sblockOID = 0; // block of the snapshot's volume superblock
    std::uint64_t xid = 0;       // the snapshot's transaction ID (its key's object ID)
    bool operator==(const APFSSnapshotMetadata&) const = default;
};

// Entry types of directory records.
enum : std::uint16_t { kAPFSTypeDirectory = 4, kAPFSTypeSymlink = 10 };

} // namespace kx
