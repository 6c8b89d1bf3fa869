#include "APFSTestBuilder.h"

#include "disk/MemorySectorSource.h"
#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSVolumeSuperblock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kx {
using namespace apfstest;

TEST(APFSContainerSuperblock, ParsesFieldsAndSkipsEmptySlots) {
    Bytes b(984);
    EXPECT_FALSE(APFSContainerSuperblock::parse(Bytes(983)).has_value());
    EXPECT_FALSE(APFSContainerSuperblock::parse(b).has_value());
    std::memcpy(b.data() + 32, "NXSB", 4);
    put64(b, 16, 77);
    put32(b, 36, 4096);
    put64(b, 184, 0x402);
    put64(b, 192, 0);
    put64(b, 200, 0x405);
    put64(b, 976, 0x499); // the last slot
    auto s = APFSContainerSuperblock::parse(b);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->transactionID, 77u);
    EXPECT_EQ(s->blockSize, 4096u);
    EXPECT_EQ(s->fileSystemOIDs, (std::vector<std::uint64_t>{0x402, 0x405, 0x499}));
    EXPECT_EQ(s->headerChecksum, 0u);
}

namespace {

Bytes checkpointCopy(std::uint64_t xid, std::uint32_t type = 0x80000001, bool sealIt = true) {
    Bytes b(4096);
    put64(b, 16, xid);
    put32(b, 24, type);
    std::memcpy(b.data() + 32, "NXSB", 4);
    put32(b, 36, 4096);
    if (sealIt) seal(b);
    return b;
}

} // namespace

TEST(APFSContainerSuperblock, NewestCheckpointTakesTheHighestValidCopy) {
    ContainerImage image(16);
    image.putContainerSuperblock(11, 0, {}, 5, 1);
    image.putBlock(1, checkpointCopy(10));
    image.putBlock(2, checkpointCopy(12));
    image.putBlock(3, checkpointCopy(12));              // tie: the earlier one stays
    image.putBlock(4, checkpointCopy(99, 0x0000000C));  // a checkpoint map
    image.putBlock(5, checkpointCopy(98, 1, false));    // bad checksum
    MemorySectorSource source(image.bytes());
    auto given = *APFSContainerSuperblock::parse(source.read(0, 4096));
    auto newest = given.newestCheckpoint(source, 0);
    EXPECT_EQ(newest.transactionID, 12u);
    EXPECT_EQ(newest.headerChecksum, readUInt64LE(image.bytes(), 2 * 4096));

    for (std::uint32_t count : {0u, 100000u, 0x80000008u, 50u /* past the end */}) {
        auto copy = given;
        copy.checkpointDescriptorBlocks = count;
        EXPECT_EQ(copy.newestCheckpoint(source, 0), copy) << count;
    }
}

TEST(APFSContainerSuperblock, ResolvesMappedVolumesOnly) {
    ContainerImage image(16);
    image.putContainerSuperblock(20, 1, {0x402, 0x405});
    image.putObjectMap(1, 2, {{0x402, 25, 7}, {0x405, 20, 8}});
    MemorySectorSource source(image.bytes());
    auto s = *APFSContainerSuperblock::parse(image.bytes());
    auto volumes = s.resolveVolumes(source, 0);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0], (APFSContainerSuperblock::ResolvedVolume{0x405, 8}));
}

TEST(APFSVolumeSuperblock, ParsesFieldsAndNames) {
    EXPECT_FALSE(APFSVolumeSuperblock::parse(Bytes(1055)).has_value());
    Bytes b(1056);
    std::memcpy(b.data() + 32, "APSB", 4);
    put32(b, 116, 0x40000002);
    put64(b, 136, 0x403);
    put64(b, 968, 500);
    put16(b, 964, 0x40);
    put32(b, 104, 14);
    std::memcpy(b.data() + 704, "Data", 4);
    b[272] = 'm';
    auto v = APFSVolumeSuperblock::parse(b);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->rootTreeType, 0x40000002u);
    EXPECT_EQ(v->rootTreeOID, 0x403u);
    EXPECT_EQ(v->rootToXID, 500u);
    EXPECT_EQ(v->volumeName, "Data");
    EXPECT_EQ(v->formattedBy.id, "m");
    EXPECT_EQ(v->modifiedByHistory.size(), 8u);
    EXPECT_EQ(v->roleName(), "Data");
    EXPECT_EQ(apfsProtectionClassName(v->metaCrypto.persistentClass), "M");

    std::memset(b.data() + 704, 'x', 256);
    b[705] = 0xFF;
    v = APFSVolumeSuperblock::parse(b);
    EXPECT_EQ(v->volumeName.size(), 255u + 3u); // one invalid byte became U+FFFD
    EXPECT_EQ(v->volumeName.substr(1, 3), "\xEF\xBF\xBD");

    struct RoleCase { std::uint16_t role; const char* name; };
    for (auto c : {RoleCase{0x41, nullptr}, RoleCase{0x100, "Xart"}, RoleCase{0, nullptr}, RoleCase{0x2C0, "Prelogin"}}) {
        APFSVolumeSuperblock s;
        s.role = c.role;
        EXPECT_EQ(s.roleName(), c.name ? std::optional<std::string>(c.name) : std::nullopt);
    }
    EXPECT_FALSE(apfsProtectionClassName(5).has_value());
}

} // namespace kx
