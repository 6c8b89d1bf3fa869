/*
 * Checks how boot sectors are classified and decoded for FAT, exFAT and NTFS, and how media
 * descriptor bytes are labelled. The first tests build a 512-byte sector in memory from a small
 * geometry struct, change single bytes and look at the detected type or the parsed record. The
 * BootRecordImages tests instead format real image files with the platform's tools, detect the
 * type from the leading bytes, parse the first sector and compare the fields with what independent
 * tools print. Those tests need the mkfs, fsck, minfo, dump and ntfsinfo commands to be installed.
 */
#include "FixtureTools.h"

#include "filesystems/DiskFileSystemType.h"
#include "filesystems/exfat/ExFATBootRecord.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/fat/MediaDescriptor.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "foundation/Localizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

namespace kx {
namespace {

using test::numberAfter;
using test::put16;
using test::put32;
using test::put64;
using test::run;

// Copies the characters without a terminator, so callers pad fixed-width fields with spaces
// themselves. Nothing checks the range: at plus the text length must fit in the buffer.
void putText(Bytes& b, std::size_t at, const char* text) { std::memcpy(b.data() + at, text, std::strlen(text)); }

// The defaults are one consistent FAT12/16 layout that tests copy and alter. kOverhead is worked
// out from them, so a changed default has to be carried over there. totalSectors starts at 0 and
// is set by each test.
struct BPB {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reserved = 1;
    std::uint8_t fats = 2;
    std::uint16_t rootEntries = 512;
    std::uint32_t totalSectors = 0;
    std::uint16_t sectorsPerFAT16 = 16;
    std::uint32_t sectorsPerFAT32 = 0;
};

// Starts from zeros and leaves bytes 510 and 511 alone, so the result has no 55 AA signature; a
// test that needs one adds it.
Bytes sectorWith(const BPB& bpb) {
    Bytes s(512, 0);
    putText(s, 3, "KXTEST  ");
    put16(s, 11, bpb.bytesPerSector);
    s[13] = bpb.sectorsPerCluster;
    put16(s, 14, bpb.reserved);
    s[16] = bpb.fats;
    put16(s, 17, bpb.rootEntries);
    // FAT keeps the sector total in one of two fields. Up to 65535 it goes into the 16-bit field
    // at 19; above that the 16-bit field stays 0, which tells a reader to use the 32-bit field at
    // 32.
    if (bpb.totalSectors <= 0xFFFF) put16(s, 19, static_cast<std::uint16_t>(bpb.totalSectors));
    else put32(s, 32, bpb.totalSectors);
    put16(s, 22, bpb.sectorsPerFAT16);
    // From offset 36 on, FAT32 and FAT12/16 give the bytes different meanings, so this field is
    // written only when a test asks for it.
    if (bpb.sectorsPerFAT32) put32(s, 36, bpb.sectorsPerFAT32);
    return s;
}

// Overhead of the BPB above: 1 reserved + 2 × 16 FAT + 32 root sectors.
constexpr std::uint32_t kOverhead = 65;

// With one sector per cluster, the cluster count is the total minus the overhead: 4150 sectors
// give 4085 clusters, the first FAT16 count. The last two cases exceed 65535 sectors and so also
// exercise the 32-bit total. The FAT stays at 16 sectors, too small for 65525 clusters, which
// shows that the count alone decides.
TEST(VolumeDetection, ClusterCountBoundariesDecideTheFATType) {
    struct Case {
        std::uint32_t clusters;
        std::optional<DiskFileSystemType> type;
    } cases[] = {
        {4084, DiskFileSystemType::fat12}, {4085, DiskFileSystemType::fat16},
        {65524, DiskFileSystemType::fat16}, {65525, DiskFileSystemType::fat32},
    };
    for (const auto& c : cases) {
        BPB bpb;
        bpb.totalSectors = kOverhead + c.clusters;
        EXPECT_EQ(detectFATFileSystemType(sectorWith(bpb)), c.type) << c.clusters;
    }
    BPB negative;  // more overhead than sectors: a negative count is FAT12
    // 10 sectors less 65 of overhead is -55. Unsigned arithmetic would wrap this to a huge count
    // and report FAT32.
    negative.totalSectors = 10;
    EXPECT_EQ(detectFATFileSystemType(sectorWith(negative)), DiskFileSystemType::fat12);
}

TEST(VolumeDetection, RejectsImpossibleGeometry) {
    BPB bpb;
    bpb.totalSectors = 5000;
    BPB small = bpb;
    small.bytesPerSector = 128;
    // 128-byte sectors are accepted although 8192-byte ones are refused below.
    EXPECT_TRUE(detectFATFileSystemType(sectorWith(small)));
    // In turn: a sector too large, a cluster size that is not a power of two, and the two zeros
    // that would otherwise end up as divisors.
    for (auto [bps, spc] : {std::pair<int, int>{8192, 1}, {512, 3}, {512, 0}, {0, 1}}) {
        BPB bad = bpb;
        bad.bytesPerSector = static_cast<std::uint16_t>(bps);
        bad.sectorsPerCluster = static_cast<std::uint8_t>(spc);
        EXPECT_FALSE(detectFATFileSystemType(sectorWith(bad))) << bps << " " << spc;
    }
    // 255 FATs of 2^32-1 sectors overflow the 32-bit counts: not a volume.
    BPB huge = bpb;
    // The 16-bit FAT size must be 0, or the 32-bit size set next would not be the one in use.
    huge.sectorsPerFAT16 = 0;
    huge.sectorsPerFAT32 = 0xFFFFFFFF;
    huge.fats = 255;
    EXPECT_FALSE(detectFATFileSystemType(sectorWith(huge)));
    EXPECT_FALSE(detectFATFileSystemType(Bytes{}));
}

TEST(VolumeDetection, TypeLabels) {
    BPB bpb;
    bpb.totalSectors = kOverhead + 70000;  // cluster count says FAT32
    Bytes s = sectorWith(bpb);
    // 0x29 at 38 announces the FAT12/16 label at 54. The label then beats the cluster count: 70000
    // clusters would be FAT32, yet FAT12 is expected.
    s[38] = 0x29;
    putText(s, 54, "FAT12   ");
    EXPECT_EQ(detectFATFileSystemType(s), DiskFileSystemType::fat12);
    putText(s, 54, "FAT     ");  // a FAT12/16 label naming no type is not FAT
    EXPECT_FALSE(detectFATFileSystemType(s));

    // A fresh sector, so that the FAT12/16 signature and label set above cannot take part. FAT32
    // keeps its own pair at 66 and 82.
    Bytes s32 = sectorWith(bpb);
    s32[66] = 0x29;
    putText(s32, 82, "FAT     ");  // a FAT32 label naming no type falls back on the count
    EXPECT_EQ(detectFATFileSystemType(s32), DiskFileSystemType::fat32);
    putText(s32, 82, "FAT16   ");
    EXPECT_EQ(detectFATFileSystemType(s32), DiskFileSystemType::fat16);

    // FAT12 wins although FAT16 stands earlier in the text, so neither the start of the label nor
    // the first name decides. Matching is case-sensitive, as the next line shows.
    EXPECT_EQ(fatTypeFromLabel("xFAT16FAT12"), DiskFileSystemType::fat12);
    EXPECT_FALSE(fatTypeFromLabel("fat32"));
}

TEST(VolumeDetection, ClassifiesVolumes) {
    BPB bpb;
    bpb.totalSectors = 5000;
    // The geometry is valid for FAT, so only the OEM name keeps this sector from being taken for
    // FAT. NTFS in turn also needs the 55 AA signature, hence unknown until it is set.
    Bytes ntfs = sectorWith(bpb);
    putText(ntfs, 3, "NTFS    ");
    EXPECT_FALSE(detectFATFileSystemType(ntfs));
    EXPECT_EQ(detectVolumeFileSystemType(ntfs, ntfs), DiskFileSystemType::unknown);
    ntfs[510] = 0x55;
    ntfs[511] = 0xAA;
    EXPECT_EQ(detectVolumeFileSystemType(ntfs, ntfs), DiskFileSystemType::ntfs);

    Bytes exfat(512, 0);
    putText(exfat, 3, "EXFAT   ");
    // The markers added below are left in place, so each step also checks precedence: APFS is
    // expected with the HFS+ marker still there, and exFAT with both present.
    Bytes leading(2048, 0);
    EXPECT_EQ(detectVolumeFileSystemType(exfat, leading), DiskFileSystemType::unknown);
    putText(leading, 1024, "H+");
    EXPECT_EQ(detectVolumeFileSystemType(exfat, leading), DiskFileSystemType::hfsPlus);
    putText(leading, 32, "NXSB");
    EXPECT_EQ(detectVolumeFileSystemType(exfat, leading), DiskFileSystemType::apfs);
    // Offset 72 is exFAT's volume length. The name alone was not enough while this was 0.
    put64(exfat, 72, 1);
    EXPECT_EQ(detectVolumeFileSystemType(exfat, leading), DiskFileSystemType::exFAT);
    EXPECT_EQ(detectVolumeFileSystemType(Bytes{}, Bytes{}), DiskFileSystemType::unknown);

    EXPECT_EQ(displayName(DiskFileSystemType::hfsPlus), "HFS+");
    EXPECT_EQ(displayName(DiskFileSystemType::unknown), localized("partition_type_unknown"));
}

// The flag given to parse, not the content, picks the FAT32 or the FAT12/16 layout, so the same
// bytes are read both ways here. A missing 55 AA signature is reported but does not stop the other
// fields from being read.
TEST(FATBootRecordTest, FieldsDependOnTypeAndSignature) {
    BPB bpb;
    bpb.totalSectors = 5000;
    Bytes s = sectorWith(bpb);
    s[38] = 0x27;  // no extended signature: no label, but ID and type label are read
    put32(s, 39, 0xCAFEBABE);
    putText(s, 43, "MYLABEL    ");
    putText(s, 54, "FAT12   ");
    const auto record = FATBootRecord::parse(s, false);
    EXPECT_EQ(record.volumeLabel, "");
    EXPECT_EQ(record.volumeID, 0xCAFEBABEu);
    EXPECT_EQ(record.fileSystemTypeLabel, "FAT12");
    EXPECT_FALSE(record.fat32RootDirCluster);
    EXPECT_FALSE(record.bootSignatureValid);
    EXPECT_EQ(record.bootSignatureHex, "0000");
    s[38] = 0x29;
    EXPECT_EQ(FATBootRecord::parse(s, false).volumeLabel, "MYLABEL");
    const auto as32 = FATBootRecord::parse(s, true);
    EXPECT_TRUE(as32.fat32RootDirCluster && as32.fat32Reserved);
    EXPECT_EQ(as32.fat32Reserved->size(), 24u);

    // A truncated sector reads what it has and zeros for the rest.
    const auto truncated = FATBootRecord::parse(ByteView(s).first(12), true);
    // The 12 bytes hold the whole OEM name (3 to 10) but only the low byte of the sector size. 512
    // is stored as 00 02, so 0 is left.
    EXPECT_EQ(truncated.bytesPerSector, 0);
    EXPECT_EQ(truncated.oemName, "KXTEST");
    EXPECT_EQ(truncated.dataAreaByteOffset(), 0u);
    // It says so where the caller placed it; a whole sector says nothing.
    const auto cut = truncated.truncation(0x7E00);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->kind, "fat_boot_sector_truncated");
    EXPECT_EQ(cut->structure, "fat_structure_boot_sector");
    EXPECT_EQ(cut->offset, 0x7E00u);
    EXPECT_EQ(cut->severity, LocatedDiagnostic::Severity::error);
    EXPECT_FALSE(record.truncation(0x7E00));
}

// The same descriptor byte stands for several formats, and the volume size separates them: 0xF0
// with 5760 sectors of 512 bytes is 2.88 MB, with 2880 it is 1.44 MB.
TEST(MediaDescriptorTest, LabelsFollowTheVolumeSize) {
    const auto label = [](const char* key, const char* hex) { return localized(key) + " (" + hex + ")"; };
    struct Case {
        std::uint8_t media;
        std::uint64_t sectors;
        std::string expected;
    } cases[] = {
        {0xF0, 5760, label("media_f0_288", "F0")}, {0xF0, 2880, label("media_f0_144", "F0")},
        {0xFE, 2400, label("media_fe_12", "FE")},  {0xFE, 500, label("media_fe_250", "FE")},
        {0xFE, 320, label("media_fe_160", "FE")},  {0xF8, 1, label("media_f8_hard_disk", "F8")},
        {0xFA, 1, localizedFormat("media_type_unknown_format", {"FA"})},
    };
    for (const auto& c : cases) EXPECT_EQ(mediaDescriptorLabel(c.media, c.sectors, 512), c.expected);
    EXPECT_EQ(mediaDescriptorOptions().size(), 12u);
    // Both sides of the comparisons above go through the same text lookup and would agree even on
    // a bare key. This line checks that real text came back.
    EXPECT_FALSE(mediaDescriptorLabel(0xFA, 1, 512).starts_with("media_"));
}

// A positive record size counts clusters: 1 × 8 × 512 = 4096. A negative one is an exponent: 0xF6
// is -10, so 2^10 = 1024 bytes.
TEST(NTFSBootRecordTest, RecordSizesAndClusterExponent) {
    Bytes s(512, 0);
    putText(s, 3, "NTFS    ");
    put16(s, 11, 512);
    s[13] = 8;
    s[64] = 1;
    s[68] = 0xF6;
    auto record = NTFSBootRecord::parse(s);
    EXPECT_EQ(record.mftRecordByteSize(), 4096);
    EXPECT_EQ(record.indexRecordByteSize(), 1024);
    // Zero is taken as an exponent too, so the size is 2^0 = 1 byte and not 0.
    record.clustersPerMFTRecord = 0;
    EXPECT_EQ(record.mftRecordByteSize(), 1);
    record.clustersPerMFTRecord = -128;  // no such record size: 0, never a crash
    EXPECT_EQ(record.mftRecordByteSize(), 0);

    // Above 0x80 the byte is a negative exponent: 0xF8 is 256 sectors.
    struct Case {
        std::uint8_t stored;
        std::uint64_t sectors;
    } cases[] = {{0x80, 128}, {0xF8, 256}, {0xF7, 512}, {0xF4, 4096}, {0x81, 0}};
    for (const auto& c : cases) {
        record.sectorsPerCluster = c.stored;
        EXPECT_EQ(record.clusterSectorCount(), c.sectors) << int(c.stored);
    }
    record.sectorsPerCluster = 0xF8;
    record.clustersPerMFTRecord = 1;
    // 256 sectors × 512 bytes = 131072, and one cluster per record gives the record the same size.
    EXPECT_EQ(record.clusterByteSize(), 131072u);
    EXPECT_EQ(record.mftRecordByteSize(), 131072);
    // In NTFS the root directory is always MFT record 5, so its identifier does not depend on the
    // geometry.
    EXPECT_EQ(record.rootDirectory().identifier, 5u);
}

TEST(ExFATBootRecordTest, GeometryAndHostileShifts) {
    ExFATBootRecord record;
    record.bytesPerSectorShift = 9;
    record.sectorsPerClusterShift = 3;
    record.clusterHeapOffset = 4096;
    EXPECT_EQ(record.bytesPerSector(), 512u);
    // Cluster numbers start at 2, so cluster 2 lies at the heap offset itself and cluster 3 one
    // cluster of 8 × 512 = 4096 bytes later. Cluster 1 does not exist and gives 0.
    EXPECT_EQ(record.clusterByteOffset(2), 4096u * 512);
    EXPECT_EQ(record.clusterByteOffset(3), 4096u * 512 + 4096);
    EXPECT_EQ(record.clusterByteOffset(1), 0u);
    EXPECT_EQ(record.validClusterByteSize(), 4096u);
    record.sectorsPerClusterShift = 200;  // 2^200 sectors per cluster
    // A shift by 200 is undefined in C++, so the count has to come back as 0 without shifting.
    EXPECT_EQ(record.sectorsPerCluster(), 0u);
    EXPECT_FALSE(record.validClusterByteSize());
    record.sectorsPerClusterShift = 17;  // 64 MiB clusters exceed exFAT's 32 MiB
    EXPECT_FALSE(record.validClusterByteSize());
    // Back to 4096-byte clusters, on which the sums below rest: 10000 × 4096 bytes from cluster 10
    // cover clusters 10 to 10009.
    record.sectorsPerClusterShift = 3;
    const auto range = record.contiguousClusterRange(10, 10000ull * 4096, true);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->last - range->first + 1, 10000u);
    // An empty length still takes up the first cluster, so the range is never empty.
    EXPECT_EQ(record.contiguousClusterRange(10, 0, true)->last, 10u);
    EXPECT_FALSE(record.contiguousClusterRange(10, 4096, false));
    EXPECT_FALSE(record.contiguousClusterRange(1, 4096, true));

    // A sector cut short says so where the caller placed it.
    const Bytes sector(512, 0);
    // Only the length counts: 512 zero bytes are no exFAT volume, yet they are not truncated.
    EXPECT_FALSE(ExFATBootRecord::parse(sector).truncation(0));
    const auto cut = ExFATBootRecord::parse(ByteView(sector).first(100)).truncation(1u << 20);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->kind, "exfat_boot_sector_truncated");
    EXPECT_EQ(cut->structure, "exfat_structure_boot_sector");
    EXPECT_EQ(cut->offset, 1u << 20);
}

// The counterpart of numberAfter for output that puts the number first, with one space before the
// label. The label is part of a regular expression, so special characters in it must be escaped.
// Without a match it throws, so changed tool output fails the test and does not compare against a
// made-up value.
std::uint64_t numberBefore(const std::string& text, const std::string& label) {
    const std::regex pattern("([0-9]+) " + label);
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) throw std::runtime_error("no " + label + " in tool output");
    return std::stoull(match[1]);
}

TEST(BootRecordImages, FATVolumesAgreeWithFsckAndMinfo) {
    test::TemporaryFolder folder;
    struct Case {
        int fatBits;
        int sectorsPerCluster;
        int kilobytes;
        DiskFileSystemType type;
    } cases[] = {
        {12, 1, 1440, DiskFileSystemType::fat12}, {12, 4, 4096, DiskFileSystemType::fat12},
        {16, 2, 16384, DiskFileSystemType::fat16}, {16, 8, 32768, DiskFileSystemType::fat16},
        {32, 1, 40000, DiskFileSystemType::fat32},
    };
    // The sizes keep each image inside its type's cluster range. For FAT32, 40000 KB is 80000
    // sectors, so single-sector clusters leave well over 65525 even after the FATs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fatBits);
        // Both numbers go into the name because FAT12 and FAT16 each occur twice and would
        // otherwise share one file.
        const std::string image = (folder / ("fat" + std::to_string(c.fatBits) + "-" + std::to_string(c.sectorsPerCluster) + ".img")).string();
        run("mkfs.fat -C -F " + std::to_string(c.fatBits) + " -s " + std::to_string(c.sectorsPerCluster) +
            " -n KXVOLUME " + test::shellQuoted(image) + " " + std::to_string(c.kilobytes));
        const Bytes bytes = test::readFileBytes(image);
        const ByteView sector = ByteView(bytes).first(512);
        ASSERT_EQ(detectVolumeFileSystemType(sector, ByteView(bytes).first(2048)), c.type);
        const auto record = FATBootRecord::parse(sector, c.type == DiskFileSystemType::fat32);
        // With -n fsck only reads the image, and -v makes it print the layout figures used below.
        const std::string fsck = run("fsck.fat -n -v " + test::shellQuoted(image));
        const std::string minfo = run("minfo -i " + test::shellQuoted(image) + " ::");
        const auto layout = record.clusterTableLayout();
        EXPECT_EQ(record.dataAreaByteOffset(), numberAfter(fsck, "Data area starts at byte"));
        EXPECT_EQ(layout.clusterHeapOffset, record.dataAreaByteOffset());
        EXPECT_EQ(layout.fatAreaOffset, numberAfter(fsck, "First FAT starts at byte"));
        EXPECT_EQ(layout.clusterCount, numberBefore(fsck, "data clusters"));
        EXPECT_EQ(layout.clusterByteSize, numberBefore(fsck, "bytes per cluster"));
        // mkfs.fat writes two FATs by default; the first is fatAreaOffset, so one mirror remains.
        EXPECT_EQ(layout.mirrorFATOffsets.size(), 1u);
        EXPECT_EQ(record.sectorsPerTrack, numberAfter(minfo, "sectors per track:"));
        EXPECT_EQ(record.numberOfHeads, numberAfter(minfo, "heads:"));
        EXPECT_EQ(record.reservedSectors, numberAfter(minfo, "reserved \\(boot\\) sectors:"));
        EXPECT_EQ(record.rootDirEntries, numberAfter(minfo, "max available root directory slots:"));
        EXPECT_EQ(record.volumeLabel, "KXVOLUME");
        EXPECT_EQ(record.oemName, "mkfs.fat");
        EXPECT_TRUE(record.bootSignatureValid);
        EXPECT_EQ(record.fat32RootDirCluster.has_value(), c.type == DiskFileSystemType::fat32);
        EXPECT_FALSE(record.truncated);

        // A prefix still holds a plausible start of the BPB; it must not
        // pass for a volume's geometry.
        for (std::size_t length : {20u, 36u, 511u}) {
            SCOPED_TRACE(length);
            // Each prefix includes bytes 11 and 12, so the sector size still reads 512. The
            // offsets and the layout must be zero all the same, even at 511 bytes, where only the
            // last signature byte is gone.
            const auto cut = FATBootRecord::parse(sector.first(length), c.type == DiskFileSystemType::fat32);
            EXPECT_TRUE(cut.truncated);
            EXPECT_EQ(cut.bytesPerSector, 512);
            EXPECT_EQ(cut.dataAreaByteOffset(), 0u);
            EXPECT_EQ(cut.clusterTableLayout(), ClusterTableLayout{});
        }
    }
}

TEST(BootRecordImages, ExFATVolumeAgreesWithDumpExfat) {
    test::TemporaryFolder folder;
    const std::string image = (folder / "ex.img").string();
    run("truncate -s 8M " + test::shellQuoted(image) + " && mkfs.exfat -c 16K " + test::shellQuoted(image));
    const Bytes bytes = test::readFileBytes(image);
    ASSERT_EQ(detectVolumeFileSystemType(ByteView(bytes).first(512), ByteView(bytes).first(2048)),
              DiskFileSystemType::exFAT);
    const auto record = ExFATBootRecord::parse(ByteView(bytes).first(512));
    const std::string dump = run("dump.exfat " + test::shellQuoted(image));
    // The padding is kept here, unlike in the FAT record's oemName, which comes back trimmed.
    EXPECT_EQ(record.fileSystemName, "EXFAT   ");
    EXPECT_EQ(record.volumeLength, numberAfter(dump, "Volume Length\\(sectors\\):"));
    EXPECT_EQ(record.fatOffset, numberAfter(dump, "FAT Offset\\(sector offset\\):"));
    EXPECT_EQ(record.fatLength, numberAfter(dump, "FAT Length\\(sectors\\):"));
    EXPECT_EQ(record.clusterHeapOffset, numberAfter(dump, "Cluster Heap Offset \\(sector offset\\):"));
    EXPECT_EQ(record.clusterCount, numberAfter(dump, "Cluster Count:"));
    EXPECT_EQ(record.firstClusterOfRootDirectory, numberAfter(dump, "Root Cluster \\(cluster offset\\):"));
    EXPECT_EQ(record.bytesPerSectorShift, numberAfter(dump, "Sector Size Bits:"));
    EXPECT_EQ(record.sectorsPerClusterShift, numberAfter(dump, "Sector per Cluster bits:"));
    EXPECT_EQ(record.clusterTableLayout().clusterByteSize, numberAfter(dump, "Cluster size:"));
    // For exFAT the root directory is identified by its first cluster, not by a fixed number as
    // for NTFS.
    EXPECT_EQ(record.rootDirectory().identifier, record.firstClusterOfRootDirectory);
}

TEST(BootRecordImages, NTFSVolumesAgreeWithNtfsinfo) {
    test::TemporaryFolder folder;
    // 131072 bytes are 256 sectors, one more than a byte can count, so this size forces the
    // exponent form 0xF8; 4096 is stored as a plain 8.
    for (const char* cluster : {"4096", "131072"}) {
        SCOPED_TRACE(cluster);
        const std::string image = (folder / (std::string("ntfs-") + cluster + ".img")).string();
        run("truncate -s 16M " + test::shellQuoted(image) + " && mkntfs -F -f -Q -c " + cluster + " " + test::shellQuoted(image));
        const Bytes bytes = test::readFileBytes(image);
        ASSERT_EQ(detectVolumeFileSystemType(ByteView(bytes).first(512), ByteView(bytes).first(2048)),
                  DiskFileSystemType::ntfs);
        const auto record = NTFSBootRecord::parse(ByteView(bytes).first(512));
        const std::string info = run("ntfsinfo -m " + test::shellQuoted(image));
        EXPECT_EQ(record.clusterByteSize(), numberAfter(info, "Cluster Size:"));
        if (std::string(cluster) == "131072") {
            EXPECT_EQ(record.sectorsPerCluster, 0xF8);
        }
        // The record sizes are signed, and the cast matches the tool's unsigned number. A negative
        // size would become huge and fail the comparison.
        EXPECT_EQ(static_cast<std::uint64_t>(record.mftRecordByteSize()), numberAfter(info, "MFT Record Size:"));
        EXPECT_EQ(static_cast<std::uint64_t>(record.indexRecordByteSize()), numberAfter(info, "Index Block Size:"));
        EXPECT_EQ(static_cast<std::uint64_t>(record.mftCluster), numberAfter(info, "LCN of Data Attribute for FILE_MFT:"));
    }
}

} // namespace
} // namespace kx
