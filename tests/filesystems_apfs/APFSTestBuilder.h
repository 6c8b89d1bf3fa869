#pragma once

// Writes APFS objects for tests: nodes with correct table of contents and
// checksums, object maps, superblocks, and catalog records in the layout the
// format defines.

#include "disk/SectorSource.h"
#include "filesystems/apfs/APFSCatalogRecords.h"
#include "filesystems/apfs/APFSReadDiagnostic.h"
#include "filesystems/apfs/APFSVolumeSuperblock.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <map>
#include <tuple>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kx::apfstest {

void put16(Bytes& b, std::size_t at, std::uint16_t v);
void put32(Bytes& b, std::size_t at, std::uint32_t v);
void put64(Bytes& b, std::size_t at, std::uint64_t v);
Bytes le32(std::uint32_t v);
Bytes le64(std::uint64_t v);
// Writes the object checksum into the first eight bytes.
void seal(Bytes& block);

struct NodeContent {
    std::uint64_t oid = 0;
    std::uint64_t xid = 1;
    std::uint32_t type = 3;     // 2 root, 3 non-root
    std::uint32_t subtype = 0x0E;
    bool root = false;
    bool leaf = true;
    bool fixed = false;         // fixed-size keys and values (object maps)
    int level = 0;
    std::uint32_t treeFlags = 0; // tree-information flags of a root node
    std::vector<std::pair<Bytes, Bytes>> entries;
};
Bytes makeNode(const NodeContent& content, int blockSize = 4096);

// Catalog keys and values.
std::uint64_t header(std::uint64_t oid, std::uint64_t type);
Bytes key(std::uint64_t oid, std::uint64_t type, const Bytes& rest = {});
std::uint32_t nameHash(const std::string& name, bool caseFold);
Bytes plainDirectoryKey(std::uint64_t parent, const std::string& name);
Bytes hashedDirectoryKey(std::uint64_t parent, const std::string& name, bool caseFold);
Bytes directoryValue(std::uint64_t fileID, std::uint16_t type, std::uint64_t dateAdded = 1);
Bytes inodeValue(std::uint64_t parent, std::uint64_t privateID, std::uint16_t mode, std::uint64_t size,
                 std::int32_t childrenOrLinks, const std::string& name, std::uint32_t bsdFlags = 0,
                 std::uint64_t sparseBytes = 0);
Bytes attributeKey(std::uint64_t oid, const std::string& name);
Bytes attributeValue(const Bytes& data, std::uint16_t flags = 0x2);
Bytes extentKey(std::uint64_t oid, std::uint64_t logical);
Bytes extentValue(std::uint64_t length, std::uint64_t physicalBlock);
// Catalog order: object ID, record type, then the rest of the key (the name
// hash and name of directory records, the name of attributes).
bool catalogLess(const std::pair<Bytes, Bytes>& a, const std::pair<Bytes, Bytes>& b);

// The names of listed entries, in their order.
std::vector<std::string> entryNames(const std::vector<APFSDirectoryEntry>& entries);

// A whole container in memory, block by block.
class ContainerImage {
public:
    explicit ContainerImage(std::uint64_t blockCount, int blockSize = 4096) : bytes_(blockCount * blockSize), blockSize_(blockSize) {}
    void putBlock(std::uint64_t block, const Bytes& data);
    Bytes& bytes() { return bytes_; }
    int blockSize() const { return blockSize_; }

    // An object map object at block whose mapping tree is one leaf at treeBlock.
    void putObjectMap(std::uint64_t block, std::uint64_t treeBlock,
                      const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>& mappings);
    void putContainerSuperblock(std::uint64_t xid, std::uint64_t omapBlock, const std::vector<std::uint64_t>& volumes,
                                std::uint32_t descriptorBlocks = 0, std::uint64_t descriptorBase = 0);

private:
    Bytes bytes_;
    int blockSize_;
};

struct VolumeContent {
    std::uint64_t oid = 0x402;
    std::uint64_t xid = 1;
    std::uint64_t omapBlock = 0;
    std::uint64_t rootTreeOID = 0x403;
    std::uint32_t rootTreeType = 0x2; // virtual
    std::uint64_t snapMetaTree = 0;
    std::uint32_t snapMetaTreeType = 0x40000002;
    std::uint64_t rootToXID = 0;
    std::uint64_t incompatibleFeatures = 0;
    std::string name = "Vol";
    std::uint16_t role = 0;
};
Bytes makeVolumeSuperblock(const VolumeContent& content, int blockSize = 4096);

// Writes sorted records as a B-tree whose nodes are numbered from nextBlock
// on; answers the root's reference. Node references are the blocks
// themselves (physical trees) or new virtual IDs collected in mappings.
struct TreeWriter {
    SectorSource& source;
    int blockSize = 4096;
    NodeContent shape; // type, subtype, flags of the tree's nodes
    bool isVirtual = false;
    std::uint64_t rootOID = 0;
    std::uint64_t nextBlock = 0;
    std::uint64_t nextOID = 0;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> mappings;
    // The blocks written, by level (0: the leaves).
    std::vector<std::vector<std::uint64_t>> blocksByLevel;

    std::uint64_t write(const std::vector<std::pair<Bytes, Bytes>>& records);

private:
    NodeContent node(const std::vector<std::pair<Bytes, Bytes>>& entries, int height, bool root) const;
    std::vector<std::vector<std::pair<Bytes, Bytes>>> split(const std::vector<std::pair<Bytes, Bytes>>& entries,
                                                             int height) const;
    std::uint64_t put(const std::vector<std::pair<Bytes, Bytes>>& entries, int height, bool root);
};

// The records of the catalog of a volume that mkapfs made (one root leaf).
std::vector<std::pair<Bytes, Bytes>> freshCatalogRecords(SectorSource& source, const APFSVolumeSuperblock& volume,
                                                         int blockSize = 4096);
// Writes records (sorted) as the volume's catalog, its nodes from block
// firstBlock on, and the volume's object map anew with their mappings;
// answers the catalog's writer, which knows the blocks it wrote.
TreeWriter writeCatalog(SectorSource& source, const APFSVolumeSuperblock& volume,
                        const std::vector<std::pair<Bytes, Bytes>>& records, std::uint64_t firstBlock, int blockSize = 4096);

} // namespace kx::apfstest

namespace kx {
// Diagnostics in test failures: "kind/structure block@offset #object".
inline void PrintTo(const APFSReadDiagnostic& d, std::ostream* out) {
    *out << static_cast<int>(d.kind) << "/" << static_cast<int>(d.structure) << " " << d.block << "@" << d.byteOffset << " #"
         << d.objectID;
}
} // namespace kx
