// Edits of structures kept in two copies, on images made by the real tools
// and changed in memory: each edit reaches each copy at that copy's own
// offsets and each copy is sealed from its own bytes. The session's
// write-back tests run the tools' checkers over damaged and disagreeing
// copies.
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

using ChecksumRepair::CopyPlan;
using ChecksumRepair::EditRange;
using ChecksumRepair::Write;

using test::kSector;
using test::putUInt32;
using test::putUInt64;

// An sgdisk GPT of 4 MiB with one partition, in memory.
Bytes sgdiskImage() {
    test::TemporaryFolder folder;
    const auto image = folder / "gpt.img";
    test::runChecked("truncate -s 4M " + test::shellQuoted(image.string()));
    test::runChecked("sgdisk -n 1:2048:+1M -t 1:8300 -c 1:Daten " + test::shellQuoted(image.string()) + " >/dev/null");
    return test::readFileBytes(image);
}

void put(Bytes& disk, const Write& write) {
    std::copy(write.bytes.begin(), write.bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(write.offset));
}

// What the writer does with a plan: the edits, their mirrored bytes, then
// the seal of each copy from the disk as it then stands.
using Planner = std::function<CopyPlan(SectorSource&, const std::vector<Write>&)>;
using Sealer = std::function<std::vector<Write>(SectorSource&, std::uint64_t, const std::vector<EditRange>&)>;
CopyPlan applyPlan(Bytes& disk, const std::vector<Write>& edits, const Planner& plan, const Sealer& seal = {}) {
    MemorySectorSource before(disk);
    CopyPlan planned = plan(before, edits);
    if (planned.refusal) return planned;
    std::vector<EditRange> ranges;
    for (const auto& edit : edits) {
        put(disk, edit);
        ranges.push_back({edit.offset, static_cast<std::int64_t>(edit.bytes.size())});
    }
    for (const auto& mirrored : planned.mirrored) put(disk, mirrored);
    for (const std::uint64_t copy : planned.sealed) {
        MemorySectorSource after(disk);
        for (const auto& write : seal(after, copy, ranges)) put(disk, write);
    }
    return planned;
}

bool headerSeals(ByteView disk, std::uint64_t header) {
    Bytes bytes(disk.begin() + std::int64_t(header), disk.begin() + std::int64_t(header + 92));
    const std::uint32_t stored = readUInt32LE(bytes, 16);
    putUInt32(bytes, 16, 0);
    const std::uint64_t array = readUInt64LE(disk, std::int64_t(header + 72)) * kSector;
    return computeCRC32(bytes) == stored &&
           readUInt32LE(disk, std::int64_t(header + 88)) == computeCRC32(disk.subspan(array, 128 * 128));
}

TEST(ChecksumRepairTest, GPTEditsReachEachCopyAtItsOwnOffsets) {
    const Bytes original = sgdiskImage();
    const std::uint64_t sectors = original.size() / kSector;
    const std::uint64_t backupHeader = (sectors - 1) * kSector;
    const std::uint64_t backupArray = (sectors - 33) * kSector;
    const Write primaryName{2 * kSector + 56, {'X', 0}}, backupName{backupArray + 56, {'Y', 0}};
    struct Case {
        const char* name;
        std::vector<Write> edits;
        // Offsets that must hold which byte afterwards.
        std::vector<std::pair<std::uint64_t, std::uint8_t>> holds;
        std::vector<std::uint64_t> sealed;
        bool primaryCRCAsWritten = false;
    };
    const Case cases[] = {
        {"primary name", {primaryName}, {{2 * kSector + 56, 'X'}, {backupArray + 56, 'X'}}, {kSector, backupHeader}},
        {"backup name", {backupName}, {{2 * kSector + 56, 'Y'}, {backupArray + 56, 'Y'}}, {kSector, backupHeader}},
        {"both names alike", {primaryName, {backupArray + 56, {'X', 0}}}, {{2 * kSector + 56, 'X'}, {backupArray + 56, 'X'}},
         {kSector, backupHeader}},
        {"disk GUID in the primary", {{kSector + 56, {0xAB}}}, {{kSector + 56, 0xAB}, {backupHeader + 56, 0xAB}},
         {kSector, backupHeader}},
        // The copy's own fields are its own: the other copy keeps its own LBAs.
        {"primary's array LBA and CRC written", {{kSector + 72, {2}}, {kSector + 16, {1, 2, 3, 4}}},
         {{backupHeader + 72, original[backupHeader + 72]}, {kSector + 16, 1}}, {kSector}, true},
        {"nothing of the GPT", {{100 * kSector, {1}}}, {{100 * kSector, 1}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes disk = original;
        const CopyPlan plan = applyPlan(
            disk, c.edits, [](SectorSource& s, const std::vector<Write>& e) { return ChecksumRepair::gptCopyPlan(s, kSector, e); },
            ChecksumRepair::gptSealWrites);
        ASSERT_FALSE(plan.refusal) << plan.refusal->fieldKey;
        EXPECT_EQ(plan.sealed, c.sealed);
        for (const auto& [at, value] : c.holds) EXPECT_EQ(disk[at], value) << "at " << at;
        EXPECT_EQ(readUInt64LE(disk, std::int64_t(backupHeader + 24)), sectors - 1);
        EXPECT_EQ(readUInt64LE(disk, std::int64_t(backupHeader + 32)), 1u);
        for (const std::uint64_t header : c.sealed)
            EXPECT_EQ(headerSeals(disk, header), !(header == kSector && c.primaryCRCAsWritten)) << header;
        // Nothing but the edits, their mirrored bytes and the CRCs changed.
        for (std::uint64_t at = 0; at < disk.size(); ++at) {
            if (disk[at] == original[at]) continue;
            const bool crc = [&] {
                for (const std::uint64_t h : {kSector, backupHeader})
                    if ((at >= h + 16 && at < h + 20) || (at >= h + 88 && at < h + 92)) return true;
                return false;
            }();
            const bool edited = std::any_of(c.holds.begin(), c.holds.end(), [&](const auto& h) { return h.first == at; });
            EXPECT_TRUE(crc || edited) << "changed at " << at;
        }
    }
}

// Names the user made differ in the two copies leave nothing that says
// which the partition is called: refused, naming the entry.
TEST(ChecksumRepairTest, GPTCopiesEditedApartAreRefused) {
    Bytes disk = sgdiskImage();
    const std::uint64_t sectors = disk.size() / kSector;
    const std::uint64_t backupArray = (sectors - 33) * kSector;
    MemorySectorSource source(disk);
    const auto plan = ChecksumRepair::gptCopyPlan(source, kSector, {{2 * kSector + 56, {'X'}}, {backupArray + 56, {'Y'}}});
    ASSERT_TRUE(plan.refusal);
    EXPECT_EQ(*plan.refusal, (ChecksumRepair::CopyRefusal{ChecksumRepair::CopyRefusal::Kind::disagree, "copy_gpt_primary",
                                                          "copy_gpt_backup", "copy_field_gpt_entry_format", 1,
                                                          2 * kSector + 56}));
}

TEST(ChecksumRepairTest, ExFATSealSkipsFlagsAndPercentInUse) {
    const std::uint64_t v = 4 * kSector;
    Bytes disk(64 * kSector, 0);
    Bytes boot(kSector, 0);
    std::memcpy(boot.data() + 3, "EXFAT   ", 8);
    boot[108] = 9;
    boot[100] = 0x11;
    std::copy(boot.begin(), boot.end(), disk.begin() + std::int64_t(v));
    MemorySectorSource source(disk);
    const auto writes = ChecksumRepair::exFATSealWrites(source, v, {{v + 100, 4}});
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].offset, v + 5632);
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < 11 * kSector; ++i)
        if (i != 106 && i != 107 && i != 112) sum = ((sum >> 1) | (sum << 31)) + disk[v + i];
    for (std::uint64_t i = 0; i < kSector; i += 4) EXPECT_EQ(readUInt32LE(writes[0].bytes, std::int64_t(i)), sum);
    Bytes changed = disk;
    changed[v + 106] = 1;
    changed[v + 112] = 50;
    MemorySectorSource same(changed);
    EXPECT_EQ(ChecksumRepair::exFATSealWrites(same, v, {{v + 100, 4}}), writes);
    // A checksum sector the user wrote stays as written.
    EXPECT_TRUE(ChecksumRepair::exFATSealWrites(source, v, {{v + 5632, 4}}).empty());
}

// A boot sector with the name at 3 and the 0x55 0xAA mark.
Bytes bootSector(const char* name) {
    Bytes sector(kSector, 0);
    std::memcpy(sector.data() + 3, name, 8);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

std::vector<std::uint64_t> offsetsOf(const std::vector<Write>& writes) {
    std::vector<std::uint64_t> offsets;
    for (const auto& write : writes) offsets.push_back(write.offset);
    return offsets;
}

TEST(ChecksumRepairTest, NTFSBackupStaysInsideThePartition) {
    // A volume of 64 sectors at sector 8 whose boot sector counts 63; a
    // second NTFS volume follows right after it.
    const std::uint64_t v = 8 * kSector;
    const std::uint64_t volumeEnd = v + 64 * kSector;
    using Kind = ChecksumRepair::CopyRefusal::Kind;
    struct Case {
        const char* name;
        std::uint64_t totalSectors;
        std::vector<Write> edits;
        std::vector<std::uint64_t> mirrored;
        std::optional<Kind> refused;
    };
    const Case cases[] = {
        {"backup in the last sector", 63, {{v + 72, {1}}}, {v + 63 * kSector + 72}, {}},
        // A count past the partition is the boot sector's damage: the backup
        // in the partition's last sector is found all the same, and kept.
        {"count pointing past the partition", 65, {{v + 72, {1}}}, {}, Kind::damaged},
        // A count that fills the partition leaves no room for a backup
        // behind it, yet the copy in the last sector says otherwise.
        {"count filling the partition", 64, {{v + 72, {1}}}, {}, Kind::disagree},
        {"count pointing far past the disk", ~0ull / 512, {{v + 72, {1}}}, {}, Kind::damaged},
        {"only the backup edited, boot sector damaged", 65, {{v + 63 * kSector + 72, {1}}}, {}, {}},
        {"boot sector untouched", 63, {{v + 512, {1}}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes disk(80 * kSector, 0);
        Bytes boot = bootSector("NTFS    ");
        boot[12] = 0x02;  // 512 bytes per sector
        boot[13] = 1;
        boot[21] = 0xF8;
        boot[24] = 63;
        boot[26] = 255;
        putUInt32(boot, 28, 8);
        putUInt64(boot, 48, 4);
        putUInt64(boot, 56, 2);
        boot[64] = 0xF6;
        boot[68] = 1;
        putUInt64(boot, 72, 0x1234);
        putUInt64(boot, 40, 63);
        std::copy(boot.begin(), boot.end(), disk.begin() + std::int64_t(v + 63 * kSector));
        std::copy(boot.begin(), boot.end(), disk.begin() + std::int64_t(volumeEnd));  // the next volume
        putUInt64(boot, 40, c.totalSectors);
        std::copy(boot.begin(), boot.end(), disk.begin() + std::int64_t(v));
        MemorySectorSource source(disk);
        const auto plan = ChecksumRepair::ntfsCopyPlan(source, v, volumeEnd, c.edits);
        EXPECT_EQ(plan.refusal ? std::optional(plan.refusal->kind) : std::nullopt, c.refused);
        EXPECT_EQ(offsetsOf(plan.mirrored), c.mirrored);
    }
}

TEST(ChecksumRepairTest, FAT32BackupBootSectorNeedsAPlausibleSlot) {
    struct Case {
        const char* name;
        std::uint16_t backup, reserved;
        std::vector<std::uint64_t> mirrored;
    };
    const Case cases[] = {
        {"sector 6 of 32", 6, 32, {6 * kSector + 71}},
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
        std::copy(boot.begin(), boot.end(), disk.begin() + 6 * kSector);
        MemorySectorSource source(disk);
        const auto plan = ChecksumRepair::fat32CopyPlan(source, 0, disk.size(), {{71, Bytes(11, 'K')}});
        // The made-up sector fails the volume's checks in both copies.
        if (c.mirrored.empty()) {
            EXPECT_FALSE(plan.refusal);
            EXPECT_TRUE(plan.mirrored.empty());
        } else {
            ASSERT_TRUE(plan.refusal);
            EXPECT_EQ(plan.refusal->kind, ChecksumRepair::CopyRefusal::Kind::neitherPasses);
        }
    }
}

} // namespace
} // namespace kx
