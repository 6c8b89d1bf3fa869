// Containers made by mkapfs, extended with catalog records written here and
// checked by apfsck, then read back.

#include "APFSTestBuilder.h"

#include "disk/ImageFileSectorSource.h"
#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSFileSystemTree.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

// Catalog order: object ID, record type, then the rest of the key (the name
// hash and name of directory records, the name of attributes).
bool catalogLess(const std::pair<Bytes, Bytes>& a, const std::pair<Bytes, Bytes>& b) {
    auto ka = APFSFileSystemTree::orderingKey(readUInt64LE(a.first, 0));
    auto kb = APFSFileSystemTree::orderingKey(readUInt64LE(b.first, 0));
    if (ka != kb) return ka < kb;
    if ((readUInt64LE(a.first, 0) >> 60) == 9) {
        auto ha = readUInt32LE(a.first, 8), hb = readUInt32LE(b.first, 8);
        if (ha != hb) return ha < hb;
    }
    return std::lexicographical_compare(a.first.begin() + 8, a.first.end(), b.first.begin() + 8, b.first.end());
}

// Adds a folder with three files and a symbolic link to the root directory
// of the container's volume, as a file system would.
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
    records.emplace_back(key(16, 3), inodeValue(2, 16, 040755, 0, 3, "docs"));
    int id = 17;
    for (std::string name : {"a2.txt", "a10.txt", "b.txt"}) {
        drec(16, name, static_cast<std::uint64_t>(id), 8);
        records.emplace_back(key(static_cast<std::uint64_t>(id), 3), inodeValue(16, static_cast<std::uint64_t>(id), 0100644, 0, 1, name));
        ++id;
    }
    drec(2, "link", 20, 10);
    records.emplace_back(key(20, 3), inodeValue(2, 20, 0120755, 0, 1, "link"));
    std::string target = "docs/b.txt";
    Bytes data(target.begin(), target.end());
    data.push_back(0);
    records.emplace_back(attributeKey(20, "com.apple.fs.symlink"), attributeValue(data, 0x2 | 0x4));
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
    put64(volume, 176, 21); // next object ID
    put64(volume, 184, 3);  // files
    put64(volume, 192, 1);  // directories
    put64(volume, 200, 1);  // symbolic links
    seal(volume);
    ASSERT_TRUE(c.source->write(c.volumeBlock * 4096, volume));
    c.volume = *APFSVolumeSuperblock::parse(volume);
}

std::vector<std::string> names(const std::vector<APFSDirectoryEntry>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.name);
    return out;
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
    auto [status, report] = runCommand("apfsck " + shellQuoted(image.string()));
    ASSERT_EQ(status, 0) << "apfsck refused the written catalog: " << report;

    c = openContainer(image);
    auto tree = APFSFileSystemTree::open(c.volume, c.source, 0, 4096);
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(tree->usesHashedDirectoryKeys);
    testing::internal::CaptureStdout();
    auto root = tree->listDirectory(2);
    auto docs = tree->listDirectory(16);
    auto top = tree->listDirectory(1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(names(top), (std::vector<std::string>{"private-dir", "root"}));
    EXPECT_EQ(names(root), (std::vector<std::string>{"docs", "link"}));
    EXPECT_EQ(names(docs), (std::vector<std::string>{"a2.txt", "a10.txt", "b.txt"}));
    EXPECT_EQ(root[1].symlinkTarget, "docs/b.txt");
    EXPECT_FALSE(root[1].symlinkCrossesToDataVolume);
    EXPECT_EQ(root[0].mode, 040755);

    auto resolved = tree->resolvePath("/docs/b.txt", 2);
    ASSERT_TRUE(resolved && std::holds_alternative<APFSFileSystemTree::Resolved>(*resolved));
    EXPECT_EQ(std::get<APFSFileSystemTree::Resolved>(*resolved).entry.fileID, 19u);
    EXPECT_FALSE(tree->resolvePath("/docs/missing", 2).has_value());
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
    EXPECT_TRUE(t->listDirectory(1).empty());
    testing::internal::GetCapturedStdout();
}

} // namespace kx
