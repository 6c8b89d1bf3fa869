// The APFS container rows over a container made by mkapfs.
#include "DiskPanelTestSupport.h"

namespace kx {
namespace {

using test::PanelFixture;

namespace fs = std::filesystem;

// Formatting and analysing run once for the whole suite, and its tests share the resulting tree
// through the static pointers.
class APFSImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder;
        const fs::path image = *folder_ / "apfs.img";
        // 128 MiB gives the 262144 sectors of 512 bytes and the 32768 blocks of 4096 bytes that
        // the expected rows name.
        test::runChecked("truncate -s 128M " + test::shellQuoted(image.string()));
        // Label and both UUIDs are fixed so that the dump can be compared as literal text.
        test::runChecked("mkapfs -L KXAPFS -U 00112233-4455-6677-8899-AABBCCDDEEFF -u 10000000-2000-3000-4000-500000000000 " +
                         test::shellQuoted(image.string()) + " >/dev/null");
        root_ = new DiskPartitionNode(test::analyzeImage(image));
    }
    static void TearDownTestSuite() {
        delete root_;
        delete folder_;
    }
    static inline test::TemporaryFolder* folder_ = nullptr;
    static inline DiskPartitionNode* root_ = nullptr;
};

TEST_F(APFSImage, ContainerRows) {
    // The third column is the field's byte offset, or a dash for rows not tied to one field. The
    // checksum is compared literally, so this superblock has to come out the same on each run.
    EXPECT_EQ(test::dump(PanelFixture{*root_}.build(false).rows), R"(Start Offset | 0x0 (Sector 0) | - | - | - | -
Size | 262144 Sectors | - | - | - | -
Detected As | APFS | - | - | - | -
Container Superblock |  | - | - | - | -
  Checksum | 0xB4355AD52350690B | 0 | - | - | -
  Transaction ID | 1 | 16 | - | - | -
  Block Size | 4096 bytes | 36 | - | - | -
  Block Count | 32768 | 40 | - | - | -
  Features | 0x0 | 48 | - | - | -
  Read-Only Compatible Features | 0x0 | 56 | - | - | -
  Incompatible Features | 0x2 | 64 | - | - | -
  Container UUID | 00112233-4455-6677-8899-AABBCCDDEEFF | 72 | - | - | -
  Next Object ID | 0x464 | 88 | - | - | -
  Next Transaction ID | 2 | 96 | - | - | -
  Object Map | 0x4E20 | 160 | - | - | -
  Number of Volumes | 1 | - | - | - | -
  Volume Object IDs | 0x402 | - | - | - | -
  Checkpoint Areas |  | - | - | - | -
    Descriptor Blocks | 64 | 104 | - | - | -
    Data Blocks | 5904 | 108 | - | - | -
    Descriptor Base | 1 | 112 | - | - | -
    Data Base | 65 | 120 | - | - | -
  Volumes |  | - | - | - | -
    KXAPFS | – | - | - | button:structure | -
)");
}

// The rows show the newest checkpoint's copy of the superblock, which need
// not be block 0: an unlocked panel must not offer edits that would land in
// block 0, while the offsets still carry block 0's findings.
TEST_F(APFSImage, ContainerRowsStageNothingWhenUnlocked) {
    PanelFixture fixture{*root_};
    // The finding is keyed by offset 72, which is where the Container UUID row points.
    const auto rows = fixture.build(true, {{72, plausibilityFinding(PlausibilitySeverity::invalid, "uuid")}}).rows;
    const auto group = test::findRow(rows, {"Container Superblock"});
    ASSERT_TRUE(group);
    // The list is a copy used as a stack, so the walk reaches nested rows such as the checkpoint
    // fields without changing the group itself.
    std::vector<PropertyNodePtr> pending = group->children;
    while (!pending.empty()) {
        // The row is taken out before its children are inserted, because the insertion may move
        // the list's storage.
        auto row = pending.back();
        pending.pop_back();
        EXPECT_FALSE(row->onCommitText) << row->title;
        pending.insert(pending.end(), row->children.begin(), row->children.end());
    }
    EXPECT_EQ(test::findRow(rows, {"Container Superblock", "Container UUID"})->plausibility, PlausibilitySeverity::invalid);
    // Even when unlocked the value keeps its unit, as in a row that is just for reading.
    EXPECT_EQ(test::findRow(rows, {"Container Superblock", "Block Size"})->value, "4096 bytes");
}

TEST_F(APFSImage, VolumeButtonOpensTheVolumeNode) {
    PanelFixture fixture{*root_};
    test::findRow(fixture.build(false).rows, {"Container Superblock", "Volumes", "KXAPFS"})->action();
    // Stops the test before the first child is indexed below.
    ASSERT_TRUE(root_->children && !root_->children->empty());
    EXPECT_EQ(fixture.actions->calls,
              std::vector<std::string>{"node " + std::to_string((*root_->children)[0].startByteOffset) + " KXAPFS"});
}

TEST(APFSContainerSection, VolumeRowsAndEmptyLists) {
    struct Case {
        std::uint64_t fsFlags;
        std::optional<std::string> badge;
    };
    const std::vector<Case> cases{{1, std::nullopt}, {0, "Encrypted"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fsFlags);
        PanelFixture fixture;
        DiskPartitionNode volume;
        volume.title = "Daten";
        // The kind has to hold an APFSVolume before the flags inside it can be set.
        volume.kind.value = DiskPartitionNodeKind::APFSVolume{};
        volume.kind.as<DiskPartitionNodeKind::APFSVolume>()->volume.fsFlags = c.fsFlags;
        DiskPartitionNode other;
        other.title = "Other";
        // The braced list copies both nodes, so the flags must be set before this point. The
        // second node keeps its default kind and must still get a row, without a badge.
        fixture.node.children = std::vector<DiskPartitionNode>{volume, other};
        // The superblock is left empty although the node has two children: the volume rows come
        // from the children, while the count and the object IDs come from the superblock and so
        // read 0 and empty.
        fixture.node.kind.value =
            DiskPartitionNodeKind::Volume{DiskFileSystemType::apfs, {}, {}, {}, {}, {}, APFSContainerSuperblock{}, {}};
        const auto rows = fixture.build(false).rows;
        const auto daten = test::findRow(rows, {"Container Superblock", "Volumes", "Daten"});
        EXPECT_EQ(daten->value, "\u2013");
        EXPECT_EQ(daten->badge, c.badge);
        EXPECT_FALSE(test::findRow(rows, {"Container Superblock", "Volumes", "Other"})->badge);
        EXPECT_EQ(test::findRow(rows, {"Container Superblock", "Number of Volumes"})->value, "0");
        EXPECT_EQ(test::findRow(rows, {"Container Superblock", "Volume Object IDs"})->value, "");
        EXPECT_FALSE(test::findRow(rows, {"Container Superblock", "Checkpoint Areas"})->startExpanded);
    }
}

} // namespace
} // namespace kx
