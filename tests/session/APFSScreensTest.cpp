// APFS screens of the disk session on a container made by mkapfs, with
// catalog records written here: the root lists its entries, a file opens in
// the hex window at its first extent, links are followed.
#include "APFSTestBuilder.h"
#include "SessionTestSupport.h"
#include "TestSupport.h"

#include "filesystems/apfs/APFSBTreeNode.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "foundation/ByteReaders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace kx {
namespace {

using namespace apfstest;
using test::SessionHarness;
using test::shellQuoted;

constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kContainerBytes = 128ull << 20;
constexpr std::uint64_t kDataBlock = 30000;  // beyond what mkapfs uses
// The largest length an extent record can state (56 bits), far beyond the disk.
constexpr std::uint64_t kHugeLength = (1ull << 56) - kBlock;
constexpr std::uint16_t kDirectory = 4, kRegular = 8, kSymlink = 10;

struct Sample {
    std::uint64_t docs = 16, inner = 17, data = 18, huge = 19, link = 20, folderLink = 21;
    std::string dataBytes = std::string(5000, '\0');
    std::string innerBytes = "inner file\n";
};

// A container whose volume's root holds a folder with one file, a file with
// real blocks, a file whose extent claims far more than the disk holds, and
// links to the inner file and to the folder.
std::filesystem::path makeContainer(const test::TemporaryFolder& folder, Sample& sample) {
    const auto image = folder / "container.img";
    std::ofstream(image).close();
    std::filesystem::resize_file(image, kContainerBytes);
    test::runChecked("mkapfs -L Kestrel " + shellQuoted(image.string()) + " 2>&1");
    for (std::size_t i = 0; i < sample.dataBytes.size(); ++i) sample.dataBytes[i] = static_cast<char>(i * 7 + 1);

    auto source = ImageFileSectorSource::open(image);
    const auto container = APFSContainerSuperblock::read(*source, 0);
    const auto volumes = container->resolveVolumes(*source, 0);
    const std::uint64_t volumeBlock = volumes.at(0).physicalBlock;
    const auto volume = APFSVolumeSuperblock::parse(source->read(volumeBlock * kBlock, kBlock));
    const auto tree = APFSFileSystemTree::open(*volume, source, 0, kBlock);
    const Bytes original = source->read(tree->rootBlock * kBlock, kBlock);
    const auto node = APFSBTreeNode::parse(original, kBlock);

    std::vector<std::pair<Bytes, Bytes>> records;
    for (auto& e : node->entries()) {
        if (readUInt64LE(e.key, 0) == header(2, 3)) put32(e.value, 56, 5);  // the root's children
        records.emplace_back(e.key, e.value);
    }
    auto entry = [&](std::uint64_t parent, const std::string& name, std::uint64_t id, std::uint16_t type,
                     std::uint16_t mode, std::uint64_t size) {
        records.emplace_back(hashedDirectoryKey(parent, name, true), directoryValue(id, type));
        records.emplace_back(key(id, 3), inodeValue(parent, id, mode, size, 1, name));
    };
    auto link = [&](std::uint64_t id, const std::string& name, const std::string& target) {
        entry(2, name, id, kSymlink, 0120755, 0);
        Bytes value(target.begin(), target.end());
        value.push_back(0);
        records.emplace_back(attributeKey(id, "com.apple.fs.symlink"), attributeValue(value, 0x2 | 0x4));
    };
    entry(2, "docs", sample.docs, kDirectory, 040755, 0);
    entry(sample.docs, "inner.txt", sample.inner, kRegular, 0100644, sample.innerBytes.size());
    records.emplace_back(extentKey(sample.inner, 0), extentValue(kBlock, kDataBlock + 2));
    entry(2, "data.bin", sample.data, kRegular, 0100644, sample.dataBytes.size());
    records.emplace_back(extentKey(sample.data, 0), extentValue(2 * kBlock, kDataBlock));
    entry(2, "huge.bin", sample.huge, kRegular, 0100644, kHugeLength);
    records.emplace_back(extentKey(sample.huge, 0), extentValue(kHugeLength, kDataBlock));
    link(sample.link, "link", "docs/inner.txt");
    link(sample.folderLink, "folder link", "docs");
    std::sort(records.begin(), records.end(), catalogLess);

    NodeContent content;
    content.oid = readUInt64LE(original, 8);
    content.xid = readUInt64LE(original, 16);
    content.type = readUInt32LE(original, 24);
    content.subtype = readUInt32LE(original, 28);
    content.root = true;
    content.treeFlags = readUInt32LE(original, kBlock - 40);
    content.entries = records;
    EXPECT_TRUE(source->write(tree->rootBlock * kBlock, makeNode(content)));
    EXPECT_TRUE(source->write(kDataBlock * kBlock, Bytes(sample.dataBytes.begin(), sample.dataBytes.end())));
    EXPECT_TRUE(source->write((kDataBlock + 2) * kBlock, Bytes(sample.innerBytes.begin(), sample.innerBytes.end())));
    return image;
}

struct APFSSession {
    test::TemporaryFolder folder;
    Sample sample;
    SessionHarness h;
    APFSVolumeSuperblock volume;

    APFSSession() {
        h.openImage(makeContainer(folder, sample));
        const auto& children = h->rootNode.get()->children;
        const auto* apfs = children && !children->empty() ? children->front().kind.as<DiskPartitionNodeKind::APFSVolume>()
                                                          : nullptr;
        EXPECT_TRUE(apfs);
        if (apfs) volume = apfs->volume;
    }
};

TEST(APFSScreensTest, RootDirectoryListsItsEntriesAndStandsOnTheirLeafNode) {
    APFSSession s;
    auto& h = s.h;
    h->openScreen({DiskScreenKind::APFSDirectory{2, s.volume, 0}}, "Kestrel");
    h.run();
    std::set<std::string> names;
    for (const auto& e : h->apfsDirectoryEntries.get()) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"data.bin", "docs", "folder link", "huge.bin", "link"}));
    const auto anchor = h->apfsDirectoryAnchorOffset.get();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(*anchor % kBlock, 0u);
    EXPECT_EQ(h->currentOffset.get(), *anchor);
    EXPECT_FALSE(h->apfsCurrentVolumeIsEncrypted.get());
    EXPECT_FALSE(h->apfsDataVolumeIsEncrypted.get());
}

TEST(APFSScreensTest, FileOpensAtItsFirstExtentWithALengthTheDiskCanHold) {
    APFSSession s;
    auto& h = s.h;
    h->showAPFSObjectHex(s.sample.data, "data.bin", s.volume, 0);
    h.run();
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::hex);
    EXPECT_EQ(h->currentHexTitle.get(), "data.bin");
    EXPECT_EQ(h->currentOffset.get(), kDataBlock * kBlock);
    EXPECT_EQ(h->currentContentByteCount.get(), 2 * kBlock);
    EXPECT_EQ(h.windowBytes(kDataBlock * kBlock, s.sample.dataBytes.size()),
              Bytes(s.sample.dataBytes.begin(), s.sample.dataBytes.end()));

    // An extent of 2^56 bytes: the content ends where the container does.
    h->showAPFSObjectHex(s.sample.huge, "huge.bin", s.volume, 0);
    h.run();
    EXPECT_EQ(h->currentContentByteCount.get(), kContainerBytes - kDataBlock * kBlock);
}

TEST(APFSScreensTest, LinksOpenTheirFileOrFolderAndUnresolvedOnesChangeNothing) {
    APFSSession s;
    auto& h = s.h;
    h->showNodeHex("docs/inner.txt", 2, s.volume, 0);
    h.run();
    EXPECT_EQ(h->currentHexTitle.get(), "inner.txt (Hex)");
    EXPECT_EQ(h.windowBytes((kDataBlock + 2) * kBlock, s.sample.innerBytes.size()),
              Bytes(s.sample.innerBytes.begin(), s.sample.innerBytes.end()));

    h->showNodeHex("docs", 2, s.volume, 0);
    h.run();
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::structure);
    const auto screen = h->currentScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title, "docs");
    ASSERT_TRUE(screen->kind.as<DiskScreenKind::APFSDirectory>());
    EXPECT_EQ(screen->kind.as<DiskScreenKind::APFSDirectory>()->inode, s.sample.docs);
    ASSERT_EQ(h->apfsDirectoryEntries.get().size(), 1u);
    EXPECT_EQ(h->apfsDirectoryEntries.get().front().name, "inner.txt");

    const auto history = h->history.get();
    h->showNodeHex("docs/missing", 2, s.volume, 0);
    h->showNodeHex("/Volumes/No Such Volume/x", 2, s.volume, 0);
    h.run();
    EXPECT_EQ(h->history.get(), history);
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::structure);
}

// A container built in memory with a system volume, its Data volume and a
// third volume, for the crossings out of a volume. Blocks: 0 container,
// 1-2 its object map; per volume a superblock, an object map and its tree,
// and a catalog root.
struct ThreeVolumes {
    static constexpr std::uint64_t kSystem = 0x402, kData = 0x410, kOther = 0x420;
    ContainerImage image{64};
    SessionHarness h;

    void putVolume(std::uint64_t oid, std::uint64_t firstBlock, const std::string& name, std::uint16_t role,
                   std::vector<std::pair<Bytes, Bytes>> records) {
        VolumeContent content;
        content.oid = oid;
        content.omapBlock = firstBlock + 1;
        content.name = name;
        content.role = role;
        image.putBlock(firstBlock, makeVolumeSuperblock(content));
        image.putObjectMap(firstBlock + 1, firstBlock + 2, {{content.rootTreeOID, 1, firstBlock + 3}});
        std::sort(records.begin(), records.end(), catalogLess);
        NodeContent root;
        root.root = true;
        root.type = 2;
        root.entries = std::move(records);
        image.putBlock(firstBlock + 3, makeNode(root));
    }
    static std::pair<Bytes, Bytes> folder(std::uint64_t parent, const std::string& name, std::uint64_t id) {
        return {plainDirectoryKey(parent, name), directoryValue(id, kDirectory)};
    }

    static std::pair<Bytes, Bytes> firmlink(std::uint64_t id) {
        return {attributeKey(id, "com.apple.fs.firmlink"), attributeValue(Bytes{'U', 's', 'e', 'r', 's'})};
    }

    // With dataLoops, the Data volume's Users is a firmlink too: every
    // crossing leads back into the same volume.
    explicit ThreeVolumes(const std::string& dataName = "Mac - Data", bool dataLoops = false) {
        image.putContainerSuperblock(1, 1, {kSystem, kData, kOther});
        image.putObjectMap(1, 2, {{kSystem, 1, 3}, {kData, 1, 10}, {kOther, 1, 20}});
        putVolume(kSystem, 3, "Mac", 1, {folder(2, "Users", 30), firmlink(30)});
        std::vector<std::pair<Bytes, Bytes>> data = {folder(2, "Users", 40), folder(40, "alice", 41)};
        if (dataLoops) data.push_back(firmlink(40));
        putVolume(kData, 10, dataName, 0x40, std::move(data));
        putVolume(kOther, 20, "Other", 0, {folder(2, "stuff", 50)});
        h.install(std::make_shared<MemorySectorSource>(image.bytes()));
    }
    APFSVolumeSuperblock volume(std::uint64_t block) {
        return *APFSVolumeSuperblock::parse(ByteView(image.bytes()).subspan(block * kBlock, kBlock));
    }
    // The directory screen shown: its title, inode and volume name.
    std::tuple<std::string, std::uint64_t, std::string> shown() {
        const auto screen = h->currentScreen();
        const auto* directory = screen ? screen->kind.as<DiskScreenKind::APFSDirectory>() : nullptr;
        if (!directory) return {};
        return {screen->title, directory->inode, directory->volume.volumeName};
    }
};

TEST(APFSScreensTest, LinksCrossIntoTheDataVolumeAndThroughTheVolumesMount) {
    using Shown = std::tuple<std::string, std::uint64_t, std::string>;
    for (const std::string dataName : {"Mac - Data", "Another name"}) {
        SCOPED_TRACE(dataName);
        ThreeVolumes c(dataName);
        auto& h = c.h;
        const auto system = c.volume(3);
        h->showNodeHex("/Users/alice", 2, system, 0);
        EXPECT_EQ(c.shown(), (Shown{"alice", 41, dataName}));
        h.run();
        EXPECT_TRUE(h->apfsDirectoryEntries.get().empty());
        EXPECT_EQ(h->apfsDirectoryAnchorOffset.get(), h->currentOffset.get());
    }
    ThreeVolumes c;
    auto& h = c.h;
    const auto system = c.volume(3);
    h->showNodeHex("/System/Volumes/Other", 2, system, 0);
    EXPECT_EQ(c.shown(), (Shown{"Other", 2, "Other"}));
    EXPECT_EQ(h->currentOffset.get(), 0u);
    h.run();
    ASSERT_EQ(h->apfsDirectoryEntries.get().size(), 1u);
    EXPECT_EQ(h->apfsDirectoryEntries.get().front().name, "stuff");

    h->showNodeHex("/System/Volumes/Other/stuff", 2, system, 0);
    EXPECT_EQ(c.shown(), (Shown{"stuff", 50, "Other"}));
    h->showNodeHex("/System/Volumes/Data/Users", 2, system, 0);
    EXPECT_EQ(c.shown(), (Shown{"Users", 40, "Mac - Data"}));

    const auto history = h->history.get();
    h->showNodeHex("/System/Volumes/Elsewhere/stuff", 2, system, 0);
    h->showNodeHex("/Users/bob", 2, system, 0);
    EXPECT_EQ(h->history.get(), history);

    // Crossings end after the third, also when each leads back.
    ThreeVolumes loop("Mac - Data", true);
    loop.h->showNodeHex("/Users/alice", 2, loop.volume(3), 0);
    EXPECT_FALSE(loop.h->currentScreen()->kind.as<DiskScreenKind::APFSDirectory>());

    // Both volume flags read from the superblocks, which say "encrypted".
    h->openScreen({DiskScreenKind::APFSDirectory{2, system, 0}}, "Mac");
    h.run();
    EXPECT_TRUE(h->apfsCurrentVolumeIsEncrypted.get());
    EXPECT_TRUE(h->apfsDataVolumeIsEncrypted.get());
    EXPECT_FALSE(h->apfsRootIsPhysicallyAddressed.get());
}

}  // namespace
}  // namespace kx
