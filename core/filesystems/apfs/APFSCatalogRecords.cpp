/*
 * Decodes the raw key and value bytes of catalog records into inodes, directory entries, link
 * targets and file extents. The lookups build a key header from an object ID and a record type,
 * pass it to scan() and read little-endian fields at fixed offsets from what comes back. Lengths
 * are checked before the fields behind them are read, and a record that is too short is skipped or
 * yields nothing.
 */
#include "foundation/ByteReader.h"
#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "foundation/TextDecoding.h"

#include <algorithm>

namespace kx {
namespace {

// Inode values: the fixed part, then the extended fields.
constexpr std::size_t kInodeFixedBytes = 92;
constexpr std::uint8_t kExtendedFieldDataStream = 8;

// The size in an inode's data-stream extended field. The fields are a count
// and a table of (type, flags, size), then each field's data padded to 8.
std::optional<std::uint64_t> dataStreamSize(ByteView value) {
    ByteReader reader(value, kInodeFixedBytes);
    auto count = reader.readU16();
    reader.readU16(); // bytes of data in use
    if (reader.failed()) return std::nullopt;
    // The data begins behind the count, the bytes-in-use word and four table bytes per field: with
    // three fields at 92 + 4 + 12 = 108.
    std::uint64_t dataAt = kInodeFixedBytes + 4 + 4ull * count;
    for (std::uint16_t i = 0; i < count; ++i) {
        auto type = reader.readU8();
        reader.readU8();
        std::uint64_t size = reader.readU16();
        if (reader.failed()) return std::nullopt;
        if (type == kExtendedFieldDataStream) {
            if (size < 8 || dataAt + 8 > value.size()) return std::nullopt;
            return readUInt64LE(value, static_cast<std::int64_t>(dataAt));
        }
        // Sizes round up to a multiple of 8: a 13-byte field moves the next one on by 16 bytes.
        dataAt += (size + 7) / 8 * 8;
    }
    return std::nullopt;
}

// The name of an extended-attribute record, or nothing when its key is too
// short for it.
std::optional<std::string> attributeName(const Bytes& key) {
    if (key.size() < 10) return std::nullopt;
    std::size_t length = readUInt16LE(key, 8);
    // A length that runs past the key yields nothing rather than a shortened name, which could
    // match the wrong attribute.
    if (length == 0 || key.size() < 10 + length) return std::nullopt;
    return utf8LossyUntilZero(ByteView(key).subspan(10, length));
}

} // namespace

std::optional<APFSInodeRecord> APFSFileSystemTree::inodeRecord(std::uint64_t objectID, APFSFindingList* findings) const {
    auto records = scan(header(objectID, inode), false, findings);
    if (records.empty()) return std::nullopt;
    const auto& record = records.front();
    const auto& v = record.value;
    // The last fixed field ends at 84 + 8 = 92, so this one check covers all the fixed reads
    // below.
    if (v.size() < kInodeFixedBytes) return std::nullopt;
    APFSInodeRecord r;
    r.parentID = readUInt64LE(v, 0);
    r.privateID = readUInt64LE(v, 8);
    r.createTime = readUInt64LE(v, 16);
    r.modTime = readUInt64LE(v, 24);
    r.changeTime = readUInt64LE(v, 32);
    r.accessTime = readUInt64LE(v, 40);
    r.bsdFlags = readUInt32LE(v, 68);
    r.owner = readUInt32LE(v, 72);
    r.group = readUInt32LE(v, 76);
    r.mode = readUInt16LE(v, 80);
    r.uncompressedSize = readUInt64LE(v, 84);
    r.dataStreamSize = dataStreamSize(v);
    r.modTimeBlockStart = containerOffset + record.block * static_cast<std::uint64_t>(blockSize);
    // The 24 must stay equal to the offset modTime is read from above. With the container at 0,
    // blocks of 4096, leaf 10 and the value at 3000, the time lies at 40960 + 3000 + 24 = 43984.
    r.modTimeOffset = r.modTimeBlockStart + static_cast<std::uint64_t>(record.valueOffsetInBlock) + 24;
    return r;
}

std::optional<APFSDirectoryEntry> APFSFileSystemTree::decodeDirectoryRecord(ByteView key, ByteView value) const {
    // key holds the bytes after the 8-byte header.
    std::size_t nameLength, nameStart;
    if (usesHashedDirectoryKeys) {
        if (key.size() < 4) return std::nullopt;
        // The low ten bits hold the name's length; the other bits are ignored here. A word of
        // 0x805 gives a length of 5.
        nameLength = readUInt32LE(key, 0) & 0x3FF;
        nameStart = 4;
    } else {
        if (key.size() < 2) return std::nullopt;
        nameLength = readUInt16LE(key, 0);
        nameStart = 2;
    }
    std::string name;
    // A length of zero or one that does not fit leaves the name empty, and the next check then
    // rejects the record.
    if (nameLength > 0 && nameStart + nameLength <= key.size()) name = utf8LossyUntilZero(key.subspan(nameStart, nameLength));
    if (value.size() < 18 || name.empty()) return std::nullopt;
    APFSDirectoryEntry entry;
    entry.name = std::move(name);
    entry.fileID = readUInt64LE(value, 0);
    entry.dateAdded = readUInt64LE(value, 8);
    entry.type = readUInt16LE(value, 16) & 0x000F;
    return entry;
}

bool APFSFileSystemTree::hasFirmlinkAttribute(std::uint64_t objectID) const {
    for (auto& record : scan(header(objectID, extendedAttribute))) {
        if (attributeName(record.key) == "com.apple.fs.firmlink") return true;
    }
    return false;
}

std::optional<std::string> APFSFileSystemTree::symlinkTarget(std::uint64_t objectID) const {
    for (auto& record : scan(header(objectID, extendedAttribute))) {
        if (attributeName(record.key) != "com.apple.fs.symlink") continue;
        const auto& v = record.value;
        // A malformed value does not end the search; a later attribute of the same name may still
        // supply the target.
        if (v.size() < 4) continue;
        std::size_t length = readUInt16LE(v, 2);
        if (length == 0 || v.size() < 4 + length) continue;
        return utf8LossyUntilZero(ByteView(v).subspan(4, length));
    }
    return std::nullopt;
}

std::vector<APFSFileExtent> APFSFileSystemTree::fileExtents(std::uint64_t dataStreamID, APFSFindingList* findings) const {
    std::vector<APFSFileExtent> extents;
    for (auto& record : scan(header(dataStreamID, fileExtent), false, findings)) {
        if (record.key.size() < 16 || record.value.size() < 24) continue;
        extents.push_back({readUInt64LE(record.key, 8), readUInt64LE(record.value, 0) & 0x00FFFFFFFFFFFFFFull,
                           readUInt64LE(record.value, 8)});
    }
    // The scan selects by header alone, so the order by logical address is made here.
    // firstFileExtent() relies on it.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const APFSFileExtent& a, const APFSFileExtent& b) { return a.logicalAddress < b.logicalAddress; });
    return extents;
}

std::optional<APFSFileExtent> APFSFileSystemTree::firstFileExtent(std::uint64_t dataStreamID) const {
    auto extents = fileExtents(dataStreamID);
    if (extents.empty()) return std::nullopt;
    return extents.front();
}

} // namespace kx
