#include "foundation/ByteReader.h"
#include "debuginfo/MSFFile.h"

#include "MsfWriter.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using testing::appendU32;
using testing::putU32;
using testing::writeMsf;

TEST(ByteReader, EndRuleAndStrings) {
    const Bytes three = {1, 2, 3};
    ByteReader r(three);
    EXPECT_EQ(r.readU32(), 0u);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.offset(), 3);
    EXPECT_EQ(r.readU16(), 0u);

    const Bytes ab = {0x41, 0x42};
    ByteReader s(ab);
    EXPECT_EQ(s.readCString(), "AB");
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.offset(), 2);
    EXPECT_EQ(s.readCString(), "");
    EXPECT_TRUE(s.failed());

    const Bytes split = {0x41, 0x00, 0x42};
    ByteReader t(split);
    EXPECT_EQ(t.readCString(), "A");
    EXPECT_EQ(t.offset(), 2);

    const Bytes broken = {0x41, 0xFF, 0x42, 0x00};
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
    Bytes big(3000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    for (std::uint32_t blockSize : {512u, 1024u, 2048u, 4096u}) {
        auto msf = MSFFile::open(writeMsf(blockSize, {Bytes{1, 2, 3}, std::nullopt, Bytes{}, big}));
        ASSERT_TRUE(msf.has_value()) << blockSize;
        EXPECT_EQ(msf->streamCount(), 4);
        EXPECT_EQ(msf->readStream(0), (Bytes{1, 2, 3}));
        EXPECT_FALSE(msf->readStream(1).has_value());  // nil stream
        EXPECT_EQ(msf->readStream(2), Bytes{});
        EXPECT_EQ(msf->readStream(3), big);
        EXPECT_FALSE(msf->readStream(-1).has_value());
        EXPECT_FALSE(msf->readStream(4).has_value());
    }
}

TEST(MSFFile, RefusesBrokenContainers) {
    const Bytes good = writeMsf(512, {Bytes{1, 2, 3}});
    ASSERT_TRUE(MSFFile::open(good).has_value());
    struct Case {
        const char* what;
        size_t offset;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"block size 8192", 32, 8192},
        {"block size 0", 32, 0},
        {"no blocks", 40, 0},
        {"no directory bytes", 44, 0},
        {"block map past the blocks", 52, 1000},
        {"more blocks than the file holds", 40, 1000},
    };
    for (const auto& c : cases) {
        Bytes bad = good;
        putU32(bad, c.offset, c.value);
        EXPECT_FALSE(MSFFile::open(bad).has_value()) << c.what;
    }
    Bytes badMagic = good;
    badMagic[3] ^= 1;
    EXPECT_FALSE(MSFFile::open(badMagic).has_value());
    EXPECT_FALSE(MSFFile::open(Bytes(good.begin(), good.begin() + 56)).has_value());

    // A directory that needs more blocks than one block map block can list.
    Bytes longDirectory = good;
    putU32(longDirectory, 44, 512 / 4 * 512 + 1);
    EXPECT_FALSE(MSFFile::open(longDirectory).has_value());

    // Directory block number past the blocks.
    Bytes badDirectoryBlock = good;
    putU32(badDirectoryBlock, 3 * 512, 999);
    EXPECT_FALSE(MSFFile::open(badDirectoryBlock).has_value());
}

TEST(MSFFile, StreamCountLimits) {
    // 0xFFFFF streams of size 0 fit when the directory holds their sizes.
    std::vector<std::optional<Bytes>> many(0xFFFFF, Bytes{});
    auto msf = MSFFile::open(writeMsf(4096, many));
    ASSERT_TRUE(msf.has_value());
    EXPECT_EQ(msf->streamCount(), 0xFFFFF);

    Bytes tooMany = writeMsf(4096, {Bytes{1}});
    const std::uint32_t directoryBlock = tooMany[3 * 4096] | (tooMany[3 * 4096 + 1] << 8);
    putU32(tooMany, directoryBlock * 4096, 0x100000);
    EXPECT_FALSE(MSFFile::open(tooMany).has_value());
}

TEST(MSFFile, BlockNumbersPastTheFileAndOversizedStreams) {
    Bytes file = writeMsf(512, {Bytes(10, 1), Bytes(10, 2)});
    const std::uint32_t directoryBlock = file[3 * 512] | (file[3 * 512 + 1] << 8);
    const size_t directory = directoryBlock * 512;
    // Directory: count, two sizes, then one block number per stream.
    putU32(file, directory + 16, static_cast<std::uint32_t>(file.size() / 512));
    auto msf = MSFFile::open(file);
    ASSERT_TRUE(msf.has_value());
    EXPECT_TRUE(msf->readStream(0).has_value());
    EXPECT_FALSE(msf->readStream(1).has_value());

    // Repeated block numbers let a small directory declare a huge stream:
    // 100 MiB made of one block listed over and over is refused.
    const std::uint32_t size = 100u << 20;
    Bytes directoryBytes;
    appendU32(directoryBytes, 1);
    appendU32(directoryBytes, size);
    for (std::uint32_t i = 0; i < size / 4096; ++i) appendU32(directoryBytes, 4);
    const size_t directoryBlocks = (directoryBytes.size() + 4095) / 4096;
    Bytes huge((5 + directoryBlocks) * 4096, 0);
    std::copy(MSFFile::magic().begin(), MSFFile::magic().end(), huge.begin());
    putU32(huge, 32, 4096);
    putU32(huge, 40, static_cast<std::uint32_t>(5 + directoryBlocks));
    putU32(huge, 44, static_cast<std::uint32_t>(directoryBytes.size()));
    putU32(huge, 52, 3);
    for (size_t i = 0; i < directoryBlocks; ++i) putU32(huge, 3 * 4096 + 4 * i, static_cast<std::uint32_t>(5 + i));
    std::copy(directoryBytes.begin(), directoryBytes.end(), huge.begin() + 5 * 4096);
    auto hugeMsf = MSFFile::open(huge);
    ASSERT_TRUE(hugeMsf.has_value());
    EXPECT_FALSE(hugeMsf->readStream(0).has_value());
}

} // namespace
} // namespace kx
