/*
 * Checks how a volume's catalog is opened, searched, listed and reported on when damaged, against
 * small containers built in memory. Most tests set up a CatalogFixture, let build() write the
 * blocks and a sector source over them, then open a tree and compare its answers with records
 * whose block and byte positions are known in advance. Volume options must be set before build().
 * Damage is done after it, to the image or to a copy of its bytes, and reaches the reader only
 * once a new source has been put in place. The last test covers the text helpers, which need no
 * container.
 */
#include "APFSTestBuilder.h"

#include "disk/MemorySectorSource.h"
#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSEntryTexts.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "filesystems/apfs/APFSObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace kx {
using namespace apfstest;

namespace {

using Record = std::pair<Bytes, Bytes>;

// The "[APFS DEBUG]" lines are written unless switched off; these tests make
// sure they are on, whatever a test before them did.
struct DebugLinesOn {
    // Initialised before the constructor's body runs, so it holds the setting from before the
    // switch. apfsDebugOutput() gives a reference, which is why the constructor and destructor can
    // assign to it.
    bool before = apfsDebugOutput();
    DebugLinesOn() { apfsDebugOutput() = true; }
    ~DebugLinesOn() { apfsDebugOutput() = before; }
};

// A container with one volume whose catalog is the given leaves: one leaf is
// the root itself; several hang below a root index node. Blocks: 0 container,
// 1-2 container object map, 3 volume, 4-5 volume object map, 6 catalog root,
// 7… further leaves (virtual object IDs 0x404…).
struct CatalogFixture {
    // 64 blocks of 4096 bytes. Tests that need more than the catalog's own blocks place theirs
    // higher, such as the snapshot blocks 20 to 24.
    ContainerImage image{64};
    // Object ID, transaction ID and block of each catalog node. The root comes first and build()
    // appends the leaves, so leaf i is at index i + 1. Tests erase or replace entries here and
    // write the object map again to break single references.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> volumeMappings;
    VolumeContent volumeContent;
    // Tree-information flags for the root node, read by build(). With 0x80 set, the root holds
    // child references relative to the catalog root's object ID.
    std::uint32_t treeFlags = 0;

    CatalogFixture() {
        volumeContent.omapBlock = 4;
        volumeMappings = {{0x403, 1, 6}};
    }

    // Writes the container from the outside in and then makes the source. With several leaves it
    // appends to volumeMappings, so it is meant to run once per fixture. Every leaf needs at least
    // one record when there are several, because its first key becomes the root's separator.
    void build(const std::vector<std::vector<Record>>& leaves) {
        image.putContainerSuperblock(1, 1, {0x402});
        image.putObjectMap(1, 2, {{0x402, 1, 3}});
        if (leaves.size() == 1) {
            NodeContent root;
            root.root = true;
            root.type = 2;
            root.treeFlags = treeFlags;
            root.entries = leaves[0];
            image.putBlock(6, makeNode(root));
        } else {
            NodeContent root;
            root.root = true;
            root.leaf = false;
            root.type = 2;
            root.level = 1;
            root.treeFlags = treeFlags;
            for (std::size_t i = 0; i < leaves.size(); ++i) {
                std::uint64_t oid = 0x404 + i;
                // In a hashed tree the first leaf, object 0x404, is referenced as 0x404 - 0x403 =
                // 1. The object map below still lists the full ID, so a reader that leaves out the
                // base finds nothing.
                std::uint64_t reference = (treeFlags & 0x80) ? oid - 0x403 : oid;
                // The separator is only the eight header bytes of the leaf's first key, without
                // name or offset. Leaves that continue the same folder therefore get equal
                // separators, and a search has to cope with that.
                root.entries.emplace_back(Bytes(leaves[i].front().first.begin(), leaves[i].front().first.begin() + 8), le64(reference));
                volumeMappings.emplace_back(oid, 1, 7 + i);
                NodeContent leaf;
                leaf.entries = leaves[i];
                image.putBlock(7 + i, makeNode(leaf));
            }
            image.putBlock(6, makeNode(root));
        }
        // Comes after the leaves are written, since the loop above is what fills in their
        // mappings.
        image.putObjectMap(4, 5, volumeMappings);
        image.putBlock(3, makeVolumeSuperblock(volumeContent));
        source = std::make_shared<MemorySectorSource>(image.bytes());
    }

    // Parses the superblock from the source, not from volumeContent, so it sees what a reader
    // would see. It needs build() to have run and a block 3 that parses, as the result is
    // dereferenced unchecked.
    APFSVolumeSuperblock volume() const { return *APFSVolumeSuperblock::parse(source->read(3 * 4096, 4096)); }
    std::optional<APFSFileSystemTree> open() const { return APFSFileSystemTree::open(volume(), source, 0, 4096); }

    std::shared_ptr<MemorySectorSource> source;
};

Record dir(std::uint64_t parent, const std::string& name, std::uint64_t id, std::uint16_t type) {
    return {plainDirectoryKey(parent, name), directoryValue(id, type)};
}
// The name inside the inode value is "x" whatever the file is called, so a correct name in a
// listing must have come from the directory record.
Record inode(std::uint64_t id, std::uint64_t parent, std::uint16_t mode, std::uint64_t size = 0) {
    return {key(id, 3), inodeValue(parent, id, mode, size, 1, "x")};
}
// The data is stored exactly as given, with no terminator added. A test that wants a trailing NUL
// has to put it into the string.
Record attribute(std::uint64_t id, const std::string& name, const std::string& data) {
    return {attributeKey(id, name), attributeValue(Bytes(data.begin(), data.end()))};
}


} // namespace

// The header keeps the record type in its top four bits, above the object ID, so raw headers do
// not sort in catalog order: 6/3 is smaller than 5/9 as a plain number. orderingKey() must put the
// object ID first for the choice of child to be right.
TEST(APFSFileSystemTree, ChildIndexChoosesTheEntryOrItsLeftNeighbour) {
    std::vector<APFSBTreeNode::Entry> entries(3);
    entries[0].key = key(5, 3);
    entries[1].key = key(5, 9);
    entries[2].key = key(7, 3);
    auto at = [&](std::uint64_t oid, std::uint64_t type) {
        return APFSFileSystemTree::childIndex(entries, APFSFileSystemTree::orderingKey(header(oid, type)));
    };
    EXPECT_EQ(at(5, 9), 1);
    EXPECT_EQ(at(5, 3), 0);
    // No entry is equal to 5/4. It lies between 5/3 and 5/9, so the child to search is the one
    // that starts at 5/3.
    EXPECT_EQ(at(5, 4), 0);
    EXPECT_EQ(at(6, 3), 1);
    // A key below the first separator still gives child 0, not an invalid index. Likewise 9/0
    // below, which is past the last separator, gives the last child.
    EXPECT_EQ(at(4, 1), 0);
    EXPECT_EQ(at(9, 0), 2);
}

TEST(APFSFileSystemTree, ListsSortedEntriesCompletedFromTheirInodes) {
    CatalogFixture f;
    // The directory records are deliberately not in the order expected of the listing, so the
    // listing must do the sorting. Digits compare as numbers: "a2" comes before "a10", which plain
    // byte order would reverse.
    f.build({{
        dir(2, "b", 20, 8), dir(2, "a10", 21, 8), dir(2, "a2", 22, 4), dir(2, "ln", 23, 10),
        inode(20, 2, 0100644, 1234),
        {key(21, 3), inodeValue(2, 21, 0100600, 5, 1, "a10", 0x20)},
        inode(22, 2, 040755),
        inode(23, 2, 0120755),
        attribute(23, "com.apple.fs.symlink", std::string("/System/Volumes/Data/x") + '\0'),
    }});
    auto tree = f.open();
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->rootBlock, 6u);
    // Written by default, with nothing set in the environment.
    ASSERT_TRUE(apfsDebugOutput());
    testing::internal::CaptureStdout();
    auto entries = tree->listDirectory(2).entries;
    auto output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(entryNames(entries), (std::vector<std::string>{"a2", "a10", "b", "ln"}));
    // For the root folder only this summary line is expected. The listing of folder 16 in the next
    // test also expects the leaf dump, the matches and the decoded names.
    EXPECT_EQ(output, "[APFS DEBUG] listDirectory(inode: 2): 4 raw scanned, 4 decoded ok, 0 decode failures\n");
    EXPECT_EQ(entries[2].size, 1234u);
    EXPECT_EQ(entries[2].mode, 0100644);
    // Entry 1 is "a10", whose inode was written with the BSD flag 0x20 (UF_COMPRESSED). The other
    // inodes have no flags.
    EXPECT_TRUE(entries[1].isCompressed);
    // The attribute was stored with a trailing NUL, which must not show up in the target.
    EXPECT_EQ(entries[3].symlinkTarget, "/System/Volumes/Data/x");
    EXPECT_TRUE(entries[3].symlinkCrossesToDataVolume);
    // The modification time lies in the leaf, 24 bytes into the inode value.
    ASSERT_TRUE(entries[2].modTimeOffset.has_value());
    // With a single leaf the root is the leaf, so the inode lies in block 6. Both offsets count
    // from the start of the image, which lets the next line read the time straight from the image
    // bytes.
    EXPECT_EQ(*entries[2].modTimeBlockStart, 6u * 4096);
    EXPECT_EQ(readUInt64LE(f.image.bytes(), static_cast<std::int64_t>(*entries[2].modTimeOffset)), 0x18F19F669A2B4C8Bull);
}

TEST(APFSFileSystemTree, DebugLinesOfASubdirectoryListing) {
    CatalogFixture f;
    // A directory key whose bytes behind the header are two zeros and hold no name. It counts as
    // scanned but cannot be decoded. The hex expected below is the whole key of ten bytes: 16 as
    // the low byte, type 9 in the top four bits of the eighth, then the two zeros.
    Bytes emptyName = key(16, 9, Bytes{0, 0});
    f.build({{dir(16, "b", 30, 8), {emptyName, directoryValue(31, 8)}, dir(16, "a", 32, 8), {key(17, 3), inodeValue(2, 17, 0, 0, 1, "z")}}});
    auto tree = *f.open();
    DebugLinesOn debugLines;
    testing::internal::CaptureStdout();
    auto entries = tree.listDirectory(16).entries;
    auto output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(entryNames(entries), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(output,
              "[APFS DEBUG] leaf 6 FULL DUMP (4 entries): 0:16/9* 1:16/9* 2:16/9* 3:17/3\n"
              "[APFS DEBUG] leaf 6: startIndex=0/4 matched=[\"a\", \"b\"] STOPPED (header changed)\n"
              "[APFS DEBUG] decode FAILED, raw key hex: 10000000000000900000\n"
              "[APFS DEBUG] listDirectory(inode: 16): 3 raw scanned, 2 decoded ok, 1 decode failures\n"
              "[APFS DEBUG] decoded names: a, b\n");
    // The record is a located finding, as are the entries without an inode.
    auto listing = tree.listDirectory(16);
    EXPECT_FALSE(listing.complete);
    using Kind = APFSReadDiagnostic::Kind;
    using Structure = APFSReadDiagnostic::Structure;
    // One finding for the nameless key and one each for files 30 and 32, since the only inode in
    // the leaf is 17. Entries without an inode are still listed by name.
    ASSERT_EQ(listing.diagnostics.size(), 3u);
    EXPECT_EQ(listing.diagnostics[0].kind, Kind::undecodableRecord);
    EXPECT_EQ(listing.diagnostics[0].block, 6u);
    EXPECT_EQ(listing.diagnostics[0].objectID, 16u);
    // File 30 is "b", yet it is reported before the finding for "a" (32): the findings do not
    // follow the sorted names. A missing inode has no place on disk, so block and offset are 0 and
    // only the object ID points to it.
    EXPECT_EQ(listing.diagnostics[1], (APFSReadDiagnostic{Kind::missingInode, Structure::inode, 0, 0, 30}));
}

TEST(APFSFileSystemTree, NamesCompareByTheVolumesRule) {
    // Case-insensitive volumes (feature 0x1) fold case fully (ß is ss);
    // every volume takes canonically equivalent forms as equal.
    const std::string cafe = "Caf\u00E9", strasse = "Stra\u00DFe";
    struct Case { std::uint64_t features; const char* path; bool found; };
    // The accent is written composed (U+00E9) in the catalog and as a letter plus U+0301 in
    // several paths, which must match under all three settings. Folding case does not drop
    // accents, so "/cafe" fails even with 0x1, and "/doc" shows that a mere prefix is no match.
    for (auto c : {Case{0x1, "/docs", true}, Case{0x1, "/DOCS", true}, Case{0x1, "/CAFE\u0301", true},
                   Case{0x1, "/STRASSE", true}, Case{0x1, "/cafe", false}, Case{0x1, "/doc", false},
                   Case{0x8, "/Docs", true}, Case{0x8, "/docs", false}, Case{0x8, "/Cafe\u0301", true},
                   Case{0x8, "/CAF\u00C9", false}, Case{0x0, "/Docs", true}, Case{0x0, "/DOCS", false},
                   Case{0x0, "/Cafe\u0301", true}, Case{0x0, "/strasse", false}}) {
        CatalogFixture f;
        f.volumeContent.incompatibleFeatures = c.features;
        auto record = [&](const std::string& name, std::uint64_t id) -> Record {
            // Volumes with neither feature have plain directory keys. The others have keys with a
            // name hash, which is computed over the case-folded name only for feature 0x1.
            if (c.features == 0) return dir(2, name, id, 8);
            return {hashedDirectoryKey(2, name, c.features == 1), directoryValue(id, 8)};
        };
        std::vector<Record> records = {record("Docs", 40), record(cafe, 41), record(strasse, 42)};
        // The order of hashed keys depends on their hashes, not on the names as written here, so
        // the records are sorted by key bytes. All three share the header of folder 2, which
        // leaves the bytes behind it to decide.
        std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.first < b.first; });
        f.build({records});
        auto resolved = f.open()->resolvePath(c.path, 2);
        EXPECT_EQ(resolved.has_value(), c.found) << c.features << " " << c.path;
    }
}

TEST(APFSFileSystemTree, PartialListingsSayWhatCouldNotBeRead) {
    using Kind = APFSReadDiagnostic::Kind;
    using Structure = APFSReadDiagnostic::Structure;
    using Names = std::vector<std::string>;
    // Entries a to e of the root folder over three leaves (blocks 7, 8, 9).
    auto build = [](CatalogFixture& f, bool withInodeOfD) {
        // All the files' inodes are in the last leaf, block 9. Damage to block 8 therefore costs
        // only the directory records of "c" and "d", and cannot cause missing-inode findings for
        // other files.
        std::vector<Record> last = {dir(2, "e", 54, 8), inode(50, 2, 0100644), inode(51, 2, 0100644), inode(52, 2, 0100644)};
        // Pushed between 52 and 54 to keep the leaf in object ID order.
        if (withInodeOfD) last.push_back(inode(53, 2, 0100644));
        last.push_back(inode(54, 2, 0100644));
        f.build({{inode(2, 1, 040755), dir(2, "a", 50, 8), dir(2, "b", 51, 8)}, {dir(2, "c", 52, 8), dir(2, "d", 53, 8)}, last});
    };
    struct Case {
        const char* damage;
        Names names;
        std::vector<APFSReadDiagnostic> diagnostics;
        bool complete;
    };
    // The finding expected for a record lost from leaf 8. Its offset is that of the record's table
    // slot within the image, and its object is 2, the folder being listed, because the record's
    // own key cannot be relied on.
    auto dropped = [](std::uint64_t slot) {
        return APFSReadDiagnostic{Kind::undecodableRecord, Structure::catalogNode, 8, 8 * 4096 + slot, 2};
    };
    // Changes leaf 8 and seals its checksum again.
    auto damageLeaf = [](Bytes& bytes, const std::function<void(std::uint8_t*)>& change) {
        // Works in place on the copied image. The checksum is computed after the change and stored
        // low byte first, so a broken structure is reported as itself and not as a bad checksum.
        std::uint8_t* leaf = bytes.data() + 8 * 4096;
        change(leaf);
        const auto sum = *computeAPFSObjectChecksum(ByteView(leaf, 4096));
        for (int i = 0; i < 8; ++i) leaf[i] = static_cast<std::uint8_t>(sum >> (8 * i));
    };
    // Hides the builder's put16 in this test, because it has to write through a pointer into a
    // leaf and not into a Bytes.
    auto put16 = [](std::uint8_t* at, std::uint16_t value) {
        at[0] = static_cast<std::uint8_t>(value);
        at[1] = static_cast<std::uint8_t>(value >> 8);
    };
    // Completeness and damage are separate matters. A bad checksum is reported, but every record
    // still reads, so the listing stays complete; a missing inode leaves all five names and yet
    // makes it incomplete. An unmapped leaf is reported at block 6, the index node with the
    // reference, as the leaf's own block is then unknown.
    for (const auto& c : std::vector<Case>{
             {"none", {"a", "b", "c", "d", "e"}, {}, true},
             {"unmapped leaf", {"a", "b", "e"}, {{Kind::unresolvedObject, Structure::catalogNode, 6, 6 * 4096, 0x405}}, false},
             {"unreadable leaf", {"a", "b", "e"}, {{Kind::unreadableBlock, Structure::catalogNode, 8, 8 * 4096, 0}}, false},
             {"bad checksum", {"a", "b", "c", "d", "e"}, {{Kind::badChecksum, Structure::catalogNode, 8, 8 * 4096, 0}}, true},
             {"missing inode", {"a", "b", "c", "d", "e"}, {{Kind::missingInode, Structure::inode, 0, 0, 53}}, false},
             // Structurally broken leaves whose checksums hold: each record
             // the node claims and that cannot be read soundly is a finding
             // at its table-of-contents slot (leaf 8 holds c at 56, d at 64).
             {"table space and free space zeroed", {"a", "b", "e"}, {dropped(56), dropped(64)}, false},
             {"key past the key area", {"a", "b", "c", "e"}, {dropped(64)}, false},
             {"two records share key bytes", {"a", "b", "e"}, {dropped(56), dropped(64)}, false},
         }) {
        CatalogFixture f;
        build(f, std::string(c.damage) != "missing inode");
        // A copy, as auto drops the reference. Later changes to the image do not reach it, so the
        // unmapped case copies again after rewriting the object map.
        auto bytes = f.image.bytes();
        if (std::string(c.damage) == "unmapped leaf") {
            // Index 2 is object 0x405 in block 8: the root is at index 0 and the first leaf at
            // index 1.
            f.volumeMappings.erase(f.volumeMappings.begin() + 2);
            f.image.putObjectMap(4, 5, f.volumeMappings);
            bytes = f.image.bytes();
        } else if (std::string(c.damage) == "unreadable leaf") {
            // Overwrites the node header as well, so the block no longer parses as a node. That is
            // why the expected finding is an unreadable block and not a bad checksum.
            std::fill(bytes.begin() + 8 * 4096, bytes.begin() + 9 * 4096, 0xEE);
        } else if (std::string(c.damage) == "bad checksum") {
            bytes[8 * 4096 + 2000] ^= 0x5A; // free space: the records still read
        } else if (std::string(c.damage) == "table space and free space zeroed") {
            // Bytes 42 to 47 are the length of the table space and the offset and length of the
            // free space. The record count at byte 36 still says two, so both slots are expected
            // as findings.
            damageLeaf(bytes, [&](std::uint8_t* leaf) { std::fill(leaf + 42, leaf + 48, 0); });
        } else if (std::string(c.damage) == "key past the key area") {
            // d's key offset (table slot 64) at the free space's start.
            damageLeaf(bytes, [&](std::uint8_t* leaf) { put16(leaf + 64, readUInt16LE(ByteView(leaf, 4096), 44)); });
        } else if (std::string(c.damage) == "two records share key bytes") {
            // Copies the key offset of "c" (slot 56) into the slot of "d". Both records are
            // expected to drop out, not only the changed one, since neither can claim the shared
            // bytes.
            damageLeaf(bytes, [&](std::uint8_t* leaf) { put16(leaf + 64, readUInt16LE(ByteView(leaf, 4096), 56)); });
        }
        // The source that build() made holds the undamaged container, so the tree must be opened
        // over a new one.
        f.source = std::make_shared<MemorySectorSource>(bytes);
        auto listing = f.open()->listDirectory(2);
        EXPECT_EQ(entryNames(listing.entries), c.names) << c.damage;
        EXPECT_EQ(listing.diagnostics, c.diagnostics) << c.damage;
        EXPECT_EQ(listing.complete, c.complete) << c.damage;
    }
}

TEST(APFSFileSystemTree, DamageThatEmptiesAListingIsReportedAtItsBlock) {
    using Kind = APFSReadDiagnostic::Kind;
    using Structure = APFSReadDiagnostic::Structure;
    // A folder (16) of 100 files: the root's records and the first 45
    // directory records in leaf 7, the other 55 in leaf 8, the inodes in
    // leaves 9 to 13. Block 5 is the volume object map's mapping tree.
    auto build = [](CatalogFixture& f) {
        // Leaf i goes to block 7 + i: index 0 and 1 hold the directory records, and 2 to 6 hold 20
        // inodes each.
        std::vector<std::vector<Record>> leaves(7);
        leaves[0] = {inode(2, 1, 040755), dir(2, "folder", 16, 4), inode(16, 2, 040755)};
        for (int i = 0; i < 100; ++i) {
            char name[8];
            // Padding to three digits makes byte order and number order agree, so the records are
            // already sorted as they are added.
            std::snprintf(name, sizeof name, "f%03d", i);
            leaves[i < 45 ? 0 : 1].push_back(dir(16, name, 100 + static_cast<std::uint64_t>(i), 8));
            leaves[2 + static_cast<std::size_t>(i / 20)].push_back(inode(100 + static_cast<std::uint64_t>(i), 16, 0100644, 1));
        }
        f.build(leaves);
    };
    // Changes a block and seals its checksum again, as a tool that writes
    // the damage would.
    auto resealed = [](Bytes& bytes, std::uint64_t block, const std::function<void(Bytes&)>& change) {
        // Changes a copy of the block, since seal() and the change functions take a whole Bytes.
        // Sealing must follow the change, or the reader would report a bad checksum on top of the
        // damage under test.
        Bytes node(bytes.begin() + static_cast<std::ptrdiff_t>(block * 4096),
                   bytes.begin() + static_cast<std::ptrdiff_t>((block + 1) * 4096));
        change(node);
        seal(node);
        std::copy(node.begin(), node.end(), bytes.begin() + static_cast<std::ptrdiff_t>(block * 4096));
    };
    // Where record i's key lies in a node.
    auto keyStart = [](const Bytes& node, std::int64_t i, bool fixed) {
        const auto parsed = APFSBTreeNode::parse(node, 4096);
        // Object map nodes have fixed records, with keys and values of 16 bytes each. Their key
        // begins with the object ID, so writing eight bytes at this position replaces that ID.
        const auto at = fixed ? parsed->locate(i, 16, 16) : parsed->locate(i);
        return static_cast<std::size_t>(at->keyStart);
    };
    struct Case {
        const char* damage;
        std::uint64_t block; // 0: none
        std::function<void(Bytes&)> change;
        std::size_t entries;
        std::vector<APFSReadDiagnostic> diagnostics;
        bool complete;
    };
    const std::uint64_t leaf7 = 7 * 4096, omapRoot = 5 * 4096;
    // Expected offsets point at table slots, which start at byte 56 of the node. A catalog slot
    // takes 8 bytes, so record 3 is at 56 + 24 = 80 and record 19 at 56 + 152 = 208. A slot of the
    // fixed-size object map takes 4, so its record 1 is at 60. In the object map cases a second
    // finding names 0x403, the catalog root that could not be resolved.
    const std::vector<Case> cases = {
        {"none", 0, {}, 100, {}, true},
        // The folder's inode key raised far past its neighbours: a bisection
        // lands past the folder's records, and the first key it meets is
        // greater than theirs. Record 3 is the first below its predecessor.
        {"catalog keys out of order", 7,
         [&](Bytes& node) { put32(node, keyStart(node, 2, false), 0x0FFFFFF0); },
         100, {{Kind::keysOutOfOrder, Structure::catalogNode, 7, leaf7 + 56 + 3 * 8, 0}}, false},
        // The catalog root's own mapping raised past the others: the volume
        // opens to nothing.
        {"object-map root keys out of order", 5,
         [&](Bytes& node) { put64(node, keyStart(node, 0, true), 0x0FFFFFF0); },
         0,
         {{Kind::keysOutOfOrder, Structure::volumeObjectMap, 5, omapRoot + 56 + 4, 0},
          {Kind::unresolvedObject, Structure::volumeObjectMap, 5, omapRoot, 0x403}},
         false},
        {"object-map root is no node", 5, [](Bytes& node) { put32(node, 24, 0x40000055); }, 0,
         {{Kind::unreadableBlock, Structure::volumeObjectMap, 5, omapRoot, 0},
          {Kind::unresolvedObject, Structure::volumeObjectMap, 5, omapRoot, 0x403}},
         false},
        {"object-map root without keys", 5, [](Bytes& node) { put32(node, 36, 0); }, 0,
         {{Kind::unresolvedObject, Structure::volumeObjectMap, 5, omapRoot, 0x403}}, false},
        // The last inode of leaf 9 cannot be read: the listing meets it where
        // its scan ends, and so does the lookup of every inode from 100 to
        // 120. It is shown once, as the listing met it.
        {"record met by every lookup", 9,
         [&](Bytes& node) { put16(node, 56 + 8 * 19, readUInt16LE(node, 44)); },
         100,
         {{Kind::undecodableRecord, Structure::catalogNode, 9, 9 * 4096 + 56 + 8 * 19, 16},
          {Kind::missingInode, Structure::inode, 0, 0, 119}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        CatalogFixture f;
        build(f);
        auto bytes = f.image.bytes();
        // Block 0 marks the undamaged case, whose change function is empty and would throw if
        // called.
        if (c.block != 0) resealed(bytes, c.block, c.change);
        f.source = std::make_shared<MemorySectorSource>(bytes);
        // Opens and lists in one call, so that findings from a failed opening still come back in
        // the listing when there is no tree to ask.
        const auto [tree, listing] = listAPFSVolumeDirectory(f.volume(), f.source, 0, 4096, 16);
        // In these cases, no entries means that the volume did not open at all. Where the tree
        // does open, all 100 files are listed despite the damage.
        EXPECT_EQ(tree.has_value(), c.entries != 0);
        EXPECT_EQ(listing.entries.size(), c.entries);
        EXPECT_EQ(listing.diagnostics, c.diagnostics);
        EXPECT_EQ(listing.complete, c.complete);
    }
}

TEST(APFSFileSystemTree, AListingReadsEachBlockOnce) {
    // Thirty files over four leaves: the inode lookups of the listing start at
    // the root each time, but no block is read twice, and a second listing
    // of the same tree reads nothing.
    std::vector<std::vector<Record>> leaves(4);
    leaves[0].push_back(inode(2, 1, 040755));
    // The first 15 files go to block 7 and the rest to block 8, with their inodes split the same
    // way over blocks 9 and 10. Listing the folder therefore needs all four leaves.
    for (int i = 0; i < 30; ++i) leaves[i < 15 ? 0 : 1].push_back(dir(2, "f" + std::to_string(i), 100 + i, 8));
    for (int i = 0; i < 30; ++i) leaves[i < 15 ? 2 : 3].push_back(inode(static_cast<std::uint64_t>(100 + i), 2, 0100644, 10 + i));
    CatalogFixture f;
    f.build(leaves);
    auto tree = *f.open();
    // Counted from after open(), so its own reads are left out of the limit below.
    auto before = f.source->readCount();
    auto listing = tree.listDirectory(2);
    EXPECT_EQ(listing.entries.size(), 30u);
    EXPECT_TRUE(listing.complete);
    // Its size is 10 + 29 = 39. In plain byte order "f9" would come last, with size 19, so this
    // also checks the sorting by number.
    EXPECT_EQ(listing.entries.back().size, 39u); // "f29" sorts last
    EXPECT_LE(f.source->readCount() - before, 4u);   // the four leaves; root and mapping node were read by open()
    auto second = f.source->readCount();
    tree.listDirectory(2);
    EXPECT_EQ(f.source->readCount(), second);
}

TEST(APFSFileSystemTree, HashedKeysOnCaseAndNormalisationInsensitiveVolumes) {
    for (std::uint64_t features : {0x1ull, 0x8ull}) {
        CatalogFixture f;
        f.volumeContent.incompatibleFeatures = features;
        f.build({{{hashedDirectoryKey(2, "Docs", features == 1), directoryValue(40, 4)}, inode(40, 2, 040755)}});
        auto tree = *f.open();
        EXPECT_TRUE(tree.usesHashedDirectoryKeys);
        // Captured only to keep the debug lines out of the test log; the text is thrown away.
        testing::internal::CaptureStdout();
        auto entries = tree.listDirectory(2).entries;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(entryNames(entries), std::vector<std::string>{"Docs"}) << features;
    }
}

TEST(APFSFileSystemTree, ScansRunsAcrossLeavesAndSkipsUnresolvableChildren) {
    CatalogFixture f;
    f.build({
        {inode(2, 1, 040755), dir(5, "a", 50, 8)},
        {dir(5, "b", 51, 8), dir(5, "c", 52, 8), inode(9, 2, 0100644)},
        {inode(10, 2, 0100644)},
    });
    auto tree = *f.open();
    auto records = tree.scan(APFSFileSystemTree::header(5, APFSFileSystemTree::directoryRecord));
    // The run starts at the end of block 7, goes on in block 8 and stops at inode 9, the first
    // record with another header.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].block, 7u);
    EXPECT_EQ(records[2].block, 8u);
    // The separator of block 8 is exactly 5/9, yet the run begins one leaf earlier. The search
    // must not simply go to the child with the equal separator, or "a" would be lost.
    EXPECT_EQ(tree.leafNodeBlock(APFSFileSystemTree::header(5, APFSFileSystemTree::directoryRecord)), 7u);
    EXPECT_EQ(tree.leafNodeBlock(APFSFileSystemTree::header(10, APFSFileSystemTree::inode)), 9u);

    // Remove the mapping of the second leaf: its records drop out, the rest stay.
    CatalogFixture g;
    g.build({{dir(5, "a", 50, 8)}, {dir(5, "b", 51, 8)}, {dir(5, "c", 52, 8)}});
    // Takes out object 0x405, the middle leaf. All three leaves belong to the same folder, so the
    // scan has to step over the gap to reach "c".
    g.volumeMappings.erase(g.volumeMappings.begin() + 2);
    g.image.putObjectMap(4, 5, g.volumeMappings);
    g.source = std::make_shared<MemorySectorSource>(g.image.bytes());
    auto damaged = *g.open();
    DebugLinesOn debugLines;
    testing::internal::CaptureStdout();
    auto found = damaged.scan(APFSFileSystemTree::header(5, APFSFileSystemTree::directoryRecord), true);
    auto output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(found.size(), 2u);
    // 1029 is 0x405 in decimal, and child #1 counts from 0. The test looks for this one line only,
    // as the scan writes others too.
    EXPECT_NE(output.find("[APFS DEBUG] index 6: child #1 oid 1029 FAILED to resolve"), std::string::npos);
}

TEST(APFSFileSystemTree, HashedTreesAddTheCatalogBaseToChildReferences) {
    CatalogFixture f;
    f.treeFlags = 0x80;
    f.build({{dir(5, "a", 50, 8)}, {dir(5, "b", 51, 8)}});
    auto tree = *f.open();
    EXPECT_TRUE(tree.isHashedTree);
    EXPECT_EQ(tree.catalogBaseOID, 0x403u);
    // Both records are found only if the references 1 and 2 in the root are turned into 0x404 and
    // 0x405 before the object map is asked.
    EXPECT_EQ(tree.scan(APFSFileSystemTree::header(5, APFSFileSystemTree::directoryRecord)).size(), 2u);
}

TEST(APFSFileSystemTree, LoopsInTheCatalogEnd) {
    CatalogFixture f;
    f.build({{dir(5, "a", 50, 8)}, {dir(5, "b", 51, 8)}});
    // Both children of the root now lead back to the root itself.
    f.volumeMappings = {{0x403, 1, 6}, {0x404, 1, 6}, {0x405, 1, 6}};
    f.image.putObjectMap(4, 5, f.volumeMappings);
    f.source = std::make_shared<MemorySectorSource>(f.image.bytes());
    auto tree = *f.open();
    // The root is met again as its own child. The scan must give up there and answer with nothing,
    // not go round without end.
    EXPECT_TRUE(tree.scan(APFSFileSystemTree::header(5, APFSFileSystemTree::directoryRecord)).empty());
    EXPECT_EQ(tree.leafNodeBlock(APFSFileSystemTree::header(5, APFSFileSystemTree::directoryRecord)), 6u);
}

TEST(APFSFileSystemTree, UnreadableRootStillOpens) {
    CatalogFixture f;
    f.build({{dir(5, "a", 50, 8)}});
    // Done after build(), which would otherwise write a good root over it. The object map still
    // leads to block 6, so the tree can be located though its root cannot be parsed.
    f.image.putBlock(6, Bytes(4096, 0xEE));
    f.source = std::make_shared<MemorySectorSource>(f.image.bytes());
    auto tree = f.open();
    ASSERT_TRUE(tree.has_value());
    // The hashed flag is kept in the root node itself, so with an unreadable root it stays false.
    EXPECT_FALSE(tree->isHashedTree);
    DebugLinesOn debugLines;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(tree->scan(APFSFileSystemTree::header(5, 9), true).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[APFS DEBUG] block 6: FAILED to read/parse node\n");
}

TEST(APFSFileSystemTree, RecordsAndExtents) {
    CatalogFixture f;
    f.build({{
        {key(60, 3), Bytes(91)},
        {extentKey(61, 8192), extentValue(4096, 300)},
        {extentKey(61, 0), extentValue(0xFF00000000001000ull, 100)},
        {extentKey(61, 4096), extentValue(4096, 200)},
        {attributeKey(62, "com.apple.fs.symlink"), attributeValue({})},
        attribute(62, "com.apple.fs.symlink", "target"),
    }});
    auto tree = *f.open();
    // The fixed part of an inode value takes 92 bytes, so this one is a single byte short and must
    // be refused, not read past its end.
    EXPECT_FALSE(tree.inodeRecord(60).has_value()); // 91-byte value
    auto extent = tree.firstFileExtent(61);
    ASSERT_TRUE(extent.has_value());
    // The extent at offset 0 is taken although the one at 8192 was written first. Its length field
    // is 0xFF00000000001000, where the top byte holds flags: only the low 56 bits count, which
    // gives 0x1000 = 4096.
    EXPECT_EQ(*extent, (APFSFileExtent{0, 4096, 100}));
    // Every extent of the stream, in file order, for reading the file whole.
    EXPECT_EQ(tree.fileExtents(61),
              (std::vector<APFSFileExtent>{{0, 4096, 100}, {4096, 4096, 200}, {8192, 4096, 300}}));
    EXPECT_TRUE(tree.fileExtents(62).empty());
    // File 62 has two symlink attributes, the first without data. The empty one is passed over and
    // the next one gives the target.
    EXPECT_EQ(tree.symlinkTarget(62), "target");
    EXPECT_FALSE(tree.symlinkTarget(63).has_value());
}

TEST(APFSFileSystemTree, ResolvesPathsFirmlinksAndTheVolumesMount) {
    CatalogFixture f;
    f.build({{
        dir(2, "Users", 20, 4), dir(2, "etc", 21, 10), dir(2, "private", 22, 4), dir(2, "Applications", 23, 4),
        attribute(20, "com.apple.fs.firmlink", "Users"),
        dir(22, "etc", 24, 10),
        dir(23, "Tools", 25, 4),
    }});
    auto tree = *f.open();
    auto resolve = [&](const std::string& path) { return tree.resolvePath(path, 2); };
    // "/" is the root folder, also when the tree holds no record of it.
    for (auto path : {"/", "//"}) {
        auto root = resolve(path);
        ASSERT_TRUE(root && std::holds_alternative<APFSFileSystemTree::Resolved>(*root)) << path;
        // The catalog in this test has no inode 2, so the entry for the root folder has to be made
        // up by the resolver.
        EXPECT_EQ(std::get<APFSFileSystemTree::Resolved>(*root).entry.fileID, 2u);
        EXPECT_EQ(std::get<APFSFileSystemTree::Resolved>(*root).entry.type, kAPFSTypeDirectory);
    }
    // An empty path names nothing, unlike "/" or "//", which name the root folder.
    EXPECT_FALSE(resolve("").has_value());

    // Folder 2 has no "System" entry here, so the mount must be recognised from the path itself.
    // The rest of the path is handed back without a leading slash, for a search in the other
    // volume.
    auto mount = resolve("/System/Volumes/Data/Users/alice");
    ASSERT_TRUE(mount && std::holds_alternative<APFSFileSystemTree::CrossesVolumesMount>(*mount));
    EXPECT_EQ(std::get<APFSFileSystemTree::CrossesVolumesMount>(*mount).volumeName, "Data");
    EXPECT_EQ(std::get<APFSFileSystemTree::CrossesVolumesMount>(*mount).remainingPath, "Users/alice");
    auto preboot = resolve("/System/Volumes/Preboot");
    EXPECT_EQ(std::get<APFSFileSystemTree::CrossesVolumesMount>(*preboot).remainingPath, "");

    // Folder 20 carries the firmlink attribute, and nothing is stored under it. The resolver must
    // stop at the firmlink and pass on its target with the remaining names, not report "alice" as
    // missing.
    auto firm = resolve("/Users/alice/notes.txt");
    ASSERT_TRUE(firm && std::holds_alternative<APFSFileSystemTree::CrossesFirmlink>(*firm));
    EXPECT_EQ(std::get<APFSFileSystemTree::CrossesFirmlink>(*firm).remainingPath, "Users/alice/notes.txt");

    // Empty components from repeated or trailing slashes are skipped.
    auto tools = resolve("//Applications///Tools/");
    ASSERT_TRUE(tools && std::holds_alternative<APFSFileSystemTree::Resolved>(*tools));
    EXPECT_EQ(std::get<APFSFileSystemTree::Resolved>(*tools).entry.fileID, 25u);
    EXPECT_FALSE(resolve("/etc/hosts").has_value());          // links inside a path are not followed
    // A link as the last component is answered as the link itself, with type 10. Only a link in
    // the middle of a path ends the search.
    auto link = resolve("/private/etc");
    EXPECT_EQ(std::get<APFSFileSystemTree::Resolved>(*link).entry.type, 10);
    EXPECT_FALSE(resolve("/applications/Tools").has_value()); // case matters

    EXPECT_TRUE(tree.symlinkTargetCrossesToDataVolume("/System/Volumes/Data", 2));
    // A relative target is resolved from the folder given, here the root folder, where "Users" is
    // a firmlink and so leads to the data volume.
    EXPECT_TRUE(tree.symlinkTargetCrossesToDataVolume("Users/alice", 2));
    EXPECT_FALSE(tree.symlinkTargetCrossesToDataVolume("../Users", 2));
    // Whole components must match: "DataX" merely begins with "Data" and is no data volume path.
    EXPECT_FALSE(tree.symlinkTargetCrossesToDataVolume("/System/Volumes/DataX/a", 2));
}

TEST(APFSFileSystemTree, OpensTheSnapshotNamedByRootToXID) {
    // Snapshot metadata (a physical leaf at block 20) lists snapshots 300 and
    // 500, whose superblocks (blocks 21, 22) have catalogs at blocks 23, 24.
    CatalogFixture f;
    // Both fields go into the volume superblock, so they must be set before build() writes it.
    f.volumeContent.snapMetaTree = 20;
    f.volumeContent.rootToXID = 500;
    f.build({{dir(2, "live", 70, 8)}});
    NodeContent snapshots;
    snapshots.root = true;
    snapshots.type = 0x40000002;
    snapshots.subtype = 0x10;
    // 50 bytes is the fixed part of a snapshot metadata value. Bytes 8 to 15 name the block of the
    // snapshot's superblock, the only field filled in here.
    Bytes meta300(50), meta500(50);
    put64(meta300, 8, 21);
    put64(meta500, 8, 22);
    // Snapshot metadata keys carry the snapshot's transaction ID where other keys have an object
    // ID.
    snapshots.entries = {{key(300, 1), meta300}, {key(500, 1), meta500}};
    f.image.putBlock(20, makeNode(snapshots));
    for (auto [block, xid, catalog, name] : {std::tuple{21, 300, 23, "old"}, std::tuple{22, 500, 24, "wanted"}}) {
        VolumeContent content;
        content.xid = static_cast<std::uint64_t>(xid);
        // These catalogs are physical, so the root's object ID is the block number itself and no
        // object map is needed to find it.
        content.rootTreeOID = static_cast<std::uint64_t>(catalog);
        content.rootTreeType = 0x40000002;
        f.image.putBlock(static_cast<std::uint64_t>(block), makeVolumeSuperblock(content));
        NodeContent root;
        root.root = true;
        root.type = 0x40000002;
        root.entries = {dir(2, name, 71, 8)};
        f.image.putBlock(static_cast<std::uint64_t>(catalog), makeNode(root));
    }
    f.source = std::make_shared<MemorySectorSource>(f.image.bytes());
    auto tree = f.open();
    ASSERT_TRUE(tree.has_value());
    // Block 6 would be the live catalog and 23 that of snapshot 300, so 24 shows that the wanted
    // snapshot was chosen.
    EXPECT_EQ(tree->rootBlock, 24u);
    EXPECT_EQ(tree->xid, 500u);
    EXPECT_FALSE(tree->objectMap.has_value());
    // Without a wanted ID the session's direct call takes the oldest snapshot.
    EXPECT_EQ(APFSFileSystemTree::snapshotRoot(f.volume(), *f.source, 0, 4096)->rootBlock, 23u);

    // A live tree whose object map cannot be read does not fall back to a snapshot.
    auto live = f.volume();
    // With no snapshot wanted, the live tree has to open through its object map, which is now set
    // to block 40, where the test has written nothing. The snapshots are still readable, so
    // success here would mean that old contents were passed off as the live ones.
    live.rootToXID = 0;
    live.objectMapOID = 40;
    EXPECT_FALSE(APFSFileSystemTree::open(live, f.source, 0, 4096).has_value());
}

TEST(APFSEntryTexts, Texts) {
    // 0x81ED is 0100755, a regular file. The file type bits do not show in the text, and neither
    // do the set-ID and sticky bits of 0x0FFF below.
    EXPECT_EQ(apfsPermissionsText(0x81ED), "rwxr-xr-x");
    EXPECT_EQ(apfsPermissionsText(0x0FFF), "rwxrwxrwx");
    EXPECT_EQ(apfsFileTypeText(4), "4 (DT_DIR)");
    EXPECT_EQ(apfsFileTypeText(3), "3 (?)");
    // Zero stands for no time and gives a dash, not the start of 1970. Times are in nanoseconds,
    // so the 1000000000 below is one second after the epoch.
    EXPECT_EQ(apfsTimestampText(0), "\u2013");
    EXPECT_EQ(apfsTimestampText(1000000000), "Jan 1, 1970, 12:00:01 AM");
    EXPECT_EQ(apfsHexByteTexts(Bytes{0x0A, 0xFF, 0x00, 0x9B}), (std::vector<std::string>{"0a", "ff", "00", "9b"}));
}

} // namespace kx
