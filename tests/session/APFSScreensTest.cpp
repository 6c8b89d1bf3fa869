// APFS screens of the disk session on a container made by mkapfs, with
// catalog records written here: the root lists its entries, a file opens in
// the hex window at its first extent, links are followed.
#include "APFSSampleContainer.h"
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

// Members are destroyed in reverse order, so the temporary folder, declared first, outlives the
// harness that has the image in it open.
struct APFSSession {
    test::TemporaryFolder folder;
    Sample sample;
    SessionHarness h;
    APFSVolumeSuperblock volume;

    // The order matters: makeContainer fills in the sample while it builds the image, and the
    // volume can be taken from the root node only once the image is open.
    APFSSession() {
        h.openImage(makeContainer(folder, sample));
        volume = firstVolume(*h->rootNode.get());
    }
};

TEST(APFSScreensTest, RootDirectoryListsItsEntriesAndStandsOnTheirLeafNode) {
    APFSSession s;
    auto& h = s.h;
    // Inode 2 is the root directory of an APFS volume. The listing is filled in by work that
    // h.run() carries out, so nothing may be checked before that call.
    h->openScreen({DiskScreenKind::APFSDirectory{2, s.volume, 0}}, "Kestrel");
    h.run();
    std::set<std::string> names;
    // Collecting into a set drops order and duplicates, so the comparison below checks which names
    // occur and nothing about how they are sorted.
    for (const auto& e : h->fileSystems().apfsDirectoryEntries.get()) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"data.bin", "docs", "folder link", "huge.bin", "link"}));
    const auto anchor = h->fileSystems().apfsDirectoryAnchorOffset.get();
    ASSERT_TRUE(anchor);
    // The anchor has to be the start of a block, because it names the whole leaf node and not a
    // record inside it.
    EXPECT_EQ(*anchor % kBlock, 0u);
    EXPECT_EQ(h->currentOffset.get(), *anchor);
    EXPECT_FALSE(h->fileSystems().apfsCurrentVolumeIsEncrypted.get());
    EXPECT_FALSE(h->fileSystems().apfsDataVolumeIsEncrypted.get());
}

TEST(APFSScreensTest, FileOpensAtItsFirstExtentWithALengthTheDiskCanHold) {
    APFSSession s;
    auto& h = s.h;
    // The object is given by its id, so no path is resolved here, and the title passed in is shown
    // unchanged.
    h->fileSystems().showAPFSObjectHex(s.sample.data, "data.bin", s.volume, 0);
    h.run();
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::hex);
    EXPECT_EQ(h->hex().currentHexTitle.get(), "data.bin");
    EXPECT_EQ(h->currentOffset.get(), kDataBlock * kBlock);
    // The length is two whole blocks, while the comparison below covers just the bytes the sample
    // wrote into them.
    EXPECT_EQ(h->hex().currentContentByteCount.get(), 2 * kBlock);
    EXPECT_EQ(h.windowBytes(kDataBlock * kBlock, s.sample.dataBytes.size()),
              Bytes(s.sample.dataBytes.begin(), s.sample.dataBytes.end()));

    // An extent of 2^56 bytes: the content ends where the container does.
    h->fileSystems().showAPFSObjectHex(s.sample.huge, "huge.bin", s.volume, 0);
    h.run();
    // This extent also starts at kDataBlock, so what remains is the container's size less the
    // bytes before that block. Without the cut, the window would claim 2^56 bytes.
    EXPECT_EQ(h->hex().currentContentByteCount.get(), kContainerBytes - kDataBlock * kBlock);
}

TEST(APFSScreensTest, LinksOpenTheirFileOrFolderAndUnresolvedOnesChangeNothing) {
    APFSSession s;
    auto& h = s.h;
    // A relative target is walked from the inode given as second argument, here the root: first
    // docs, then inner.txt in it. The title is made from the last part of the path, with " (Hex)"
    // added for a file.
    h->fileSystems().showNodeHex("docs/inner.txt", 2, s.volume, 0);
    h.run();
    EXPECT_EQ(h->hex().currentHexTitle.get(), "inner.txt (Hex)");
    // The two blocks from kDataBlock on belong to data.bin, so the inner file's content starts at
    // kDataBlock + 2.
    EXPECT_EQ(h.windowBytes((kDataBlock + 2) * kBlock, s.sample.innerBytes.size()),
              Bytes(s.sample.innerBytes.begin(), s.sample.innerBytes.end()));

    // A target that turns out to be a folder opens as a directory screen in structure mode, titled
    // with the last path part and without the " (Hex)" suffix.
    h->fileSystems().showNodeHex("docs", 2, s.volume, 0);
    h.run();
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::structure);
    const auto screen = h->currentScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title, "docs");
    ASSERT_TRUE(screen->kind.as<DiskScreenKind::APFSDirectory>());
    EXPECT_EQ(screen->kind.as<DiskScreenKind::APFSDirectory>()->inode, s.sample.docs);
    ASSERT_EQ(h->fileSystems().apfsDirectoryEntries.get().size(), 1u);
    EXPECT_EQ(h->fileSystems().apfsDirectoryEntries.get().front().name, "inner.txt");

    // Two ways to fail are tried against this snapshot: a name absent from an existing folder, and
    // a volume the container does not have. Neither may add a history entry or leave structure
    // mode.
    const auto history = h->history.get();
    h->fileSystems().showNodeHex("docs/missing", 2, s.volume, 0);
    h->fileSystems().showNodeHex("/Volumes/No Such Volume/x", 2, s.volume, 0);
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

    // Takes four blocks in a row from firstBlock: superblock, object map, the map's tree, catalog
    // root. The Data volume at 10 thus fills 10 to 13, and volumes must start at least four blocks
    // apart.
    void putVolume(std::uint64_t oid, std::uint64_t firstBlock, const std::string& name, std::uint16_t role,
                   std::vector<std::pair<Bytes, Bytes>> records) {
        VolumeContent content;
        content.oid = oid;
        content.omapBlock = firstBlock + 1;
        content.name = name;
        content.role = role;
        image.putBlock(firstBlock, makeVolumeSuperblock(content));
        // The superblock names the catalog root by object id alone. This single mapping leads from
        // that id to the block the node is written to below.
        image.putObjectMap(firstBlock + 1, firstBlock + 2, {{content.rootTreeOID, 1, firstBlock + 3}});
        // Lookups in a B-tree node rely on key order, so the records are sorted here and callers
        // may list them in whatever order reads best.
        std::sort(records.begin(), records.end(), catalogLess);
        NodeContent root;
        root.root = true;
        root.type = 2;
        root.entries = std::move(records);
        image.putBlock(firstBlock + 3, makeNode(root));
    }
    // Makes the directory entry alone, keyed by parent and name, with the child's id as its value.
    // Children hang on by using that id as their parent.
    static std::pair<Bytes, Bytes> folder(std::uint64_t parent, const std::string& name, std::uint64_t id) {
        return {plainDirectoryKey(parent, name), directoryValue(id, kDirectory)};
    }

    // The attribute belongs to the inode and not to its directory entry, so the id must equal the
    // one given to folder(). Its value is a path without a leading slash, looked up in the other
    // volume.
    static std::pair<Bytes, Bytes> firmlink(std::uint64_t id) {
        return {attributeKey(id, "com.apple.fs.firmlink"), attributeValue(Bytes{'U', 's', 'e', 'r', 's'})};
    }

    // With dataLoops, the Data volume's Users is a firmlink too: every
    // crossing leads back into the same volume.
    explicit ThreeVolumes(const std::string& dataName = "Mac - Data", bool dataLoops = false) {
        image.putContainerSuperblock(1, 1, {kSystem, kData, kOther});
        // The last number of each mapping is the block of that volume's superblock and must match
        // the firstBlock passed to putVolume below.
        image.putObjectMap(1, 2, {{kSystem, 1, 3}, {kData, 1, 10}, {kOther, 1, 20}});
        // The system volume has Users but no alice, so a path to alice can resolve only by
        // crossing at inode 30 into the Data volume.
        putVolume(kSystem, 3, "Mac", 1, {folder(2, "Users", 30), firmlink(30)});
        std::vector<std::pair<Bytes, Bytes>> data = {folder(2, "Users", 40), folder(40, "alice", 41)};
        if (dataLoops) data.push_back(firmlink(40));
        putVolume(kData, 10, dataName, 0x40, std::move(data));
        putVolume(kOther, 20, "Other", 0, {folder(2, "stuff", 50)});
        // Comes last, since the session should see the image with all volumes in place.
        h.install(std::make_shared<MemorySectorSource>(image.bytes()));
    }
    // The block must be one that holds a volume superblock: 3, 10 or 20.
    APFSVolumeSuperblock volume(std::uint64_t block) {
        return *APFSVolumeSuperblock::parse(ByteView(image.bytes()).subspan(block * kBlock, kBlock));
    }
    // The directory screen shown: its title, inode and volume name.
    std::tuple<std::string, std::uint64_t, std::string> shown() {
        const auto screen = h->currentScreen();
        const auto* directory = screen ? screen->kind.as<DiskScreenKind::APFSDirectory>() : nullptr;
        // With no directory on screen the result is two empty strings and a zero, which equals
        // none of the expected values, so the comparison fails instead of following a null
        // pointer.
        if (!directory) return {};
        return {screen->title, directory->inode, directory->volume.volumeName};
    }
};

TEST(APFSScreensTest, LinksCrossIntoTheDataVolumeAndThroughTheVolumesMount) {
    using Shown = std::tuple<std::string, std::uint64_t, std::string>;
    // The second name lacks the "Mac - Data" pattern while the role stays the same, so the
    // crossing must not depend on how the volume is called.
    for (const std::string dataName : {"Mac - Data", "Another name"}) {
        SCOPED_TRACE(dataName);
        ThreeVolumes c(dataName);
        auto& h = c.h;
        const auto system = c.volume(3);
        // Users is inode 30 here and carries the firmlink, which leads to Users in the Data
        // volume, inode 40, whose entry alice is inode 41.
        h->fileSystems().showNodeHex("/Users/alice", 2, system, 0);
        h.run();
        EXPECT_EQ(c.shown(), (Shown{"alice", 41, dataName}));
        // Nothing has alice as its parent, so the listing is empty, yet the screen must still get
        // an anchor to stand on.
        EXPECT_TRUE(h->fileSystems().apfsDirectoryEntries.get().empty());
        EXPECT_EQ(h->fileSystems().apfsDirectoryAnchorOffset.get(), h->currentOffset.get());
    }
    ThreeVolumes c;
    auto& h = c.h;
    const auto system = c.volume(3);
    // The system volume's catalog has no System entry, so this prefix is resolved by volume name
    // and ends at the root, inode 2, of that volume.
    h->fileSystems().showNodeHex("/System/Volumes/Other", 2, system, 0);
    // Once resolved the screen stands at the container until its listing is read.
    ASSERT_TRUE(h.executor.runOneBackground());
    // Running single steps keeps the listing pending. A full run() here would read it at once and
    // the offset of 0 could not be observed.
    ASSERT_TRUE(h.executor.runOneMain());
    EXPECT_EQ(c.shown(), (Shown{"Other", 2, "Other"}));
    EXPECT_EQ(h->currentOffset.get(), 0u);
    h.run();
    ASSERT_EQ(h->fileSystems().apfsDirectoryEntries.get().size(), 1u);
    EXPECT_EQ(h->fileSystems().apfsDirectoryEntries.get().front().name, "stuff");

    h->fileSystems().showNodeHex("/System/Volumes/Other/stuff", 2, system, 0);
    h.run();
    EXPECT_EQ(c.shown(), (Shown{"stuff", 50, "Other"}));
    // No volume is named just "Data": the word stands for the Data volume, whatever its name.
    h->fileSystems().showNodeHex("/System/Volumes/Data/Users", 2, system, 0);
    h.run();
    EXPECT_EQ(c.shown(), (Shown{"Users", 40, "Mac - Data"}));

    const auto history = h->history.get();
    h->fileSystems().showNodeHex("/System/Volumes/Elsewhere/stuff", 2, system, 0);
    // This one fails after the crossing: Users leads into the Data volume, but bob is not in inode
    // 40.
    h->fileSystems().showNodeHex("/Users/bob", 2, system, 0);
    h.run();
    EXPECT_EQ(h->history.get(), history);

    // Crossings end after the third, also when each leads back.
    ThreeVolumes loop("Mac - Data", true);
    // Inode 30 leads to inode 40, whose own firmlink leads to inode 40 again, so alice is never
    // reached and no directory screen opens.
    loop.h->fileSystems().showNodeHex("/Users/alice", 2, loop.volume(3), 0);
    loop.h.run();
    EXPECT_FALSE(loop.h->currentScreen()->kind.as<DiskScreenKind::APFSDirectory>());

    // Both volume flags read from the superblocks, which say "encrypted".
    h->openScreen({DiskScreenKind::APFSDirectory{2, system, 0}}, "Mac");
    h.run();
    EXPECT_TRUE(h->fileSystems().apfsCurrentVolumeIsEncrypted.get());
    EXPECT_TRUE(h->fileSystems().apfsDataVolumeIsEncrypted.get());
    EXPECT_FALSE(h->fileSystems().apfsRootIsPhysicallyAddressed.get());
}

// The volume's mapping tree holds no mappings (its checksum sealed again):
// the catalog cannot be found, and the screen says where, not just nothing.
TEST(APFSScreensTest, AVolumeWhoseCatalogCannotBeMappedListsNothingAndSaysWhere) {
    test::TemporaryFolder folder;
    Sample sample;
    const auto image = makeContainer(folder, sample);
    std::uint64_t mappingRoot = 0;
    {
        // The inner scope ends this source before the harness opens the same file.
        auto source = ImageFileSectorSource::open(image);
        const auto container = APFSContainerSuperblock::read(*source, 0);
        const auto volumes = container->resolveVolumes(*source, 0);
        const auto volume = APFSVolumeSuperblock::parse(source->read(volumes.at(0).physicalBlock * kBlock, kBlock));
        // The tree root is found the way a reader finds it, from container to volume to object
        // map, so the test does not depend on where the sample places it.
        mappingRoot = APFSFileSystemTree::open(*volume, source, 0, kBlock)->objectMap->treeBlock;
        Bytes node = source->read(mappingRoot * kBlock, kBlock);
        // Offset 36 holds the node's key count, after the 32-byte object header and two 16-bit
        // fields for flags and level.
        put32(node, 36, 0);
        // Must follow the edit, as the checksum covers the changed bytes. Otherwise the node would
        // be rejected as damaged and the failed lookup would not be what is tested.
        seal(node);
        ASSERT_TRUE(source->write(mappingRoot * kBlock, node));
    }
    SessionHarness h;
    h.openImage(image);
    h->openScreen({DiskScreenKind::APFSDirectory{2, firstVolume(*h->rootNode.get()), 0}}, "Kestrel");
    h.run();
    EXPECT_TRUE(h->fileSystems().apfsDirectoryEntries.get().empty());
    const auto diagnostics = h->fileSystems().apfsDirectoryDiagnostics.get();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].kind, "apfs_diagnostic_unresolved_object");
    EXPECT_EQ(diagnostics[0].severity, LocatedDiagnostic::Severity::error);
    EXPECT_EQ(diagnostics[0].structure, "apfs_structure_volume_object_map");
    // The place reported is the emptied tree node itself, not the volume superblock or the object
    // map that points to it.
    EXPECT_EQ(diagnostics[0].offset, mappingRoot * kBlock);
}

}  // namespace
}  // namespace kx
