/*
 * Tests reading of exFAT directories and cluster chains, first on slots built by hand and then on
 * images made by the system's exFAT tools. The helpers at the top build 32-byte slots, and fileSet
 * joins them into a complete entry set with a valid name hash and checksum. Most tests follow the
 * same path: the boot record gives the geometry, readExFATClusterChain collects a directory's
 * bytes with the disk offset of each cluster, and readExFATDirectory turns both into records. The
 * chain tests also check that a read ending early carries a cut with its reason and place. The
 * image tests need the exFAT command-line tools, and several also need the FUSE driver.
 */
#include "FixtureTools.h"

#include "disk/MemorySectorSource.h"
#include "foundation/ByteReaders.h"
#include "filesystems/exfat/ExFATBootRecord.h"
#include "filesystems/exfat/ExFATDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <map>
#include <regex>
#include <sstream>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::numberAfter;

Bytes slotOfType(std::uint8_t type) {
    Bytes s(32, 0);
    s[0] = type;
    return s;
}

// Builds the primary slot of an entry set: the secondary count at byte 1, attributes at bytes 4
// and 5, and one time stamp written three times, at bytes 8, 12 and 16. The checksum at bytes 2
// and 3 stays zero; fileSet fills it in.
Bytes fileEntry(std::uint8_t type, std::uint8_t secondaryCount, std::uint16_t attributes) {
    Bytes s = slotOfType(type);
    s[1] = secondaryCount;
    s[4] = attributes & 0xFF;
    s[5] = attributes >> 8;
    // Years since 1980 start at bit 25, the month at bit 21 and the day at bit 16, so 45, 1 and 1
    // make 0x5A210000, midnight of that day.
    const std::uint32_t stamp = (45u << 25) | (1u << 21) | (1u << 16);  // 2025-01-01
    for (int i = 0; i < 4; ++i) {
        s[8 + i] = (stamp >> (8 * i)) & 0xFF;
        s[12 + i] = (stamp >> (8 * i)) & 0xFF;
        s[16 + i] = (stamp >> (8 * i)) & 0xFF;
    }
    return s;
}

// Computes the name hash stored in the stream extension: rotate the 16-bit value right by one,
// then add the next byte, low byte of each unit first. For "a", upper-cased to 0x41, the low byte
// gives 0x0041; the zero high byte then rotates this to 0x8020. Upper-casing covers a to z alone,
// so names with other lower-case letters would get a hash that differs from one made with the
// volume's own table.
std::uint16_t nameHash(const std::u16string& name) {
    std::uint16_t hash = 0;
    for (char16_t unit : name) {
        const char16_t up = (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 32) : unit;
        for (std::uint8_t b : {static_cast<std::uint8_t>(up & 0xFF), static_cast<std::uint8_t>(up >> 8)})
            hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
    }
    return hash;
}

Bytes streamExtension(std::uint8_t type, std::uint8_t nameLength, bool noFatChain, std::uint32_t firstCluster,
                      std::uint64_t length, std::uint16_t hash = 0) {
    Bytes s = slotOfType(type);
    // Bit 0 says that clusters are allocated and follows from a nonzero first cluster. Bit 1 says
    // that they form one run and the table is not to be consulted.
    s[1] = static_cast<std::uint8_t>((firstCluster ? 0x01 : 0) | (noFatChain ? 0x02 : 0));
    s[3] = nameLength;
    s[4] = hash & 0xFF;
    s[5] = hash >> 8;
    // The length goes in twice, as the valid length at byte 8 and the full data length at byte 24,
    // so the whole file counts as written.
    for (int i = 0; i < 8; ++i) {
        s[8 + i] = (length >> (8 * i)) & 0xFF;
        s[24 + i] = (length >> (8 * i)) & 0xFF;
    }
    for (int i = 0; i < 4; ++i) s[20 + i] = (firstCluster >> (8 * i)) & 0xFF;
    return s;
}

// Spreads the name over slots of 15 UTF-16 units each, stored from byte 2 on. A name of 20 units
// takes two slots, and the ten units left in the second stay zero. An empty name gives no slots.
std::vector<Bytes> nameSlots(std::uint8_t type, const std::u16string& name) {
    std::vector<Bytes> slots;
    for (std::size_t at = 0; at < name.size(); at += 15) {
        Bytes s = slotOfType(type);
        for (std::size_t i = 0; i < 15 && at + i < name.size(); ++i) {
            s[2 + 2 * i] = name[at + i] & 0xFF;
            s[3 + 2 * i] = name[at + i] >> 8;
        }
        slots.push_back(s);
    }
    return slots;
}

// A complete file set with a correct checksum, as a run of slots.
Bytes fileSet(const std::u16string& name, std::uint16_t attributes, bool noFatChain, std::uint32_t firstCluster,
              std::uint64_t length, bool inUse = true) {
    // Bit 0x80 of the type marks a slot as in use. With it the set has types 0x85, 0xC0 and 0xC1;
    // without it 0x05, 0x40 and 0x41, which is how a deleted file looks.
    const std::uint8_t use = inUse ? 0x80 : 0x00;
    const auto names = nameSlots(0x41 | use, name);
    std::vector<ExFATSlot> secondaries;
    // The name length is one byte, so a name passed in must not exceed 255 units.
    secondaries.push_back({0, streamExtension(0x40 | use, static_cast<std::uint8_t>(name.size()), noFatChain,
                                               firstCluster, length, nameHash(name))});
    for (const auto& slot : names) secondaries.push_back({0, slot});
    ExFATSlot primary{0, fileEntry(0x05 | use, static_cast<std::uint8_t>(secondaries.size()), attributes)};
    // Computed last, because it covers the secondary slots and the primary's own count and
    // attributes. Changing any of those bytes afterwards makes the stored value wrong. The
    // checksum skips its own two bytes, so storing it does not disturb it.
    const std::uint16_t checksum = exFATEntrySetChecksum(primary, secondaries);
    primary.bytes[2] = checksum & 0xFF;
    primary.bytes[3] = checksum >> 8;
    Bytes out = primary.bytes;
    for (const auto& slot : secondaries) out.insert(out.end(), slot.bytes.begin(), slot.bytes.end());
    return out;
}

TEST(ExFATDirectoryTest, RecordsOfADirectory) {
    Bytes bytes;
    for (std::uint8_t type : {0x83, 0x81, 0x82, 0xA0}) {
        const Bytes s = slotOfType(type);
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    // A name of eight units fits in one slot, so each of these sets takes three: file, stream
    // extension and name. With four single slots before them, the sets open at slots 4 and 7.
    const Bytes live = fileSet(u"live.txt", 0x20, false, 0, 0);
    const Bytes deleted = fileSet(u"gone.txt", 0x20, false, 0, 0, false);
    bytes.insert(bytes.end(), live.begin(), live.end());
    bytes.insert(bytes.end(), deleted.begin(), deleted.end());
    Bytes tooLong = fileEntry(0x85, 5, 0);  // claims 5 secondaries, 2 slots remain
    bytes.insert(bytes.end(), tooLong.begin(), tooLong.end());
    for (int i = 0; i < 2; ++i) {
        const Bytes s = slotOfType(0xC0);
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    // Two clusters of 128 bytes each: the second lies elsewhere on disk.
    const std::vector<std::uint64_t> offsets = {1000, 5000};
    ASSERT_EQ(bytes.size(), 13u * 32);
    const auto records = readExFATDirectory(bytes, 128, offsets);
    // Four single slots, two sets and three leftovers. A set that claims more secondaries than
    // remain is not accepted as a set, so its primary and the two slots behind it each become a
    // record of their own.
    ASSERT_EQ(records.size(), 4u + 2 + 3);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(records[i].special()) << i;
    // A record is identified by the disk offset of its first slot, here 1000 + 32.
    EXPECT_EQ(records[1].identity(), 1032u);
    ASSERT_TRUE(records[4].fileSet() && records[5].fileSet());
    // Slot 4 begins at byte 128, just where the second cluster of 128 bytes takes over, so its
    // offset counts from 5000. Slot 7 is at byte 224, which is 96 into that cluster.
    EXPECT_EQ(records[4].identity(), 5000u);       // slot 4 opens the second cluster
    EXPECT_EQ(records[5].identity(), 5000u + 96);  // slot 7
    EXPECT_TRUE(records[4].fileSet()->primary.isInUse());
    EXPECT_TRUE(records[5].fileSet()->primary.isFree());
    EXPECT_EQ(records[5].fileSet()->directoryEntry()->name, "gone.txt");
    EXPECT_TRUE(records[6].special() && records[7].special() && records[8].special());

    // A slot of type zero marks the end of the directory. The second check gives 31 bytes, less
    // than one slot, and no record comes of it.
    EXPECT_TRUE(readExFATDirectory(slotOfType(0), 4096, {0}).front().isEndMarker());
    EXPECT_TRUE(readExFATDirectory(ByteView(bytes).first(31), 4096, {0}).empty());
}

TEST(ExFATDirectoryTest, NamesEntriesAndChecksums) {
    const std::u16string twenty = u"twenty-characters-ab";
    // Twenty units need two name slots, so the name has to be joined across them and cut at the
    // stored length to lose the ten padding zeros.
    Bytes bytes = fileSet(twenty, 0x21, true, 9, 12345);
    auto records = readExFATDirectory(bytes, 4096, {0});
    ASSERT_EQ(records.size(), 1u);
    const ExFATFileSet& set = *records[0].fileSet();
    EXPECT_EQ(set.fileNameSlots().size(), 2u);
    EXPECT_EQ(exFATEntrySetChecksum(set.primary, set.secondaries), set.primary.setChecksum());
    const auto entry = set.directoryEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "twenty-characters-ab");
    EXPECT_EQ(entry->attributes, 0x21);
    EXPECT_EQ(entry->firstCluster, 9u);
    EXPECT_TRUE(entry->noFatChain);
    EXPECT_EQ(entry->dataLength, 12345u);
    EXPECT_EQ(entry->modifiedTimestamp, (45u << 25) | (1u << 21) | (1u << 16));

    bytes[32 + 3] = 40;  // NameLength past the units: all 30 units, zeros included
    EXPECT_EQ(readExFATDirectory(bytes, 4096, {0})[0].fileSet()->name(), std::string("twenty-characters-ab") + std::string(10, '\0'));
    bytes[32] = 0xA1;  // no stream extension: trailing zeros dropped, no entry
    // The records stay in a named variable because noStream points into them; a pointer taken from
    // a temporary would dangle after the statement.
    const auto noStreamRecords = readExFATDirectory(bytes, 4096, {0});
    const auto* noStream = noStreamRecords[0].fileSet();
    EXPECT_EQ(noStream->name(), "twenty-characters-ab");
    EXPECT_FALSE(noStream->directoryEntry());
    // A change anywhere but the checksum field changes the checksum.
    ExFATSlot primary{0, fileEntry(0x85, 1, 0)};
    // Bytes 2 and 3 hold the checksum itself and are left out of the sum, so changing byte 2 has
    // no effect while changing byte 4 does.
    const auto before = exFATEntrySetChecksum(primary, {});
    primary.bytes[2] = 0x55;
    EXPECT_EQ(exFATEntrySetChecksum(primary, {}), before);
    primary.bytes[4] = 1;
    EXPECT_NE(exFATEntrySetChecksum(primary, {}), before);
}

// A source that notes the largest read asked of it.
class RecordingSource final : public SectorSource {
public:
    explicit RecordingSource(Bytes bytes) : inner_(std::move(bytes)) {}
    // The largest byte count requested, whatever was returned. It shows whether a geometry taken
    // from the disk could drive the size of a read, and stays 0 if no read was made.
    std::int64_t largestRead = 0;
    std::uint64_t totalByteCount() const override { return inner_.totalByteCount(); }
    int sectorSize() const override { return 512; }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        largestRead = std::max(largestRead, count);
        return inner_.read(offset, count);
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

private:
    MemorySectorSource inner_;
};

// Two tables of one sector each, at sectors 1 and 2, and a heap at sector 4. With 512-byte
// clusters, cluster n lies at 2048 + (n - 2) * 512, and the valid numbers run from 2 to 101.
ExFATBootRecord smallVolume() {
    ExFATBootRecord r;
    r.bytesPerSectorShift = 9;
    r.sectorsPerClusterShift = 0;  // 512-byte clusters
    r.fatOffset = 1;
    r.fatLength = 1;
    r.numberOfFATs = 2;
    r.clusterHeapOffset = 4;
    r.clusterCount = 100;
    return r;
}

TEST(ExFATClusterChainTest, ActiveTableRunsAndHostileGeometry) {
    ExFATBootRecord record = smallVolume();
    Bytes bytes(4 * 512 + 100 * 512, 0);
    // Writes one little-endian entry into table 0 or 1. The position repeats the geometry of
    // smallVolume, one sector before the first table and one sector per table, so both must change
    // together.
    auto link = [&](int table, std::uint32_t from, std::uint32_t to) {
        const std::size_t at = 512 * (1 + table) + 4 * from;
        for (int i = 0; i < 4; ++i) bytes[at + i] = (to >> (8 * i)) & 0xFF;
    };
    link(0, 2, 0xFFFFFFFF);  // table 0: cluster 2 ends at once
    link(1, 2, 7);           // table 1: 2 → 7 → 3
    link(1, 7, 3);
    link(1, 3, 0xFFFFFFFF);
    record.volumeFlags = 1;
    MemorySectorSource source(bytes);
    // The two tables disagree on purpose: flag 1 makes table 1 active, and its chain 2, 7, 3 gives
    // offsets 2048, 4608 and 2560. With flag 0 the same start gives a single cluster. A length of
    // 0 sets no limit for a chain, so it runs to the end mark.
    auto chain = readExFATClusterChain(source, 2, false, 0, record, 0);
    EXPECT_EQ(chain.clusterOffsets, (std::vector<std::uint64_t>{2048, 2048 + 5 * 512, 2048 + 512}));
    EXPECT_EQ(chain.bytes.size(), 3u * 512);
    record.volumeFlags = 0;
    EXPECT_EQ(readExFATClusterChain(source, 2, false, 0, record, 0).clusterOffsets.size(), 1u);

    record.volumeFlags = 1;
    // A length of 1024 bytes needs two of the three clusters. Stopping there is what was asked for
    // and does not count as truncated.
    chain = readExFATClusterChain(source, 2, false, 2 * 512, record, 0);  // the length ends the chain early
    EXPECT_EQ(chain.clusterOffsets.size(), 2u);
    EXPECT_FALSE(chain.truncated);
    record.volumeFlags = 0;

    // NoFatChain: whole clusters, as many as the length needs, but never
    // past the volume's last cluster.
    chain = readExFATClusterChain(source, 3, true, 1000, record, 0);
    EXPECT_EQ(chain.clusterOffsets, (std::vector<std::uint64_t>{2048 + 512, 2048 + 1024}));
    EXPECT_FALSE(chain.truncated);
    chain = readExFATClusterChain(source, 3, true, 0, record, 0);
    EXPECT_EQ(chain.clusterOffsets.size(), 1u);
    // 10000 clusters are asked for, but from cluster 2 on the volume has 100. The read is cut to
    // those and flagged, whereas contiguousClusterRange still gives the last cluster the length
    // calls for, 2 + 10000 - 1 = 10001.
    chain = readExFATClusterChain(source, 2, true, 10000ull * 512, record, 0);
    EXPECT_EQ(chain.clusterOffsets.size(), 100u);
    EXPECT_EQ(chain.bytes.size(), 100u * 512);
    EXPECT_TRUE(chain.truncated);
    EXPECT_EQ(record.contiguousClusterRange(2, 10000ull * 512, true)->last, 10001u);

    // A run longer than 4096 clusters reads whole when the caller allows
    // it; the directory cap cuts it and says so.
    ExFATBootRecord roomy = record;
    roomy.clusterCount = 10000;
    Bytes large(4 * 512 + 10000 * 512, 0);
    // Marks the first byte of the 6000th cluster, so the content check proves that the far end of
    // the run arrived at its right place in the buffer.
    large[4 * 512 + 5999 * 512] = 0x5A;
    RecordingSource recording(large);
    // Seven bytes short of 6000 clusters still takes all 6000, and the bytes returned are whole
    // clusters. The last argument lifts the byte cap.
    chain = readExFATClusterChain(recording, 2, true, 6000 * 512 - 7, roomy, 0, ~0ull);
    EXPECT_EQ(chain.clusterOffsets.size(), 6000u);
    ASSERT_EQ(chain.bytes.size(), 6000u * 512);
    EXPECT_EQ(chain.bytes[5999 * 512], 0x5A);
    EXPECT_FALSE(chain.truncated);
    chain = readExFATClusterChain(recording, 2, true, 6000 * 512, roomy, 0, 4096 * 512);
    EXPECT_EQ(chain.bytes.size(), 4096u * 512);
    EXPECT_TRUE(chain.truncated);

    // Crafted shifts never size a buffer: huge clusters are refused.
    for (auto [sectorShift, clusterShift] : {std::pair<int, int>{9, 40}, {30, 0}, {200, 200}, {12, 14}}) {
        ExFATBootRecord hostile = record;
        hostile.bytesPerSectorShift = static_cast<std::uint8_t>(sectorShift);
        hostile.sectorsPerClusterShift = static_cast<std::uint8_t>(clusterShift);
        RecordingSource guarded(bytes);
        // Run and chain are both tried, with the largest possible length for the run. A request
        // count of zero shows that the geometry is refused before any read, not after a failed
        // one. The shifts 12 and 14 look harmless one by one, but together make clusters of 2^26
        // bytes, 64 MiB.
        EXPECT_TRUE(readExFATClusterChain(guarded, 2, true, ~0ull, hostile, 0).bytes.empty());
        EXPECT_TRUE(readExFATClusterChain(guarded, 2, false, 0, hostile, 0).bytes.empty());
        EXPECT_EQ(guarded.largestRead, 0);
    }
    // Large legal clusters stay under the directory cap (256 MiB).
    ExFATBootRecord big = record;
    // Shifts 9 and 16 add up to 25, the largest cluster size accepted here, one less than the
    // refused sum of 26.
    big.sectorsPerClusterShift = 16;  // 32 MiB clusters
    RecordingSource guarded(bytes);
    // The result is ignored because the size of the requests is what counts. A hundred clusters of
    // 32 MiB would be 3200 MiB, but eight of them already fill the cap.
    readExFATClusterChain(guarded, 2, true, ~0ull, big, 0);
    EXPECT_LE(guarded.largestRead, 256ll << 20);
    // Heap clusters are numbered from 2, so a chain cannot start at cluster 1.
    EXPECT_TRUE(readExFATClusterChain(source, 1, false, 0, record, 0).bytes.empty());
}

// A run without a FAT chain that is cut says where: the first cluster left
// unread and its offset, and which bound cut it.
TEST(ExFATClusterChainTest, ACutRunSaysWhereAndWhy) {
    const ExFATBootRecord record = smallVolume();  // 100 clusters of 512 bytes from 2048
    struct Case {
        const char* what;
        std::uint32_t first;
        std::uint64_t length;
        std::uint64_t maxBytes;
        // The number of clusters the image really holds, which may be fewer than the 100 the boot
        // record claims.
        std::size_t sourceClusters;
        const char* kind;  // nullptr: read whole
        std::uint64_t cutCluster;
    };
    // Each cut names the first cluster not read. The cap takes clusters 3 to 6 and stops at 7.
    // From 90 the volume allows 90 to 101, so 102 is the first one outside. An image of ten
    // clusters holds 2 to 11 and ends before 12.
    const Case cases[] = {
        {"a run that fits", 3, 5 * 512, kMaxExFATDirectoryBytes, 100, nullptr, 0},
        {"the cap", 3, 20 * 512, 4 * 512, 100, "exfat_run_capped", 7},
        {"the volume's last cluster", 90, 20 * 512, kMaxExFATDirectoryBytes, 100, "exfat_run_past_volume", 102},
        {"the image's end", 3, 20 * 512, kMaxExFATDirectoryBytes, 10, "exfat_run_past_source", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySectorSource source(Bytes(4 * 512 + c.sourceClusters * 512, 0));
        const auto chain = readExFATClusterChain(source, c.first, true, c.length, record, 0, c.maxBytes);
        EXPECT_EQ(chain.truncated, c.kind != nullptr);
        ASSERT_EQ(chain.cut.has_value(), c.kind != nullptr);
        if (c.kind) {
            EXPECT_EQ(chain.cut->kind, c.kind);
            EXPECT_EQ(chain.cut->structure, "exfat_structure_cluster_run");
            EXPECT_EQ(chain.cut->index, static_cast<std::int64_t>(c.cutCluster));
            EXPECT_EQ(chain.cut->offset, 2048 + (c.cutCluster - 2) * 512);
            // A run is contiguous, so the clusters collected are just those between the first one
            // and the cut: 7 - 3 = 4, 102 - 90 = 12 and 12 - 3 = 9.
            EXPECT_EQ(chain.clusterOffsets.size(), c.cutCluster - c.first);
        }
    }
}

// A directory read short of what its entry gives says where: a run or a
// chain cluster that fails to read, a chain that ends before the length.
TEST(ExFATClusterChainTest, AShortReadOrChainSaysWhere) {
    // 300 clusters of 512 bytes from 2048, the table at 512; the directory
    // starts past the first 64 KiB, which the table's reads take.
    ExFATBootRecord record = smallVolume();
    // Makes cluster 200 valid. It lies at 2048 + 198 * 512 = 103424, beyond the first 65536 bytes,
    // so a failure planted in the directory does not hit the reads of the table.
    record.clusterCount = 300;
    struct Case {
        const char* what;
        bool noFatChain;
        std::uint64_t length;
        std::uint32_t failingCluster;  // 0: every read succeeds
        std::uint32_t chainEnd;        // the table's chain is 200, 201, ... up to this cluster
        const char* kind;              // nullptr: read whole
        std::uint32_t cutCluster;
    };
    // Cluster 201 fails in both failing cases, but the run is reported from its first cluster,
    // 200, and the chain at 201 itself. A chain that ends too early names the last cluster it
    // reached: 200 and 201 give 1024 of the 2048 bytes wanted.
    const Case cases[] = {
        {"a run read whole", true, 3 * 512, 0, 0, nullptr, 0},
        {"a run that fails to read", true, 3 * 512, 201, 0, "exfat_run_unreadable", 200},
        {"a chain of its length", false, 2 * 512, 0, 201, nullptr, 0},
        {"a chain that ends before its length", false, 4 * 512, 0, 201, "exfat_chain_short", 201},
        {"a chain cluster that fails to read", false, 3 * 512, 201, 202, "fat_chain_cluster_unreadable", 201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes(4 * 512 + 300 * 512, 0);
        // The run cases have a chain end of 0, so this loop writes nothing for them and the table
        // stays empty. A run therefore has to be read without its entries.
        for (std::uint32_t cluster = 200; cluster <= c.chainEnd; ++cluster)
            test::put32(bytes, 512 + 4 * cluster, cluster == c.chainEnd ? 0xFFFFFFFF : cluster + 1);
        MemorySectorSource source(bytes);
        // The failure must be planted before the chain is read; it covers exactly one cluster.
        if (c.failingCluster) source.failReads(2048 + (c.failingCluster - 2) * 512, 512);
        const auto chain = readExFATClusterChain(source, 200, c.noFatChain, c.length, record, 0);
        ASSERT_EQ(chain.cut.has_value(), c.kind != nullptr);
        if (c.kind) {
            EXPECT_EQ(chain.cut->kind, c.kind);
            EXPECT_EQ(chain.cut->index, static_cast<std::int64_t>(c.cutCluster));
            EXPECT_EQ(chain.cut->offset, 2048 + (c.cutCluster - 2) * 512);
        } else {
            // The lengths of the cases read whole are multiples of 512, so the whole clusters
            // returned match them exactly.
            EXPECT_EQ(chain.bytes.size(), c.length);
        }
    }
}

// A read that stops before its first cluster says why: a boot record with
// no usable layout or cut short, or a first cluster outside the heap.
TEST(ExFATClusterChainTest, AStopBeforeTheFirstClusterSaysWhy) {
    ExFATBootRecord badShift = smallVolume();
    badShift.bytesPerSectorShift = 30;
    // Copied from the record with the unusable sector size, so both faults are present and the
    // expected kind shows that the truncated boot sector is the one reported.
    ExFATBootRecord cutShort = badShift;
    cutShort.truncated = true;
    const ExFATBootRecord record = smallVolume();
    // 2^64 - 1 - 2^20: far enough from the top for the whole small volume to fit, but the offset
    // of cluster 0xFFFFFFFF, about 2^41 bytes further on, does not.
    constexpr std::uint64_t nearTheEnd = ~0ull - (1u << 20);
    struct Case {
        const char* what;
        // Held by reference, so the records must be declared before the cases and outlive them.
        const ExFATBootRecord& record;
        std::uint32_t first;
        bool noFatChain;
        std::uint64_t volumeStart;
        const char* kind;
        const char* structure;
        // A fault of the boot sector is placed at the start of the volume. A first cluster outside
        // the heap has no place on the disk, so it carries no offset.
        std::optional<std::uint64_t> offset;
        std::optional<std::uint64_t> cluster;  // named in the text
    };
    const Case cases[] = {
        {"a sector size exFAT never has", badShift, 2, false, 4096, "exfat_layout_unusable",
         "exfat_structure_boot_sector", 4096, std::nullopt},
        {"a boot sector cut short", cutShort, 2, true, 4096, "exfat_boot_sector_truncated",
         "exfat_structure_boot_sector", 4096, std::nullopt},
        {"a heap past 64 bits", record, 2, true, ~0ull - 100, "exfat_layout_unusable", "exfat_structure_boot_sector",
         ~0ull - 100, std::nullopt},
        {"cluster 0 in a chain", record, 0, false, 0, "exfat_first_cluster_outside", "exfat_structure_cluster_run",
         std::nullopt, 0u},
        {"cluster 1 in a run", record, 1, true, 0, "exfat_first_cluster_outside", "exfat_structure_cluster_run",
         std::nullopt, 1u},
        {"a run whose first cluster lies past 64 bits", record, 0xFFFFFFFF, true, nearTheEnd,
         "exfat_first_cluster_outside", "exfat_structure_cluster_run", std::nullopt, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySectorSource source(Bytes(8192, 0));
        const auto chain = readExFATClusterChain(source, c.first, c.noFatChain, 512, c.record, c.volumeStart);
        EXPECT_TRUE(chain.bytes.empty());
        ASSERT_TRUE(chain.cut);
        EXPECT_EQ(chain.cut->kind, c.kind);
        EXPECT_EQ(chain.cut->structure, c.structure);
        EXPECT_EQ(chain.cut->offset, c.offset);
        EXPECT_FALSE(chain.cut->index);
        if (c.cluster) {
            // Such a cluster is not given as an index either; its number travels as the single
            // argument of the message.
            ASSERT_EQ(chain.cut->arguments.size(), 1u);
            EXPECT_EQ(chain.cut->arguments[0].value(), FormatArg::Value(*c.cluster));
        }
        EXPECT_EQ(chain.cut->severity, LocatedDiagnostic::Severity::error);
    }
}

TEST(ExFATDirectoryImages, EntriesWeWriteAreCleanForFsckAndReadBack) {
    test::TemporaryFolder folder;
    const std::string image = (folder / "ex.img").string();
    // Formats a new 8 MiB image. The label is checked below, which ties the slot positions to what
    // the formatting tool writes.
    test::run("truncate -s 8M " + test::shellQuoted(image) + " && mkfs.exfat -L KXLABEL " + test::shellQuoted(image));
    Bytes bytes = test::readFileBytes(image);
    const auto record = ExFATBootRecord::parse(ByteView(bytes).first(512));
    const std::uint64_t clusterSize = *record.validClusterByteSize();

    MemorySectorSource fresh(bytes);
    // The root directory has no entry that would give its length, so it is read as a chain with
    // length 0, up to its end mark.
    auto root = readExFATClusterChain(fresh, record.firstClusterOfRootDirectory, false, 0, record, 0);
    auto records = readExFATDirectory(root.bytes, clusterSize, root.clusterOffsets);
    // A fresh root holds the label, the allocation bitmap, the upper-case table and then the end
    // marker. The order matters here, since the bitmap is taken from slot 1 and the new sets are
    // written from slot 3.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].special()->entryType(), 0x83);
    // The label text starts at byte 2, and 14 bytes are its seven UTF-16 units.
    EXPECT_EQ(readUTF16LEString(records[0].special()->bytes, 2, 14), "KXLABEL");
    EXPECT_EQ(records[1].special()->entryType(), 0x81);
    EXPECT_EQ(records[2].special()->entryType(), 0x82);
    ASSERT_TRUE(records[3].isEndMarker());

    // Allocate two free clusters: a subdirectory and a contiguous file.
    const std::uint32_t dirCluster = 20, fileCluster = 21;
    // The bitmap is found through its own entry, which keeps its first cluster at byte 20.
    const std::uint64_t bitmapAt = record.clusterByteOffset(readUInt32LE(records[1].special()->bytes, 20));
    // Bit 0 of the bitmap stands for cluster 2. Cluster 20 is therefore bit 18, which is bit 2 of
    // byte 2, and cluster 21 is the bit after it. The bitmap has to agree with the clusters that
    // the entries below claim, as fsck compares them.
    for (std::uint32_t c : {dirCluster, fileCluster}) bytes[bitmapAt + (c - 2) / 8] |= 1 << ((c - 2) % 8);
    const std::string text = "exFAT file body";
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(record.clusterByteOffset(fileCluster)));

    // The folder and the file inside it are marked as runs, so no table entries need to be written
    // for clusters 20 and 21. The two empty files have no cluster at all. The folder's length is
    // one whole cluster, since directories are sized in clusters.
    Bytes rootSets;
    for (const Bytes& set : {fileSet(u"Sub folder", 0x10, true, dirCluster, clusterSize),
                             fileSet(u"A name longer than fifteen units.txt", 0x20, false, 0, 0),
                             fileSet(u"empty.bin", 0x20, false, 0, 0)})
        rootSets.insert(rootSets.end(), set.begin(), set.end());
    // The sets start where the end marker was. They take 3 + 5 + 3 = 11 slots, and the zero bytes
    // behind them serve as the new end marker.
    std::copy(rootSets.begin(), rootSets.end(), bytes.begin() + static_cast<std::ptrdiff_t>(records[3].identity()));
    const Bytes inner = fileSet(u"inside.txt", 0x20, true, fileCluster, text.size());
    std::copy(inner.begin(), inner.end(), bytes.begin() + static_cast<std::ptrdiff_t>(record.clusterByteOffset(dirCluster)));
    // The changes so far exist in memory alone; fsck works on the image file, so it must be
    // written first. The -n option keeps fsck from changing it.
    test::writeFileBytes(image, bytes);
    const std::string fsck = test::run("fsck.exfat -n " + test::shellQuoted(image));
    EXPECT_NE(fsck.find("clean"), std::string::npos) << fsck;

    MemorySectorSource source(bytes);
    root = readExFATClusterChain(source, record.firstClusterOfRootDirectory, false, 0, record, 0);
    records = readExFATDirectory(root.bytes, clusterSize, root.clusterOffsets);
    std::vector<ExFATDirectoryEntry> entries;
    for (const auto& r : records)
        if (r.fileSet()) {
            // The stored checksums are compared again after the way through the image, this time
            // on sets taken apart by the reader.
            EXPECT_EQ(exFATEntrySetChecksum(r.fileSet()->primary, r.fileSet()->secondaries), r.fileSet()->primary.setChecksum());
            entries.push_back(*r.fileSet()->directoryEntry());
        }
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "A name longer than fifteen units.txt");
    const auto& sub = entries[0];
    EXPECT_EQ(sub.name, "Sub folder");
    // The folder is followed with the values of its own entry, as a caller browsing the volume
    // would do it.
    auto subChain = readExFATClusterChain(source, sub.firstCluster, sub.noFatChain, sub.dataLength, record, 0);
    const auto subRecords = readExFATDirectory(subChain.bytes, clusterSize, subChain.clusterOffsets);
    ASSERT_FALSE(subRecords.empty());
    const auto file = subRecords[0].fileSet()->directoryEntry();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name, "inside.txt");
    const auto data = readExFATClusterChain(source, file->firstCluster, file->noFatChain, file->dataLength, record, 0);
    // The read returns a whole cluster, so the text is compared over the 15 bytes of the data
    // length and the padding behind it is left out.
    EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.begin() + static_cast<std::ptrdiff_t>(file->dataLength)), text);
    // fsck's own count of what we wrote.
    EXPECT_EQ(numberAfter(fsck, "directories"), 2u);
    EXPECT_EQ(numberAfter(fsck, "files"), 3u);
}

TEST(ExFATDirectoryImages, FilesLongerThan4096ClustersReadWhole) {
    test::TemporaryFolder folder;
    const std::string image = (folder / "long.img").string();
    test::run("truncate -s 32M " + test::shellQuoted(image) + " && mkfs.exfat -c 512 " + test::shellQuoted(image));
    // With 512-byte clusters the large file takes 5860 clusters and the other two 4883 each, so
    // all three pass the 4096 named in the test. Different seeds give different contents, so a
    // cluster taken from the wrong file would show.
    std::map<std::string, std::string> bodies = {{"whole.bin", test::seededBytes(3'000'000, 1)},
                                                 {"a.bin", test::seededBytes(2'500'000, 2)},
                                                 {"b.bin", test::seededBytes(2'500'000, 3)}};
    {
        // The inner block ends the mount before the image is read. The streams are declared after
        // the mount and so are closed before it goes away.
        test::FuseMount mount("mount.exfat-fuse", image, folder / "mnt");
        ASSERT_TRUE(mount.mounted()) << mount.failure();  // scripts/test installs the FUSE drivers
        std::ofstream(folder / "mnt" / "whole.bin", std::ios::binary) << bodies["whole.bin"];
        // Written by turns, so the driver gives the two files interleaved
        // clusters and each a chain through the table.
        std::ofstream a(folder / "mnt" / "a.bin", std::ios::binary), b(folder / "mnt" / "b.bin", std::ios::binary);
        // Makes 25 turns of 100,000 bytes. The flush after each write hands the data to the driver
        // before the other file's turn; without it the buffers could reach the driver in another
        // order.
        for (std::size_t at = 0; at < 2'500'000; at += 100'000) {
            a.write(bodies["a.bin"].data() + at, 100'000).flush();
            b.write(bodies["b.bin"].data() + at, 100'000).flush();
        }
    }
    EXPECT_NE(test::run("fsck.exfat -n " + test::shellQuoted(image)).find("clean"), std::string::npos);
    const Bytes bytes = test::readFileBytes(image);
    const auto record = ExFATBootRecord::parse(ByteView(bytes).first(512));
    MemorySectorSource source(bytes);
    const auto root = readExFATClusterChain(source, record.firstClusterOfRootDirectory, false, 0, record, 0);
    std::map<std::string, ExFATDirectoryEntry> entries;
    for (const auto& r : readExFATDirectory(root.bytes, *record.validClusterByteSize(), root.clusterOffsets))
        if (r.fileSet() && r.fileSet()->primary.isInUse()) entries[r.fileSet()->directoryEntry()->name] = *r.fileSet()->directoryEntry();
    ASSERT_EQ(entries.size(), 3u);
    // The driver stores a file written at once as one run: both paths are read.
    EXPECT_TRUE(entries["whole.bin"].noFatChain);
    EXPECT_FALSE(entries["a.bin"].noFatChain);
    for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        const auto& entry = entries[name];
        ASSERT_EQ(entry.dataLength, body.size());
        // The last argument lifts the directory cap, which is not meant for file contents.
        const auto data = readExFATClusterChain(source, entry.firstCluster, entry.noFatChain, entry.dataLength, record, 0, ~0ull);
        EXPECT_FALSE(data.truncated);
        EXPECT_EQ(data.clusterOffsets.size(), (body.size() + 511) / 512);
        ASSERT_GE(data.bytes.size(), body.size());
        // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of binary data.
        // The last cluster is padded, hence the cut to the length of the body.
        EXPECT_TRUE(std::string(data.bytes.begin(), data.bytes.begin() + static_cast<std::ptrdiff_t>(body.size())) == body);
        // Streamed, in pieces no larger than the piece size.
        std::string streamed;
        // Unlike the cluster read, the stream has to stop at the data length: the pieces are
        // joined without trimming and must equal the body.
        const auto read = streamExFATFile(source, entry.firstCluster, entry.noFatChain, entry.dataLength, record, 0,
                                          [&](ByteView piece) {
                                              EXPECT_LE(piece.size(), kFileStreamPieceBytes);
                                              streamed.append(piece.begin(), piece.end());
                                              return true;
                                          });
        EXPECT_TRUE(read.complete);
        EXPECT_TRUE(streamed == body);
        // A directory read of the same clusters stops at its cap and says so.
        const auto capped = readExFATClusterChain(source, entry.firstCluster, entry.noFatChain, entry.dataLength, record, 0, 1 << 20);
        EXPECT_EQ(capped.bytes.size(), 1u << 20);
        EXPECT_TRUE(capped.truncated);
    }
}

// Modification times to the 10 ms, as the driver shows them when mounted:
// the timestamp keeps even seconds, its increment byte the rest.
TEST(ExFATDirectoryImages, ModificationTimesKeepTheirHundredths) {
    test::TemporaryFolder folder;
    const std::string image = (folder / "times.img").string();
    test::run("truncate -s 8M " + test::shellQuoted(image) + " && mkfs.exfat " + test::shellQuoted(image));
    const fs::path mnt = folder / "mnt";
    // Odd and even seconds, with and without hundredths.
    const std::vector<std::string> stamps{"1781530438.00", "1781530439.00", "1781530439.57", "1781530440.99",
                                          "1781530441.01", "1781530442.50"};
    std::map<std::string, std::string> shown;  // name -> seconds.hundredths the driver reports
    {
        test::FuseMount mount("mount.exfat-fuse", image, mnt);
        ASSERT_TRUE(mount.mounted()) << mount.failure();  // scripts/test installs the FUSE drivers
        for (std::size_t i = 0; i < stamps.size(); ++i)
            test::run("touch -m -d @" + stamps[i] + " " + test::shellQuoted((mnt / ("f" + std::to_string(i))).string()));
    }
    {
        // Mounted a second time, so that the times shown come from the image and not from what the
        // first mount still remembered.
        test::FuseMount mount("mount.exfat-fuse", image, mnt);
        ASSERT_TRUE(mount.mounted()) << mount.failure();
        std::istringstream listing(test::run("cd " + test::shellQuoted(mnt.string()) + " && stat -c '%n %.2Y' f*"));
        // Reads pairs of name and time separated by white space, which works because the names f0,
        // f1 and so on contain none.
        for (std::string name, time; listing >> name >> time;) shown[name] = time;
    }
    // Checked before the comparison, so that a touch or listing that failed shows up here and not
    // as an odd time further down.
    ASSERT_EQ(shown.size(), stamps.size());
    const Bytes bytes = test::readFileBytes(image);
    const auto record = ExFATBootRecord::parse(ByteView(bytes).first(512));
    MemorySectorSource source(bytes);
    const auto root = readExFATClusterChain(source, record.firstClusterOfRootDirectory, false, 0, record, 0);
    std::size_t compared = 0;
    for (const auto& r : readExFATDirectory(root.bytes, *record.validClusterByteSize(), root.clusterOffsets)) {
        if (!r.fileSet()) continue;
        const auto entry = *r.fileSet()->directoryEntry();
        SCOPED_TRACE(entry.name);
        const auto time = entry.modificationTime();
        ASSERT_TRUE(time);
        // The time counts milliseconds, so dividing by ten gives hundredths: 1781530439570 becomes
        // 178153043957, printed as 1781530439.57 in the same form as stat's output.
        const auto hundredths = time->time_since_epoch().count() / 10;
        char text[32];
        std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(hundredths / 100),
                      static_cast<long long>(hundredths % 100));
        EXPECT_EQ(text, shown[entry.name]);
        ++compared;
    }
    // Without this count the test would pass if the directory gave no entries and the loop
    // compared nothing.
    EXPECT_EQ(compared, stamps.size());
}

// Seeded damage to one structure of a folder that exfat-fuse wrote, one at
// a time: a table entry of its chain, or a slot of its entry sets (type,
// secondary count). Every listing equals the intact one or says where it is
// short. Damage that leaves a sound folder is not made: a file entry marked
// deleted (a deleted file), a chain led into clusters in use elsewhere
// (other bytes in the same number of clusters).
TEST(ExFATDirectoryImages, SeededDamageIsNeverAQuietlyShorterListing) {
    test::TemporaryFolder folder;
    const std::string image = (folder / "many.img").string();
    test::run("truncate -s 16M " + test::shellQuoted(image) + " && mkfs.exfat -c 512 " + test::shellQuoted(image));
    {
        test::FuseMount mount("mount.exfat-fuse", image, folder / "mnt");
        ASSERT_TRUE(mount.mounted()) << mount.failure();  // scripts/test installs the FUSE drivers
        fs::create_directory(folder / "mnt" / "many");
        // A file grown between the new names, so that the folder's clusters
        // are not contiguous and it keeps a chain in the table.
        std::ofstream filler(folder / "mnt" / "filler.bin", std::ios::binary);
        // Each name takes three slots, 96 bytes, so 150 of them need 29 clusters of 512 bytes. The
        // filler is flushed one cluster at a time, so that it claims clusters between those of the
        // growing folder.
        for (int i = 0; i < 150; ++i) {
            std::ofstream(folder / "mnt" / "many" / ("file " + std::to_string(i))) << i;
            filler << std::string(512, 'f') << std::flush;
        }
    }
    const Bytes bytes = test::readFileBytes(image);
    const auto record = ExFATBootRecord::parse(ByteView(bytes).first(512));
    const std::uint64_t clusterSize = *record.validClusterByteSize();
    MemorySectorSource intactSource(bytes);
    const auto root = readExFATClusterChain(intactSource, record.firstClusterOfRootDirectory, false, 0, record, 0);
    std::optional<ExFATDirectoryEntry> many;
    for (const auto& r : readExFATDirectory(root.bytes, clusterSize, root.clusterOffsets))
        if (r.fileSet() && r.fileSet()->directoryEntry() && r.fileSet()->directoryEntry()->name == "many") many = r.fileSet()->directoryEntry();
    ASSERT_TRUE(many);
    // The table damage below works on the folder's chain. If the driver stored the folder as a
    // run, those cases would change nothing that is read, so the test stops here.
    ASSERT_FALSE(many->noFatChain) << "the fixture's folder no longer keeps a chain in the table";

    // What one reading of the folder yields. Names are what is judged, diagnostics are the
    // explanation for missing ones, and the cluster offsets and sets of the intact reading supply
    // the places to damage.
    struct Listing {
        std::vector<std::string> names;
        std::vector<LocatedDiagnostic> diagnostics;
        std::vector<std::uint64_t> clusterOffsets;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> sets;  // primary offset, slot count
    };
    auto list = [&](SectorSource& source) {
        Listing l;
        // Problems can arise in two stages, while following the chain and while splitting its
        // bytes into sets. Both go into one list, since it does not matter to the caller which
        // stage noticed the loss.
        const auto chain = readExFATClusterChain(source, many->firstCluster, many->noFatChain, many->dataLength, record, 0);
        if (chain.cut) l.diagnostics.push_back(*chain.cut);
        l.clusterOffsets = chain.clusterOffsets;
        for (const auto& r : readExFATDirectory(chain.bytes, clusterSize, chain.clusterOffsets, &l.diagnostics)) {
            const auto* set = r.fileSet();
            if (!set || !set->primary.isInUse()) continue;
            l.sets.emplace_back(set->primary.absoluteOffset, 1 + set->secondaries.size());
            // A set without a usable entry adds no name, so the listing becomes shorter and needs
            // a diagnostic.
            if (const auto entry = set->directoryEntry()) l.names.push_back(entry->name);
        }
        return l;
    };
    const Listing intact = list(intactSource);
    ASSERT_EQ(intact.names.size(), 150u);
    // The intact folder must be silent, or a message present from the start could pass for a
    // report of the damage.
    ASSERT_TRUE(intact.diagnostics.empty());
    ASSERT_GT(intact.clusterOffsets.size(), 4u);
    std::set<std::uint32_t> chainClusters;
    const std::uint64_t heap = std::uint64_t{record.bytesPerSector()} * record.clusterHeapOffset;
    // Turns a data offset back into a cluster number, the reverse of heap + (n - 2) * clusterSize.
    // The image starts with the volume, so no start offset is subtracted.
    for (std::uint64_t at : intact.clusterOffsets) chainClusters.insert(static_cast<std::uint32_t>((at - heap) / clusterSize + 2));
    // The active table, since damage to a table that is not read would prove nothing.
    const std::uint64_t table = record.clusterTableLayout().fatAreaOffset;

    // A fixed seed gives the same damage on each run. The values are taken with a plain remainder
    // because the generator's output is fixed by the standard, while the library's distributions
    // may differ between platforms.
    std::mt19937 random(92);
    int judged = 0;
    MemorySectorSource source(bytes);  // damaged in place and mended again
    for (int round = 0; round < 150; ++round) {
        std::uint64_t at = 0;
        Bytes value;
        std::string what;
        const auto cluster = *std::next(chainClusters.begin(), static_cast<std::ptrdiff_t>(random() % chainClusters.size()));
        const auto& [setAt, setSlots] = intact.sets[random() % intact.sets.size()];
        switch (random() % 7) {
        case 0: at = table + 4 * cluster; value = {0, 0, 0, 0}; what = "a free table entry"; break;
        case 1: at = table + 4 * cluster; value = {0xF7, 0xFF, 0xFF, 0xFF}; what = "a bad-cluster mark"; break;
        // When the cluster drawn is the chain's last one, the end mark is already there. The
        // listing then stays the same and passes.
        case 2: at = table + 4 * cluster; value = {0xFF, 0xFF, 0xFF, 0xFF}; what = "an early end mark"; break;
        case 3: {
            at = table + 4 * cluster;
            // Valid numbers end at clusterCount + 1, so this is at least the first one outside. A
            // 16 MiB image has at most 32768 clusters of 512 bytes, so the number fits in three
            // bytes and the fourth is zero.
            const std::uint32_t past = record.clusterCount + 2 + static_cast<std::uint32_t>(random() % 1000);
            value = {static_cast<std::uint8_t>(past), static_cast<std::uint8_t>(past >> 8), static_cast<std::uint8_t>(past >> 16), 0};
            what = "a cluster past the volume";
            break;
        }
        case 4: at = setAt + 32 * (random() % setSlots); value = {0}; what = "a slot made the end marker"; break;
        // Half of the draws set the count to 0, which leaves the set without its secondaries; the
        // others pick 1 to 40, which can be too few or reach into the sets that follow.
        case 5: at = setAt + 1; value = {static_cast<std::uint8_t>(random() % 2 ? 0 : 1 + random() % 40)}; what = "a secondary count"; break;
        default:
            // Skips slot 0, the primary, because clearing its bit would just make a deleted file.
            // Clearing 0x80 turns a stream extension from 0xC0 into 0x40 and a name slot from 0xC1
            // into 0x41.
            at = setAt + 32 * (1 + random() % (setSlots - 1));
            value = {static_cast<std::uint8_t>(bytes[at] & 0x7F)};
            what = "a secondary marked unused";
        }
        if (value.size() == 1 && value[0] == bytes[at]) continue;  // no change: nothing to judge
        ++judged;
        // Taken from the intact copy, which equals the source at this point because the previous
        // round was mended.
        const Bytes before(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + value.size()));
        ASSERT_TRUE(source.write(at, value));
        const Listing listed = list(source);
        SCOPED_TRACE(what + " at " + std::to_string(at));
        // The same listing may say anything; another must say where it is short.
        if (listed.names != intact.names) {
            ASSERT_FALSE(listed.diagnostics.empty());
            EXPECT_TRUE(std::all_of(listed.diagnostics.begin(), listed.diagnostics.end(),
                                    [](const LocatedDiagnostic& d) { return d.offset.has_value(); }));
        }
        // Mended before the next round, so that each listing shows the effect of a single piece of
        // damage.
        ASSERT_TRUE(source.write(at, before));
    }
    // Rounds without a change are skipped; this bound makes sure that enough of the 150 were
    // really judged.
    EXPECT_GT(judged, 80);
}

} // namespace
} // namespace kx
