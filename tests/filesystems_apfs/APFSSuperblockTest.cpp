/*
 * Tests how a container is opened and how its volumes are found: parsing the superblock, picking
 * the newest checkpoint copy, resolving volume IDs through the object map and parsing the volume
 * superblock. Most tests build an image in memory with ContainerImage, damage chosen bytes after
 * sealing, and then compare the results and the list of findings. ZeroSource replaces the image
 * where the amount read matters more than the content. Findings are compared as whole lists, so
 * their order is part of what is tested.
 */
#include "APFSTestBuilder.h"

#include "disk/MemorySectorSource.h"
#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSVolumeSuperblock.h"
#include "foundation/LocatedDiagnosticText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kx {
using namespace apfstest;

TEST(APFSContainerSuperblock, ParsesFieldsAndSkipsEmptySlots) {
    // The volume ID slots start at offset 184 and there are 100 of 8 bytes, so 184 + 800 = 984 is
    // the shortest block that parses, and the last slot lies at 184 + 99 * 8 = 976.
    Bytes b(984);
    EXPECT_FALSE(APFSContainerSuperblock::parse(Bytes(983)).has_value());
    EXPECT_FALSE(APFSContainerSuperblock::parse(b).has_value());
    std::memcpy(b.data() + 32, "NXSB", 4);
    put64(b, 16, 77);
    put32(b, 36, 4096);
    put64(b, 184, 0x402);
    put64(b, 192, 0);
    // The slot before this one is zero. Parsing has to step over it and go on, since IDs may
    // follow an empty slot.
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

// With sealIt false the checksum field stays 0, which does not match the content, so the copy
// counts as damaged.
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
    // The descriptor area is blocks 1 to 5, and block 0 itself has transaction 11. A copy must
    // therefore beat 11 to be chosen: 10 in block 1 loses, 12 in block 2 wins, and 99 and 98 are
    // ruled out by type and by checksum.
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

    // A count of zero, one far too large, one with the top bit set and one that runs past the
    // 16-block image all leave the search without a better copy, and the given superblock comes
    // back unchanged.
    for (std::uint32_t count : {0u, 100000u, 0x80000008u, 50u /* past the end */}) {
        auto copy = given;
        copy.checkpointDescriptorBlocks = count;
        EXPECT_EQ(copy.newestCheckpoint(source, 0), copy) << count;
    }
}

TEST(APFSContainerSuperblock, ResolvesMappedVolumesOnly) {
    ContainerImage image(16);
    image.putContainerSuperblock(20, 1, {0x402, 0x405});
    // The superblock's transaction is 20. The mapping of 0x402 dates from 25, which is later, so
    // that volume does not resolve; the mapping of 0x405 from 20 is just in time and leads to
    // block 8.
    image.putObjectMap(1, 2, {{0x402, 25, 7}, {0x405, 20, 8}});
    MemorySectorSource source(image.bytes());
    auto s = *APFSContainerSuperblock::parse(image.bytes());
    auto volumes = s.resolveVolumes(source, 0);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0], (APFSContainerSuperblock::ResolvedVolume{0x405, 8}));
}

namespace {

using Kind = APFSReadDiagnostic::Kind;
using Structure = APFSReadDiagnostic::Structure;

// A large source of zero bytes that notes how much each read asks for.
class ZeroSource final : public SectorSource {
public:
    std::uint64_t totalByteCount() const override { return 1ull << 40; }
    int sectorSize() const override { return 512; }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        if (count <= 0 || offset >= totalByteCount()) return {};
        largestRead = std::max(largestRead, count);
        // The running total lets a test tell many small reads from one read of the whole area,
        // which largestRead alone would not show.
        totalRead += static_cast<std::uint64_t>(count);
        return Bytes(static_cast<std::size_t>(count));
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

    std::int64_t largestRead = 0;
    std::uint64_t totalRead = 0;
};

} // namespace

TEST(APFSContainerSuperblock, ChecksumFailuresAreFindingsAndReadingGoesOn) {
    ContainerImage image(16);
    image.putContainerSuperblock(11, 1, {0x402, 0x403}, 2, 10);
    image.putObjectMap(1, 2, {{0x402, 11, 7}});
    image.putBlock(7, makeVolumeSuperblock({}));
    // Transactions 12 and 13 go to blocks 10 and 11, the descriptor area set above. Only 12 is
    // sealed again; 13 keeps the checksum made for transaction 11, so it is newer but invalid.
    for (std::uint64_t xid : {12, 13}) {
        Bytes copy(image.bytes().begin(), image.bytes().begin() + 4096);
        put64(copy, 16, xid);
        if (xid == 12) seal(copy);
        image.putBlock(xid - 2, copy);
    }
    // This must come after the copies were taken from block 0, or they would carry the damage too.
    // Offset 4000 lies behind the fields that are parsed, so just the checksum breaks and the
    // values stay readable.
    for (std::uint64_t block : {0, 1, 7}) image.bytes()[block * 4096 + 4000] ^= 0x5A; // checksums now wrong
    MemorySectorSource source(image.bytes());

    APFSFindingList findings;
    auto container = APFSContainerSuperblock::read(source, 0, &findings);
    ASSERT_TRUE(container.has_value());
    EXPECT_EQ(container->transactionID, 12u); // the valid copy; the bad one is passed over
    auto volumes = container->resolveVolumes(source, 0, &findings);
    ASSERT_EQ(volumes.size(), 1u);
    auto volume = APFSVolumeSuperblock::readAt(source, 0, 4096, volumes[0].physicalBlock, &findings);
    ASSERT_TRUE(volume.has_value());
    // The stored checksum is reported as it was read, even though it does not match the block.
    EXPECT_EQ(volume->headerChecksum, readUInt64LE(image.bytes(), 7 * 4096));
    // The fields are kind, structure, block, byte offset and object ID, in the order reading meets
    // the problems. The unresolved volume 0x403 is charged to block 2, the mapping tree's node,
    // not to block 1, the object map that points at it.
    EXPECT_EQ(findings.items(), (std::vector<APFSReadDiagnostic>{
                                    {Kind::badChecksum, Structure::containerSuperblock, 0, 0, 0},
                                    {Kind::badChecksum, Structure::checkpointDescriptorArea, 11, 11 * 4096, 0},
                                    {Kind::badChecksum, Structure::containerObjectMap, 1, 4096, 0},
                                    {Kind::unresolvedObject, Structure::containerObjectMap, 2, 2 * 4096, 0x403},
                                    {Kind::badChecksum, Structure::volumeSuperblock, 7, 7 * 4096, 0},
                                }));
    EXPECT_FALSE(findings.everythingRead());
}

TEST(APFSReadDiagnostic, IsShownAsALocatedDiagnosticNamingItsBlockOrObject) {
    using Severity = LocatedDiagnostic::Severity;
    struct Case {
        APFSReadDiagnostic finding;
        const char* kind;
        const char* structure;
        Severity severity;
        // The trailing space in some of these keeps a longer number from matching: "block 1 " is
        // not found in a text about block 12.
        const char* named; // the block or object the text names
    };
    const Case cases[] = {
        {{Kind::badChecksum, Structure::containerObjectMap, 1, 4096, 0}, "apfs_diagnostic_bad_checksum",
         "apfs_structure_container_object_map", Severity::warning, "block 1 "},
        {{Kind::unresolvedObject, Structure::containerObjectMap, 2, 8192, 0x403}, "apfs_diagnostic_unresolved_object",
         "apfs_structure_container_object_map", Severity::error, "object 1027"},
        {{Kind::missingInode, Structure::directoryRecord, 9, 9 * 4096, 77}, "apfs_diagnostic_missing_inode",
         "apfs_structure_directory_record", Severity::error, "object 77 "},
        {{Kind::areaCapped, Structure::checkpointDescriptorArea, 5, 5 * 4096, 0}, "apfs_diagnostic_area_capped",
         "apfs_structure_checkpoint_descriptor_area", Severity::warning, "block 5 "},
        {{Kind::unreadableBlock, Structure::catalogNode, 30, 30 * 4096, 0}, "apfs_diagnostic_unreadable_block",
         "apfs_structure_catalog_node", Severity::error, "Block 30 "},
        {{Kind::keysOutOfOrder, Structure::catalogNode, 31, 31 * 4096 + 64, 0}, "apfs_diagnostic_keys_out_of_order",
         "apfs_structure_catalog_node", Severity::warning, "block 31 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const LocatedDiagnostic shown = locatedDiagnostic(c.finding);
        EXPECT_EQ(shown.kind, c.kind);
        EXPECT_EQ(shown.structure, c.structure);
        EXPECT_EQ(shown.severity, c.severity);
        // The offset is the finding's own byte offset, which may lie inside the block, as with the
        // 64 bytes added in the last case.
        EXPECT_EQ(shown.offset, c.finding.byteOffset);
        const std::string message = diagnosticMessage(shown);
        EXPECT_NE(message, c.kind) << "the text is in the string table";
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
}

TEST(APFSContainerSuperblock, CheckpointSearchReadsBlockByBlockWithinABound) {
    struct Case { std::uint32_t blockSize; std::uint32_t descriptorBlocks; };
    // The search stops after 32 MiB. The first case asks for about 390 MiB and the second for 511
    // MiB, so both are cut, after 8192 and 32 blocks; the third asks for 3 * 65536 = 196608 bytes
    // and is read whole.
    for (auto c : {Case{4096, 99999}, Case{1 << 20, 511}, Case{65536, 3}}) {
        ZeroSource source;
        APFSContainerSuperblock given;
        given.blockSize = c.blockSize;
        given.checkpointDescriptorBlocks = c.descriptorBlocks;
        given.checkpointDescriptorBase = 1;
        APFSFindingList findings;
        // Blocks of zeros are no checkpoint copies, so the given superblock is returned and they
        // leave no finding of their own.
        EXPECT_EQ(given.newestCheckpoint(source, 0, &findings), given);
        EXPECT_LE(source.largestRead, c.blockSize) << c.blockSize;
        EXPECT_LE(source.totalRead, 32u << 20) << c.blockSize;
        bool capped = std::uint64_t{c.blockSize} * c.descriptorBlocks > (32u << 20);
        EXPECT_EQ(source.totalRead, capped ? 32u << 20 : std::uint64_t{c.blockSize} * c.descriptorBlocks);
        std::vector<APFSReadDiagnostic> expected;
        // The finding names the start of the area, block 1, whose byte offset equals one block
        // size.
        if (capped) expected.push_back({Kind::areaCapped, Structure::checkpointDescriptorArea, 1, c.blockSize, 0});
        EXPECT_EQ(findings.items(), expected);
    }
}

TEST(APFSContainerSuperblock, RetriesOfABadMappingNodeAreSpentOnce) {
    // A hundred volume IDs over a mapping tree whose checksum is wrong: the
    // node is read twice (its two attempts) in all, not twice per volume.
    std::vector<std::uint64_t> volumes;
    for (std::uint64_t oid = 0x402; volumes.size() < 100; ++oid) volumes.push_back(oid);
    ContainerImage image(16);
    // One hundred IDs fill the slot array exactly.
    image.putContainerSuperblock(20, 1, volumes);
    image.putObjectMap(1, 2, {{0x402, 20, 8}});
    image.bytes()[2 * 4096 + 4000] ^= 0x5A;
    MemorySectorSource source(image.bytes());
    // Parsing straight from the image's bytes does not go through the source, so the read count
    // below covers resolveVolumes alone.
    auto s = *APFSContainerSuperblock::parse(image.bytes());
    APFSFindingList findings;
    auto resolved = s.resolveVolumes(source, 0, &findings);
    ASSERT_EQ(resolved.size(), 1u);
    // The damaged node is still used after its attempts are spent, which is why the one mapped
    // volume resolves.
    EXPECT_EQ(resolved[0].physicalBlock, 8u);
    EXPECT_EQ(source.readCount(), 3u); // the object map once, its tree twice
    EXPECT_EQ(findings.items().size(), 100u); // the bad node once, 99 unresolved volumes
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
    // The history has a fixed eight slots, and the blank ones are kept, not skipped.
    EXPECT_EQ(v->modifiedByHistory.size(), 8u);
    EXPECT_EQ(v->roleName(), "Data");
    EXPECT_EQ(apfsProtectionClassName(v->metaCrypto.persistentClass), "M");

    // This fills the 256-byte name field without a closing zero, so the name has to end with the
    // field. Of the 256 bytes 255 stay as they are and one grows to three, which makes 258.
    std::memset(b.data() + 704, 'x', 256);
    b[705] = 0xFF;
    v = APFSVolumeSuperblock::parse(b);
    EXPECT_EQ(v->volumeName.size(), 255u + 3u); // one invalid byte became U+FFFD
    EXPECT_EQ(v->volumeName.substr(1, 3), "\xEF\xBF\xBD");

    struct RoleCase { std::uint16_t role; const char* name; };
    // Roles are matched as whole values, not bit by bit: 0x41 contains the Data value 0x40 but has
    // no name, and 0x2C0 contains that bit too yet is Prelogin.
    for (auto c : {RoleCase{0x41, nullptr}, RoleCase{0x100, "Xart"}, RoleCase{0, nullptr}, RoleCase{0x2C0, "Prelogin"}}) {
        APFSVolumeSuperblock s;
        s.role = c.role;
        EXPECT_EQ(s.roleName(), c.name ? std::optional<std::string>(c.name) : std::nullopt);
    }
    EXPECT_FALSE(apfsProtectionClassName(5).has_value());
}

} // namespace kx
