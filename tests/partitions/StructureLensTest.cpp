// The structure lens: any offset read as a chosen structure, on images made
// by the real tools and on bytes that hold nothing at all.
#include "DiskImageFixtures.h"

#include "disk/ImageFileSectorSource.h"
#include "disk/MemorySectorSource.h"
#include "partitions/StructureLens.h"

#include <gtest/gtest.h>

#include <random>

namespace kx {
namespace {

using test::shellQuoted;

// Unwraps a node result. EXPECT_TRUE records a failure but lets the function go on, because
// gtest's ASSERT macros cannot return from a function that yields a value. A result that is empty
// or a screen therefore comes back as default nodes. The nodes are copied, so the caller may pass
// a temporary.
StructureLensNodes nodesOf(const std::optional<StructureLensResult>& result) {
    const auto* nodes = result ? std::get_if<StructureLensNodes>(&*result) : nullptr;
    EXPECT_TRUE(nodes);
    return nodes ? *nodes : StructureLensNodes{};
}

// The screen's kind when the lens gave a screen of that kind.
template <typename Kind>
std::optional<Kind> screenOf(const std::optional<StructureLensResult>& result) {
    // Two steps can fail: there may be no screen at all, or a screen of another kind. Both leave
    // kind null, which fails the test here and hands nullopt to the caller's ASSERT_TRUE.
    const auto* screen = result ? std::get_if<StructureLensScreen>(&*result) : nullptr;
    const auto* kind = screen ? std::get_if<Kind>(&screen->kind) : nullptr;
    EXPECT_TRUE(kind);
    return kind ? std::optional<Kind>(*kind) : std::nullopt;
}

std::optional<StructureLensResult> lens(StructureLens kind, SectorSource& source, std::uint64_t offset,
                                        ForcedFileSystemType type = ForcedFileSystemType::undefined,
                                        std::int64_t sectorSize = 512,
                                        std::optional<StructureLensFATContext> fat = std::nullopt) {
    // The two optional arguments before the FAT context stay empty in every test here, so a lens
    // has only the offset, the source and the sector size to go by, plus a FAT context where one
    // is given.
    return applyStructureLens(kind, type, offset, source, sectorSize, std::nullopt, std::nullopt, std::move(fat));
}

TEST(StructureLensTest, WhereANodeStartsAndHowFarItReaches) {
    // 10000 zeroed sectors, 5,120,000 bytes: large enough for sector counts to be measured, with
    // no structure for the lenses to find.
    MemorySectorSource source(Bytes(10000 * 512), 512);
    struct Case {
        StructureLens lens;
        std::uint64_t offset;
        std::int64_t sectorSize;
        std::uint64_t startSector, startByteOffset, sectorCount;
    };
    // The lenses differ in how they place the start. At byte 1000 with 512-byte sectors, all count
    // sector 1, but the MBR lens snaps back to byte 512 while the EBR lens keeps 1000. A volume
    // reaches to the end of the source, 10000 - 2048 = 7952 sectors, and never has fewer than one,
    // even when it starts at sector 20000, past the end. The UINT64_MAX rows check that neither
    // the rounding nor the count wraps around.
    const Case cases[] = {
        {StructureLens::masterBootRecord, 1000, 512, 1, 512, 1},
        {StructureLens::extendedBootRecord, 1000, 512, 1, 1000, 1},
        {StructureLens::volumeBootRecord, 2048 * 512, 512, 2048, 2048 * 512, 7952},
        {StructureLens::volumeBootRecord, 2048 * 512 + 100, 512, 2048, 2048 * 512, 7952},
        {StructureLens::volumeBootRecord, 9999 * 512, 512, 9999, 9999 * 512, 1},
        {StructureLens::volumeBootRecord, 20000 * 512, 512, 20000, 20000 * 512, 1},
        {StructureLens::primaryVolumeDescriptor, 0x8000 + 7, 2048, 16, 0x8007, 1},
        // A sector size below 2 counts bytes; none divides by zero.
        {StructureLens::volumeBootRecord, 1000, 0, 1000, 1000, 10000 * 512 - 1000},
        {StructureLens::masterBootRecord, 1000, 1, 1000, 1000, 1},
        {StructureLens::masterBootRecord, UINT64_MAX, 0, UINT64_MAX, UINT64_MAX, 1},
        {StructureLens::volumeBootRecord, UINT64_MAX, 4096, UINT64_MAX / 4096, UINT64_MAX / 4096 * 4096, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << titleKey(c.lens) << " at " << c.offset << " sector " << c.sectorSize);
        const auto node = nodesOf(lens(c.lens, source, c.offset, ForcedFileSystemType::undefined, c.sectorSize)).primary;
        EXPECT_EQ(node.startSector, c.startSector);
        EXPECT_EQ(node.startByteOffset, c.startByteOffset);
        EXPECT_EQ(node.sectorCount, c.sectorCount);
        // The lens reads at a bare offset, not through a partition table entry, so the node
        // carries no index.
        EXPECT_FALSE(node.partitionIndex);
    }
}

TEST(StructureLensTest, NothingForUndefinedOrBytesWithoutAnAPFSVolume) {
    // Every byte is 0xA5, so no APFS volume can be recognised at 4096. That lens then gives
    // nothing, unlike the boot record lenses above, which return a node even over zeros.
    MemorySectorSource source(Bytes(64 * 1024, 0xA5), 512);
    EXPECT_FALSE(lens(StructureLens::undefined, source, 0));
    EXPECT_FALSE(lens(StructureLens::apfsVolume, source, 4096));
}

TEST(StructureLensTest, ScreensCarryTheGivenOrMadeUpBootRecords) {
    MemorySectorSource source(Bytes(1 << 20), 512);
    // exFAT is no valid type for this FAT directory screen, so the lens falls back to FAT16. With
    // no context given, it makes up a boot record and takes the lens offset as the volume's start.
    const auto fat = screenOf<StructureLensScreen::FATDirectory>(
        lens(StructureLens::fatDirectoryTable, source, 0x10000, ForcedFileSystemType::exFAT));
    ASSERT_TRUE(fat);
    EXPECT_EQ(fat->offset, 0x10000u);
    EXPECT_EQ(fat->fsType, DiskFileSystemType::fat16);
    EXPECT_EQ(fat->fat, madeUpFATBootRecord());
    EXPECT_EQ(fat->volumeStartOffset, 0x10000u);
    EXPECT_EQ(fat->fat.clusterTableLayout().fatAreaOffset, 0u);

    // The record is changed so that it differs from the made-up one, and the volume start 0x8000
    // differs from the lens offset 0x10000. The checks below can then tell the given context from
    // the fallback.
    FATBootRecord given = madeUpFATBootRecord();
    given.reservedSectors = 32;
    const auto fatTable = screenOf<StructureLensScreen::FATTable>(lens(
        StructureLens::fileAllocationTable, source, 0x10000, ForcedFileSystemType::fat12, 512, StructureLensFATContext{given, 0x8000}));
    ASSERT_TRUE(fatTable);
    EXPECT_EQ(fatTable->fat, given);
    EXPECT_EQ(fatTable->volumeStartOffset, 0x8000u);
    EXPECT_EQ(fatTable->fsType, DiskFileSystemType::fat12);

    // There is no NTFS context, so the geometry is made up: 1024-byte records, 4096-byte clusters
    // and the MFT at cluster 0. With the volume start set to the lens offset, the table begins
    // exactly where the lens was pointed.
    const auto record = screenOf<StructureLensScreen::MFTRecord>(lens(StructureLens::masterFileTable, source, 0x4000));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->volumeStartOffset, 0x4000u);
    EXPECT_EQ(record->ntfs.mftRecordByteSize(), 1024);
    EXPECT_EQ(record->ntfs.clusterByteSize(), 4096u);
    EXPECT_EQ(record->ntfs.mftCluster, 0);
}

TEST(StructureLensTest, TablesAndVolumesOnAGPTImage) {
    test::TemporaryFolder folder;
    const auto image = test::makeGPTImage(folder);
    auto source = ImageFileSectorSource::open(image, 512);
    ASSERT_TRUE(source);

    // Seen from the protective MBR, the GPT header and the partitions are children of one node.
    // The GPT lens below gives the same partitions as siblings of the header instead.
    const auto protective = nodesOf(lens(StructureLens::masterBootRecord, *source, 0)).primary;
    EXPECT_EQ(protective.title, "Master Boot Record (GPT Protective)");
    ASSERT_TRUE(protective.children);
    EXPECT_EQ(protective.children->size(), 5u);  // the header and four partitions
    EXPECT_TRUE(protective.diagnostics.empty());

    const auto gpt = nodesOf(lens(StructureLens::gptPartitionsTable, *source, 512));
    EXPECT_EQ(gpt.primary.kind.kindCase(), DiskPartitionNodeKind::Case::gptHeader);
    EXPECT_EQ(gpt.siblings.size(), 4u);
    // The entry array starts at sector 2 with 128-byte entries, so sector 3 begins at entry 4 and
    // holds no header. The lens still returns a header node, but one without entries or siblings.
    const auto noHeader = nodesOf(lens(StructureLens::gptPartitionEntries, *source, 3 * 512));
    EXPECT_EQ(noHeader.primary.title, "GPT Header");
    EXPECT_TRUE(noHeader.siblings.empty());
    EXPECT_TRUE(noHeader.primary.kind.as<DiskPartitionNodeKind::GPTHeaderSector>()->entries.empty());

    // The FAT volume detected, then read as NTFS where its bytes say FAT.
    const std::uint64_t esp = 2048 * 512;
    const auto detected = nodesOf(lens(StructureLens::volumeBootRecord, *source, esp)).primary;
    EXPECT_EQ(detected.kind.as<DiskPartitionNodeKind::Volume>()->fsType, DiskFileSystemType::fat16);
    // A forced type overrides detection: the same bytes that were found to be FAT16 are parsed as
    // NTFS, and only the NTFS record is filled in.
    const auto forced = nodesOf(lens(StructureLens::volumeBootRecord, *source, esp, ForcedFileSystemType::ntfs)).primary;
    const auto* volume = forced.kind.as<DiskPartitionNodeKind::Volume>();
    EXPECT_EQ(volume->fsType, DiskFileSystemType::ntfs);
    EXPECT_TRUE(volume->ntfs);
    EXPECT_FALSE(volume->fat);

    // The container lens finds the volume, and the volume's own byte offset is then fed to the
    // volume lens. Reading the same name there shows that the volume can be parsed without going
    // through its container.
    const auto container = nodesOf(lens(StructureLens::apfsContainer, *source, 100352 * 512)).primary;
    ASSERT_TRUE(container.children);
    ASSERT_EQ(container.children->size(), 1u);
    const auto& apfsVolume = container.children->front();
    const auto alone = nodesOf(lens(StructureLens::apfsVolume, *source, apfsVolume.startByteOffset)).primary;
    EXPECT_EQ(alone.kind.as<DiskPartitionNodeKind::APFSVolume>()->volume.volumeName, "KXAPFS");
}

// The GPT lenses say where the table stops as the disk's tree does: at the
// first entry not read when the array is cut short, and that there is no
// header where the bytes hold none.
TEST(StructureLensTest, TheGPTLensesSayWhereTheTableStops) {
    test::TemporaryFolder folder;
    auto image = ImageFileSectorSource::open(test::makeGPTImage(folder), 512);
    ASSERT_TRUE(image);
    struct Case {
        const char* what;
        StructureLens lens;
        std::size_t sectors;  // of the image's start that the source holds
        std::uint64_t offset;
        const char* kind;     // nullptr: nothing to say
        std::optional<std::int64_t> index;
        std::uint64_t at;
    };
    // In the cut case the source holds 10 sectors, 5120 bytes. The array starts at byte 1024, so
    // (5120 - 1024) / 128 = 32 entries fit, numbered 0 to 31. The first one not read is index 32,
    // at byte 5120. In the last case the source ends at byte 512, just where the header would
    // begin.
    const Case cases[] = {
        {"the whole table", StructureLens::gptPartitionsTable, 64, 512, nullptr, std::nullopt, 0},
        {"the entry array cut after 32 entries", StructureLens::gptPartitionsTable, 10, 512,
         "partition_gpt_entries_past_disk", 32, 2 * 512 + 32 * 128},
        {"a sector that holds no header", StructureLens::gptPartitionsTable, 64, 3 * 512,
         "partition_gpt_header_missing", std::nullopt, 3 * 512},
        {"the entries lens on the entries", StructureLens::gptPartitionEntries, 64, 2 * 512,
         "partition_gpt_header_missing", std::nullopt, 2 * 512},
        {"a header past the end of the source", StructureLens::gptPartitionsTable, 1, 512,
         "partition_gpt_header_missing", std::nullopt, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copying only the start of the image into memory shortens the disk without touching the
        // file, so each case can cut it at a different point.
        MemorySectorSource source(image->read(0, static_cast<std::int64_t>(c.sectors * 512)));
        const auto primary = nodesOf(lens(c.lens, source, c.offset)).primary;
        // The primary node is a header node even where no header was found; only its diagnostics
        // tell the two apart.
        EXPECT_EQ(primary.kind.kindCase(), DiskPartitionNodeKind::Case::gptHeader);
        if (!c.kind) {
            EXPECT_TRUE(primary.diagnostics.empty());
        } else {
            // The assertion must stay fatal, because the lines after it index the first
            // diagnostic.
            ASSERT_EQ(primary.diagnostics.size(), 1u);
            EXPECT_EQ(primary.diagnostics[0].kind, c.kind);
            EXPECT_EQ(primary.diagnostics[0].index, c.index);
            EXPECT_EQ(primary.diagnostics[0].offset, c.at);
        }
    }
}

// An MBR read anywhere locates what its readers miss within the sectors it
// was read from: the extended entry whose EBR lies past the end, the GPT
// header that should follow a protective MBR.
TEST(StructureLensTest, AnMBRAwayFromSectorZeroLocatesWhatIsMissing) {
    struct Case {
        const char* what;
        std::uint8_t type;
        const char* kind;
        std::optional<std::int64_t> index;
        std::uint64_t offset;
    };
    // The extended entry is reported at its start LBA field, 8 bytes into entry 0: 5120 + 446 + 8
    // = 5574. The missing GPT header is reported where it should stand, in the sector after the
    // MBR, at byte 5632, and belongs to no entry. Both offsets count from the start of the source,
    // not from the MBR.
    const Case cases[] = {
        {"an extended entry", 0x05, "partition_ebr_first_unreadable", 0, 10 * 512 + 446 + 8},
        {"a protective entry", 0xEE, "partition_gpt_header_missing", std::nullopt, 11 * 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk(20 * 512, 0);
        const std::size_t entry = 10 * 512 + 446;
        // Byte 4 of a partition entry is its type, and bytes 8 to 11 are the little-endian start
        // LBA. Sector 0xF0F0 is 61680, while the disk has 20 sectors.
        disk[entry + 4] = c.type;
        disk[entry + 8] = 0xF0;  // start LBA 0xF0F0, far past the end
        disk[entry + 9] = 0xF0;
        // The boot signature 0x55 0xAA closes the sector, as an MBR requires.
        disk[10 * 512 + 510] = 0x55;
        disk[10 * 512 + 511] = 0xAA;
        MemorySectorSource source(disk);
        const auto mbr = nodesOf(lens(StructureLens::masterBootRecord, source, 10 * 512)).primary;
        ASSERT_EQ(mbr.diagnostics.size(), 1u);
        EXPECT_EQ(mbr.diagnostics[0].kind, c.kind);
        EXPECT_EQ(mbr.diagnostics[0].index, c.index);
        EXPECT_EQ(mbr.diagnostics[0].offset, c.offset);
    }
}

// Every lens at seeded random offsets of real images, with every forced
// type and odd sector sizes: the readers meet bytes of every kind there and
// must come back.
TEST(StructureLensTest, RandomOffsetsOfRealImagesNeverCrash) {
    test::TemporaryFolder folder;
    const auto gpt = test::makeGPTImage(folder);
    const auto iso = folder / "image.iso";
    std::filesystem::create_directories(folder / "tree" / "sub");
    test::writeFileText(folder / "tree" / "sub" / "file.txt", "text");
    test::runChecked("xorriso -as mkisofs -quiet -J -o " + shellQuoted(iso.string()) + " " +
                     shellQuoted((folder / "tree").string()) + " 2>&1");
    // A fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
    std::mt19937_64 random(38);
    for (const auto& image : {gpt, iso}) {
        // Both images open with 512-byte sectors, the ISO too. The sector size drawn below goes
        // only to the lens, so the two often disagree.
        auto source = ImageFileSectorSource::open(image, 512);
        ASSERT_TRUE(source);
        const std::uint64_t size = source->totalByteCount();
        // Rounds take turns: anywhere in the image, within its first 2 MiB, or up to 8 KiB past
        // one of the GPT image's two volume starts, the first of them three times in four. The ISO
        // gets the same offsets, which may lie past its end.
        for (int round = 0; round < 60; ++round) {
            // Mostly near structures: the first 2 MiB of the image and of each volume.
            const std::uint64_t offset = round % 3 == 0   ? random() % size
                                         : round % 3 == 1 ? random() % (2 << 20)
                                                          : (random() % 4 ? 2048 * 512 : 100352 * 512) + random() % 8192;
            // 0 and 1 make the lens count in bytes, and 3 is no power of two, so arithmetic that
            // relies on masks or shifts would show up.
            const std::int64_t sectorSizes[] = {512, 4096, 0, 1, 3};
            const std::int64_t sectorSize = sectorSizes[random() % 5];
            for (const auto kind : kAllStructureLenses)
                for (const auto type : kAllForcedFileSystemTypes) {
                    SCOPED_TRACE(testing::Message() << titleKey(kind) << " " << titleKey(type) << " at " << offset);
                    // The result is dropped on purpose: random bytes have no expected reading, so
                    // the test asks only that the call returns without throwing.
                    EXPECT_NO_THROW(lens(kind, *source, offset, type, sectorSize));
                }
        }
    }
}

}  // namespace
}  // namespace kx
