// Follow-up writes of checksummed structures, on images made by the real
// tools and changed in memory; the session's write-back tests run the
// tools' checkers over the results.
#include "plausibility/ChecksumRepair.h"

#include "disk/MemorySectorSource.h"
#include "foundation/ByteReaders.h"
#include "plausibility/PlausibilityAccumulator.h"

#include "ImageFields.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kx {
namespace {


using ChecksumRepair::EditRange;
using ChecksumRepair::Write;

using test::kSector;
using test::putUInt32;
using test::putUInt64;

std::vector<std::uint64_t> offsetsOf(const std::vector<Write>& writes) {
    std::vector<std::uint64_t> offsets;
    for (const auto& write : writes) offsets.push_back(write.offset);
    return offsets;
}

// An sgdisk GPT of 4 MiB with one partition, in memory.
Bytes sgdiskImage() {
    test::TemporaryFolder folder;
    const auto image = folder / "gpt.img";
    test::runChecked("truncate -s 4M " + test::shellQuoted(image.string()));
    test::runChecked("sgdisk -n 1:2048:+1M -t 1:8300 -c 1:Daten " + test::shellQuoted(image.string()) + " >/dev/null");
    return test::readFileBytes(image);
}

// Re-seals a header after a test changed one of its fields.
void sealHeader(Bytes& disk, std::uint64_t at) {
    putUInt32(disk, at + 16, 0);
    putUInt32(disk, at + 16, computeCRC32(ByteView(disk).subspan(at, 92)));
}

TEST(ChecksumRepairTest, GPTWritesFollowWhatWasEditedAndStayOffTheBackupHeader) {
    const Bytes original = sgdiskImage();
    const std::uint64_t sectors = original.size() / kSector;
    const std::uint64_t backupHeader = (sectors - 1) * kSector;
    const std::uint64_t backupArray = (sectors - 33) * kSector;
    const EditRange nameEdit{2 * kSector + 56, 2};  // partition 1's name
    struct Case {
        const char* name;
        std::vector<EditRange> ranges;
        std::function<void(Bytes&)> change;  // to the disk before the repair
        std::vector<std::uint64_t> writes;
    };
    const Case cases[] = {
        {"entry array edited", {nameEdit}, {}, {kSector + 88, kSector + 16, backupHeader, backupArray}},
        {"header CRC written by the user", {nameEdit, {kSector + 16, 4}}, {}, {kSector + 88, backupHeader, backupArray}},
        {"array CRC written by the user", {nameEdit, {kSector + 88, 4}}, {}, {kSector + 16, backupHeader, backupArray}},
        // The user's own backup bytes stay and get their own CRCs.
        {"backup header edited too", {nameEdit, {backupHeader + 100, 1}}, {},
         {kSector + 88, kSector + 16, backupHeader + 88, backupHeader + 16}},
        {"backup array edited too", {nameEdit, {backupArray + 56, 2}}, {},
         {kSector + 88, kSector + 16, backupHeader + 88, backupHeader + 16}},
        {"only the backup array edited", {{backupArray + 56, 2}}, {}, {backupHeader + 88, backupHeader + 16}},
        {"only the backup's array CRC written", {{backupArray + 56, 2}, {backupHeader + 88, 4}}, {}, {backupHeader + 16}},
        {"nothing of the GPT edited", {{100 * kSector, 4}}, {}, {}},
        {"backup at the header's own sector", {nameEdit}, [](Bytes& d) { putUInt64(d, kSector + 32, 1); sealHeader(d, kSector); },
         {kSector + 88, kSector + 16}},
        {"backup beyond the disk", {nameEdit}, [&](Bytes& d) { putUInt64(d, kSector + 32, sectors); sealHeader(d, kSector); },
         {kSector + 88, kSector + 16}},
        // The backup's array may not land on the backup header itself, nor
        // in the usable area where partitions hold data.
        {"backup array over the backup header", {nameEdit},
         [&](Bytes& d) {
             // A backup header at the first sector past the usable area,
             // naming its own sector as its array.
             std::copy_n(d.begin() + std::int64_t(backupHeader), kSector, d.begin() + std::int64_t(backupArray));
             putUInt64(d, backupArray + 72, sectors - 33);
             putUInt64(d, kSector + 32, sectors - 33);
             sealHeader(d, kSector);
         },
         {kSector + 88, kSector + 16}},
        {"backup array in the usable area", {nameEdit},
         [&](Bytes& d) { putUInt64(d, backupHeader + 72, 2048); }, {kSector + 88, kSector + 16}},
        {"backup array past the disk", {nameEdit},
         [&](Bytes& d) { putUInt64(d, backupHeader + 72, sectors - 2); }, {kSector + 88, kSector + 16}},
        {"entry size 96", {nameEdit}, [](Bytes& d) { putUInt32(d, kSector + 84, 96); }, {}},
        {"entry size 384", {nameEdit}, [](Bytes& d) { putUInt32(d, kSector + 84, 384); }, {}},
        {"no entries", {nameEdit}, [](Bytes& d) { putUInt32(d, kSector + 80, 0); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes disk = original;
        disk[nameEdit.offset] = 'X';
        if (c.change) c.change(disk);
        MemorySectorSource source(disk);
        const auto writes = ChecksumRepair::gptWrites(source, kSector, c.ranges);
        EXPECT_EQ(offsetsOf(writes), c.writes);
    }

    // The repaired values: both headers seal, the backup names its own
    // position and array, and carries the new array CRC.
    Bytes disk = original;
    disk[nameEdit.offset] = 'X';
    MemorySectorSource source(disk);
    for (const auto& write : ChecksumRepair::gptWrites(source, kSector, {nameEdit}))
        std::copy(write.bytes.begin(), write.bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(write.offset));
    const std::uint32_t arrayCRC = computeCRC32(ByteView(disk).subspan(2 * kSector, 128 * 128));
    for (const std::uint64_t header : {kSector, backupHeader}) {
        EXPECT_EQ(readUInt32LE(disk, std::int64_t(header + 88)), arrayCRC);
        const std::uint32_t stored = readUInt32LE(disk, std::int64_t(header + 16));
        Bytes copy(disk.begin() + std::int64_t(header), disk.begin() + std::int64_t(header + 92));
        putUInt32(copy, 16, 0);
        EXPECT_EQ(stored, computeCRC32(copy));
    }
    EXPECT_EQ(readUInt64LE(disk, std::int64_t(backupHeader + 24)), sectors - 1);
    EXPECT_EQ(readUInt64LE(disk, std::int64_t(backupHeader + 32)), 1u);
    EXPECT_EQ(readUInt64LE(disk, std::int64_t(backupHeader + 72)), sectors - 33);
    EXPECT_EQ(disk[backupArray + 56], 'X');
}

// Re-seals a GPT copy whose array a test changed: array CRC, then header CRC.
void sealTable(Bytes& disk, std::uint64_t header, std::uint64_t array) {
    putUInt32(disk, header + 88, computeCRC32(ByteView(disk).subspan(array, 128 * 128)));
    sealHeader(disk, header);
}

std::optional<ChecksumRepair::CopyRefusal> refusal(const char* damaged, const char* other, bool neither = false) {
    return ChecksumRepair::CopyRefusal{damaged, other, neither};
}

// Judged before the edits are written: a GPT copy that failed its checks
// (CRCs, or an invalid finding of its own) is neither sealed nor copied over
// a copy that passed them.
TEST(ChecksumRepairTest, DamagedGPTCopyIsNotCarriedOverAnIntactOne) {
    const Bytes original = sgdiskImage();
    const std::uint64_t sectors = original.size() / kSector;
    const std::uint64_t backupHeader = (sectors - 1) * kSector;
    const std::uint64_t backupArray = (sectors - 33) * kSector;
    const std::uint64_t primaryArray = 2 * kSector;
    const EditRange nameEdit{primaryArray + 56, 2};
    // Partition 1's first LBA changed in one array, its CRCs left stale.
    auto moveFirstLBA = [](std::uint64_t array) {
        return [array](Bytes& d) { putUInt64(d, array + 32, 4096); };
    };
    // Changes of one array whose CRCs are computed again: only the
    // plausibility checks see the damage.
    auto sealed = [&](std::uint64_t array, std::function<void(Bytes&)> change) {
        return [=](Bytes& d) {
            change(d);
            sealTable(d, array == primaryArray ? kSector : backupHeader, array);
        };
    };
    auto endBeforeStart = [](std::uint64_t array) { return [array](Bytes& d) { putUInt64(d, array + 32, 300000); }; };
    auto overlap = [](std::uint64_t array) {
        return [array](Bytes& d) {
            std::copy_n(d.begin() + std::int64_t(array), 128, d.begin() + std::int64_t(array + 128));
            d[array + 128 + 16] ^= 0x5A;  // a unique GUID of its own
        };
    };
    auto pastUsable = [&](std::uint64_t array) { return [=](Bytes& d) { putUInt64(d, array + 40, sectors - 2); }; };
    const auto primaryDamaged = refusal("copy_gpt_primary", "copy_gpt_backup");
    const auto backupDamaged = refusal("copy_gpt_backup", "copy_gpt_primary");
    struct Case {
        const char* name;
        std::vector<EditRange> ranges;
        std::function<void(Bytes&)> damage;
        std::optional<ChecksumRepair::CopyRefusal> refused;
    };
    const Case cases[] = {
        {"both copies intact", {nameEdit}, {}, std::nullopt},
        {"primary array damaged", {nameEdit}, moveFirstLBA(primaryArray), primaryDamaged},
        {"primary header damaged", {nameEdit}, [](Bytes& d) { putUInt64(d, kSector + 40, 40); }, primaryDamaged},
        {"primary damaged, edit only in its header", {{kSector + 100, 1}}, moveFirstLBA(primaryArray), primaryDamaged},
        {"CRC-valid primary entry ending before it starts", {nameEdit}, sealed(primaryArray, endBeforeStart(primaryArray)),
         primaryDamaged},
        {"CRC-valid primary entries overlapping", {nameEdit}, sealed(primaryArray, overlap(primaryArray)), primaryDamaged},
        {"CRC-valid primary entry past the usable sectors", {nameEdit}, sealed(primaryArray, pastUsable(primaryArray)),
         primaryDamaged},
        {"CRC-valid primary header whose last usable LBA lies past the disk", {nameEdit},
         sealed(primaryArray, [&](Bytes& d) { putUInt64(d, kSector + 48, sectors + 5); }), primaryDamaged},
        // Each array sealed in place would make the damaged primary the one
        // every tool reads.
        {"primary damaged, backup edited too", {nameEdit, {backupArray + 56, 2}}, moveFirstLBA(primaryArray),
         primaryDamaged},
        {"CRC-valid primary damaged, backup edited too", {nameEdit, {backupArray + 56, 2}},
         sealed(primaryArray, endBeforeStart(primaryArray)), primaryDamaged},
        {"both copies damaged, differently", {nameEdit},
         [&](Bytes& d) { moveFirstLBA(primaryArray)(d); endBeforeStart(backupArray)(d); },
         refusal("copy_gpt_primary", "copy_gpt_backup", true)},
        {"both copies damaged alike", {nameEdit},
         [&](Bytes& d) { moveFirstLBA(primaryArray)(d); moveFirstLBA(backupArray)(d); }, std::nullopt},
        {"backup damaged, primary intact", {nameEdit}, moveFirstLBA(backupArray), std::nullopt},
        {"CRC-valid backup damaged, primary intact", {nameEdit}, sealed(backupArray, overlap(backupArray)), std::nullopt},
        {"backup damaged, only the backup edited", {{backupArray + 56, 2}}, moveFirstLBA(backupArray), backupDamaged},
        {"backup names another partner", {{backupArray + 56, 2}},
         [&](Bytes& d) { putUInt64(d, backupHeader + 32, 2); sealHeader(d, backupHeader); }, backupDamaged},
        {"primary damaged, edit outside the GPT", {{100 * kSector, 4}}, moveFirstLBA(primaryArray), std::nullopt},
        // What differs from the backup is rewritten by the edits, or is a CRC
        // the repair computes anew: nothing damaged is carried over.
        {"primary damage rewritten by the edit", {{primaryArray + 32, 8}}, moveFirstLBA(primaryArray), std::nullopt},
        {"primary with only its array CRC wrong", {nameEdit}, [](Bytes& d) { d[kSector + 88] ^= 0xFF; }, std::nullopt},
        {"primary damaged, backup header unreadable", {nameEdit},
         [&](Bytes& d) { moveFirstLBA(primaryArray)(d); d[backupHeader] = 'X'; }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes disk = original;
        if (c.damage) c.damage(disk);
        MemorySectorSource source(disk);
        EXPECT_EQ(ChecksumRepair::gptCopyRefusal(source, kSector, c.ranges), c.refused);
    }
}

// Every structure kept in two copies, made by its tool: a copy damaged so
// that its checksums still hold is not carried over the intact one, in
// either direction, and two copies damaged differently stop the repair.
TEST(ChecksumRepairTest, DamagedCopiesOfEveryMirroredStructureStayWhereTheyAre) {
    test::TemporaryFolder folder;
    const auto image = folder / "volume.img";
    const std::string quoted = test::shellQuoted(image.string());
    using Refusal = std::function<std::optional<ChecksumRepair::CopyRefusal>(SectorSource&, std::uint64_t volumeEnd,
                                                                           const std::vector<EditRange>&)>;
    // exFAT's copies are sealed by the checksum sector after their 11 sectors.
    auto sealExFAT = [](Bytes& d, std::uint64_t region) {
        std::uint32_t sum = 0;
        for (std::uint64_t i = 0; i < 11 * kSector; ++i)
            if (i != 106 && i != 107 && i != 112) sum = ((sum >> 1) | (sum << 31)) + d[region + i];
        for (std::uint64_t i = 0; i < kSector; i += 4) putUInt32(d, region + 11 * kSector + i, sum);
    };
    // A field of a boot sector made invalid; the checksums stay as they were.
    auto bootField = [](std::uint64_t field, std::uint8_t value) {
        return [=](Bytes& d, std::uint64_t copy) { d[copy + field] = value; };
    };
    struct Structure {
        const char* name;
        std::string make;
        Refusal refusal;
        std::uint64_t mainCopy;
        std::function<std::uint64_t(ByteView)> secondCopy;
        // Two different ways of damaging a copy so that its checksums hold.
        std::function<void(Bytes&, std::uint64_t copy)> damage, otherDamage;
        const char *main, *second;
        EditRange edit;  // in the main copy, away from the damaged fields
    };
    // GPT: partition 1 ends before it starts, or reaches past the usable
    // sectors, and the copy's CRCs are computed again.
    auto gptEntry = [](std::uint64_t field, std::uint64_t value) {
        return [=](Bytes& d, std::uint64_t header) {
            const std::uint64_t array = readUInt64LE(d, std::int64_t(header + 72)) * kSector;
            putUInt64(d, array + field, value);
            sealTable(d, header, array);
        };
    };
    auto sealedExFAT = [&](std::uint64_t field, std::uint8_t value) {
        return [=](Bytes& d, std::uint64_t copy) {
            d[copy + field] = value;
            sealExFAT(d, copy);
        };
    };
    const Structure structures[] = {
        {"GPT", "truncate -s 4M " + quoted + " && sgdisk -n 1:2048:+1M -c 1:Daten " + quoted,
         [](SectorSource& s, std::uint64_t, const std::vector<EditRange>& r) {
             return ChecksumRepair::gptCopyRefusal(s, kSector, r);
         },
         kSector, [](ByteView d) { return d.size() - kSector; }, gptEntry(32, 300000), gptEntry(40, 8190),
         "copy_gpt_primary", "copy_gpt_backup", {2 * kSector + 56, 2}},
        // Three FATs; a revision below 1.0.
        {"exFAT", "truncate -s 8M " + quoted + " && mkfs.exfat " + quoted,
         [](SectorSource& s, std::uint64_t end, const std::vector<EditRange>& r) {
             return ChecksumRepair::exFATCopyRefusal(s, 0, end, r);
         },
         0, [](ByteView) { return 12 * kSector; }, sealedExFAT(110, 3), sealedExFAT(105, 0), "copy_exfat_main",
         "copy_exfat_backup", {100, 4}},
        // Three sectors per cluster; no sectors at all.
        {"NTFS", "truncate -s 8M " + quoted + " && mkntfs -F -f -Q " + quoted,
         [](SectorSource& s, std::uint64_t end, const std::vector<EditRange>& r) {
             return ChecksumRepair::ntfsCopyRefusal(s, 0, end, r);
         },
         0, [](ByteView d) { return d.size() - kSector; }, bootField(13, 3),
         [](Bytes& d, std::uint64_t copy) { putUInt64(d, copy + 40, 0); }, "copy_ntfs_boot", "copy_ntfs_backup",
         {72, 8}},
        // Three sectors per cluster; no FATs.
        {"FAT32", "mkfs.fat -F 32 -s 1 -C " + quoted + " 40960",
         [](SectorSource& s, std::uint64_t end, const std::vector<EditRange>& r) {
             return ChecksumRepair::fat32CopyRefusal(s, 0, end, r);
         },
         0, [](ByteView) { return 6 * kSector; }, bootField(13, 3), bootField(16, 0), "copy_fat32_boot",
         "copy_fat32_backup", {67, 4}},
    };
    for (const auto& structure : structures) {
        SCOPED_TRACE(structure.name);
        std::filesystem::remove(image);
        test::runChecked(structure.make + " >/dev/null 2>&1");
        const Bytes original = test::readFileBytes(image);
        const std::uint64_t first = structure.mainCopy;
        const std::uint64_t second = structure.secondCopy(original);
        struct Case {
            const char* name;
            std::function<void(Bytes&)> change;
            std::vector<EditRange> ranges;
            std::optional<ChecksumRepair::CopyRefusal> refused;
        };
        const Case cases[] = {
            {"intact", {}, {structure.edit}, std::nullopt},
            {"main copy damaged", [&](Bytes& d) { structure.damage(d, first); }, {structure.edit},
             refusal(structure.main, structure.second)},
            {"second copy damaged", [&](Bytes& d) { structure.damage(d, second); }, {structure.edit}, std::nullopt},
            {"both damaged, differently",
             [&](Bytes& d) { structure.damage(d, first); structure.otherDamage(d, second); }, {structure.edit},
             refusal(structure.main, structure.second, true)},
            {"nothing of it edited", [&](Bytes& d) { structure.damage(d, first); }, {{3u << 20, 4}}, std::nullopt},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes disk = original;
            if (c.change) c.change(disk);
            MemorySectorSource source(disk);
            EXPECT_EQ(structure.refusal(source, disk.size(), c.ranges), c.refused);
        }
    }
}

// A boot sector with the name at 3 and the 0x55 0xAA mark.
Bytes bootSector(const char* name) {
    Bytes sector(kSector, 0);
    std::memcpy(sector.data() + 3, name, 8);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

TEST(ChecksumRepairTest, NTFSBackupStaysInsideThePartition) {
    // A volume of 64 sectors at sector 8 whose boot sector counts 63; a
    // second NTFS volume follows right after it.
    const std::uint64_t v = 8 * kSector;
    const std::uint64_t volumeEnd = v + 64 * kSector;
    struct Case {
        const char* name;
        std::uint64_t totalSectors;
        std::uint64_t volumeEnd;
        std::vector<EditRange> ranges;
        std::vector<std::uint64_t> writes;
    };
    const Case cases[] = {
        {"backup in the last sector", 63, volumeEnd, {{v + 72, 8}}, {v + 63 * kSector}},
        // An edited sector count would put the copy over the next volume's boot sector.
        {"count pointing past the partition", 64, volumeEnd, {{v + 40, 8}}, {}},
        {"count pointing far past the disk", ~0ull / 512, volumeEnd, {{v + 40, 8}}, {}},
        {"backup edited by the user", 63, volumeEnd, {{v + 72, 8}, {v + 63 * kSector, 1}}, {}},
        {"boot sector untouched", 63, volumeEnd, {{v + 512, 8}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes disk(80 * kSector, 0);
        const Bytes boot = bootSector("NTFS    ");
        std::copy(boot.begin(), boot.end(), disk.begin() + std::int64_t(v));
        disk[v + 12] = 0x02;  // 512 bytes per sector
        putUInt64(disk, v + 40, c.totalSectors);
        std::copy(boot.begin(), boot.end(), disk.begin() + std::int64_t(v + 63 * kSector));
        std::copy(boot.begin(), boot.end(), disk.begin() + std::int64_t(volumeEnd));  // the next volume
        MemorySectorSource source(disk);
        const auto writes = ChecksumRepair::ntfsWrites(source, v, c.volumeEnd, c.ranges);
        EXPECT_EQ(offsetsOf(writes), c.writes);
        if (!writes.empty()) {
            EXPECT_EQ(writes[0].bytes, Bytes(disk.begin() + std::int64_t(v), disk.begin() + std::int64_t(v + kSector)));
        }
    }
}

TEST(ChecksumRepairTest, FAT32BackupBootSectorNeedsAPlausibleSlot) {
    struct Case {
        const char* name;
        std::uint16_t backup, reserved;
        std::vector<std::uint64_t> writes;
    };
    const Case cases[] = {
        {"sector 6 of 32", 6, 32, {6 * kSector}},
        {"no backup", 0, 32, {}},
        {"backup 0xFFFF", 0xFFFF, 32, {}},
        {"backup beyond the reserved sectors", 6, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes disk(64 * kSector, 0);
        Bytes boot = bootSector("MSWIN4.1");
        putUInt32(boot, 11, 512);
        boot[14] = static_cast<std::uint8_t>(c.reserved);
        boot[15] = 0;
        boot[50] = static_cast<std::uint8_t>(c.backup);
        boot[51] = static_cast<std::uint8_t>(c.backup >> 8);
        std::copy(boot.begin(), boot.end(), disk.begin());
        Bytes old = bootSector("MSWIN4.1");
        std::copy(old.begin(), old.end(), disk.begin() + 6 * kSector);
        MemorySectorSource source(disk);
        EXPECT_EQ(offsetsOf(ChecksumRepair::fat32Writes(source, 0, {{71, 11}})), c.writes);
    }
}

TEST(ChecksumRepairTest, ExFATChecksumSectorAndBackupRegion) {
    const std::uint64_t v = 4 * kSector;
    Bytes disk(64 * kSector, 0);
    Bytes boot = bootSector("EXFAT   ");
    boot[108] = 9;
    boot[100] = 0x11;
    std::copy(boot.begin(), boot.end(), disk.begin() + std::int64_t(v));
    std::copy(boot.begin(), boot.end(), disk.begin() + std::int64_t(v + 12 * kSector));
    {
        MemorySectorSource source(disk);
        const auto writes = ChecksumRepair::exFATWrites(source, v, {{v + 100, 4}});
        ASSERT_EQ(offsetsOf(writes), (std::vector<std::uint64_t>{v + 5632, v + 6144}));
        // Bytes 106, 107 and 112 do not count: changing them keeps the sum.
        std::uint32_t sum = 0;
        for (std::uint64_t i = 0; i < 11 * kSector; ++i)
            if (i != 106 && i != 107 && i != 112) sum = ((sum >> 1) | (sum << 31)) + disk[v + i];
        for (std::uint64_t i = 0; i < kSector; i += 4) EXPECT_EQ(readUInt32LE(writes[0].bytes, std::int64_t(i)), sum);
        ASSERT_EQ(writes[1].bytes.size(), 12 * kSector);
        EXPECT_EQ(writes[1].bytes[100], 0x11);
        Bytes changed = disk;
        changed[v + 106] = 1;
        changed[v + 112] = 50;
        MemorySectorSource same(changed);
        EXPECT_EQ(ChecksumRepair::exFATWrites(same, v, {{v + 100, 4}})[0].bytes, writes[0].bytes);
    }
    // A backup that does not read "EXFAT   ": only sector 11.
    disk[v + 12 * kSector + 3] = 'X';
    MemorySectorSource source(disk);
    EXPECT_EQ(offsetsOf(ChecksumRepair::exFATWrites(source, v, {{v + 100, 4}})), (std::vector<std::uint64_t>{v + 5632}));
    EXPECT_TRUE(ChecksumRepair::exFATWrites(source, v, {{v + 20 * kSector, 4}}).empty());
}

// Edits of the backup structures alone, in images made by the tools. A
// backup edited on its own is consistent in itself (sgdisk still reports
// that it differs from the primary, which it does); edited back, the image
// is the tool's own again, and its checker accepts it.
TEST(ChecksumRepairTest, BackupEditsAreRepaired) {
    test::TemporaryFolder folder;
    const auto image = folder / "image.img";
    const std::string quoted = test::shellQuoted(image.string());
    auto gptBackupArray = [](ByteView disk) {
        const std::uint64_t backupHeader = (disk.size() / kSector - 1) * kSector;
        return readUInt64LE(disk, std::int64_t(backupHeader + 72)) * kSector;
    };
    struct Case {
        const char* what;
        std::string make;
        std::string checker;   // prints "clean" on a consistent image
        std::function<EditRange(ByteView)> edit;
        std::function<std::vector<Write>(SectorSource&, const std::vector<EditRange>&)> repair;
        // After the first edit and its repair: the backup's checksums hold.
        std::function<void(const std::string& checker, Bytes&)> backupConsistent;
    };
    const Case cases[] = {
        {"GPT backup entry name", "truncate -s 8M " + quoted + " && sgdisk -n 1:2048:+1M -c 1:Daten " + quoted + " >/dev/null",
         "sgdisk -v " + quoted + " | grep -q 'No problems found' && echo clean",
         [&](ByteView disk) { return EditRange{gptBackupArray(disk) + 56, 2}; },
         [](SectorSource& s, const std::vector<EditRange>& r) { return ChecksumRepair::gptWrites(s, kSector, r); },
         [&](const std::string&, Bytes& disk) {
             const std::uint64_t backupHeader = (disk.size() / kSector - 1) * kSector;
             EXPECT_EQ(readUInt32LE(disk, std::int64_t(backupHeader + 88)),
                       computeCRC32(ByteView(disk).subspan(gptBackupArray(disk), 128 * 128)));
             Bytes header(disk.begin() + std::int64_t(backupHeader), disk.begin() + std::int64_t(backupHeader + 92));
             putUInt32(header, 16, 0);
             EXPECT_EQ(readUInt32LE(disk, std::int64_t(backupHeader + 16)), computeCRC32(header));
         }},
        // fsck.exfat reads the main region only: it checks the backup when
        // the backup stands in the main region's place.
        {"exFAT backup boot sector serial number", "truncate -s 8M " + quoted + " && mkfs.exfat " + quoted + " >/dev/null",
         "cp " + quoted + " " + quoted + ".swapped && dd if=" + quoted + " of=" + quoted +
             ".swapped bs=512 skip=12 count=12 conv=notrunc status=none && fsck.exfat -n " + quoted +
             ".swapped >/dev/null && fsck.exfat -n " + quoted + " >/dev/null && echo clean",
         [](ByteView) { return EditRange{12 * kSector + 100, 2}; },
         [](SectorSource& s, const std::vector<EditRange>& r) { return ChecksumRepair::exFATWrites(s, 0, r); },
         [&](const std::string& checker, Bytes&) { EXPECT_EQ(test::runCommand(checker).output, "clean\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::runChecked(c.make);
        const Bytes original = test::readFileBytes(image);
        ASSERT_EQ(test::runCommand(c.checker).output, "clean\n");
        Bytes disk = original;
        const EditRange edit = c.edit(disk);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "edited" : "edited back");
            for (std::int64_t i = 0; i < edit.count; ++i) disk[edit.offset + std::uint64_t(i)] ^= 0x21;
            test::writeFileBytes(image, disk);
            EXPECT_NE(test::runCommand(c.checker).output, "clean\n") << "the edit alone leaves a checksum stale";
            MemorySectorSource source(disk);
            const auto writes = c.repair(source, {edit});
            ASSERT_FALSE(writes.empty());
            for (const auto& write : writes) {
                EXPECT_FALSE(edit.touches(write.offset, write.offset + write.bytes.size())) << "the edit stays as typed";
                std::copy(write.bytes.begin(), write.bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(write.offset));
            }
            test::writeFileBytes(image, disk);
            if (round == 0) c.backupConsistent(c.checker, disk);
        }
        EXPECT_TRUE(disk == original) << "edited back and repaired, the image is the tool's own again";
        EXPECT_EQ(test::runCommand(c.checker).output, "clean\n");
    }
}

} // namespace
} // namespace kx
