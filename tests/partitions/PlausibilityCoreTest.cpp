/*
 * Exercises the plausibility checks on small byte buffers built in memory, without any disk tools.
 * The accumulator and the CRC are tested on their own first; the later tests lay out a structure
 * by hand, wrap it in a MemorySectorSource and look up findings by absolute byte offset. Two
 * concerns recur: a structure cut short by the read must not be checked past its end, and extreme
 * field values must give findings instead of wrapping around.
 */
#include "disk/MemorySectorSource.h"
#include "filesystems/apfs/APFSObject.h"
#include "foundation/Localizer.h"
#include "plausibility/PlausibilityChecks.h"

#include "PlausibilityTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kx {
namespace {

using test::le;
using test::I;
using test::S;

TEST(PlausibilityCoreTest, RecordingKeepsTheFirstWorstFinding) {
    struct Step {
        PlausibilitySeverity severity;
        const char* key;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Step kept;
    };
    const Case cases[] = {
        {"invalid replaces suspicious", {{S, "plaus_mbr_unknown_type"}, {I, "plaus_mbr_signature"}}, {I, "plaus_mbr_signature"}},
        {"equal severity is dropped", {{I, "plaus_mbr_signature"}, {I, "plaus_mbr_overlap"}}, {I, "plaus_mbr_signature"}},
        {"suspicious after invalid is dropped", {{I, "plaus_mbr_overlap"}, {S, "plaus_mbr_unknown_type"}}, {I, "plaus_mbr_overlap"}},
        {"suspicious after suspicious is dropped", {{S, "plaus_vbr_jump"}, {S, "plaus_vbr_heads"}}, {S, "plaus_vbr_jump"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Base 1000 plus the recorded offset 10 gives the key 1010, so all steps of a case compete
        // for one entry.
        PlausibilityAccumulator acc{{}, 1000};
        for (const auto& step : c.steps) acc.record(10, step.severity, step.key);
        ASSERT_EQ(acc.findings.size(), 1u);
        EXPECT_EQ(acc.findings.at(1010), plausibilityFinding(c.kept.severity, c.kept.key, 1010));
    }
    // The base is 4 below the largest 64-bit value; adding 10 would wrap to 5 and put the finding
    // near the start of the disk.
    PlausibilityAccumulator high{{}, ~0ULL - 4};
    high.record(10, I, "plaus_mbr_signature");
    EXPECT_TRUE(high.findings.count(~0ULL)) << "offsets saturate instead of wrapping";
}

TEST(PlausibilityCoreTest, CRC32IsZlibs) {
    EXPECT_EQ(computeCRC32({}), 0u);
    // The well-known CRC-32 check value for these nine digits pins polynomial, bit order, start
    // value and final inversion at once.
    const std::string check = "123456789";
    EXPECT_EQ(computeCRC32(ByteView(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0xCBF43926u);
}

TEST(PlausibilityCoreTest, KindsWithoutChecksAndShortStructuresGiveNothing) {
    // The bytes are all 0xFF, so a check that did read a partial structure would meet wrong values
    // and report them.
    MemorySectorSource source(Bytes(300, 0xFF));
    DiskPartitionNode node;
    node.kind.value = DiskPartitionNodeKind::Executable{};
    EXPECT_TRUE(plausibilityFindings(node, source).empty());
    for (auto type : {DiskFileSystemType::hfsPlus, DiskFileSystemType::unknown, DiskFileSystemType::ntfs,
                      DiskFileSystemType::fat32, DiskFileSystemType::exFAT, DiskFileSystemType::apfs}) {
        DiskPartitionNodeKind::Volume volume;
        volume.fsType = type;
        node.kind.value = volume;
        EXPECT_TRUE(plausibilityFindings(node, source).empty()) << displayName(type);
    }
    // 300 bytes hold no whole boot record, descriptor or superblock.
    node.kind.value = DiskPartitionNodeKind::MasterBootRecordSector{};
    EXPECT_TRUE(plausibilityFindings(node, source).empty());
    node.kind.value = DiskPartitionNodeKind::ISO9660{};
    EXPECT_TRUE(plausibilityFindings(node, source).empty());
    node.kind.value = DiskPartitionNodeKind::APFSVolume{};
    EXPECT_TRUE(plausibilityFindings(node, source).empty());
}

// A header that claims more bytes than the read brought back is reported,
// not checksummed past the end of the read.
TEST(PlausibilityCoreTest, GPTHeaderSizeBeyondAShortRead) {
    // After the 512 bytes of sector 0 only 150 remain, while the header claims 200, so bytes 150
    // to 199 of the checksummed range do not exist.
    Bytes disk(512 + 150, 0);
    std::memcpy(disk.data() + 512, "EFI PART", 8);
    for (auto [at, value] : std::initializer_list<std::pair<std::size_t, std::uint32_t>>{
             {8, 0x00010000}, {12, 200}, {24, 1}, {40, 34}, {72, 2}, {80, 128}, {84, 128}})
        std::memcpy(disk.data() + 512 + at, le(value, 4).data(), 4);
    MemorySectorSource source(disk);
    const GPTHeader header = GPTHeader::parse(source.read(512, 512));
    const PlausibilityFindings findings = checkGPTPlausibility(source, 512, 1, header);
    ASSERT_TRUE(findings.count(512 + 12));
    EXPECT_EQ(findings.at(512 + 12).kind, "plaus_gpt_header_size");
    EXPECT_FALSE(findings.count(512 + 16));

    // The same size fits a whole sector: now the CRC is checked.
    disk.resize(4096);
    // The header parsed from the short read is reused; only the bytes behind it have grown. Its
    // 200 bytes now fit, and the stored CRC of zero does not match them.
    MemorySectorSource whole(disk);
    EXPECT_EQ(checkGPTPlausibility(whole, 512, 1, header).at(512 + 16).kind, "plaus_gpt_header_crc");
}

// Header fields at their extremes: every count and LBA is range-checked.
TEST(PlausibilityCoreTest, GPTHeaderWithExtremeValues) {
    Bytes disk(64 * 512, 0);
    std::memcpy(disk.data() + 512, "EFI PART", 8);
    // An LBA of all ones times 512 does not fit in 64 bits, so a check that multiplied first could
    // land back inside the disk.
    for (std::size_t at : {24, 32, 40, 48, 72}) std::memcpy(disk.data() + 512 + at, le(~0ULL, 8).data(), 8);
    for (std::size_t at : {12, 80, 84}) std::memcpy(disk.data() + 512 + at, le(0xFFFFFFFF, 4).data(), 4);
    MemorySectorSource source(disk);
    const PlausibilityFindings findings =
        checkGPTPlausibility(source, 512, 1, GPTHeader::parse(source.read(512, 512)));
    for (std::uint64_t field : {12, 24, 32, 72, 84})
        EXPECT_EQ(plausibilitySeverity(findings.at(512 + field)), I) << field;
    EXPECT_EQ(plausibilitySeverity(findings.at(512 + 80)), S);
}

// Builds a volume superblock that passes its checks, with a nonzero UUID at 240 and a name at 704.
// The checksum is stored last, since it covers the bytes set before. The size must exceed 704; the
// fill from 4096 on runs only for larger blocks and gives the part past the first 4 KiB content of
// its own.
Bytes apfsBlock(std::size_t size, const char* magic) {
    Bytes block(size, 0);
    std::memcpy(block.data() + 32, magic, 4);
    for (std::size_t at : {16, 128, 136}) block[at] = 1;  // transaction, object map, root tree
    for (std::size_t i = 240; i < 256; ++i) block[i] = 0xA5;
    block[704] = 'V';
    for (std::size_t i = 4096; i < size; ++i) block[i] = static_cast<std::uint8_t>(i);
    std::memcpy(block.data(), le(*computeAPFSObjectChecksum(block), 8).data(), 8);
    return block;
}

// A volume superblock's checksum covers the container's whole block.
TEST(PlausibilityCoreTest, APFSVolumeChecksumCoversTheContainerBlock) {
    for (std::uint32_t blockSize : {4096u, 8192u, 16384u}) {
        SCOPED_TRACE(blockSize);
        Bytes disk(2 * blockSize, 0);
        // Block 0 needs just the container's magic and block size: the volume check learns from
        // here how many bytes the checksum covers.
        std::memcpy(disk.data() + 32, "NXSB", 4);
        std::memcpy(disk.data() + 36, le(blockSize, 4).data(), 4);
        const Bytes volume = apfsBlock(blockSize, "APSB");
        std::copy(volume.begin(), volume.end(), disk.begin() + blockSize);
        MemorySectorSource source(disk);
        DiskPartitionNode node;
        node.startByteOffset = blockSize;
        node.kind.value = DiskPartitionNodeKind::APFSVolume{{}, 0};
        EXPECT_EQ(test::describe(plausibilityFindings(node, source)), "");

        // For 16384 this is disk byte 32767; a checksum over just the first 4096 bytes of the
        // block would miss the change.
        disk[blockSize + blockSize - 1] ^= 1;  // the last byte of the block
        MemorySectorSource damaged(disk);
        EXPECT_EQ(plausibilityFindings(node, damaged).at(blockSize).kind, "plaus_apfs_checksum");
    }
}

} // namespace
} // namespace kx
