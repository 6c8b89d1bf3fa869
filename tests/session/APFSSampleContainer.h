/*
 * Builds the image in two stages: mkapfs formats an empty file, then the root node of the volume's
 * catalog is read, extended with new records and written back to the same block. Finding that node
 * takes a fixed order, from container superblock to volume superblock to file system tree, as each
 * step supplies what the next one reads. File contents go straight into blocks near the end of the
 * image. The mkapfs tool must be installed on the machine that runs the tests. A second helper
 * fetches the volume from an opened container.
 */
#pragma once

// A container made by mkapfs whose volume's root holds a folder with one
// file, a file with real blocks, a file whose extent claims far more than the
// disk holds, and links to the inner file and to the folder; the catalog
// records are written here.
#include "APFSTestBuilder.h"
#include "TestSupport.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/apfs/APFSBTreeNode.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "foundation/ByteReaders.h"
#include "partitions/DiskPartitionNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace kx::apfstest {

constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kContainerBytes = 128ull << 20;
// The image has 32768 blocks of 4096 bytes, so blocks 30000 to 30002 still lie inside it.
constexpr std::uint64_t kDataBlock = 30000;  // beyond what mkapfs uses
// The largest length an extent record can state (56 bits), far beyond the disk.
constexpr std::uint64_t kHugeLength = (1ull << 56) - kBlock;
// These are directory entry types, with the same numbers as DT_DIR, DT_REG and DT_LNK. They are
// separate from the octal mode in the inode and must agree with it.
constexpr std::uint16_t kDirectory = 4, kRegular = 8, kSymlink = 10;

struct Sample {
    // APFS keeps inode numbers below 16 for itself, and 2 is the root folder.
    std::uint64_t docs = 16, inner = 17, data = 18, huge = 19, link = 20, folderLink = 21;
    // At 5000 bytes the file is longer than one block, so a reader has to go on into the second
    // and stop before its end.
    std::string dataBytes = std::string(5000, '\0');
    std::string innerBytes = "inner file\n";
};

inline std::filesystem::path makeContainer(const test::TemporaryFolder& folder, Sample& sample) {
    const auto image = folder / "container.img";
    // The file must exist before resize_file can grow it.
    std::ofstream(image).close();
    std::filesystem::resize_file(image, kContainerBytes);
    test::runChecked("mkapfs -L Kestrel " + test::shellQuoted(image.string()) + " 2>&1");
    // The pattern runs 1, 8, 15 and so on, which sets the content apart from unused, zeroed space.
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
        // The new count of 5 covers docs, data.bin, huge.bin and the two links. inner.txt is not
        // included because it sits in docs.
        if (readUInt64LE(e.key, 0) == header(2, 3)) put32(e.value, 56, 5);  // the root's children
        records.emplace_back(e.key, e.value);
    }
    // A file needs two records: one in its parent, which maps the name to an id, and the inode
    // under that id.
    auto entry = [&](std::uint64_t parent, const std::string& name, std::uint64_t id, std::uint16_t type,
                     std::uint16_t mode, std::uint64_t size) {
        records.emplace_back(hashedDirectoryKey(parent, name, true), directoryValue(id, type));
        records.emplace_back(key(id, 3), inodeValue(parent, id, mode, size, 1, name));
    };
    auto link = [&](std::uint64_t id, const std::string& name, const std::string& target) {
        entry(2, name, id, kSymlink, 0120755, 0);
        Bytes value(target.begin(), target.end());
        // The stored link target ends with a zero byte, which counts towards the attribute's
        // length.
        value.push_back(0);
        records.emplace_back(attributeKey(id, "com.apple.fs.symlink"), attributeValue(value, 0x2 | 0x4));
    };
    entry(2, "docs", sample.docs, kDirectory, 040755, 0);
    entry(sample.docs, "inner.txt", sample.inner, kRegular, 0100644, sample.innerBytes.size());
    // data.bin occupies the first two data blocks, so this file starts at the third.
    records.emplace_back(extentKey(sample.inner, 0), extentValue(kBlock, kDataBlock + 2));
    entry(2, "data.bin", sample.data, kRegular, 0100644, sample.dataBytes.size());
    records.emplace_back(extentKey(sample.data, 0), extentValue(2 * kBlock, kDataBlock));
    entry(2, "huge.bin", sample.huge, kRegular, 0100644, kHugeLength);
    // The extent starts at the same block as data.bin, so its beginning can be read although its
    // stated length runs far past the disk.
    records.emplace_back(extentKey(sample.huge, 0), extentValue(kHugeLength, kDataBlock));
    link(sample.link, "link", "docs/inner.txt");
    link(sample.folderLink, "folder link", "docs");
    // Lookups in a B-tree rely on key order, and the new records were appended in no particular
    // order.
    std::sort(records.begin(), records.end(), catalogLess);

    NodeContent content;
    // The identity and type of the old node are carried over, so whatever refers to this block
    // still finds the object it expects.
    content.oid = readUInt64LE(original, 8);
    content.xid = readUInt64LE(original, 16);
    content.type = readUInt32LE(original, 24);
    content.subtype = readUInt32LE(original, 28);
    content.root = true;
    // A root node ends with 40 bytes of tree information, and the flags come first in it.
    content.treeFlags = readUInt32LE(original, kBlock - 40);
    content.entries = records;
    // A failed write marks the test as failed, but the path is still returned.
    EXPECT_TRUE(source->write(tree->rootBlock * kBlock, makeNode(content)));
    EXPECT_TRUE(source->write(kDataBlock * kBlock, Bytes(sample.dataBytes.begin(), sample.dataBytes.end())));
    EXPECT_TRUE(source->write((kDataBlock + 2) * kBlock, Bytes(sample.innerBytes.begin(), sample.innerBytes.end())));
    return image;
}

// The volume the opened container's tree shows first.
inline APFSVolumeSuperblock firstVolume(const DiskPartitionNode& root) {
    // A missing list and an empty one are both handled, since front() on an empty list would be
    // undefined.
    const auto* apfs = root.children && !root.children->empty()
                           ? root.children->front().kind.as<DiskPartitionNodeKind::APFSVolume>()
                           : nullptr;
    EXPECT_TRUE(apfs);
    // The check above records the failure without stopping, so an empty superblock is returned in
    // place of following a null pointer.
    return apfs ? apfs->volume : APFSVolumeSuperblock{};
}

} // namespace kx::apfstest
