// The screen history: push, replace, select, back and forward, the queries
// the breadcrumb bar and the ISO finder ask, and the offset of each screen.
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::SessionHarness;

// Drives a DiskSession through a harness that queues background work until it is run, and checks
// the index, titles, offset and display mode that each step leaves behind. The fixture installs an
// image with one root node, so its history starts with the node screen "Wurzel" at index 0 and
// screens that a test pushes follow from index 1. Tests that need an empty history, hand-set
// titles or a partition tree build a harness of their own. The small builders below make screens
// that differ in offset or extent, since the history matches entries by kind.
DiskScreen jumpScreen(std::uint64_t offset, std::string title = "Sprung") {
    return {EntryID::make(), std::move(title), {DiskScreenKind::HexJump{offset, std::nullopt}}};
}

DiskScreen isoScreen(std::uint32_t lba, std::string title) {
    return {EntryID::make(), std::move(title), {DiskScreenKind::ISODirectory{lba, 2048, 2048, false, {}, std::nullopt}}};
}

// Reads the whole history, not just the part up to the current index, so entries still reachable
// by going forward show up in the comparison.
std::vector<std::string> titles(const DiskSession& session) {
    std::vector<std::string> out;
    for (const auto& screen : session.history.get()) out.push_back(session.breadcrumbTitle(screen));
    return out;
}

class DiskSessionHistoryTest : public testing::Test {
protected:
    void SetUp() override {
        DiskPartitionNode root;
        root.title = "Wurzel";
        harness.install(std::make_shared<test::PatternSectorSource>(1 << 24, 512), root);
        // Lets the work queued by the install finish before the test body starts.
        harness.run();
    }
    SessionHarness harness;
};

TEST_F(DiskSessionHistoryTest, NewSessionHasNoScreen) {
    // The fixture's harness already shows a root screen, so the empty state needs a fresh one.
    SessionHarness empty;
    EXPECT_FALSE(empty->currentScreen());
    EXPECT_EQ(empty->currentIndex.get(), -1);
    empty->pushScreen(jumpScreen(1));
    EXPECT_EQ(empty->currentIndex.get(), 0);
    EXPECT_EQ(empty->history.get().size(), 1u);
}

TEST_F(DiskSessionHistoryTest, PushReturnsToEqualKindsAndTruncatesForward) {
    harness->pushScreen(jumpScreen(1, "A"));
    harness->pushScreen(jumpScreen(2, "B"));
    harness->pushScreen(jumpScreen(3, "C"));
    EXPECT_EQ(titles(*harness), (std::vector<std::string>{"Wurzel", "A", "B", "C"}));

    // An equal kind behind the current one: back to it, forward entries stay,
    // and the first title wins.
    harness->pushScreen(jumpScreen(1, "anders"));
    // The index moves from 3 to 1 and nothing is added; matching ignores the title, as "anders"
    // still finds "A".
    EXPECT_EQ(harness->currentIndex.get(), 1);
    EXPECT_EQ(titles(*harness), (std::vector<std::string>{"Wurzel", "A", "B", "C"}));

    // A new kind from the middle drops the forward entries.
    harness->pushScreen(jumpScreen(9, "D"));
    EXPECT_EQ(titles(*harness), (std::vector<std::string>{"Wurzel", "A", "D"}));
    // Pushed from index 1, "D" discards "B" and "C" and lands at index 2.
    EXPECT_EQ(harness->currentIndex.get(), 2);

    // Replacing swaps the entry at index 2 in place, so the list stays at three entries where a
    // push would have made four.
    harness->replaceCurrentScreen(jumpScreen(10, "E"));
    EXPECT_EQ(titles(*harness), (std::vector<std::string>{"Wurzel", "A", "E"}));
}

TEST_F(DiskSessionHistoryTest, StepsAndSelection) {
    harness->pushScreen(jumpScreen(0x1000, "A"));
    harness->pushScreen(jumpScreen(0x2000, "B"));
    int indexChanges = 0;
    auto subscription = harness->currentIndex.subscribe([&](std::int64_t) { ++indexChanges; });

    // The loads of the two pushes are still queued, so later checks compare against this count
    // rather than zero.
    const auto queued = harness.executor.pendingBackground();  // loads started
    harness->goForward();  // at the end: nothing, no reload
    EXPECT_EQ(harness.executor.pendingBackground(), queued);
    harness->goBack();
    EXPECT_EQ(harness->currentIndex.get(), 1);
    EXPECT_EQ(harness->currentOffset.get(), 0x1000u);
    // A jump screen reloads into the hex view.
    EXPECT_EQ(harness->hexSettings.displayMode.get(), DisplayMode::hex);
    EXPECT_EQ(harness->hex().currentHexTitle.get(), "A");
    // One step back queues exactly one load.
    EXPECT_EQ(harness.executor.pendingBackground(), queued + 1);
    harness->goBack();
    harness->goBack();  // at 0: nothing
    EXPECT_EQ(harness->currentIndex.get(), 0);
    // Four steps were asked for, but only 2 to 1 and 1 to 0 changed the index; the steps at either
    // end must not notify subscribers.
    EXPECT_EQ(indexChanges, 2);
    EXPECT_EQ(harness->hexSettings.displayMode.get(), DisplayMode::structure);

    // With three entries the valid indexes are 0 to 2, so these are the nearest values outside
    // each end.
    for (std::int64_t outside : {std::int64_t(-1), std::int64_t(3)}) {
        harness->selectHistoryEntry(outside);
        EXPECT_EQ(harness->currentIndex.get(), 0);
    }
    // Leaves structure mode first; otherwise selecting the entry that is already current would
    // show no effect.
    harness->switchDisplayMode(DisplayMode::bitmap);
    harness->selectHistoryEntry(0);  // the current one: still back to structure
    EXPECT_EQ(harness->hexSettings.displayMode.get(), DisplayMode::structure);
    harness->selectHistoryEntry(2);
    EXPECT_EQ(harness->currentOffset.get(), 0x2000u);
}

TEST_F(DiskSessionHistoryTest, ISOFinderNavigation) {
    harness->pushScreen(isoScreen(20, "ISO"));
    harness->pushScreen(isoScreen(30, "Ordner"));
    // An ISO directory is already current, so the finder opens on it and stays at extent 30
    // instead of moving to the entry at extent 20.
    harness->showISORootForFinder();
    EXPECT_EQ(harness->hexSettings.displayMode.get(), DisplayMode::isoFinder);
    EXPECT_TRUE(harness->canNavigateUp());
    EXPECT_EQ(harness->currentScreenOffset(), std::optional<std::uint64_t>(30 * 2048));
    harness->goBack();
    // Stepping between ISO directories keeps the finder open; the next step back reaches the node
    // screen and leaves it.
    EXPECT_EQ(harness->hexSettings.displayMode.get(), DisplayMode::isoFinder);
    EXPECT_FALSE(harness->canNavigateUp());  // the entry before is the node screen
    harness->goBack();
    EXPECT_EQ(harness->hexSettings.displayMode.get(), DisplayMode::structure);
    harness->goForward();
    EXPECT_FALSE(harness->canNavigateUp());  // not in the finder
    EXPECT_TRUE(harness->isISODirectoryScreen(1));
    EXPECT_FALSE(harness->isISODirectoryScreen(0));
    // The history has three entries, so an index past the end must answer false.
    EXPECT_FALSE(harness->isISODirectoryScreen(5));
}

TEST_F(DiskSessionHistoryTest, KnownVolumesMountPoint) {
    struct Case {
        std::vector<std::string> titles;
        std::int64_t index;
        bool known;
    };
    // Only an entry at index 2 behind "System" and "Volumes" counts, and the case of the titles
    // matters. The second row has the right titles but stands on "Volumes" itself.
    const Case cases[] = {
        {{"System", "Volumes", "X"}, 2, true},
        {{"System", "Volumes", "X"}, 1, false},
        {{"system", "Volumes", "X"}, 2, false},
        {{"Daten", "Volumes", "X"}, 2, false},
        {{"System", "Volumes"}, 1, false},
    };
    for (const auto& c : cases) {
        SessionHarness session;
        std::vector<DiskScreen> screens;
        for (std::size_t i = 0; i < c.titles.size(); ++i) screens.push_back(jumpScreen(i, c.titles[i]));
        // Set directly, because pushing would always make the last entry current. The list goes
        // first so that the index points at an existing entry.
        session->history.set(screens);
        session->currentIndex.set(c.index);
        EXPECT_EQ(session->isKnownVolumesMountPoint(), c.known) << c.titles[0] << " " << c.index;
    }
}

TEST_F(DiskSessionHistoryTest, ScreenOffsets) {
    FATBootRecord fat;
    fat.bytesPerSector = 512;
    fat.reservedSectors = 4;
    NTFSBootRecord ntfs;
    ntfs.bytesPerSector = 512;
    ntfs.sectorsPerCluster = 8;
    ntfs.mftCluster = 4;
    NTFSBootRecord damaged = ntfs;
    damaged.mftCluster = -1;
    using K = DiskScreenKind;
    const std::uint64_t volume = 0x100000;
    struct Case {
        const char* name;
        K kind;
        std::optional<std::uint64_t> offset;
    };
    // The FAT starts 4 * 512 = 2048 bytes into the volume. Entries take 2 bytes in FAT16 (10 * 2 =
    // 20), 4 in FAT32 (10 * 4 = 40) and one and a half in FAT12 (11 * 3 / 2 = 16, rounded down).
    // The MFT case expects the start of the table, cluster 4 * 8 * 512, without adding record 5.
    // Positions that are negative or overflow give no offset, while an ISO sector size of 0 leaves
    // the extent number 77 as the offset.
    const Case cases[] = {
        {"FAT16 table", {K::FATTable{10, fat, DiskFileSystemType::fat16, volume}}, volume + 2048 + 20},
        {"FAT12 table", {K::FATTable{11, fat, DiskFileSystemType::fat12, volume}}, volume + 2048 + 16},
        {"FAT32 table", {K::FATTable{10, fat, DiskFileSystemType::fat32, volume}}, volume + 2048 + 40},
        {"negative cluster", {K::FATTable{-1, fat, DiskFileSystemType::fat16, volume}}, std::nullopt},
        {"overflowing cluster", {K::FATTable{INT64_MAX, fat, DiskFileSystemType::fat32, volume}}, std::nullopt},
        {"directory", {K::Directory{0x4242, fat, DiskFileSystemType::fat16, volume}}, 0x4242},
        {"MFT", {K::NTFSMFTRecord{5, ntfs, volume}}, volume + 4 * 8 * 512},
        {"damaged MFT cluster", {K::NTFSDirectory{5, damaged, volume}}, std::nullopt},
        {"ISO with sector size 0", {K::ISODirectory{77, 2048, 0, false, {}, std::nullopt}}, 77},
        {"code", {K::Disassembly{0x1234, 16, 0x401000}}, 0x1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness->replaceCurrentScreen({EntryID::make(), c.name, c.kind});
        EXPECT_EQ(harness->currentScreenOffset(), c.offset);
    }
    // A node that no longer exists has no offset.
    harness->replaceCurrentScreen(DiskScreen::node(EntryID::make(), "weg"));
    EXPECT_FALSE(harness->currentScreenOffset());
}

TEST_F(DiskSessionHistoryTest, StructureJumpsOpenNodesOrTheHexView) {
    DiskPartitionNode root;
    root.title = "MBR";
    DiskPartitionNode partition;
    partition.title = "Partition 1";
    partition.startSector = 2048;
    // Must agree with startSector: the jumps below aim at this byte and at the one after it.
    partition.startByteOffset = 2048 * 512;
    partition.partitionIndex = 1;
    root.children = std::vector<DiskPartitionNode>{partition};
    SessionHarness session;
    session.install(std::make_shared<test::PatternSectorSource>(1 << 24, 512), root);

    session->jumpToOffset(2048 * 512);
    EXPECT_EQ(session->currentScreen()->title, "Partition 1");
    EXPECT_EQ(session->hexSettings.displayMode.get(), DisplayMode::structure);

    // One byte past the partition's start matches no node exactly, so the jump falls through to
    // the hex view.
    session->jumpToOffset(2048 * 512 + 1);
    session.run();
    EXPECT_EQ(session->hexSettings.displayMode.get(), DisplayMode::hex);
    EXPECT_EQ(session->hex().currentHexTitle.get(), "Hex");
    const auto selection = *session->hexSettings.selection.get();
    // The anchor is relative to the loaded window, so the base is added to get the absolute offset
    // 1048577, wherever the window begins.
    EXPECT_EQ(session->hex().hexWindowBaseOffset.get() + selection.anchor, 2048 * 512 + 1);

    // From a code screen an offset opens a jump screen titled with it.
    session->switchDisplayMode(DisplayMode::structure);
    session->pushScreen({EntryID::make(), "Code", {DiskScreenKind::Disassembly{0x400, 16, 0x1000}}});
    session->jumpToOffset(0xABC);
    EXPECT_EQ(session->currentScreen()->title, "0xABC");
    // Compares the kind alone, as the session gives the new screen its own id.
    EXPECT_EQ(session->currentScreen()->kind, (DiskScreenKind{DiskScreenKind::HexJump{0xABC, std::nullopt}}));
}

} // namespace
} // namespace kx
