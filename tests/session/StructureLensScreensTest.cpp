// The structure-lens screens of the disk session: the pickers follow the
// current screen, and a chosen lens replaces it with what the bytes at the
// current offset read as.
#include "DiskImageFixtures.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace kx {
namespace {

using test::SessionHarness;
using K = DiskScreenKind;
using Selection = std::pair<StructureLens, ForcedFileSystemType>;

constexpr std::uint64_t kESPOffset = 2048 * 512;

struct GPTSession {
    test::TemporaryFolder folder;
    SessionHarness h;
    GPTSession() { h.openImage(test::makeGPTImage(folder)); }
    // Moves the window to an offset the way a hex jump does.
    void standAt(std::uint64_t offset) {
        h->switchDisplayMode(DisplayMode::hex);
        h->jumpToOffset(offset);
        h.run();
    }
};

TEST(StructureLensScreensTest, AVolumeNodeReadAsAnotherTypeKeepsItsPartitionEntryInPlaceOfTheScreen) {
    GPTSession s;
    auto& h = s.h;
    h->showStructureAt(kESPOffset, "Hex");
    EXPECT_EQ(h->currentStructureLensSelection(), Selection(StructureLens::volumeBootRecord, ForcedFileSystemType::fat16));
    const auto screens = h->history.get().size();

    h->openStructureLens(StructureLens::volumeBootRecord, ForcedFileSystemType::ntfs);
    h.run();
    EXPECT_EQ(h->history.get().size(), screens);
    EXPECT_EQ(h->currentScreen()->title, "EFI (NTFS)");
    EXPECT_EQ(h->currentStructureLensSelection(), Selection(StructureLens::volumeBootRecord, ForcedFileSystemType::ntfs));
    EXPECT_EQ(h->currentOffset.get(), kESPOffset);
    EXPECT_EQ(h->adHocLensNodes().size(), 1u);

    // Choosing nothing changes nothing.
    const auto history = h->history.get();
    h->openStructureLens(StructureLens::undefined, ForcedFileSystemType::undefined);
    h.run();
    EXPECT_EQ(h->history.get(), history);
}

TEST(StructureLensScreensTest, FATScreensFromAHexOffsetAndFromADirectoryScreen) {
    GPTSession s;
    auto& h = s.h;
    s.standAt(0x10000);
    h->openStructureLens(StructureLens::fatDirectoryTable, ForcedFileSystemType::undefined);
    h.run();
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::structure);
    const auto lensScreen = h->currentScreen();
    const auto* directory = lensScreen->kind.as<K::Directory>();
    ASSERT_TRUE(directory);
    EXPECT_EQ(*directory, (K::Directory{0x10000, madeUpFATBootRecord(), DiskFileSystemType::fat16, 0x10000}));
    EXPECT_EQ(h->loadGeneration.get(), 1);
    EXPECT_EQ(h->currentStructureLensSelection(),
              Selection(StructureLens::fatDirectoryTable, ForcedFileSystemType::fat16));

    h->openStructureLens(StructureLens::fileAllocationTable, ForcedFileSystemType::fat12);
    h.run();
    const auto tableScreen = h->currentScreen();
    const auto* table = tableScreen->kind.as<K::FATTable>();
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (K::FATTable{0, madeUpFATBootRecord(), DiskFileSystemType::fat12, 0x10000}));
    EXPECT_EQ(h->fileSystems().fatTableEntries.get().size(),
              std::size_t(DiskFileSystemScreensModel::fatTableWindowSize));
    EXPECT_EQ(h->currentStructureLensSelection(),
              Selection(StructureLens::fileAllocationTable, ForcedFileSystemType::fat12));
}

TEST(StructureLensScreensTest, GPTTableKeepsItsPartitionsBesideTheTreeAndMFTLensReadsRecordZero) {
    GPTSession s;
    auto& h = s.h;
    s.standAt(512);
    h->openStructureLens(StructureLens::gptPartitionsTable, ForcedFileSystemType::undefined);
    EXPECT_EQ(h.executor.pendingBackground(), 1u);  // read in the background
    EXPECT_TRUE(h->adHocLensNodes().empty());
    h.run();
    EXPECT_EQ(h->adHocLensNodes().size(), 5u);
    EXPECT_EQ(h->currentScreen()->title, "GPT Header");
    EXPECT_EQ(h->currentStructureLensSelection().first, StructureLens::gptPartitionsTable);

    // The NTFS volume's MFT does not start at the volume, so record 0 there
    // holds the boot sector: no record, and the offset stays.
    s.standAt(18432 * 512);
    const auto loads = h->loadGeneration.get();
    h->openStructureLens(StructureLens::masterFileTable, ForcedFileSystemType::undefined);
    h.run();
    ASSERT_TRUE(h->currentScreen()->kind.as<K::NTFSMFTRecord>());
    EXPECT_EQ(h->loadGeneration.get(), loads + 1);
    EXPECT_FALSE(h->fileSystems().ntfsMFTRecord.get());
    EXPECT_EQ(h->currentOffset.get(), 18432u * 512);

    // A new image starts a new history, which names none of the lens nodes.
    h.openImage(test::makeNamedGPTImage(s.folder));
    EXPECT_TRUE(h->adHocLensNodes().empty());
}

TEST(StructureLensScreensTest, AChoiceMadeOnAScreenLeftMeanwhileIsDropped) {
    GPTSession s;
    auto& h = s.h;
    s.standAt(512);
    const auto before = h->history.get();
    h->openStructureLens(StructureLens::gptPartitionsTable, ForcedFileSystemType::undefined);
    h->showStructureAt(kESPOffset, "Hex");
    const auto history = h->history.get();
    ASSERT_NE(history, before);
    h.run();
    EXPECT_EQ(h->history.get(), history);
    EXPECT_TRUE(h->adHocLensNodes().empty());
}

// Every lens at seeded random offsets, also from directory screens whose
// boot record is random bytes: the screens load what they point at, and
// every product and division over those fields must hold.
TEST(StructureLensScreensTest, RandomOffsetsAndBootRecordsNeverCrash) {
    GPTSession s;
    auto& h = s.h;
    std::mt19937_64 random(3838);
    const std::uint64_t size = h->source.get()->totalByteCount();
    for (int round = 0; round < 40; ++round) {
        const std::uint64_t offset = round % 2 ? random() % size : kESPOffset + random() % (1 << 20);
        SCOPED_TRACE(offset);
        Bytes sector(512);
        for (auto& byte : sector) byte = static_cast<std::uint8_t>(random());
        if (round % 4 == 0) sector[11] = sector[12] = sector[13] = 0;  // no sector size, no cluster size
        const FATBootRecord fat = FATBootRecord::parse(sector, round % 3 == 0);
        for (const auto kind : kAllStructureLenses) {
            h->openScreen({K::Directory{offset, fat, DiskFileSystemType::fat32, random() % size}}, "random");
            h->currentOffset.set(offset);
            h->openStructureLens(kind, kAllForcedFileSystemTypes[random() % kAllForcedFileSystemTypes.size()]);
            h.run();
            EXPECT_TRUE(h->currentScreen());
            EXPECT_FALSE(h->isLoading.get());
        }
    }
}

}  // namespace
}  // namespace kx
