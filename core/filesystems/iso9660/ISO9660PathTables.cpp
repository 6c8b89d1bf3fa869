/*
 * Lists the directories of a tree breadth first and encodes the list as the type L and type M path
 * tables of ISO 9660. Collecting has to come before encoding, because each record holds its
 * parent's position in the list. New tables are appended to the image, and the regenerating
 * functions then redirect a volume descriptor to them. Functions that write hold the image's I/O
 * lock throughout, nested calls included.
 */
#include "filesystems/iso9660/ISO9660PathTables.h"

#include "disk/ImageFileSectorSource.h"
#include "foundation/ByteReaders.h"
#include "filesystems/iso9660/ISO9660DirectoryRecords.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"
#include "filesystems/iso9660/ISO9660Reader.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace kx {

std::optional<std::vector<ISO9660PathTableDirectory>> iso9660CollectDirectories(SectorSource& source,
                                                                                std::uint32_t rootLBA,
                                                                                std::uint32_t rootDataSize,
                                                                                std::uint32_t blockSize,
                                                                                bool useUCS2Names) {
    // The list is also the work queue: the loop appends children while it runs and ends when it
    // catches up, so each level is complete before the next. sizes runs parallel to it, because
    // the returned entries hold no size. The root is number 1 and its own parent.
    std::vector<ISO9660PathTableDirectory> directories{{Bytes{0x00}, rootLBA, 1}};
    std::vector<std::uint32_t> sizes{rootDataSize};
    std::unordered_set<std::uint32_t> seen{rootLBA};
    for (std::size_t index = 0; index < directories.size(); ++index) {
        Bytes bytes = iso9660ReadDirectoryBytes(source, directories[index].extentLBA, sizes[index], blockSize);
        ByteView view(bytes);
        struct Child {
            Bytes identifier;
            std::uint32_t extentLBA;
            std::uint32_t dataSize;
        };
        std::vector<Child> children;
        iso9660WalkRecords(view, blockSize, [&](const ISO9660RecordSpan& span) {
            ByteView r = view.subspan(span.offset, span.length);
            if (iso9660RecordIsDotOrDotDot(r) || !iso9660RecordIsDirectory(r)) return true;
            ByteView identifier = iso9660RecordIdentifier(r);
            if (identifier.empty()) return true;
            // Extent and length are stored in both byte orders; these are the little-endian halves
            // at bytes 2 and 10.
            children.push_back({Bytes(identifier.begin(), identifier.end()), readUInt32LE(r, 2), readUInt32LE(r, 10)});
            return true;
        });
        // Sorting within one parent is enough, since parents are taken in list order. Children
        // with equal identifiers keep their record order.
        std::stable_sort(children.begin(), children.end(), [&](const Child& a, const Child& b) {
            return iso9660RecordIdentifierLess(a.identifier, b.identifier, useUCS2Names);
        });
        for (auto& child : children) {
            // A directory reached from two parents is listed only under the one that comes first.
            if (!seen.insert(child.extentLBA).second) continue;
            // Checked before the push, so index + 1 stays within 65535 and fits the 16-bit parent
            // number.
            if (directories.size() >= iso9660MaxPathTableDirectories) return std::nullopt;
            directories.push_back({std::move(child.identifier), child.extentLBA, static_cast<std::uint16_t>(index + 1)});
            sizes.push_back(child.dataSize);
        }
    }
    return directories;
}

// A record is 8 bytes plus the identifier, filled to an even length: the root takes 8 + 1 + 1 = 10
// bytes, a four-byte name 12.
Bytes makeISO9660PathTableRecords(const std::vector<ISO9660PathTableDirectory>& directories,
                                  ISO9660PathTableOrder order) {
    Bytes table;
    for (const auto& d : directories) {
        table.push_back(static_cast<std::uint8_t>(d.identifier.size()));
        // The length of an extended attribute record, here none.
        table.push_back(0);
        // Only the byte order differs between the types. Parent 258 is stored as 02 01 in type L
        // and as 01 02 in type M.
        if (order == ISO9660PathTableOrder::typeL) {
            iso9660AppendUInt32LE(d.extentLBA, table);
            table.push_back(static_cast<std::uint8_t>(d.parentNumber & 0xFF));
            table.push_back(static_cast<std::uint8_t>(d.parentNumber >> 8));
        } else {
            iso9660AppendUInt32BE(d.extentLBA, table);
            table.push_back(static_cast<std::uint8_t>(d.parentNumber >> 8));
            table.push_back(static_cast<std::uint8_t>(d.parentNumber & 0xFF));
        }
        table.insert(table.end(), d.identifier.begin(), d.identifier.end());
        if (d.identifier.size() % 2 != 0) table.push_back(0);
    }
    return table;
}

std::optional<ISO9660WrittenPathTables> iso9660AppendPathTables(ImageFileSectorSource& image, std::uint32_t rootLBA,
                                                               std::uint32_t rootDataSize, std::uint32_t blockSize,
                                                               bool useUCS2Names) {
    std::lock_guard guard(image.ioLock());
    auto directories = iso9660CollectDirectories(image, rootLBA, rootDataSize, blockSize, useUCS2Names);
    if (!directories) return std::nullopt;
    Bytes typeL = makeISO9660PathTableRecords(*directories, ISO9660PathTableOrder::typeL);
    Bytes typeM = makeISO9660PathTableRecords(*directories, ISO9660PathTableOrder::typeM);
    auto lbaL = iso9660AppendExtent(image, typeL, blockSize);
    if (!lbaL) return std::nullopt;
    auto lbaM = iso9660AppendExtent(image, typeM, blockSize);
    if (!lbaM) return std::nullopt;
    // One size serves both tables, since their records have equal lengths. It counts the records
    // alone, without any padding to a block.
    return ISO9660WrittenPathTables{static_cast<std::uint32_t>(typeL.size()), *lbaL, *lbaM};
}

bool iso9660RegeneratePathTables(ImageFileSectorSource& image, std::uint64_t descriptorOffset, bool useUCS2Names) {
    std::lock_guard guard(image.ioLock());
    Bytes descriptor = image.read(descriptorOffset, static_cast<std::int64_t>(iso9660DescriptorSize));
    if (descriptor.size() != iso9660DescriptorSize) return false;
    std::uint32_t b = readUInt16LE(descriptor, 128);
    if (b == 0) return false;
    // The root's directory record sits at byte 156 of the descriptor, which puts its extent at 158
    // and its length at 166.
    auto tables = iso9660AppendPathTables(image, readUInt32LE(descriptor, 158), readUInt32LE(descriptor, 166), b,
                                          useUCS2Names);
    if (!tables) return false;
    // These 24 bytes replace descriptor bytes 132 to 155 in one write: the size in both byte
    // orders, then the type L and type M locations, each followed by a 0 for its absent optional
    // copy. They end just before the root record.
    Bytes fields;
    iso9660AppendUInt32Both(tables->size, fields);
    iso9660AppendUInt32LE(tables->typeLLBA, fields);
    iso9660AppendUInt32LE(0, fields);
    iso9660AppendUInt32BE(tables->typeMLBA, fields);
    iso9660AppendUInt32BE(0, fields);
    return image.write(descriptorOffset + 132, fields);
}

// A missing primary descriptor is a failure, a missing Joliet one is not. Each tree is sorted by
// its own kind of identifier.
bool iso9660RegenerateAllPathTables(ImageFileSectorSource& image) {
    std::lock_guard guard(image.ioLock());
    auto primary = iso9660FindPrimaryDescriptorOffset(image);
    if (!primary || !iso9660RegeneratePathTables(image, *primary, false)) return false;
    if (auto joliet = iso9660FindJolietDescriptor(image)) return iso9660RegeneratePathTables(image, *joliet, true);
    return true;
}

} // namespace kx
