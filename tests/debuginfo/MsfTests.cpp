/*
 * Checks ByteReader's end-of-data rules and how MSFFile opens containers, reads streams and
 * reports refusals. Sound containers come from writeMsf, and broken ones are mostly made by
 * overwriting one field of a sound one with putU32. Refusals are compared through the
 * LocatedDiagnostic that open or readStream fills in. The tests also fix which call notices a
 * fault: open refuses a bad superblock, block map or directory layout, while a bad block number in
 * one stream shows up only when that stream is read.
 */
#include "foundation/ByteReader.h"
#include "debuginfo/MSFFile.h"
#include "foundation/LocatedDiagnosticText.h"

#include "MsfWriter.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using testing::appendU32;
using testing::putU32;
using testing::writeMsf;

// Why open refused data that it must refuse.
LocatedDiagnostic refusalOf(const Bytes& data) {
    LocatedDiagnostic failure;
    // EXPECT_ rather than ASSERT_, since a function that returns a value can't use the fatal
    // macros.
    EXPECT_FALSE(MSFFile::open(data, &failure).has_value());
    return failure;
}

// Reads the first entry of the block map, which writeMsf puts in block 3. Only the low 16 bits are
// taken, so the result holds for block numbers below 65536.
std::uint32_t directoryBlockOf(const Bytes& file, std::uint32_t blockSize) {
    return file[3 * blockSize] | (file[3 * blockSize + 1] << 8);
}

// Why readStream gave nothing for stream index.
LocatedDiagnostic streamRefusalOf(const MSFFile& msf, std::int64_t index) {
    LocatedDiagnostic failure;
    EXPECT_FALSE(msf.readStream(index, &failure).has_value()) << index;
    EXPECT_EQ(failure.index, index);
    return failure;
}

TEST(ByteReader, EndRuleAndStrings) {
    const Bytes three = {1, 2, 3};
    ByteReader r(three);
    // A read that doesn't fit gives 0, sets failed and moves to the end: four bytes are wanted,
    // three are there, and the offset becomes 3.
    EXPECT_EQ(r.readU32(), 0u);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.offset(), 3);
    EXPECT_EQ(r.readU16(), 0u);

    const Bytes ab = {0x41, 0x42};
    ByteReader s(ab);
    // The end of the data also ends a string, without failure. Only a string read that starts at
    // the end fails.
    EXPECT_EQ(s.readCString(), "AB");
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.offset(), 2);
    EXPECT_EQ(s.readCString(), "");
    EXPECT_TRUE(s.failed());

    const Bytes split = {0x41, 0x00, 0x42};
    ByteReader t(split);
    EXPECT_EQ(t.readCString(), "A");
    // The offset passes the terminator: one letter and one zero byte make 2.
    EXPECT_EQ(t.offset(), 2);

    const Bytes broken = {0x41, 0xFF, 0x42, 0x00};
    // The byte 0xFF can't occur in UTF-8 and becomes U+FFFD, written EF BF BD. The literal is
    // split because B would otherwise be read as another hex digit of \xBD.
    EXPECT_EQ(ByteReader(broken).readCString(), "A\xEF\xBF\xBD" "B");

    ByteReader b(three);
    EXPECT_TRUE(b.readBytes(0).empty());
    EXPECT_FALSE(b.failed());
    b.readBytes(-1);
    EXPECT_TRUE(b.failed());

    const Bytes le = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    ByteReader u(le);
    EXPECT_EQ(u.readU16(), 0x1234u);
    EXPECT_EQ(u.readU32(), 0x12345678u);
}

TEST(MSFFile, OpensAndReadsStreams) {
    // 3000 bytes take six blocks of 512 but only one of 4096. The last block is always partly
    // padding, so the stream's size has to cut the result.
    Bytes big(3000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    for (std::uint32_t blockSize : {512u, 1024u, 2048u, 4096u}) {
        auto msf = MSFFile::open(writeMsf(blockSize, {Bytes{1, 2, 3}, std::nullopt, Bytes{}, big}));
        ASSERT_TRUE(msf.has_value()) << blockSize;
        EXPECT_EQ(msf->streamCount(), 4);
        EXPECT_EQ(msf->readStream(0), (Bytes{1, 2, 3}));
        // A nil stream is refused, while the empty stream 2 reads successfully as no bytes.
        EXPECT_EQ(streamRefusalOf(*msf, 1).kind, "msf_stream_nil");
        EXPECT_EQ(msf->readStream(2), Bytes{});
        EXPECT_EQ(msf->readStream(3), big);
        EXPECT_EQ(streamRefusalOf(*msf, -1).kind, "msf_stream_missing");
        EXPECT_EQ(streamRefusalOf(*msf, 4).kind, "msf_stream_missing");
    }
}

TEST(MSFFile, RefusesBrokenContainersSayingWhereAndWhy) {
    const Bytes good = writeMsf(512, {Bytes{1, 2, 3}});
    ASSERT_TRUE(MSFFile::open(good).has_value());
    // Stream 0 fills block 4, so the directory is block 5 and starts at byte 2560. It holds 12
    // bytes: the count, one size and one block number.
    const size_t directory = directoryBlockOf(good, 512) * 512;
    // A stream big enough that a directory of one block map block's worth of
    // blocks plus one still fits in the file.
    const Bytes roomy = writeMsf(512, {Bytes(70000, 7)});
    struct Case {
        const char* what;
        Bytes data;
        std::string kind;
        std::string structure;
        std::optional<std::uint64_t> offset;
        // Set only when one numbered entry is at fault, such as a directory block or a stream.
        std::optional<std::int64_t> index;
    };
    // Takes the data by value, so each case changes its own copy and good stays intact.
    const auto patched = [](Bytes data, size_t offset, std::uint32_t value) {
        putU32(data, offset, value);
        return data;
    };
    Bytes badMagic = good;
    badMagic[3] ^= 1;
    // Each case must get past the checks that come before the one it names. The directory size
    // 65537 exceeds the 3072 bytes of good, but fits in roomy's 143 blocks; there it needs 129
    // directory blocks and the block map has room for 128. In the last case 1536 bytes need three
    // block numbers, or 12 bytes, and only 4 remain after the size.
    const Case cases[] = {
        {"shorter than a superblock", Bytes(good.begin(), good.begin() + 55), "msf_too_short", "msf_superblock", 0, {}},
        {"bad magic", badMagic, "msf_bad_magic", "msf_superblock", 0, {}},
        {"block size 8192", patched(good, 32, 8192), "msf_bad_block_size", "msf_superblock", 32, {}},
        {"block size 0", patched(good, 32, 0), "msf_bad_block_size", "msf_superblock", 32, {}},
        {"no blocks", patched(good, 40, 0), "msf_bad_block_count", "msf_superblock", 40, {}},
        {"more blocks than the file holds", patched(good, 40, 1000), "msf_bad_block_count", "msf_superblock", 40, {}},
        {"only the superblock", Bytes(good.begin(), good.begin() + 56), "msf_bad_block_count", "msf_superblock", 40, {}},
        {"no directory bytes", patched(good, 44, 0), "msf_bad_directory_size", "msf_superblock", 44, {}},
        {"directory larger than the file", patched(good, 44, 512 / 4 * 512 + 1), "msf_bad_directory_size",
         "msf_superblock", 44, {}},
        {"block map past the blocks", patched(good, 52, 1000), "msf_block_map_past_blocks", "msf_superblock", 52, {}},
        {"directory needs more blocks than the block map lists", patched(roomy, 44, 512 / 4 * 512 + 1),
         "msf_directory_too_long", "msf_block_map", 3 * 512, {}},
        {"directory block past the blocks", patched(good, 3 * 512, 999), "msf_directory_block_past_blocks",
         "msf_block_map", 3 * 512, 0},
        {"directory too short for its stream count", patched(good, 44, 2), "msf_directory_too_short",
         "msf_stream_directory", directory, {}},
        {"stream count past the directory", patched(good, directory, 4), "msf_too_many_streams",
         "msf_stream_directory", directory, {}},
        {"stream block list past the directory", patched(good, directory + 4, 512 * 3), "msf_stream_blocks_past_directory",
         "msf_stream_directory", directory + 8, 0},
    };
    for (const auto& c : cases) {
        const LocatedDiagnostic failure = refusalOf(c.data);
        EXPECT_EQ(failure.kind, c.kind) << c.what;
        EXPECT_EQ(failure.severity, LocatedDiagnostic::Severity::error) << c.what;
        EXPECT_EQ(failure.structure, c.structure) << c.what;
        EXPECT_EQ(failure.offset, c.offset) << c.what;
        EXPECT_EQ(failure.index, c.index) << c.what;
    }
}

TEST(MSFFile, StreamCountLimits) {
    // 0xFFFFF streams of size 0 fit when the directory holds their sizes.
    std::vector<std::optional<Bytes>> many(0xFFFFF, Bytes{});
    // The count and sizes take 4 * 0x100000 bytes, which is 1024 blocks of 4096. That exactly
    // fills the one block map block, with its 1024 entries.
    auto msf = MSFFile::open(writeMsf(4096, many));
    ASSERT_TRUE(msf.has_value());
    EXPECT_EQ(msf->streamCount(), 0xFFFFF);

    Bytes tooMany = writeMsf(4096, {Bytes{1}});
    const std::uint32_t directoryBlock = tooMany[3 * 4096] | (tooMany[3 * 4096 + 1] << 8);
    // One more than the largest accepted count, written over a directory that really lists one
    // stream.
    putU32(tooMany, directoryBlock * 4096, 0x100000);
    EXPECT_EQ(refusalOf(tooMany).kind, "msf_too_many_streams");
}

TEST(MSFFile, BlockNumbersPastTheFileAndOversizedStreams) {
    Bytes file = writeMsf(512, {Bytes(10, 1), Bytes(10, 2)});
    const std::uint32_t directoryBlock = file[3 * 512] | (file[3 * 512 + 1] << 8);
    const size_t directory = directoryBlock * 512;
    // Directory: count, two sizes, then one block number per stream.
    putU32(file, directory + 16, static_cast<std::uint32_t>(file.size() / 512));
    // Offset 16 follows the count, two sizes and stream 0's block number, so stream 1 was patched.
    // The file has seven blocks, numbered 0 to 6, and the new value 7 is the first one past the
    // end. Opening still succeeds and stream 0 stays readable.
    auto msf = MSFFile::open(file);
    ASSERT_TRUE(msf.has_value());
    EXPECT_TRUE(msf->readStream(0).has_value());
    EXPECT_EQ(streamRefusalOf(*msf, 1).kind, "msf_stream_block_past_file");
    // A stream is named by its number, which counts from 0 as the file does.
    EXPECT_EQ(diagnosticPlace(streamRefusalOf(*msf, 1), Localizer::embedded("")), "MSF stream directory, stream 1");

    // Repeated block numbers let a small directory declare a huge stream:
    // 100 MiB made of one block listed over and over is refused.
    const std::uint32_t size = 100u << 20;
    Bytes directoryBytes;
    appendU32(directoryBytes, 1);
    appendU32(directoryBytes, size);
    for (std::uint32_t i = 0; i < size / 4096; ++i) appendU32(directoryBytes, 4);
    // Rounds up: 25600 block numbers and two leading fields make 102408 bytes, which need 26
    // blocks. With the five blocks before them the file has 31.
    const size_t directoryBlocks = (directoryBytes.size() + 4095) / 4096;
    Bytes huge((5 + directoryBlocks) * 4096, 0);
    std::copy(MSFFile::magic().begin(), MSFFile::magic().end(), huge.begin());
    putU32(huge, 32, 4096);
    putU32(huge, 40, static_cast<std::uint32_t>(5 + directoryBlocks));
    putU32(huge, 44, static_cast<std::uint32_t>(directoryBytes.size()));
    putU32(huge, 52, 3);
    // The directory follows block 4, the single data block that the stream repeats, so its blocks
    // are numbered from 5.
    for (size_t i = 0; i < directoryBlocks; ++i) putU32(huge, 3 * 4096 + 4 * i, static_cast<std::uint32_t>(5 + i));
    std::copy(directoryBytes.begin(), directoryBytes.end(), huge.begin() + 5 * 4096);
    auto hugeMsf = MSFFile::open(huge);
    ASSERT_TRUE(hugeMsf.has_value());
    // Each listed block number is valid, so the refusal has to come from comparing the declared
    // size with the file's size.
    EXPECT_EQ(streamRefusalOf(*hugeMsf, 0).kind, "msf_stream_larger_than_file");
}

} // namespace
} // namespace kx
