/*
 * Tests decoding, parsing and reading of cluster tables, and following a cluster chain from its
 * table entries to its data. Small hand-made byte arrays serve as tables, so each expected entry
 * can be worked out from the bytes. The layout tests turn boot record fields into table and heap
 * offsets, which are the kind of offsets the chain tests then pass to the walk. ChainVolume
 * supplies one table and one heap for those tests: links must be written before its bytes are
 * handed to a MemorySectorSource. A walk or stream that stops early is judged by its cut, which
 * names a kind, a cluster and, for a walk, a byte offset.
 */
#include "disk/MemorySectorSource.h"
#include "filesystems/fat/ClusterChain.h"
#include "filesystems/exfat/ExFATBootRecord.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/fat/FATTable.h"
#include "foundation/Localizer.h"

#include <gtest/gtest.h>

#include <map>

namespace kx {
namespace {

using Type = DiskFileSystemType;
using V = FATClusterValue;

// The same number means different things by type. FAT32 drops the top four bits, so 0xF0000005 is
// next 5 and 0x10000000 is free, while exFAT uses all 32 bits. The cluster number matters too:
// 0xFFF8 in entry 0 is reserved, not an end mark. In FAT16, 0xFFF6 is still a link, one below the
// bad-cluster mark. A type without such a table gives a reserved value.
TEST(FATClusterValueTest, DecodesEntriesPerType) {
    struct Case {
        std::uint32_t raw;
        std::int64_t cluster;
        Type type;
        FATClusterValue expected;
    } cases[] = {
        {0xF0000005, 7, Type::fat32, V::next(5)},
        {0x10000000, 7, Type::fat32, V::free()},
        {0x0FFFFFF7, 7, Type::fat32, V::badCluster()},
        {0x0FFFFFF8, 7, Type::fat32, V::endOfChain()},
        {0xFFFFFFF8, 7, Type::exFAT, V::endOfChain()},
        {0xFFFFFFF7, 7, Type::exFAT, V::badCluster()},
        {1, 7, Type::exFAT, V::next(1)},
        {0xFFF8, 0, Type::fat16, V::reserved(0xFFF8)},
        {0xFFF6, 2, Type::fat16, V::next(0xFFF6)},
        {0xFF7, 2, Type::fat12, V::badCluster()},
        {0xFF8, 2, Type::fat12, V::endOfChain()},
        {5, 9, Type::ntfs, V::reserved(5)},
    };
    // The raw value and cluster are printed in hex on failure, since the loop gives all cases the
    // same source line.
    for (const auto& c : cases)
        EXPECT_EQ(V::decode(c.raw, c.cluster, c.type), c.expected) << std::hex << c.raw << " " << c.cluster;
}

// The expected texts go through the same localization keys as the code under test, so the test
// does not depend on the language in use.
TEST(FATClusterValueTest, TextsAndParsing) {
    EXPECT_EQ(V::reserved(0xFFF8).displayText(), localizedFormat("fat_cluster_reserved_format", {"0xFFF8"}));
    EXPECT_EQ(V::next(42).displayText(), localizedFormat("fat_cluster_next_format", {42u}));
    EXPECT_EQ(V::implicit(std::nullopt).displayText(), localized("fat_cluster_implicit_end"));

    // The word for a free cluster is upper-cased to show that parsing ignores case. The cast to
    // unsigned char is needed because toupper is undefined for negative char values, which bytes
    // of a non-ASCII translation can be.
    std::string freeWord = localized("fat_cluster_free");
    for (char& c : freeWord) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Parsing accepts what the display text produces, so "next 77" in its localized form gives
    // back 77. Numbers must fit the entry width: 0x10000 needs 17 bits and fails for FAT16, and
    // 4294967296 is 2^32 and fails even for exFAT. A word becomes the mark of the given type, such
    // as 0xFFF for a FAT12 end. Blank text, a bare "0x" and trailing letters give no value rather
    // than zero.
    struct Case {
        std::string text;
        Type type;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {" \t0x1A  ", Type::fat16, 0x1A},
        {"0X1a", Type::fat16, 0x1A},
        {"0x10000", Type::fat16, std::nullopt},
        {"0xFFFF", Type::fat16, 0xFFFF},
        {freeWord, Type::fat32, 0},
        {localized("fat_cluster_end_of_chain"), Type::fat12, 0xFFF},
        {localized("fat_cluster_bad"), Type::exFAT, 0xFFFFFFF7},
        {localizedFormat("fat_cluster_next_format", {77u}), Type::fat32, 77},
        {"+12", Type::fat12, 12},
        {"-12", Type::fat12, std::nullopt},
        {"4294967296", Type::exFAT, std::nullopt},
        {"12abc", Type::fat32, std::nullopt},
        {"0x", Type::fat32, std::nullopt},
        {"", Type::fat32, std::nullopt},
        {"   ", Type::fat32, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(V::parse(c.text, c.type), c.expected) << "'" << c.text << "'";
}

TEST(FATTableTest, ReadsRangesOfEachWidth) {
    // FAT12 bytes 03 40 00 at the group of clusters 2 and 3.
    Bytes fat12 = {0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x0F, 0x00};
    MemorySectorSource source12(fat12);
    // A FAT12 entry starts at byte cluster * 3 / 2. Cluster 2 starts at byte 3 and takes the low
    // 12 bits of 0x4003, which is 3. Cluster 3 starts at byte 4 and takes the high 12 bits of
    // 0x0040, which is 4. Cluster 4 reads 0x0FFF at byte 6, an end mark.
    const auto rows12 = readFATTable(source12, 0, 2, 3, Type::fat12);
    ASSERT_EQ(rows12.size(), 3u);
    EXPECT_EQ(rows12[0], (FATTableRow{2, V::next(3)}));
    EXPECT_EQ(rows12[1], (FATTableRow{3, V::next(4)}));
    EXPECT_EQ(rows12[2], (FATTableRow{4, V::endOfChain()}));
    EXPECT_EQ(readFATTable(source12, 0, 0, 1, Type::fat12)[0], (FATTableRow{0, V::reserved(0xFF8)}));
    // Cluster 6 needs bytes 9-11, past the end: left out.
    EXPECT_EQ(readFATTable(source12, 0, 5, 2, Type::fat12).size(), 1u);

    // Eight bytes hold four FAT16 entries, fewer than the ten asked for below.
    Bytes fat16 = {0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0xFF, 0xFF};
    MemorySectorSource source16(fat16);
    const auto rows16 = readFATTable(source16, 0, 0, 10, Type::fat16);
    ASSERT_EQ(rows16.size(), 4u);  // a short read shortens the list
    EXPECT_EQ(rows16[0].value, V::reserved(0xFFF8));
    EXPECT_EQ(rows16[2].value, V::next(3));
    EXPECT_EQ(source16.readCount(), 1u);  // one request for the whole range

    // Unusable requests give an empty list instead of an error: a negative first cluster, a count
    // of zero and a type without a table. In the last one, 2^62 entries of four bytes already make
    // 2^64, so the byte offset cannot be represented and must not wrap round to a valid place.
    EXPECT_TRUE(readFATTable(source16, 0, -1, 4, Type::fat16).empty());
    EXPECT_TRUE(readFATTable(source16, 0, 0, 0, Type::fat16).empty());
    EXPECT_TRUE(readFATTable(source16, 0, 0, 4, Type::ntfs).empty());
    EXPECT_TRUE(readFATTable(source16, ~0ull - 2, 1ll << 62, 4, Type::fat32).empty());
}

TEST(FATTableTest, SingleEntriesReadThroughStagedEdits) {
    Bytes table = {0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0, 0, 0, 0, 0, 0};
    MemorySectorSource source(table);
    EXPECT_EQ(readFATClusterValue(2, 0, Type::fat12, source), V::next(3));
    EXPECT_EQ(readFATClusterValue(3, 0, Type::fat12, source), V::next(4));
    // Cluster 3 becomes end of chain: its 12 bits live in bytes 4 and 5.
    const PendingEditOverlay staged({{4, {0x80, 0xFF}}});
    // Bytes 4 and 5 now read 0xFF80, whose high 12 bits are 0xFF8, an end mark. Byte 4 is shared
    // with cluster 2, whose top four bits sit in its low half. The staged 0x80 keeps that half
    // zero, so cluster 2 still reads 0x003.
    EXPECT_EQ(readFATClusterValue(3, 0, Type::fat12, source, &staged), V::endOfChain());
    EXPECT_EQ(readFATClusterValue(2, 0, Type::fat12, source, &staged), V::next(3));
    // Read as FAT32, cluster 2 is bytes 8 to 11, all zero. Cluster 3 would start at byte 12, where
    // the table ends.
    EXPECT_EQ(readFATClusterValue(2, 0, Type::fat32, source), V::free());
    EXPECT_FALSE(readFATClusterValue(3, 0, Type::fat32, source));  // runs past the end
    EXPECT_FALSE(readFATClusterValue(2, 0, Type::apfs, source));

    // Entries are written little-endian, and a width beyond four bytes is filled up with zeros.
    EXPECT_EQ(fatEntryBytes(0x0FFFFFF8, 4), (Bytes{0xF8, 0xFF, 0xFF, 0x0F}));
    EXPECT_EQ(fatEntryBytes(0x1234, 2), (Bytes{0x34, 0x12}));
    EXPECT_EQ(fatEntryBytes(0x01020304, 6), (Bytes{4, 3, 2, 1, 0, 0}));
}

// A contiguous run has no table entries to read, so its rows are made up from the first and last
// cluster: each points to the following cluster and the last one to none. The arguments are the
// page's first cluster, the run's first and last cluster, and the row limit. A page starting
// outside the run is empty.
TEST(FATTableTest, ContiguousRunRows) {
    const auto rows = fatTablePageRows(10, 10, 12, 64);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (FATTableRow{10, V::implicit(11)}));
    EXPECT_EQ(rows[2], (FATTableRow{12, V::implicit(std::nullopt)}));
    EXPECT_EQ(fatTablePageRows(11, 10, 100, 2).size(), 2u);
    EXPECT_TRUE(fatTablePageRows(13, 10, 12, 64).empty());
    EXPECT_TRUE(fatTablePageRows(9, 10, 12, 64).empty());
    EXPECT_TRUE(fatTablePageRows(10, 10, 12, 0).empty());
}

TEST(ClusterTableLayoutTest, ActiveTableAndMirrors) {
    FATBootRecord record;
    record.bytesPerSector = 512;
    record.sectorsPerCluster = 1;
    record.reservedSectors = 32;
    record.numberOfFATs = 2;
    record.sectorsPerFAT = 100;
    record.totalSectors = 1000;
    // The low four bits pick the active table and 0x80 turns mirroring off, so 0x0081 means table
    // 1 alone. It starts after 32 reserved sectors and one table of 100, and the heap after both
    // tables, at sector 232. That leaves 1000 - 232 = 768 clusters of one sector.
    record.fat32Flags = 0x0081;
    auto layout = record.clusterTableLayout();
    EXPECT_EQ(layout.fatAreaOffset, (32u + 100) * 512);
    EXPECT_TRUE(layout.mirrorFATOffsets.empty());
    EXPECT_EQ(layout.clusterHeapOffset, (32u + 200) * 512);
    EXPECT_EQ(layout.clusterCount, 1000u - 232);
    record.fat32Flags = 0x008F;  // an active index past the tables is clamped
    EXPECT_EQ(record.clusterTableLayout().fatAreaOffset, (32u + 100) * 512);
    // With mirroring on, table 0 is the active one and the second table is listed as its mirror.
    record.fat32Flags = 0x0000;
    layout = record.clusterTableLayout();
    EXPECT_EQ(layout.fatAreaOffset, 32u * 512);
    EXPECT_EQ(layout.mirrorFATOffsets, (std::vector<std::uint64_t>{(32u + 100) * 512}));
    // Ten sectors end before the heap at sector 232. The unsigned subtraction must not wrap into a
    // huge count, and zero sectors per cluster must not lead to a division by zero.
    record.totalSectors = 10;  // heap beyond the end
    EXPECT_EQ(record.clusterTableLayout().clusterCount, 0u);
    record.sectorsPerCluster = 0;
    EXPECT_EQ(record.clusterTableLayout().clusterCount, 0u);

    // Shifts 9 and 3 give 512-byte sectors and clusters of 8 * 512 = 4096 bytes. Bit 0 of the
    // volume flags selects the second table, 16 sectors after the first, and no mirror is listed.
    // When the volume has a single table, the same bit is ignored.
    ExFATBootRecord exfat;
    exfat.bytesPerSectorShift = 9;
    exfat.sectorsPerClusterShift = 3;
    exfat.fatOffset = 2048;
    exfat.fatLength = 16;
    exfat.numberOfFATs = 2;
    exfat.volumeFlags = 1;
    exfat.clusterHeapOffset = 4096;
    exfat.clusterCount = 1536;
    EXPECT_EQ(exfat.clusterTableLayout(), (ClusterTableLayout{(2048u + 16) * 512, 4096u * 512, 4096, {}, 1536}));
    exfat.numberOfFATs = 1;
    EXPECT_EQ(exfat.clusterTableLayout().fatAreaOffset, 2048u * 512);
}

// A FAT32 volume in memory: table at 0, heap at 1 MiB, clusters of 16 bytes.
struct ChainVolume {
    static constexpr std::uint64_t heap = 1 << 20;
    static constexpr std::uint64_t clusterSize = 16;
    // Holds clusters 2 to 6001. Their table entries end at byte 6002 * 4 = 24008, well below the
    // heap, so links and cluster data cannot overlap.
    Bytes bytes = Bytes(heap + 6000 * clusterSize, 0);

    // Writes the entry little-endian and stamps the low byte of the cluster number on the
    // cluster's first byte, so the data shows which cluster it came from. The source cluster must
    // be at least 2, or the unsigned subtraction wraps.
    void link(std::uint32_t from, std::uint32_t to) {
        for (int i = 0; i < 4; ++i) bytes[from * 4 + i] = static_cast<std::uint8_t>(to >> (8 * i));
        bytes[heap + (from - 2) * clusterSize] = static_cast<std::uint8_t>(from);
    }
};

TEST(ClusterChainTest, SaysWhereAndWhyTheWalkStoppedShortOfTheChainsEnd) {
    constexpr std::uint64_t heap = ChainVolume::heap;
    constexpr std::uint32_t eoc = 0x0FFFFFFF;
    constexpr std::uint64_t noHeap = ~0ull - 8; // cluster 2 lies at its very end; cluster 3 is past 2^64
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
        std::uint64_t cap;
        std::uint64_t tableOffset;
        std::uint64_t heapOffset;
        const char* kind;
        std::int64_t cluster;
        std::optional<std::uint64_t> offset;
    };
    // The offset points at whatever stopped the walk. A loop or a cap gives the data place of the
    // cluster not taken again or not read, so cluster 5 is heap + 3 * 16. A broken entry gives its
    // place in the table, so cluster 3 is byte 12. For the entry past the source, the table starts
    // 8 bytes before the end, which puts entry 2 exactly at the end.
    const Case cases[] = {
        {"loop", {{2, 5}, {5, 3}, {3, 5}}, 1 << 20, 0, heap, "fat_chain_loop", 5, heap + 3 * 16},
        {"free entry", {{2, 3}}, 1 << 20, 0, heap, "fat_chain_broken_entry", 3, 3 * 4},
        {"bad cluster", {{2, 3}, {3, 0x0FFFFFF7}}, 1 << 20, 0, heap, "fat_chain_broken_entry", 3, 3 * 4},
        {"cap", {{2, 3}, {3, 4}, {4, eoc}}, 32, 0, heap, "fat_chain_capped", 4, heap + 2 * 16},
        {"entry past the source", {}, 1 << 20, heap + 6000 * 16 - 8, heap, "fat_chain_unreadable_entry", 2,
         heap + 6000 * 16},
        // Cluster 2 cannot be read, so the walk stops there, before cluster 3 would lie past 2^64.
        {"cluster past the source, the next past 2^64", {{2, 3}}, ~0ull, 0, noHeap, "fat_chain_cluster_unreadable", 2, noHeap},
    };
    ChainVolume ended;
    ended.link(2, 3);
    ended.link(3, eoc);
    MemorySectorSource endedSource(ended.bytes);
    // The control case: a chain that reaches its end mark within the cap carries no cut.
    EXPECT_FALSE(walkClusterChain(endedSource, 0, heap, 16, 2, Type::fat32, 1 << 20).cut);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChainVolume volume;
        for (const auto& [from, to] : c.links) volume.link(from, to);
        MemorySectorSource source(volume.bytes);
        const auto chain = walkClusterChain(source, c.tableOffset, c.heapOffset, 16, 2, Type::fat32, c.cap);
        ASSERT_TRUE(chain.cut);
        EXPECT_EQ(chain.cut->kind, c.kind);
        EXPECT_EQ(chain.cut->structure, "fat_structure_cluster_chain");
        EXPECT_EQ(chain.cut->index, c.cluster);
        EXPECT_EQ(chain.cut->offset, c.offset);
        // The truncated flag is kept for the byte cap; the other stops are told by the cut alone.
        EXPECT_EQ(chain.truncated, std::string(c.kind) == "fat_chain_capped");
    }
}

// A streamed read (FAT32 and exFAT alike) that gives out before its size
// says at which cluster and why, as the walk does, and stops at a cluster
// of the fence.
TEST(ClusterChainTest, StreamedReadsSayWhereTheChainGaveOut) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> links;  // an end mark is written as 0
        std::vector<std::uint32_t> fence;
        std::uint64_t byteCount;
        const char* kind;
        std::int64_t cluster;
        std::uint64_t delivered;
    };
    // Delivered bytes show how far the stream got before it stopped. A cluster is handed over
    // before its own entry is judged, so the free entry of cluster 3 still yields two clusters, 32
    // bytes. A fenced cluster is refused before its data: 2 and 3 are delivered and 4 is not. A
    // chain ending too soon names its last cluster, here 3, with 32 of 100 bytes.
    const Case cases[] = {
        {"loop", {{2, 5}, {5, 3}, {3, 5}}, {}, 1 << 20, "fat_chain_loop", 5, 48},
        {"into a directory", {{2, 3}, {3, 4}, {4, 0}}, {4, 9}, 1 << 20, "fat_chain_enters_directory", 4, 32},
        {"a first cluster of a directory", {{2, 0}}, {2}, 16, "fat_chain_enters_directory", 2, 0},
        {"free entry", {{2, 3}}, {}, 1 << 20, "fat_chain_broken_entry", 3, 32},
        {"end before the size", {{2, 3}, {3, 0}}, {}, 100, "fat_chain_short", 3, 32},
    };
    for (const Type type : {Type::fat32, Type::exFAT}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (type == Type::exFAT ? ", exFAT" : ", FAT32"));
            ChainVolume volume;
            for (const auto& [from, to] : c.links) volume.link(from, to != 0 ? to : type == Type::exFAT ? 0xFFFFFFFF : 0x0FFFFFFF);
            MemorySectorSource source(volume.bytes);
            const ClusterFence fence(c.fence);
            const auto result = streamClusterChain(source, 0, ChainVolume::heap, 16, 2, type, c.byteCount,
                                                   [](ByteView) { return true; }, fence);
            EXPECT_FALSE(result.complete);
            EXPECT_EQ(result.bytesDelivered, c.delivered);
            ASSERT_TRUE(result.cut);
            EXPECT_EQ(result.cut->kind, c.kind);
            EXPECT_EQ(result.cut->index, c.cluster);
            if (std::string_view(c.kind) == "fat_chain_enters_directory") {
                // The walk given the same fence must agree with the stream on the cluster and on
                // the number of bytes taken before it.
                const auto walked = walkClusterChain(source, 0, ChainVolume::heap, 16, 2, type, 1 << 20, fence);
                ASSERT_TRUE(walked.cut);
                EXPECT_EQ(walked.cut->kind, c.kind);
                EXPECT_EQ(walked.cut->index, c.cluster);
                EXPECT_EQ(walked.bytes.size(), c.delivered);
            }
        }
    }
}

TEST(ClusterChainTest, StopsAtLoopsEndsAndTheCap) {
    ChainVolume volume;
    volume.link(2, 5);
    volume.link(5, 3);
    volume.link(3, 5);  // back to an earlier cluster
    MemorySectorSource source(volume.bytes);
    auto chain = walkClusterChain(source, 0, ChainVolume::heap, 16, 2, Type::fat32, 1 << 20);
    // Clusters 2, 5 and 3 lie at heap + 0, + 48 and + 16. The order is that of the chain, not of
    // the disk, and the looping link back to 5 adds nothing.
    EXPECT_EQ(chain.clusterOffsets,
              (std::vector<std::uint64_t>{ChainVolume::heap, ChainVolume::heap + 48, ChainVolume::heap + 16}));
    ASSERT_EQ(chain.bytes.size(), 48u);
    EXPECT_EQ(chain.bytes[16], 5);
    EXPECT_FALSE(chain.truncated);  // a loop is the chain's end, not a cap

    ChainVolume longVolume;
    // Links clusters 2 to 5001 to their successors. Cluster 5002 is reached but its own entry
    // stays free, so the walk collects 5001 clusters.
    for (std::uint32_t c = 2; c < 5002; ++c) longVolume.link(c, c + 1);
    MemorySectorSource longSource(longVolume.bytes);
    chain = walkClusterChain(longSource, 0, ChainVolume::heap, 16, 2, Type::fat32, 1 << 20);
    EXPECT_EQ(chain.clusterOffsets.size(), 5001u);  // no cluster count caps a chain
    EXPECT_FALSE(chain.truncated);
    // The byte cap ends the walk before the buffer outgrows it, and says so.
    chain = walkClusterChain(longSource, 0, ChainVolume::heap, 16, 2, Type::fat32, 100);
    // Six clusters make 96 bytes; a seventh would make 112 and pass the cap of 100, so no partial
    // cluster is taken.
    EXPECT_EQ(chain.bytes.size(), 96u);
    EXPECT_TRUE(chain.truncated);
    // Clusters 4998 to 5002 are five clusters, exactly 80 bytes. Filling the cap is no truncation
    // when nothing follows.
    chain = walkClusterChain(longSource, 0, ChainVolume::heap, 16, 4998, Type::fat32, 80);
    EXPECT_EQ(chain.bytes.size(), 80u);
    EXPECT_FALSE(chain.truncated);  // the chain ended exactly at the cap
    // One cluster of 2^30 bytes is already larger than the cap of 2^20, so nothing is read.
    EXPECT_TRUE(walkClusterChain(longSource, 0, ChainVolume::heap, 1 << 30, 2, Type::fat32, 1 << 20).bytes.empty());

    // exFAT: a link to cluster 1 is next 1, and the walk stops there.
    ChainVolume exVolume;
    exVolume.link(2, 1);
    MemorySectorSource exSource(exVolume.bytes);
    chain = walkClusterChain(exSource, 0, ChainVolume::heap, 16, 2, Type::exFAT, 1 << 20);
    EXPECT_EQ(chain.clusterOffsets.size(), 1u);
}

} // namespace
} // namespace kx
