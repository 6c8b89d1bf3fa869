#include "APFSTestBuilder.h"

#include "disk/MemorySectorSource.h"
#include "filesystems/apfs/APFSBTreeNode.h"
#include "filesystems/apfs/APFSObjectMap.h"

#include <gtest/gtest.h>

namespace kx {
using namespace apfstest;

TEST(APFSBTreeNode, RecognisesNodes) {
    EXPECT_FALSE(APFSBTreeNode::parse(Bytes(55), 4096).has_value());
    Bytes b(56);
    put32(b, 24, 2);
    auto node = APFSBTreeNode::parse(b, 4096);
    ASSERT_TRUE(node.has_value());
    put32(b, 36, 1);
    EXPECT_FALSE(APFSBTreeNode::parse(b, 4096)->entry(0).has_value());

    struct Case { std::uint32_t type; std::uint64_t oid; bool isNode; };
    for (auto c : {Case{0x40000002, 1, true}, Case{0x80000003, 1, true}, Case{11, 5, false}, Case{0, 0, true}, Case{0, 5, false}}) {
        Bytes block(4096);
        put64(block, 8, c.oid);
        put32(block, 24, c.type);
        EXPECT_EQ(APFSBTreeNode::parse(block, 4096).has_value(), c.isNode) << std::hex << c.type;
    }
}

TEST(APFSBTreeNode, LocatesEntriesThroughTheTableOfContents) {
    NodeContent content;
    content.root = true;
    content.entries = {{key(5, 3), Bytes{1, 2, 3}}, {Bytes{}, Bytes{9}}, {key(7, 9), Bytes{}}};
    auto node = *APFSBTreeNode::parse(makeNode(content), 4096);
    auto all = node.entries();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].value, (Bytes{1, 2, 3}));
    EXPECT_EQ(all[0].valueOffsetInBlock, 4096 - 40 - 3);
    EXPECT_TRUE(all[1].key.empty());
    EXPECT_TRUE(all[2].value.empty());

    // Absent entries (offset 0xFFFF) are skipped by entries().
    auto data = node.data;
    put16(data, 56 + 8, 0xFFFF);
    auto damaged = *APFSBTreeNode::parse(data, 4096);
    EXPECT_FALSE(damaged.entry(1).has_value());
    EXPECT_EQ(damaged.entries().size(), 2u);

    // Value offsets count back from the value area's end, which a non-root
    // node has at the block's end.
    NodeContent fixed;
    fixed.fixed = true;
    fixed.entries = {{Bytes(16, 1), Bytes(16, 2)}};
    auto fixedNode = *APFSBTreeNode::parse(makeNode(fixed), 4096);
    EXPECT_FALSE(fixedNode.entry(0).has_value());        // sizes are needed
    EXPECT_EQ(fixedNode.entry(0, 16, 16)->valueOffsetInBlock, 4096 - 16);

    // A key count far beyond the block does not make entries() loop for long.
    auto huge = makeNode(content);
    put32(huge, 36, 0xFFFFFFFF);
    EXPECT_LE(APFSBTreeNode::parse(huge, 4096)->entries().size(), 4096u);
}

TEST(APFSObjectMap, FindsTheNewestMappingNotAfterTheTransaction) {
    ContainerImage image(8);
    image.putObjectMap(1, 2, {{5, 10, 100}, {5, 20, 200}, {7, 3, 300}});
    MemorySectorSource source(image.bytes());
    auto map = APFSObjectMap::readAt(source, 0, 4096, 1, 5);
    ASSERT_TRUE(map.has_value());
    auto physical = [&](std::uint64_t oid, std::uint64_t xid) -> std::optional<std::uint64_t> {
        auto m = map->resolve(oid, xid, source, 0, 4096, 1);
        if (!m) return std::nullopt;
        return m->physicalAddress;
    };
    EXPECT_EQ(physical(5, 15), 100u);
    EXPECT_EQ(physical(5, 25), 200u);
    EXPECT_EQ(physical(5, 5), std::nullopt);
    EXPECT_EQ(physical(6, 100), std::nullopt);
    EXPECT_EQ(physical(7, 2), std::nullopt);
    EXPECT_EQ(physical(7, 3), 300u);
    EXPECT_EQ(map->resolve(7, 3, source, 0, 4096, 1)->size, 4096u);
}

TEST(APFSObjectMap, DescendsIndexNodesAndStopsOnLoops) {
    ContainerImage image(8);
    image.putObjectMap(1, 2, {{5, 1, 100}});
    // Index root at 3 pointing to the leaf at 2.
    NodeContent index;
    index.root = true;
    index.leaf = false;
    index.fixed = true;
    index.level = 1;
    Bytes k(16);
    put64(k, 0, 1);
    index.entries = {{k, le64(2)}};
    image.putBlock(3, makeNode(index));
    // An index node that points at itself.
    index.entries = {{k, le64(4)}};
    image.putBlock(4, makeNode(index));
    MemorySectorSource source(image.bytes());
    EXPECT_EQ(APFSObjectMap{3}.resolve(5, 1, source, 0, 4096, 1)->physicalAddress, 100u);
    EXPECT_FALSE(APFSObjectMap{4}.resolve(5, 1, source, 0, 4096, 1).has_value());
    // An object map object whose type is not 11 is refused.
    EXPECT_FALSE(APFSObjectMap::readAt(source, 0, 4096, 2, 1).has_value());
    // Block numbers whose offset does not fit are unreadable, not fatal.
    EXPECT_FALSE(APFSObjectMap::readAt(source, 0, 4096, UINT64_MAX / 2, 1).has_value());
}

} // namespace kx
