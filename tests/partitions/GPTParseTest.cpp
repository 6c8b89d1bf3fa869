/*
 * Checks how GPT headers and entry arrays are parsed from raw bytes, and how an image's sector
 * size is inferred from its contents. The parsing tests set single bytes in zeroed buffers at
 * their on-disk offsets and compare the parsed fields, with cut and oversized input among them.
 * The sector size tests build a 64 KiB disk in memory for each row of a table. The last test lets
 * sfdisk and sgdisk write real tables through a loop device, then passes the detected size on to
 * the structure analysis and counts the volumes it finds.
 */
#include "partitions/DiskStructureAnalysis.h"
#include "partitions/GPTHeader.h"
#include "partitions/GPTPartitionEntry.h"
#include "partitions/ImageSectorSize.h"

#include "disk/ImageFileSectorSource.h"
#include "disk/MemorySectorSource.h"
#include "plausibility/PlausibilityAccumulator.h"

#include "ImageFields.h"
#include "LoopDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace kx {
namespace {

using test::putUInt64;

// One entry: a type GUID whose first byte is typeByte (0 leaves it unused).
void putEntry(Bytes& array, std::size_t base, std::uint8_t typeByte, const std::u16string& name = u"") {
    array[base] = typeByte;
    array[base + 16] = 0xAB;
    putUInt64(array, base + 32, 2048);
    putUInt64(array, base + 40, 4095);
    // The name is UTF-16LE, two bytes a unit, and stops at 36 units: 56 + 72 = 128, the end of a
    // standard entry. A longer name would spill into the type GUID of the next slot and make it
    // look used.
    for (std::size_t i = 0; i < name.size() && i < 36; ++i) {
        array[base + 56 + 2 * i] = static_cast<std::uint8_t>(name[i]);
        array[base + 57 + 2 * i] = static_cast<std::uint8_t>(name[i] >> 8);
    }
}

TEST(GPTParseTest, HeaderSignatureAndFields) {
    Bytes sector(512, 0);
    std::memcpy(sector.data(), "EFI PART", 8);
    putUInt64(sector, 24, 1);
    // Both 32-bit halves are nonzero, so a parser that drops the high half is caught here, and the
    // cut buffer below can tell which half survives.
    putUInt64(sector, 32, 0x1'0000'0001ULL);
    // Bytes 56 and 63 are the first and eighth of the disk GUID. Its first three groups are
    // little-endian, so 0x28 ends up last in the first group and 0x11 leads the third, giving
    // 1100.
    sector[56] = 0x28;
    sector[63] = 0x11;
    sector[80] = 128;
    sector[84] = 128;
    GPTHeader header = GPTHeader::parse(sector);
    EXPECT_TRUE(header.signatureValid);
    EXPECT_EQ(header.currentLBA, 1u);
    EXPECT_EQ(header.backupLBA, 0x1'0000'0001ULL);
    EXPECT_EQ(header.diskGUID, "{00000028-0000-1100-0000-000000000000}");
    EXPECT_EQ(header.numberOfPartitionEntries, 128u);
    EXPECT_TRUE(header.trailingReservedIsZero);
    // The bytes after the 92-byte header count as reserved: 512 - 92 = 420, at two hex digits
    // each.
    EXPECT_EQ(header.trailingReservedHex.size(), 420u * 2);

    // One changed letter makes the signature invalid, yet the raw text is still reported as read.
    sector[7] = 't';
    header = GPTHeader::parse(sector);
    EXPECT_FALSE(header.signatureValid);
    EXPECT_EQ(header.signatureRaw, "EFI PARt");

    // A 64-bit field cut in half keeps the low half.
    const Bytes cut(sector.begin(), sector.begin() + 36);
    header = GPTHeader::parse(cut);
    EXPECT_EQ(header.backupLBA, 1u);
    // The 36-byte buffer ends before the GUID at 56, so the text is empty and not a GUID of zeros.
    // An empty reserved area still counts as zero.
    EXPECT_EQ(header.diskGUID, "");
    EXPECT_EQ(header.trailingReservedHex, "");
    EXPECT_TRUE(header.trailingReservedIsZero);
    EXPECT_EQ(GPTHeader::parse({}).signatureRaw, "");
}

TEST(GPTParseTest, TrailingReservedRunsToTheEndOfALargeSector) {
    Bytes sector(4096, 0);
    sector[4095] = 0x5A;
    const GPTHeader header = GPTHeader::parse(sector);
    // 4096 - 92 = 4004 reserved bytes make 8008 digits, so the last byte of the sector is the pair
    // at 8006.
    EXPECT_EQ(header.trailingReservedHex.size(), 8008u);
    EXPECT_EQ(header.trailingReservedHex.substr(8006), "5A");
    EXPECT_FALSE(header.trailingReservedIsZero);
}

TEST(GPTParseTest, EntryArrays) {
    Bytes array(128 * 4, 0);
    putEntry(array, 0, 0x28, u"EFI");
    // putEntry trims the 40 letters to 36, which end at 256 + 56 + 72 = 384, exactly where slot 4
    // starts. Untrimmed, they would make slot 4 look used.
    putEntry(array, 256, 0xAF, std::u16string(40, u'x'));  // slot 3; slot 2 and 4 unused
    struct Case {
        const char* what;
        std::size_t bytes;
        std::int64_t size;
        std::int64_t count;
        std::vector<std::int64_t> slots;
    };
    // Slots count from 1, and an unused one is left out without renumbering those after it. The
    // buffer bounds the walk whatever the count claims: with 300 bytes, slot 3 would span 256 to
    // 384 and is dropped whole. An entry size of 0 or a negative count yields no entries.
    const Case cases[] = {
        {"all", array.size(), 128, 4, {1, 3}},
        {"count beyond the buffer", array.size(), 128, 1'000'000, {1, 3}},
        {"count of one", array.size(), 128, 1, {1}},
        {"buffer cut inside slot 3", 300, 128, 4, {1}},
        {"entry size 0", array.size(), 0, 4, {}},
        {"negative count", array.size(), 128, -1, {}},
        {"size 256: slots 1 and 2 start at 0 and 256", array.size(), 256, 2, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto entries = GPTPartitionEntry::parseTable(ByteView(array).first(c.bytes), c.size, c.count);
        std::vector<std::int64_t> slots;
        for (const auto& e : entries) slots.push_back(e.slotIndex);
        EXPECT_EQ(slots, c.slots);
    }
    const auto entries = GPTPartitionEntry::parseTable(array, 128, 4);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "EFI");
    EXPECT_EQ(entries[0].typeGUID, "{00000028-0000-0000-0000-000000000000}");
    EXPECT_EQ(entries[0].uniqueGUID, "{000000AB-0000-0000-0000-000000000000}");
    EXPECT_EQ(entries[0].startLBA, 2048u);
    EXPECT_EQ(entries[0].endLBA, 4095u);
    EXPECT_EQ(entries[1].name, std::string(36, 'x'));
}

TEST(GPTParseTest, SmallEntrySizeReadsIntoTheNextEntry) {
    // Names are read at 56 for 72 bytes even when entries are 64 bytes apart, so the second entry,
    // at 64, needs data up to 64 + 128 = 192. The third block of 64 provides it.
    Bytes array(64 * 3, 0);
    array[0] = 1;
    for (std::size_t i = 0; i < 4; ++i) array[56 + 2 * i] = static_cast<std::uint8_t>('A' + i);
    array[64] = 'E';  // the second entry's type GUID, and the tail of the first one's name
    // Offset 120 also lies within the first entry's name field, 56 to 128, but the zero unit at 66
    // ends that name after the E.
    array[64 + 56] = 'N';
    const auto entries = GPTPartitionEntry::parseTable(array, 64, 2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "ABCDE");
    EXPECT_EQ(entries[1].name, "N");
    EXPECT_EQ(entries[1].typeGUID, "{00000045-0000-0000-0000-000000000000}");
}

TEST(GPTParseTest, AttributeLabelsInBitOrder) {
    GPTPartitionEntry entry;
    entry.attributes = (1ULL << 63) | 1ULL;
    EXPECT_EQ(GPTPartitionEntry::attributeFlagsText(entry),
              (std::vector<std::string>{"System partition", "Do not automount"}));
    // With all bits set, just the six known labels appear, from the lowest bit to the highest.
    // Bits without a label, such as 3 and 61 below, add nothing.
    entry.attributes = ~0ULL;
    EXPECT_EQ(GPTPartitionEntry::attributeFlagsText(entry),
              (std::vector<std::string>{"System partition", "Hidden from EFI", "Legacy BIOS bootable", "Read-only",
                                        "Hidden", "Do not automount"}));
    entry.attributes = 1ULL << 61 | 1ULL << 3;
    EXPECT_TRUE(GPTPartitionEntry::attributeFlagsText(entry).empty());
}

// An image file's sector size comes from where its GPT header is sound.
void putUInt32At(Bytes& d, std::uint64_t at, std::uint32_t value) { test::putUInt32(d, at, value); }

TEST(ImageSectorSize, FollowsTheGPTHeaderThatHolds) {
    // A header in the second sector of the given size, sealed, naming myLBA.
    auto header = [](Bytes& disk, std::uint64_t sector, std::uint64_t myLBA) {
        // The sector argument is a byte offset, not an index, which lets the backup cases pass
        // d.size() - 4096.
        const std::uint64_t at = sector;
        std::memcpy(disk.data() + at, "EFI PART", 8);
        test::putUInt32(disk, at + 12, 92);
        putUInt64(disk, at + 24, myLBA);
        // The checksum comes last because it covers the fields above. Its own four bytes must
        // count as zero, which holds here as the disk starts zeroed and each offset is sealed
        // once.
        test::putUInt32(disk, at + 16, computeCRC32(ByteView(disk).subspan(at, 92)));
    };
    // A signed MBR with one entry of the type.
    auto mbr = [](Bytes& disk, std::uint8_t type) {
        disk[446 + 4] = type;
        disk[510] = 0x55;
        disk[511] = 0xAA;
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> make;
        int sectorSize;
    };
    // The disk has 64 KiB, so its last sector is 15 at 4096 bytes and 127 at 512; a backup header
    // must name that number. 512 is also the answer when nothing speaks for 4096. In the stale
    // case a byte is flipped after sealing, while the LBA 8 header has a good checksum but sits in
    // sector 1.
    const Case cases[] = {
        {"nothing", [](Bytes&) {}, 512},
        {"GPT at 512", [&](Bytes& d) { mbr(d, 0xEE); header(d, 512, 1); }, 512},
        {"GPT at 4096 behind a protective MBR", [&](Bytes& d) { mbr(d, 0xEE); header(d, 4096, 1); }, 4096},
        {"GPT at 4096 without an MBR", [&](Bytes& d) { header(d, 4096, 1); }, 4096},
        {"hybrid MBR", [&](Bytes& d) { mbr(d, 0xEE); d[446 + 16 + 4] = 0x0C; header(d, 4096, 1); }, 4096},
        {"GPT at both: 512 wins", [&](Bytes& d) { mbr(d, 0xEE); header(d, 512, 1); header(d, 4096, 1); }, 512},
        {"header at 4096 with a stale CRC", [&](Bytes& d) { mbr(d, 0xEE); header(d, 4096, 1); d[4096 + 40] ^= 1; }, 512},
        {"header at 4096 naming LBA 8", [&](Bytes& d) { mbr(d, 0xEE); header(d, 4096, 8); }, 512},
        {"header at 4096 larger than 512 bytes", [&](Bytes& d) {
             mbr(d, 0xEE);
             header(d, 4096, 1);
             test::putUInt32(d, 4096 + 12, 600);
             // The checksum left by header() must be cleared before sealing again over 600 bytes,
             // or it would be summed into the new one.
             test::putUInt32(d, 4096 + 16, 0);
             test::putUInt32(d, 4096 + 16, computeCRC32(ByteView(d).subspan(4096, 600)));
         }, 4096},
        {"MBR partitions that speak against it", [&](Bytes& d) { mbr(d, 0x0C); header(d, 4096, 1); }, 512},
        {"file shorter than two large sectors", [&](Bytes& d) { header(d, 4096, 1); d.resize(4096 + 1000); }, 512},
        // No primary: the backup in the disk's last sector of its size.
        {"backup alone in the last 4096-byte sector", [&](Bytes& d) { mbr(d, 0xEE); header(d, d.size() - 4096, 15); }, 4096},
        {"backup alone in the last 512-byte sector", [&](Bytes& d) { mbr(d, 0xEE); header(d, d.size() - 512, 127); }, 512},
        {"backup naming another sector", [&](Bytes& d) { mbr(d, 0xEE); header(d, d.size() - 4096, 14); }, 512},
        // A plain MBR: its partitions where each sector size puts them.
        {"partition reaching the disk's end only in 4096-byte sectors",
         [&](Bytes& d) { mbr(d, 0x83); putUInt32At(d, 446 + 8, 1); putUInt32At(d, 446 + 12, 15); }, 4096},
        {"volume at a partition's start in 4096-byte sectors", [&](Bytes& d) {
             // Sectors 2 to 5 fit the disk at either size, so the extent decides nothing. The 55
             // AA at the end of the partition's first sector does: it is placed at 2 * 4096 + 510.
             mbr(d, 0x0C); putUInt32At(d, 446 + 8, 2); putUInt32At(d, 446 + 12, 4);
             d[2 * 4096 + 510] = 0x55; d[2 * 4096 + 511] = 0xAA;
         }, 4096},
        {"volume at a partition's start in 512-byte sectors", [&](Bytes& d) {
             mbr(d, 0x0C); putUInt32At(d, 446 + 8, 2); putUInt32At(d, 446 + 12, 4);
             d[2 * 4096 + 510] = 0x55; d[2 * 4096 + 511] = 0xAA;
             // With a signature at both possible starts, 512 wins, as it does when both sizes have
             // a GPT header.
             d[2 * 512 + 510] = 0x55; d[2 * 512 + 511] = 0xAA;
         }, 512},
        {"partition past the disk in 4096-byte sectors",
         [&](Bytes& d) { mbr(d, 0x83); putUInt32At(d, 446 + 8, 1); putUInt32At(d, 446 + 12, 100); }, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes disk(64 * 1024, 0);
        // The source is built after this call because a case may also shorten the disk.
        c.make(disk);
        MemorySectorSource source(disk);
        EXPECT_EQ(imageSectorSize(source), c.sectorSize);
    }
}

} // namespace
} // namespace kx

namespace kx {
namespace {

// Tables written by the tools on a loop device of 4096-byte sectors, read
// back from the image file, which says nothing of its sector size.
TEST(ImageSectorSize, TablesWrittenWithLargeSectors) {
    test::TemporaryFolder folder;
    const auto image = folder / "large.img";
    const std::string quoted = test::shellQuoted(image.string());
    struct Case {
        const char* name;
        std::string onDevice;  // %s: the loop device
        int sectorSize;
        std::size_t partitions;  // what the tree shows, read with that sector size
    };
    // The tools count in the device's sectors, so a start of 256 means 1 MiB at 4096 bytes.
    const Case cases[] = {
        {"MBR", "printf 'label: dos\\nstart=256, size=4096, type=83\\nsize=8192, type=7\\n' | sfdisk -q %s", 4096, 2},
        {"GPT", "sgdisk -n 1:256:+8M -n 2:0:+8M -n 3:0:0 %s", 4096, 3},
        // sgdisk finds the three partitions in the backup.
        {"GPT whose primary header is zeroed",
         "sgdisk -n 1:256:+8M -n 2:0:+8M -n 3:0:0 %s && dd if=/dev/zero of=%s bs=4096 seek=1 count=1 status=none", 4096,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sparse file for each case keeps the previous table, and its backup at the end,
        // from being found again.
        test::runChecked("rm -f " + quoted + " && truncate -s 64M " + quoted);
        std::string command = c.onDevice;
        {
            // The device object lives just for this block, so it is gone before the image file is
            // opened below.
            const test::LoopDevice device(image, {"--sector-size", "4096"});
            if (device.path().empty())
                KX_SKIP_WITHOUT_LOOP_DEVICES("no loop device of 4096-byte sectors: " + device.problem());
            // The zeroed-header command names the device twice, once for sgdisk and once for dd,
            // hence the loop.
            for (auto at = command.find("%s"); at != std::string::npos; at = command.find("%s", at))
                command.replace(at, 2, device.path());
            ASSERT_EQ(test::runCommand(command + " >/dev/null 2>&1").exitCode, 0) << command;
        }
        // Opening needs a sector size before it is known, so 512 serves for detection and the file
        // is then reopened with the result.
        auto source = ImageFileSectorSource::open(image, 512, nullptr);
        ASSERT_TRUE(source);
        const int sectorSize = imageSectorSize(*source);
        EXPECT_EQ(sectorSize, c.sectorSize);
        auto opened = ImageFileSectorSource::open(image, sectorSize, nullptr);
        ASSERT_TRUE(opened);
        const DiskPartitionNode root = analyzeDiskStructure(*opened);
        // Just the root's volume children are counted; nodes of other kinds are passed over.
        std::size_t volumes = 0;
        if (root.children)
            for (const auto& child : *root.children)
                if (child.kind.as<DiskPartitionNodeKind::Volume>()) ++volumes;
        EXPECT_EQ(volumes, c.partitions);
    }
}

} // namespace
} // namespace kx
