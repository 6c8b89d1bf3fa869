// The common protocol of the directory, table and record loads: request
// identifiers, stale results, the shared loading flag, and where each
// screen stands, on sources made up in memory.
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

namespace kx {
namespace {
namespace screen_load {

using test::SessionHarness;
using K = DiskScreenKind;

constexpr std::uint64_t MiB = 1 << 20;

// With 512-byte sectors, the reserved area puts the first FAT at reservedSectors * 512 bytes into
// the volume: 4 reserved sectors give the 2048 in the offsets expected below.
FATBootRecord fatRecord(std::uint16_t reservedSectors) {
    FATBootRecord fat;
    fat.bytesPerSector = 512;
    fat.sectorsPerCluster = 1;
    fat.reservedSectors = reservedSectors;
    fat.numberOfFATs = 2;
    fat.sectorsPerFAT = 8;
    fat.rootDirEntries = 16;
    fat.totalSectors = 2048;
    return fat;
}

// The source is 2 MiB of zeros, so a volume placed at MiB still has its tables inside it, and
// whatever a load reads there is zero.
struct MemorySession {
    SessionHarness h;
    MemorySession() { h.install(std::make_shared<MemorySectorSource>(Bytes(2 * MiB), 512)); }
};

TEST(ScreenLoadTest, WithoutASourceOpenersStillPushAndPlaceButNoLoadStarts) {
    SessionHarness h;
    h->fileSystems().openFATTable(10, "table", fatRecord(4), DiskFileSystemType::fat16, MiB);
    h->fileSystems().loadFATDirectory(0, fatRecord(4), DiskFileSystemType::fat16, 0);
    EXPECT_TRUE(h->currentScreen());
    // The offset is arithmetic on the boot record and needs no read: volume start, 4 * 512
    // reserved bytes, then entry 10 at 2 bytes each.
    EXPECT_EQ(h->currentOffset.get(), MiB + 2048 + 20);
    EXPECT_FALSE(h->isLoading.get());
    EXPECT_EQ(h.executor.pendingBackground(), 0u);
}

TEST(ScreenLoadTest, ALaterLoadOfAKindMakesTheEarlierStaleButOtherKindsApplyToo) {
    MemorySession s;
    auto& h = s.h;
    h->fileSystems().loadFATDirectory(0, fatRecord(4), DiskFileSystemType::fat16, 0);
    h->fileSystems().loadFATDirectory(512, fatRecord(4), DiskFileSystemType::fat16, 0);
    h->fileSystems().loadNTFSDirectory(5, NTFSBootRecord{}, 0);
    EXPECT_TRUE(h->isLoading.get());
    // A newer request doesn't take the older one out of the queue. All three still run, and
    // staleness is decided when a result arrives.
    EXPECT_EQ(h.executor.pendingBackground(), 3u);

    // The stale directory result changes nothing, not even the flag; the
    // first current one clears it.
    ASSERT_TRUE(h.executor.runOneBackground());
    // Background work and its delivery on the main queue are stepped one at a time, so the flag
    // and the generation can be checked between two results.
    ASSERT_TRUE(h.executor.runOneMain());
    EXPECT_TRUE(h->isLoading.get());
    EXPECT_EQ(h->loadGeneration.get(), 0);
    ASSERT_TRUE(h.executor.runOneBackground());
    ASSERT_TRUE(h.executor.runOneMain());
    EXPECT_FALSE(h->isLoading.get());
    EXPECT_EQ(h->loadGeneration.get(), 1);
    h.run();
    // The NTFS result still counts after the flag was cleared, as its kind had no later request.
    EXPECT_EQ(h->loadGeneration.get(), 2);
    EXPECT_FALSE(h->fileSystems().ntfsDirectoryAnchorOffset.get());
}

TEST(ScreenLoadTest, ClusterTableScreensStandOnTheirStartEntry) {
    struct Case {
        DiskFileSystemType type;
        std::uint64_t offset;
    };
    // Entry 10 starts at 10 * 1.5 = 15 bytes for FAT12, 10 * 2 = 20 for FAT16 and 10 * 4 = 40 for
    // FAT32.
    const Case cases[] = {{DiskFileSystemType::fat12, MiB + 2048 + 15},
                          {DiskFileSystemType::fat16, MiB + 2048 + 20},
                          {DiskFileSystemType::fat32, MiB + 2048 + 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(displayName(c.type));
        // A fresh session for each type keeps an offset left by the previous case from passing the
        // check.
        MemorySession s;
        s.h->fileSystems().openFATTable(10, "table", fatRecord(4), c.type, MiB);
        // Checked before the run: opening places the screen, not the load.
        EXPECT_EQ(s.h->currentOffset.get(), c.offset);
        s.h.run();
        ASSERT_FALSE(s.h->fileSystems().fatTableEntries.get().empty());
        EXPECT_EQ(s.h->fileSystems().fatTableEntries.get().front().cluster, 10);
    }
    // A start cluster and reserved area whose entry lies beyond 64 bits: no offset.
    MemorySession s;
    // A marker value that shows the opener left the offset untouched.
    s.h->currentOffset.set(77);
    s.h->fileSystems().openFATTable(INT64_MAX, "table", fatRecord(4), DiskFileSystemType::fat32, UINT64_MAX - 100);
    EXPECT_EQ(s.h->currentOffset.get(), 77u);
}

TEST(ScreenLoadTest, AContiguousExFATRunIsMadeUpAndReloadsRaiseTheRequest) {
    MemorySession s;
    auto& h = s.h;
    using V = FATClusterValue;
    // Each cluster of the run points to the next and the last to none. The source holds only
    // zeros, so these rows can come only from the pair {5, 7}.
    const std::vector<FATTableRow> run = {{5, V::implicit(6)}, {6, V::implicit(7)}, {7, V::implicit(std::nullopt)}};
    h->openScreen({K::ExFATTable{5, ExFATBootRecord{}, 0, std::pair<std::int64_t, std::int64_t>{5, 7}}}, "run");
    h->reloadCurrentScreen();
    EXPECT_EQ(h.executor.pendingBackground(), 2u);
    h.run();
    EXPECT_EQ(h->fileSystems().fatTableEntries.get(), run);
    EXPECT_EQ(h->loadGeneration.get(), 1);  // the first load went stale
    // Start cluster 8 lies past the run's last cluster 7, which leaves no rows.
    h->openScreen({K::ExFATTable{8, ExFATBootRecord{}, 0, std::pair<std::int64_t, std::int64_t>{5, 7}}}, "past");
    h.run();
    EXPECT_TRUE(h->fileSystems().fatTableEntries.get().empty());
}

TEST(ScreenLoadTest, UnreadableRecordsAndImpossibleClustersGiveEmptyScreens) {
    MemorySession s;
    auto& h = s.h;
    // Cluster shifts beyond 63: no cluster size, no records.
    ExFATBootRecord exFAT;
    exFAT.bytesPerSectorShift = 64;
    exFAT.sectorsPerClusterShift = 200;
    h->openScreen({K::ExFATDirectory{4, true, false, 0, exFAT, 0}}, "root");
    h.run();
    EXPECT_TRUE(h->fileSystems().exFATDirectoryRecords.get().empty());
    // An empty result is still applied and raises the generation.
    EXPECT_EQ(h->loadGeneration.get(), 1);

    // Zeros hold no MFT record: the screen keeps the MFT start.
    NTFSBootRecord ntfs = madeUpNTFSBootRecord();
    ntfs.mftCluster = 4;
    h->fileSystems().openNTFSMFTRecord(0, "$MFT", ntfs, 4096);
    h.run();
    EXPECT_FALSE(h->fileSystems().ntfsMFTRecord.get());
    // Volume start 4096 plus MFT cluster 4 at 4096 bytes a cluster, which is 20480.
    EXPECT_EQ(h->currentOffset.get(), 4096u + 4 * 4096);
}

} // namespace screen_load
}  // namespace
}  // namespace kx
