/*
 * Builds APFS structures byte by byte for the tests, and writes whole B-trees into a sector
 * source. The small writers and the key and value builders produce records; makeNode packs them
 * into one sealed node, and ContainerImage places finished blocks in an in-memory container.
 * TreeWriter stacks nodes into a tree from the leaves up, and writeCatalog uses it twice, first
 * for a volume's catalog and then for the object map that has to locate the new catalog nodes.
 * Records are stored in the order given, so callers must sort them first.
 */
#include "APFSTestBuilder.h"

#include "filesystems/apfs/APFSBTreeNode.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "filesystems/apfs/APFSObject.h"
#include "foundation/ByteReaders.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kx::apfstest {

// Little-endian, so 0x1234 is stored as 34 12. The put functions never grow the buffer: at()
// throws when a byte would fall outside it.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
Bytes le32(std::uint32_t v) {
    Bytes b(4);
    put32(b, 0, v);
    return b;
}
Bytes le64(std::uint64_t v) {
    Bytes b(8);
    put64(b, 0, v);
    return b;
}

// Call this last, because a later change to the block makes the stored checksum wrong. The block's
// length must be one the checksum accepts, as the result is used without a check; 12 and 4098
// bytes, for example, are refused.
void seal(Bytes& block) { put64(block, 0, *computeAPFSObjectChecksum(block)); }

// Lays out a node as a 56-byte header, the table of contents, keys growing upwards, free space,
// and values growing downwards from the end. A root also has 40 bytes of tree information at the
// very end, so its values stop before that. Throws when keys and values would meet, which
// TreeWriter::split uses to find out how many entries fit.
Bytes makeNode(const NodeContent& content, int blockSize) {
    Bytes b(static_cast<std::size_t>(blockSize));
    put64(b, 8, content.oid);
    put64(b, 16, content.xid);
    put32(b, 24, content.type);
    put32(b, 28, content.subtype);
    std::uint16_t flags = (content.root ? 1 : 0) | (content.leaf ? 2 : 0) | (content.fixed ? 4 : 0);
    put16(b, 32, flags);
    put16(b, 34, static_cast<std::uint16_t>(content.level));
    put32(b, 36, static_cast<std::uint32_t>(content.entries.size()));
    // A fixed-size entry holds two offsets; a variable-size one holds an offset and a length for
    // both key and value.
    std::size_t tocEntry = content.fixed ? 4 : 8;
    std::size_t tocLength = std::max<std::size_t>(content.entries.size() * tocEntry, 8);
    // Rounded up to 64 bytes: three variable-size entries need 24 bytes and get 64, so keys start
    // at 56 + 64 = 120. An empty node gets 64 bytes as well, because of the minimum of 8 above.
    tocLength = (tocLength + 63) / 64 * 64;
    put16(b, 40, 0);
    put16(b, 42, static_cast<std::uint16_t>(tocLength));
    std::size_t keysStart = 56 + tocLength;
    std::size_t valsEnd = content.root ? static_cast<std::size_t>(blockSize) - 40 : static_cast<std::size_t>(blockSize);
    std::size_t keyOffset = 0, valueOffset = 0;
    std::size_t longestKey = 0, longestValue = 0;
    for (std::size_t i = 0; i < content.entries.size(); ++i) {
        const auto& [k, v] = content.entries[i];
        longestKey = std::max(longestKey, k.size());
        longestValue = std::max(longestValue, v.size());
        std::copy(k.begin(), k.end(), b.begin() + static_cast<std::ptrdiff_t>(keysStart + keyOffset));
        // Value offsets count back from the end of the value area to the value's first byte, so
        // the size is added before copying. A first value of 3 bytes in a 4096-byte root has
        // offset 3 and starts at 4056 - 3 = 4053.
        valueOffset += v.size();
        std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(valsEnd - valueOffset));
        std::size_t toc = 56 + i * tocEntry;
        if (content.fixed) {
            put16(b, toc, static_cast<std::uint16_t>(keyOffset));
            put16(b, toc + 2, static_cast<std::uint16_t>(valueOffset));
        } else {
            put16(b, toc, static_cast<std::uint16_t>(keyOffset));
            put16(b, toc + 2, static_cast<std::uint16_t>(k.size()));
            put16(b, toc + 4, static_cast<std::uint16_t>(valueOffset));
            put16(b, toc + 6, static_cast<std::uint16_t>(v.size()));
        }
        keyOffset += k.size();
        // Keys and values of variable-size nodes are 8-byte aligned unless
        // the tree says otherwise; alignment keeps apfsck content.
        if (!content.fixed && !(content.treeFlags & 0x40)) {
            // The rounding comes after the table entry was written, so it moves just the next
            // entry: after a 3-byte value the value offset goes on from 8.
            keyOffset = (keyOffset + 7) / 8 * 8;
            valueOffset = (valueOffset + 7) / 8 * 8;
        }
    }
    // Keys and values may touch, which leaves free space of length 0.
    if (keysStart + keyOffset > valsEnd - valueOffset) throw std::runtime_error("node overflow");
    // Free space between keys and values; empty free lists.
    put16(b, 44, static_cast<std::uint16_t>(keyOffset));
    put16(b, 46, static_cast<std::uint16_t>(valsEnd - valueOffset - keysStart - keyOffset));
    put16(b, 48, 0xFFFF);
    put16(b, 50, 0);
    put16(b, 52, 0xFFFF);
    put16(b, 54, 0);
    if (content.root) {
        std::size_t info = static_cast<std::size_t>(blockSize) - 40;
        put32(b, info, content.treeFlags);
        put32(b, info + 4, static_cast<std::uint32_t>(blockSize));
        // The fixed-size table of contents has no lengths, so the sizes of a leaf's keys and
        // values are given here; 0 stands for variable sizes.
        put32(b, info + 8, content.fixed ? 16 : 0);
        put32(b, info + 12, content.fixed ? 16 : 0);
        put32(b, info + 16, static_cast<std::uint32_t>(longestKey));
        put32(b, info + 20, static_cast<std::uint32_t>(longestValue));
        put64(b, info + 24, content.entries.size());
        put64(b, info + 32, 1);
    }
    seal(b);
    return b;
}

// The type takes the top 4 bits and the object ID the lower 60, so object 5 with type 3 becomes
// 0x3000000000000005. Higher bits of the ID are cut off so that they cannot change the type.
std::uint64_t header(std::uint64_t oid, std::uint64_t type) { return (oid & 0x0FFFFFFFFFFFFFFFull) | (type << 60); }

Bytes key(std::uint64_t oid, std::uint64_t type, const Bytes& rest) {
    Bytes k = le64(header(oid, type));
    k.insert(k.end(), rest.begin(), rest.end());
    return k;
}

namespace {

// Bitwise CRC-32C in its reflected form. The start value comes from the caller and the result is
// not inverted at the end, which the name hash depends on.
std::uint32_t crc32c(const Bytes& data, std::uint32_t crc) {
    for (auto byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0);
    }
    return crc;
}

// The closing zero is part of the stored name and is counted in the lengths written by the
// callers: "Data" has length 5.
Bytes nameBytes(const std::string& name) {
    Bytes b(name.begin(), name.end());
    b.push_back(0);
    return b;
}

} // namespace

// Directory-record name hash: CRC-32C of the code points of the name
// decomposed (NFD), case-folded first on case-insensitive volumes, as
// little-endian 32-bit words.
std::uint32_t nameHash(const std::string& name, bool caseFold) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    auto text = icu::UnicodeString::fromUTF8(name);
    if (caseFold) text.foldCase(U_FOLD_CASE_DEFAULT);
    text = nfd->normalize(text, status);
    if (U_FAILURE(status)) throw std::runtime_error("name normalisation failed");
    Bytes utf32;
    // Steps by code point, not by UTF-16 unit, so a character outside the basic plane gives one
    // 32-bit word and not two surrogates.
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        auto c = static_cast<std::uint32_t>(text.char32At(i));
        utf32.insert(utf32.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                   static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)});
    }
    // Only the low 22 bits are kept, which leaves room for a 10-bit length in the same 32-bit word
    // of the directory key.
    return crc32c(utf32, 0xFFFFFFFFu) & 0x3FFFFF;
}

// Directory record key without a hash: the header with type 9, a 2-byte name length, then the
// name.
Bytes plainDirectoryKey(std::uint64_t parent, const std::string& name) {
    auto n = nameBytes(name);
    Bytes rest(2);
    put16(rest, 0, static_cast<std::uint16_t>(n.size()));
    rest.insert(rest.end(), n.begin(), n.end());
    return key(parent, 9, rest);
}

Bytes hashedDirectoryKey(std::uint64_t parent, const std::string& name, bool caseFold) {
    auto n = nameBytes(name);
    Bytes rest(4);
    // The hash fills the upper 22 bits and the length the lower 10, so comparing the word as a
    // number sorts by hash first. The name with its closing zero must stay below 1024 bytes, or
    // its length would run into the hash.
    put32(rest, 0, (nameHash(name, caseFold) << 10) | static_cast<std::uint32_t>(n.size()));
    rest.insert(rest.end(), n.begin(), n.end());
    return key(parent, 9, rest);
}

Bytes directoryValue(std::uint64_t fileID, std::uint16_t type, std::uint64_t dateAdded) {
    Bytes v(18);
    put64(v, 0, fileID);
    put64(v, 8, dateAdded);
    put16(v, 16, type);
    return v;
}

Bytes inodeValue(std::uint64_t parent, std::uint64_t privateID, std::uint16_t mode, std::uint64_t size,
                 std::int32_t childrenOrLinks, const std::string& name, std::uint32_t bsdFlags, std::uint64_t sparseBytes) {
    Bytes v(92);
    put64(v, 0, parent);
    put64(v, 8, privateID);
    // The four 8-byte fields at 16, 24, 32 and 40 get values that differ by one, so a reader that
    // mixes two of them up gives a different result.
    for (int i = 0; i < 4; ++i) put64(v, 16 + 8 * i, 0x18F19F669A2B4C8Aull + static_cast<std::uint64_t>(i));
    if (sparseBytes) put64(v, 48, 0x200); // sparse
    put32(v, 56, static_cast<std::uint32_t>(childrenOrLinks));
    put32(v, 68, bsdFlags);
    put16(v, 80, mode);
    // Extended fields: the name, and for regular files the data stream,
    // which holds the size (offset 84 is only for compressed files).
    std::vector<std::pair<std::uint8_t, Bytes>> fields;
    fields.emplace_back(4, nameBytes(name));
    if ((mode & 0170000) == 0100000) {
        Bytes stream(40);
        put64(stream, 0, size);
        // The second number is the size rounded up to whole 4096-byte units: 5000 becomes 8192,
        // and 0 stays 0.
        put64(stream, 8, (size + 4095) / 4096 * 4096);
        fields.emplace_back(8, stream);
    }
    if (sparseBytes) fields.emplace_back(13, le64(sparseBytes));
    // The blob starts with a 4-byte head and one 4-byte descriptor per field; the field data
    // follows in the same order.
    Bytes blob(4 + 4 * fields.size());
    put16(blob, 0, static_cast<std::uint16_t>(fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& [type, data] = fields[i];
        blob[4 + 4 * i] = type;
        // Flags: the name is not copied; the stream and the sparse count are
        // system fields, the sparse count inherited.
        blob[5 + 4 * i] = type == 4 ? 0x02 : type == 13 ? 0x28 : 0x20;
        // The descriptor holds the true length, while the data below is padded to a multiple of 8.
        // A 6-byte name is recorded as 6 but takes up 8, so a reader must round up to find the
        // next field.
        put16(blob, 6 + 4 * i, static_cast<std::uint16_t>(data.size()));
    }
    for (const auto& [type, data] : fields) {
        Bytes padded = data;
        padded.resize((data.size() + 7) / 8 * 8);
        blob.insert(blob.end(), padded.begin(), padded.end());
    }
    // Filled in last, when the padded data is in place: a 1-letter name and a 40-byte stream give
    // 8 + 40 = 48, without the head and descriptors.
    put16(blob, 2, static_cast<std::uint16_t>(blob.size() - 4 - 4 * fields.size()));
    v.insert(v.end(), blob.begin(), blob.end());
    return v;
}

Bytes attributeKey(std::uint64_t oid, const std::string& name) {
    auto n = nameBytes(name);
    Bytes rest(2);
    put16(rest, 0, static_cast<std::uint16_t>(n.size()));
    rest.insert(rest.end(), n.begin(), n.end());
    return key(oid, 4, rest);
}

Bytes attributeValue(const Bytes& data, std::uint16_t flags) {
    Bytes v(4);
    put16(v, 0, flags);
    put16(v, 2, static_cast<std::uint16_t>(data.size()));
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

Bytes extentKey(std::uint64_t oid, std::uint64_t logical) { return key(oid, 8, le64(logical)); }

// The last eight of the 24 bytes stay zero.
Bytes extentValue(std::uint64_t length, std::uint64_t physicalBlock) {
    Bytes v(24);
    put64(v, 0, length);
    put64(v, 8, physicalBlock);
    return v;
}

// Sorts catalog records by object ID, then by type, then by the rest of the key. Keys need at
// least their 8-byte header, and directory keys 4 bytes more.
bool catalogLess(const std::pair<Bytes, Bytes>& a, const std::pair<Bytes, Bytes>& b) {
    auto order = [](const Bytes& k) {
        auto h = readUInt64LE(k, 0);
        // Rotating by 4 bits moves the type from the top to the bottom, so the ID weighs more:
        // object 5 type 3 becomes 0x53 and comes before object 6 type 0 at 0x60, although its raw
        // header is the larger number.
        return (h << 4) | (h >> 60);
    };
    if (order(a.first) != order(b.first)) return order(a.first) < order(b.first);
    // In directory records the 32-bit word after the header is compared as a number. For hashed
    // keys that is hash and length together; comparing its little-endian bytes would give another
    // order.
    if ((readUInt64LE(a.first, 0) >> 60) == 9) {
        auto ha = readUInt32LE(a.first, 8), hb = readUInt32LE(b.first, 8);
        if (ha != hb) return ha < hb;
    }
    return std::lexicographical_compare(a.first.begin() + 8, a.first.end(), b.first.begin() + 8, b.first.end());
}

// Copies over what the block held and does not enlarge the image, so the data must end within it.
// Data shorter than a block leaves the rest of the block as it was.
void ContainerImage::putBlock(std::uint64_t block, const Bytes& data) {
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(block * static_cast<std::uint64_t>(blockSize_)));
}

// Writes two blocks: the object map and, at treeBlock, a tree of a single root node that holds the
// mappings. Each is a tuple of object ID, transaction and physical block, and they must be given
// in that order of ID and transaction, since they are not sorted here.
void ContainerImage::putObjectMap(std::uint64_t block, std::uint64_t treeBlock,
                                  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>& mappings) {
    Bytes omap(static_cast<std::size_t>(blockSize_));
    put64(omap, 8, block);
    put64(omap, 16, 1);
    put32(omap, 24, 0x4000000B);
    put32(omap, 28, 0);
    put64(omap, 48, treeBlock);
    seal(omap);
    putBlock(block, omap);
    NodeContent tree;
    tree.oid = treeBlock;
    tree.type = 0x40000002;
    tree.subtype = 0x0B;
    tree.root = true;
    tree.fixed = true;
    for (auto [oid, xid, physical] : mappings) {
        Bytes k(16), v(16);
        put64(k, 0, oid);
        put64(k, 8, xid);
        // The first four bytes of the value stay zero; the size after them is one block.
        put32(v, 4, static_cast<std::uint32_t>(blockSize_));
        put64(v, 8, physical);
        tree.entries.emplace_back(k, v);
    }
    putBlock(treeBlock, makeNode(tree, blockSize_));
}

// Goes to block 0 whatever the descriptor base is; checkpoint copies have to be placed separately.
// There are 100 volume slots, so the list must not be longer.
void ContainerImage::putContainerSuperblock(std::uint64_t xid, std::uint64_t omapBlock, const std::vector<std::uint64_t>& volumes,
                                            std::uint32_t descriptorBlocks, std::uint64_t descriptorBase) {
    Bytes b(static_cast<std::size_t>(blockSize_));
    put64(b, 8, 1);
    put64(b, 16, xid);
    put32(b, 24, 0x80000001);
    std::memcpy(b.data() + 32, "NXSB", 4);
    put32(b, 36, static_cast<std::uint32_t>(blockSize_));
    put64(b, 40, bytes_.size() / static_cast<std::uint64_t>(blockSize_));
    put32(b, 104, descriptorBlocks);
    put64(b, 112, descriptorBase);
    put64(b, 160, omapBlock);
    for (std::size_t i = 0; i < volumes.size(); ++i) put64(b, 184 + 8 * i, volumes[i]);
    seal(b);
    putBlock(0, b);
}

Bytes makeVolumeSuperblock(const VolumeContent& content, int blockSize) {
    Bytes b(static_cast<std::size_t>(blockSize));
    put64(b, 8, content.oid);
    put64(b, 16, content.xid);
    put32(b, 24, 0x0000000D);
    std::memcpy(b.data() + 32, "APSB", 4);
    put64(b, 56, content.incompatibleFeatures);
    put32(b, 116, content.rootTreeType);
    put32(b, 124, content.snapMetaTreeType);
    put64(b, 128, content.omapBlock);
    put64(b, 136, content.rootTreeOID);
    put64(b, 152, content.snapMetaTree);
    // Cutting the name at 255 bytes keeps at least one zero in the 256-byte field.
    std::memcpy(b.data() + 704, content.name.data(), std::min<std::size_t>(content.name.size(), 255));
    put16(b, 964, content.role);
    put64(b, 968, content.rootToXID);
    seal(b);
    return b;
}

std::vector<std::string> entryNames(const std::vector<APFSDirectoryEntry>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.name);
    return out;
}

} // namespace kx::apfstest

namespace kx::apfstest {

using Record = std::pair<Bytes, Bytes>;

// Builds the tree from the leaves up and returns the root's object ID. Children are written before
// their parents because a parent entry needs the ID that put returns. If the records fill three
// leaves, the next round has three entries, each with a leaf's first key, and if those fit one
// node it becomes the root at height 1. No records give one empty root leaf.
std::uint64_t TreeWriter::write(const std::vector<Record>& records) {
    std::vector<Record> level = records;
    for (int height = 0;; ++height) {
        auto groups = split(level, height);
        if (groups.size() == 1) return put(groups.front(), height, true);
        std::vector<Record> parents;
        for (auto& group : groups) {
            Bytes reference = le64(put(group, height, false));
            if (shape.fixed) reference.resize(8);
            parents.emplace_back(group.front().first, reference);
        }
        level = std::move(parents);
    }
}

NodeContent TreeWriter::node(const std::vector<Record>& entries, int height, bool root) const {
    NodeContent n = shape;
    n.entries = entries;
    n.level = height;
    n.leaf = height == 0;
    n.root = root;
    // The upper half of the type, with the storage flags, is kept from the shape; the lower half
    // is 2 for a root and 3 for other nodes. A shape of 0x40000002 therefore gives 0x40000003
    // below the root.
    n.type = (shape.type & 0xFFFF0000u) | (root ? 2u : 3u);
    return n;
}

// Greedy runs of entries that fit a non-root node (and so a root node when
// one run is left, which has 40 bytes less: keep that much spare).
std::vector<std::vector<Record>> TreeWriter::split(const std::vector<Record>& entries, int height) const {
    std::vector<std::vector<Record>> groups(1);
    for (const auto& e : entries) {
        // The trial copy is built just to see whether it fits and is then thrown away, so the
        // spare entry never reaches a written node. Its 48 bytes cover the 40 that a root loses.
        // Each entry has to fit a node by itself together with that spare.
        auto trial = groups.back();
        trial.push_back(e);
        trial.emplace_back(Bytes(48), Bytes{}); // spare for the root's tree information
        try {
            makeNode(node(trial, height, false), blockSize);
            groups.back().push_back(e);
        } catch (const std::runtime_error&) {
            groups.push_back({e});
        }
    }
    return groups;
}

std::uint64_t TreeWriter::put(const std::vector<Record>& entries, int height, bool root) {
    auto content = node(entries, height, root);
    std::uint64_t block = nextBlock++;
    // In a virtual tree the root keeps the ID its owner already refers to and other nodes take
    // fresh ones, with a mapping recorded for each. In a physical tree the ID is the block number,
    // so no mapping is needed and the returned value is also the node's address.
    std::uint64_t oid = isVirtual ? (root ? rootOID : nextOID++) : block;
    content.oid = oid;
    if (!source.write(block * static_cast<std::uint64_t>(blockSize), makeNode(content, blockSize)))
        throw std::runtime_error("write failed");
    if (isVirtual) mappings.emplace_back(oid, content.xid, block);
    // Index 0 holds the leaves' blocks, so tests can pick a node of a given height.
    if (blocksByLevel.size() <= static_cast<std::size_t>(height)) blocksByLevel.resize(static_cast<std::size_t>(height) + 1);
    blocksByLevel[static_cast<std::size_t>(height)].push_back(block);
    return oid;
}

std::vector<Record> freshCatalogRecords(SectorSource& source, const APFSVolumeSuperblock& volume, int blockSize) {
    // The deleter does nothing because the caller owns the source; it must outlive the tree opened
    // here.
    auto shared = std::shared_ptr<SectorSource>(&source, [](SectorSource*) {});
    auto tree = APFSFileSystemTree::open(volume, shared, 0, blockSize);
    if (!tree || !tree->objectMap) throw std::runtime_error("no catalog");
    auto root = APFSBTreeNode::parse(source.read(tree->rootBlock * static_cast<std::uint64_t>(blockSize), blockSize), blockSize);
    // Just the root block is read, so a catalog with index nodes would give child references in
    // place of records.
    if (!root || !root->isLeaf) throw std::runtime_error("the new volume's catalog is not one leaf");
    std::vector<Record> records;
    for (auto& e : root->entries()) records.emplace_back(e.key, e.value);
    return records;
}

// Replaces a volume's catalog with the given records, which must already be in catalog order. New
// catalog nodes go to firstBlock and onwards, the new mapping tree right after them, and the
// object map block is rewritten in place at the end. The volume superblock needs no change,
// because the root's object ID and the object map's block stay the same.
TreeWriter writeCatalog(SectorSource& source, const APFSVolumeSuperblock& volume, const std::vector<Record>& records,
                        std::uint64_t firstBlock, int blockSize) {
    const auto size = static_cast<std::uint64_t>(blockSize);
    auto shared = std::shared_ptr<SectorSource>(&source, [](SectorSource*) {});
    auto tree = APFSFileSystemTree::open(volume, shared, 0, blockSize);
    if (!tree || !tree->objectMap) throw std::runtime_error("no catalog");
    const Bytes rootBytes = source.read(tree->rootBlock * size, blockSize);
    NodeContent catalogShape;
    // The new nodes take over the old root's transaction, so their mappings are found at the
    // transactions where the old root's was.
    catalogShape.xid = readUInt64LE(rootBytes, 16);
    catalogShape.type = readUInt32LE(rootBytes, 24);
    catalogShape.subtype = readUInt32LE(rootBytes, 28);
    catalogShape.treeFlags = readUInt32LE(rootBytes, blockSize - 40);
    // New node IDs start 0x10000 above the volume's next object ID, which keeps them apart from
    // IDs given out just after it.
    TreeWriter catalog{source, blockSize, catalogShape, true, volume.rootTreeOID, firstBlock, volume.nextObjectID + 0x10000, {}, {}};
    catalog.write(records);

    // The object map: its old mappings but the catalog root's, and the new nodes.
    const std::uint64_t omapBlock = volume.objectMapOID;
    Bytes omap = source.read(omapBlock * size, blockSize);
    // The entries are read as 16-byte keys and values from this one node, so the old mapping
    // tree's root has to be a leaf.
    auto mapRoot = *APFSBTreeNode::parse(source.read(readUInt64LE(omap, 48) * size, blockSize), blockSize);
    std::vector<Record> mappings;
    // The old root's mapping is left out, because the new root has the same ID and transaction and
    // would otherwise appear twice with different blocks.
    for (auto& e : mapRoot.entries(16, 16))
        if (readUInt64LE(e.key, 0) != volume.rootTreeOID) mappings.emplace_back(e.key, e.value);
    for (auto [oid, xid, block] : catalog.mappings) {
        Bytes k(16), value(16);
        put64(k, 0, oid);
        put64(k, 8, xid);
        put32(value, 4, static_cast<std::uint32_t>(blockSize));
        put64(value, 8, block);
        mappings.emplace_back(k, value);
    }
    std::sort(mappings.begin(), mappings.end());
    NodeContent mapShape;
    mapShape.xid = readUInt64LE(omap, 16);
    mapShape.type = 0x40000002;
    mapShape.subtype = 0x0B;
    mapShape.fixed = true;
    mapShape.treeFlags = readUInt32LE(mapRoot.data, blockSize - 40);
    // Starts where the catalog ended so that the two trees do not overlap. This tree is physical,
    // so the two object ID arguments are not used.
    TreeWriter map{source, blockSize, mapShape, false, 0, catalog.nextBlock, 0, {}, {}};
    // For a physical tree write returns the root's block number, which is what this field of the
    // object map takes. The checksum is renewed after it.
    put64(omap, 48, map.write(mappings));
    seal(omap);
    if (!source.write(omapBlock * size, omap)) throw std::runtime_error("write failed");
    // The caller gets the block numbers by level and the mappings. nextBlock in this result is the
    // first block of the new mapping tree, not a free block.
    return catalog;
}

} // namespace kx::apfstest
