// Containers made by mkapfs, extended with catalog records written here and
// checked by apfsck, then read back.

#include "APFSTestBuilder.h"

#include "disk/ImageFileSectorSource.h"
#include "disk/MemorySectorSource.h"
#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSFileSystemTree.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

namespace kx {
using namespace apfstest;
using test::runCommand;
using test::shellQuoted;
using test::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

struct Container {
    std::shared_ptr<ImageFileSectorSource> source;
    APFSContainerSuperblock superblock;
    APFSVolumeSuperblock volume;
    std::uint64_t volumeBlock = 0;
};

Container openContainer(const fs::path& image) {
    Container c;
    c.source = ImageFileSectorSource::open(image);
    auto block0 = c.source->read(0, 4096);
    c.superblock = APFSContainerSuperblock::parse(block0)->newestCheckpoint(*c.source, 0);
    auto volumes = c.superblock.resolveVolumes(*c.source, 0);
    EXPECT_EQ(volumes.size(), 1u);
    c.volumeBlock = volumes.at(0).physicalBlock;
    c.volume = *APFSVolumeSuperblock::parse(c.source->read(c.volumeBlock * c.superblock.blockSize, c.superblock.blockSize));
    return c;
}

fs::path makeContainer(const TemporaryFolder& folder, const std::string& options) {
    auto image = folder / "container.img";
    std::ofstream(image).close();
    fs::resize_file(image, 128 << 20);
    const auto made = runCommand("mkapfs " + options + " -L Kestrel " + shellQuoted(image.string()));
    EXPECT_EQ(made.exitCode, 0) << "mkapfs (apfsprogs) is needed\n" << made.output;
    return image;
}

// A file of the sample content: its size and the extents that cover it.
struct SampleFile {
    std::string name;
    std::uint64_t size;
};

// "Ärger.txt" composed; its decomposed form looks up the same file.
const std::string kUmlautName = "\u00C4rger.txt";
const std::vector<SampleFile> kSampleFiles = {{"a2.txt", 5}, {"a10.txt", 4096}, {"b.txt", 6000}, {kUmlautName, 1}};

// Adds a folder with four files and a symbolic link to the root directory of
// the container's volume, as a file system would. The files' data are holes
// (extents without blocks), one 4096-byte extent per block, so that no block
// needs to be allocated.
void addSampleContent(Container& c, bool caseFold) {
    auto tree = *APFSFileSystemTree::open(c.volume, c.source, 0, 4096);
    auto original = c.source->read(tree.rootBlock * 4096, 4096);
    auto node = *APFSBTreeNode::parse(original, 4096);

    std::vector<std::pair<Bytes, Bytes>> records;
    for (auto& e : node.entries()) {
        if (readUInt64LE(e.key, 0) == header(2, 3)) put32(e.value, 56, 2); // root now has two children
        records.emplace_back(e.key, e.value);
    }
    auto drec = [&](std::uint64_t parent, const std::string& name, std::uint64_t id, std::uint16_t type) {
        records.emplace_back(hashedDirectoryKey(parent, name, caseFold), directoryValue(id, type));
    };
    drec(2, "docs", 16, 4);
    records.emplace_back(key(16, 3), inodeValue(2, 16, 040755, 0, static_cast<std::int32_t>(kSampleFiles.size()), "docs"));
    std::uint64_t id = 17;
    for (const auto& file : kSampleFiles) {
        std::uint64_t allocated = (file.size + 4095) / 4096 * 4096;
        drec(16, file.name, id, 8);
        records.emplace_back(key(id, 3), inodeValue(16, id, 0100644, file.size, 1, file.name, 0, allocated));
        records.emplace_back(key(id, 6), le32(1)); // the data stream's reference count
        for (std::uint64_t at = 0; at < allocated; at += 4096) records.emplace_back(extentKey(id, at), extentValue(4096, 0));
        ++id;
    }
    const std::uint64_t link = id++;
    drec(2, "link", link, 10);
    records.emplace_back(key(link, 3), inodeValue(2, link, 0120755, 0, 1, "link"));
    std::string target = "docs/b.txt";
    Bytes data(target.begin(), target.end());
    data.push_back(0);
    records.emplace_back(attributeKey(link, "com.apple.fs.symlink"), attributeValue(data, 0x2 | 0x4));
    std::sort(records.begin(), records.end(), catalogLess);

    NodeContent content;
    content.oid = readUInt64LE(original, 8);
    content.xid = readUInt64LE(original, 16);
    content.type = readUInt32LE(original, 24);
    content.subtype = readUInt32LE(original, 28);
    content.root = true;
    content.treeFlags = readUInt32LE(original, 4096 - 40);
    content.entries = records;
    ASSERT_TRUE(c.source->write(tree.rootBlock * 4096, makeNode(content)));

    auto volume = c.source->read(c.volumeBlock * 4096, 4096);
    put64(volume, 176, id); // next object ID
    put64(volume, 184, kSampleFiles.size());
    put64(volume, 192, 1);  // directories
    put64(volume, 200, 1);  // symbolic links
    seal(volume);
    ASSERT_TRUE(c.source->write(c.volumeBlock * 4096, volume));
    c.volume = *APFSVolumeSuperblock::parse(volume);
}

// What python3-fsapfs finds at each path of the container's first volume:
// "identifier size extents" per line, "-" when the path does not resolve.
std::vector<std::string> oracleLookups(const fs::path& image, const std::vector<std::string>& paths) {
    static const std::string script = R"(
import pyfsapfs, sys
container = pyfsapfs.container()
container.open(sys.argv[1])
volume = container.get_volume(0)
for path in sys.argv[2:]:
    entry = volume.get_file_entry_by_path(path)
    print('-' if entry is None else '%d %d %d' % (entry.identifier, entry.size, entry.number_of_extents))
)";
    std::string command = "/usr/bin/python3 -c " + shellQuoted(script) + " " + shellQuoted(image.string());
    for (auto& path : paths) command += " " + shellQuoted(path);
    auto [status, output] = runCommand(command);
    EXPECT_EQ(status, 0) << "python3-fsapfs is needed\n" << output;
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The same through the tree.
std::string ownLookup(const APFSFileSystemTree& tree, const std::string& path) {
    auto resolved = tree.resolvePath(path, 2);
    if (!resolved || !std::holds_alternative<APFSFileSystemTree::Resolved>(*resolved)) return "-";
    auto id = std::get<APFSFileSystemTree::Resolved>(*resolved).entry.fileID;
    auto inode = tree.inodeRecord(id);
    if (!inode) return "no inode";
    return std::to_string(id) + " " + std::to_string(inode->dataStreamSize.value_or(0)) + " " +
           std::to_string(tree.fileExtents(inode->privateID).size());
}


} // namespace

class APFSContainerImage : public testing::TestWithParam<bool> {};

TEST_P(APFSContainerImage, ReadsAContainerThatApfsckAccepts) {
    bool caseSensitive = GetParam();
    TemporaryFolder folder;
    auto image = makeContainer(folder, caseSensitive ? "-s" : "");
    auto c = openContainer(image);
    EXPECT_EQ(c.superblock.blockSize, 4096u);
    EXPECT_EQ(c.volume.volumeName, "Kestrel");
    // Case-insensitive volumes set bit 0x1, case-sensitive ones 0x8: both hash.
    EXPECT_EQ(c.volume.incompatibleFeatures & 0x9, caseSensitive ? 0x8u : 0x1u);

    addSampleContent(c, !caseSensitive);
    c.source.reset();
    auto [status, report] = runCommand("apfsck -cuw " + shellQuoted(image.string()));
    ASSERT_EQ(status, 0) << "apfsck refused the written catalog: " << report;

    c = openContainer(image);
    auto tree = APFSFileSystemTree::open(c.volume, c.source, 0, 4096);
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(tree->usesHashedDirectoryKeys);
    EXPECT_EQ(tree->namesAreCaseInsensitive, !caseSensitive);
    testing::internal::CaptureStdout();
    auto root = tree->listDirectory(2);
    auto docs = tree->listDirectory(16);
    auto top = tree->listDirectory(1);
    testing::internal::GetCapturedStdout();
    for (auto* listing : {&root, &docs, &top}) {
        EXPECT_TRUE(listing->complete);
        EXPECT_TRUE(listing->diagnostics.empty());
    }
    EXPECT_EQ(entryNames(top.entries), (std::vector<std::string>{"private-dir", "root"}));
    EXPECT_EQ(entryNames(root.entries), (std::vector<std::string>{"docs", "link"}));
    EXPECT_EQ(entryNames(docs.entries), (std::vector<std::string>{"a2.txt", "a10.txt", kUmlautName, "b.txt"}));
    EXPECT_EQ(root.entries[1].symlinkTarget, "docs/b.txt");
    EXPECT_FALSE(root.entries[1].symlinkCrossesToDataVolume);
    EXPECT_EQ(root.entries[0].mode, 040755);

    // Sizes, extents and lookups agree with an independent reader; on a
    // case-insensitive volume names are found whatever their case.
    std::vector<std::string> paths = {"/docs/missing"};
    for (const auto& file : kSampleFiles) paths.push_back("/docs/" + file.name);
    if (!caseSensitive) {
        for (auto path : {"/DOCS/B.TXT", "/Docs/A10.txt", "/docs/\u00E4RGER.TXT"}) paths.push_back(path);
    }
    auto expected = oracleLookups(image, paths);
    ASSERT_EQ(expected.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(ownLookup(*tree, paths[i]), expected[i]) << paths[i];
    for (const auto& file : kSampleFiles) {
        auto entry = std::find_if(docs.entries.begin(), docs.entries.end(), [&](auto& e) { return e.name == file.name; });
        ASSERT_NE(entry, docs.entries.end());
        EXPECT_EQ(entry->size, file.size) << file.name;
    }
    if (caseSensitive) {
        EXPECT_EQ(ownLookup(*tree, "/DOCS/B.TXT"), "-");
    }
    // Both kinds of volume find a name in either Unicode form (the oracle
    // finds only the stored form).
    EXPECT_EQ(ownLookup(*tree, "/docs/A\u0308rger.txt"), ownLookup(*tree, "/docs/" + kUmlautName));
}

INSTANTIATE_TEST_SUITE_P(CaseSensitivity, APFSContainerImage, testing::Bool(),
                         [](const auto& info) { return info.param ? "CaseSensitive" : "CaseInsensitive"; });

TEST(APFSContainerImage, DamagedContainersDoNotCrash) {
    TemporaryFolder folder;
    auto image = makeContainer(folder, "");
    auto c = openContainer(image);
    auto tree = *APFSFileSystemTree::open(c.volume, c.source, 0, 4096);
    auto rootBlock = tree.rootBlock;
    c.source.reset();

    // Every byte of the catalog root flipped in turn would be slow; flip a
    // spread of them, and truncate the container in the middle.
    for (std::uint64_t offset : {40ull, 42ull, 56ull, 60ull, 200ull, 4000ull, 4056ull}) {
        auto copy = folder / "copy.img";
        fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
        {
            std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(rootBlock * 4096 + offset));
            file.put('\xFF');
        }
        auto damaged = openContainer(copy);
        if (auto t = APFSFileSystemTree::open(damaged.volume, damaged.source, 0, 4096)) {
            testing::internal::CaptureStdout();
            t->listDirectory(1);
            t->resolvePath("/a/b", 2);
            testing::internal::GetCapturedStdout();
        }
    }
    fs::resize_file(image, static_cast<std::uintmax_t>(rootBlock * 4096 + 100));
    auto truncated = ImageFileSectorSource::open(image);
    auto volume = c.volume;
    auto t = APFSFileSystemTree::open(volume, truncated, 0, 4096);
    ASSERT_TRUE(t.has_value());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(t->listDirectory(1).entries.empty());
    testing::internal::GetCapturedStdout();
}

TEST(APFSContainerImage, DamageThatEmptiesAListingIsReportedAtItsBlock) {
    using Kind = APFSReadDiagnostic::Kind;
    TemporaryFolder folder;
    auto image = makeContainer(folder, "");
    auto c = openContainer(image);
    addSampleContent(c, true);
    const auto tree = *APFSFileSystemTree::open(c.volume, c.source, 0, 4096);
    const std::uint64_t catalogRoot = tree.rootBlock;
    const std::uint64_t mappingRoot = tree.objectMap->treeBlock;
    const auto volume = c.volume;
    c.source.reset();

    struct Case {
        const char* damage;
        std::uint64_t block;
        std::function<void(Bytes&)> change;
        std::size_t entries;
        Kind kind; // of the diagnostic at the block
    };
    const Case cases[] = {
        // The folder's inode key raised far past its neighbours: the
        // folder's records still lie in order behind it.
        {"catalog keys out of order", catalogRoot,
         [](Bytes& node) {
             const auto parsed = *APFSBTreeNode::parse(node, 4096);
             for (std::int64_t i = 0; i < parsed.keyCount; ++i) {
                 const auto at = *parsed.locate(i);
                 if (readUInt64LE(node, at.keyStart) == header(16, 3)) put64(node, static_cast<std::size_t>(at.keyStart), header(0x0FFFFFF0, 3));
             }
         },
         kSampleFiles.size(), Kind::keysOutOfOrder},
        {"object-map root without keys", mappingRoot, [](Bytes& node) { put32(node, 36, 0); }, 0,
         Kind::unresolvedObject},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.damage);
        auto copy = folder / "damaged.img";
        fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
        {
            auto damaged = ImageFileSectorSource::open(copy);
            Bytes node = damaged->read(k.block * 4096, 4096);
            k.change(node);
            seal(node);
            ASSERT_TRUE(damaged->write(k.block * 4096, node));
        }
        EXPECT_NE(runCommand("apfsck -cuw " + shellQuoted(copy.string())).exitCode, 0) << "apfsck takes the damage for sound";
        testing::internal::CaptureStdout();
        const auto [opened, listing] =
            listAPFSVolumeDirectory(volume, ImageFileSectorSource::open(copy), 0, 4096, 16);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(listing.entries.size(), k.entries);
        EXPECT_FALSE(listing.complete);
        EXPECT_TRUE(std::any_of(listing.diagnostics.begin(), listing.diagnostics.end(), [&](const APFSReadDiagnostic& d) {
            return d.kind == k.kind && d.block == k.block && d.byteOffset / 4096 == k.block;
        })) << testing::PrintToString(listing.diagnostics);
    }
}

namespace {

// A folder /big of 1,011 entries (1,000 files and 11 folders of 25 files
// each), written as a catalog of many leaves under index nodes into a
// container that mkapfs made.
struct BigFolder {
    TemporaryFolder folder;
    fs::path image;
    APFSVolumeSuperblock volume;
    std::vector<std::uint64_t> directories; // /big first, then its folders
    std::vector<std::uint64_t> catalogNodes; // leaves first, then the index nodes
    std::vector<std::uint64_t> leavesOfBig;  // the leaves that hold /big's own records

    BigFolder() {
        image = makeContainer(folder, "");
        auto c = openContainer(image);
        const bool caseFold = c.volume.incompatibleFeatures & 0x1;
        std::vector<std::pair<Bytes, Bytes>> records;
        for (auto& [k, value] : freshCatalogRecords(*c.source, c.volume)) {
            if (readUInt64LE(k, 0) == header(2, 3)) put32(value, 56, 1);
            records.emplace_back(k, value);
        }
        std::uint64_t next = 16;
        auto add = [&](std::uint64_t parent, const std::string& name, bool isFolder, std::int32_t children) {
            const std::uint64_t id = next++;
            records.emplace_back(hashedDirectoryKey(parent, name, caseFold), directoryValue(id, isFolder ? 4 : 8));
            records.emplace_back(key(id, 3), inodeValue(parent, id, isFolder ? 040755 : 0100644, 7 * id, children, name));
            return id;
        };
        const std::uint64_t big = add(2, "big", true, 1011);
        directories.push_back(big);
        for (int i = 0; i < 1000; ++i) add(big, "file " + std::to_string(i) + ".txt", false, 1);
        for (int i = 0; i < 11; ++i) {
            const std::uint64_t sub = add(big, "sub" + std::to_string(i), true, 25);
            directories.push_back(sub);
            for (int j = 0; j < 25; ++j) add(sub, "inner " + std::to_string(j), false, 1);
        }
        std::sort(records.begin(), records.end(), catalogLess);
        const auto written = writeCatalog(*c.source, c.volume, records, c.source->totalByteCount() / 4096 / 2);
        for (const auto& level : written.blocksByLevel) catalogNodes.insert(catalogNodes.end(), level.begin(), level.end());
        for (std::uint64_t leaf : written.blocksByLevel.front()) {
            const auto node = *APFSBTreeNode::parse(c.source->read(leaf * 4096, 4096), 4096);
            const auto entries = node.entries();
            if (std::any_of(entries.begin(), entries.end(),
                            [&](const auto& e) { return readUInt64LE(e.key, 0) == header(big, 9); }))
                leavesOfBig.push_back(leaf);
        }
        volume = c.volume;
        c.source.reset();
        memory = std::make_shared<MemorySectorSource>(test::readFileBytes(image.string()));
    }
    std::shared_ptr<MemorySectorSource> memory; // the image, damaged in place and mended again

    struct Listing {
        std::vector<std::pair<std::string, std::uint64_t>> entries; // name and inode
        bool complete = true;
        std::vector<APFSReadDiagnostic> diagnostics;
    };
    // Every directory of the fixture, listed as a directory screen lists it.
    std::map<std::uint64_t, Listing> list() const {
        std::map<std::uint64_t, Listing> listings;
        testing::internal::CaptureStdout();
        for (std::uint64_t id : directories) {
            const auto [tree, listing] = listAPFSVolumeDirectory(volume, memory, 0, 4096, id);
            Listing& l = listings[id];
            for (const auto& e : listing.entries) l.entries.emplace_back(e.name, e.fileID);
            l.complete = listing.complete;
            l.diagnostics = listing.diagnostics;
        }
        testing::internal::GetCapturedStdout();
        return listings;
    }

    // The listings with one node changed and its checksum made right again,
    // as a writer that erred would leave it.
    std::map<std::uint64_t, Listing> listDamaged(std::uint64_t block, const std::function<void(Bytes&)>& change) const {
        const Bytes original = memory->read(block * 4096, 4096);
        Bytes node = original;
        change(node);
        seal(node);
        EXPECT_TRUE(memory->write(block * 4096, node));
        auto listings = list();
        EXPECT_TRUE(memory->write(block * 4096, original));
        return listings;
    }
};

bool namesBlock(const std::vector<APFSReadDiagnostic>& diagnostics, std::uint64_t block) {
    return std::any_of(diagnostics.begin(), diagnostics.end(), [&](const APFSReadDiagnostic& d) {
        return d.block == block || (d.kind == APFSReadDiagnostic::Kind::misplacedNode && d.objectID == block);
    });
}

} // namespace

TEST(APFSContainerImage, ALeafWithoutKeysIsReportedAtItsBlock) {
    const BigFolder big;
    ASSERT_GE(big.leavesOfBig.size(), 3u) << "the fixture no longer spreads /big over several leaves";
    const auto intact = big.list();
    ASSERT_EQ(intact.at(big.directories.front()).entries.size(), 1011u);
    for (const auto& [id, listing] : intact) EXPECT_TRUE(listing.complete && listing.diagnostics.empty()) << id;

    // A leaf in the middle of /big's records, its key count set to 0.
    const std::uint64_t leaf = big.leavesOfBig[big.leavesOfBig.size() / 2];
    const auto listed = big.listDamaged(leaf, [](Bytes& node) { put32(node, 36, 0); });
    const auto& folder = listed.at(big.directories.front());
    EXPECT_LT(folder.entries.size(), 1011u);
    EXPECT_FALSE(folder.complete);
    EXPECT_TRUE(std::any_of(folder.diagnostics.begin(), folder.diagnostics.end(), [&](const APFSReadDiagnostic& d) {
        return d.kind == APFSReadDiagnostic::Kind::emptyNode && d.block == leaf && d.byteOffset == leaf * 4096;
    })) << testing::PrintToString(folder.diagnostics);
}

// Seeded damage to one catalog node at a time, its checksum made right:
// every listing equals the intact one or says it is not complete and names
// the node. The fields are the node's structure (header, table of
// contents, child references); keys and values of records are content,
// which a sound reader cannot tell from another valid tree.
TEST(APFSContainerImage, SeededNodeDamageIsNeverAQuietlyShorterListing) {
    const BigFolder big;
    const auto intact = big.list();
    std::mt19937 random(92);
    const std::uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
    int roundsThatDiffered = 0;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        const std::uint64_t block = big.catalogNodes[random() % big.catalogNodes.size()];
        std::string what;
        const auto listed = big.listDamaged(block, [&](Bytes& node) {
            const auto parsed = *APFSBTreeNode::parse(node, 4096);
            std::size_t at = 0;
            switch (random() % 4) {
            case 0: at = 32 + random() % 12; what = "node header"; break; // flags, level, key count, table place
            case 1: at = static_cast<std::size_t>(parsed.tocStart) + random() % (8 * static_cast<std::size_t>(parsed.keyCount));
                what = "table of contents";
                break;
            case 2: at = 24 + random() % 4; what = "object type"; break;
            default: {
                if (parsed.isLeaf) { at = 36 + random() % 4; what = "key count"; break; }
                const auto located = *parsed.locate(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(parsed.keyCount)));
                at = static_cast<std::size_t>(located.valueStart) + random() % 8;
                what = "child reference";
            }
            }
            node[at] = random() % 2 ? edges[random() % std::size(edges)] : static_cast<std::uint8_t>(node[at] ^ (1u << (random() % 8)));
            what += " byte " + std::to_string(at) + " of block " + std::to_string(block);
        });
        bool differed = false;
        for (const auto& [id, listing] : listed) {
            SCOPED_TRACE(what + ", directory " + std::to_string(id));
            // The same listing may say anything; another must say what it lacks, and where.
            if (listing.entries != intact.at(id).entries) {
                differed = true;
                EXPECT_FALSE(listing.complete);
                EXPECT_TRUE(namesBlock(listing.diagnostics, block)) << testing::PrintToString(listing.diagnostics);
            }
        }
        roundsThatDiffered += differed;
    }
    // The damage must reach the listings often, or the test shows nothing.
    EXPECT_GE(roundsThatDiffered, kRounds / 10);
    std::cout << roundsThatDiffered << " of " << kRounds << " damaged nodes changed a listing\n";
}

} // namespace kx
