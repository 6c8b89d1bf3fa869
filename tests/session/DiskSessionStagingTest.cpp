// Staging: the overlay, cluster-table entries in every table copy, the MFT
// modification time, and discarding.
#include "filesystems/fat/FATTable.h"

#include "SessionTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::SessionHarness;
using Edit = DiskSession::PendingEdit;
using Type = DiskFileSystemType;

struct StagingTest : testing::Test {
    SessionHarness harness;
    std::shared_ptr<MemorySectorSource> source;

    void install(Bytes bytes) {
        source = std::make_shared<MemorySectorSource>(std::move(bytes));
        harness.install(source);
    }
    std::vector<Edit> edits() const { return harness.session->pendingEdits.get(); }
};

TEST_F(StagingTest, LaterEditsWinInTheOverlayAndReadsStayTheirLength) {
    Bytes bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    install(bytes);
    harness->addPendingEdit(99, {0xA0, 0xA1, 0xA2, 0xA3}, "first");
    harness->addPendingEdit(100, {0xB0, 0xB1, 0xB2}, "second");
    harness->addPendingEdit(250, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}, "past the end");
    EXPECT_EQ(edits().size(), 3u);
    EXPECT_EQ(harness->overlayPendingEdits(98, 6, *source), (Bytes{98, 0xA0, 0xB0, 0xB1, 0xB2, 103}));
    // A read cut at the end of the source stays cut; edits beyond are ignored.
    EXPECT_EQ(harness->overlayPendingEdits(252, 8, *source), (Bytes{0xC2, 0xC3, 0xC4, 0xC5}));
    EXPECT_EQ(harness->overlayPendingEdits(~0ull - 2, 8, *source), Bytes{});
    // Single bytes, as the field lists ask for them: the same edit wins.
    const auto overlay = harness->pendingEditOverlay();
    EXPECT_EQ(overlay.byteAt(99), std::optional<std::uint8_t>(0xA0));
    EXPECT_EQ(overlay.byteAt(100), std::optional<std::uint8_t>(0xB0));
    EXPECT_EQ(overlay.byteAt(257), std::optional<std::uint8_t>(0xC7));  // staged past the end still answers
    for (std::uint64_t unstaged : {std::uint64_t{98}, std::uint64_t{103}, std::uint64_t{258}, ~std::uint64_t{0}})
        EXPECT_FALSE(overlay.byteAt(unstaged)) << unstaged;
    // Staging at an offset again replaces that edit and moves it last.
    harness->addPendingEdit(99, {0xD0}, "again");
    EXPECT_EQ(edits().back(), (Edit{99, {0xD0}, "again"}));
    EXPECT_EQ(edits().size(), 3u);
    EXPECT_EQ(harness->overlayPendingEdits(99, 2, *source), (Bytes{0xD0, 0xB0}));
    EXPECT_EQ(harness->pendingEditOverlay().byteAt(99), std::optional<std::uint8_t>(0xD0));
    // The source itself holds none of it.
    EXPECT_EQ(source->bytes(), bytes);
}

TEST_F(StagingTest, ClusterEntriesAreStagedInEveryCopy) {
    const std::string c5 = Localizer::shared().format("fat_cluster_row_label_format", {std::int64_t{5}});
    struct Case {
        const char* name;
        Type type;
        ClusterTableLayout layout;
        std::vector<std::pair<std::uint64_t, Bytes>> present;  // bytes on the disk
        std::vector<std::pair<std::int64_t, std::uint32_t>> staged;
        std::vector<std::pair<std::uint64_t, Bytes>> expected;
    };
    const Case cases[] = {
        {"FAT12 even then odd, sharing a byte", Type::fat12, {0, 0, 512, {}, 100}, {{4, {0x40}}},
         {{2, 0x123}, {3, 0x456}}, {{3, {0x23}}, {4, {0x61}}, {5, {0x45}}}},
        {"FAT16 with two copies", Type::fat16, {0x200, 0, 512, {0x1200}, 100}, {},
         {{5, 0x0203}}, {{0x20A, {3, 2}}, {0x120A, {3, 2}}}},
        {"FAT32 keeps the top bits", Type::fat32, {0x200, 0, 512, {0x1200}, 100},
         {{0x200 + 20, {5, 0, 0, 0xF0}}, {0x1200 + 20, {5, 0, 0, 0xF0}}},
         {{5, 9}},
         {{0x214, {9, 0, 0, 0xF0}}, {0x1214, {9, 0, 0, 0xF0}}, {0x224, {0xFF, 0xFF, 0xFF, 0x0F}},
          {0x1224, {0xFF, 0xFF, 0xFF, 0x0F}}}},
        {"exFAT writes all 32 bits", Type::exFAT, {0x200, 0, 512, {}, 100}, {}, {{5, 0xFFFFFFF7}},
         {{0x214, {0xF7, 0xFF, 0xFF, 0xFF}}}},
        {"linking to a free cluster ends the chain there", Type::fat16, {0x200, 0, 512, {0x1200}, 100}, {},
         {{10, 11}}, {{0x214, {11, 0}}, {0x1214, {11, 0}}, {0x216, {0xFF, 0xFF}}, {0x1216, {0xFF, 0xFF}}}},
        {"a cluster that is in use is not ended", Type::fat16, {0x200, 0, 512, {}, 100}, {{0x216, {12, 0}}},
         {{10, 11}}, {{0x214, {11, 0}}}},
        {"linking to itself", Type::fat16, {0x200, 0, 512, {}, 100}, {}, {{10, 10}}, {{0x214, {10, 0}}}},
        {"linking to a reserved number", Type::fat16, {0x200, 0, 512, {}, 100}, {}, {{10, 1}}, {{0x214, {1, 0}}}},
        {"linking past the last cluster", Type::fat16, {0x200, 0, 512, {}, 100}, {}, {{10, 102}},
         {{0x214, {102, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes disk(0x2000, 0);
        for (const auto& [at, bytes] : c.present) std::copy(bytes.begin(), bytes.end(), disk.begin() + std::int64_t(at));
        harness.session = harness.makeSession();
        install(disk);
        for (const auto& [cluster, value] : c.staged) harness->stageFATEntry(cluster, value, c.layout, c.type, 0, true);
        // The table is read in the background; each entry is worked out over
        // the ones staged before it, even when asked for before they arrived.
        EXPECT_TRUE(edits().empty());
        harness.run();
        std::vector<std::pair<std::uint64_t, Bytes>> staged;
        for (const auto& edit : edits()) staged.emplace_back(edit.offset, edit.newBytes);
        EXPECT_EQ(staged, c.expected);
    }
    // Every copy carries the cluster's label.
    harness.session = harness.makeSession();
    install(Bytes(0x2000, 0));
    harness->stageFATEntry(5, 0xFFFF, {0x200, 0, 512, {0x1200}, 100}, Type::fat16, 0, true);
    harness.run();
    ASSERT_EQ(edits().size(), 2u);
    for (const auto& edit : edits()) EXPECT_EQ(edit.fieldDescription, c5);
    // The cluster reader sees the staged value through the overlay.
    const auto overlay = harness->pendingEditOverlay();
    EXPECT_EQ(readFATClusterValue(5, 0x200, Type::fat16, *source, &overlay), FATClusterValue::endOfChain());
}

TEST_F(StagingTest, DiscardRestoresTheShownBytesAndWritesNothing) {
    Bytes bytes(4096, 0x11);
    install(bytes);
    harness->hex().loadHexWindow(0);
    harness.run();
    ASSERT_FALSE(harness->hex().hexWindowData.get().empty());
    harness->addPendingEdit(16, {1, 2}, "x");
    harness->hex().editHexWindow(16, 18, {1, 2});
    harness->hex().editHexWindow(16, 19, {1, 2});  // does not fit: ignored
    EXPECT_EQ(harness->hex().hexWindowData.get()[16], 1);
    harness->discardPendingEdits();
    harness.run();
    EXPECT_TRUE(edits().empty());
    EXPECT_EQ(harness->hex().hexWindowData.get()[16], 0x11);
    EXPECT_EQ(source->bytes(), bytes);
}

} // namespace
} // namespace kx
