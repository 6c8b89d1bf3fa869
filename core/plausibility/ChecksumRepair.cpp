/*
 * Plans edits to disk structures kept in two copies (GPT tables, exFAT boot regions, NTFS and
 * FAT32 boot sectors) and computes the checksums to rewrite after them. Each plan function locates
 * both copies, judges them by their bytes before the edits and passes them to planCopies, which
 * refuses, mirrors the edited bytes into the other copy, or leaves a damaged copy alone. Plans and
 * seals are returned as data; nothing is written here. The seal functions compute from what the
 * source holds when called, so the edits and mirrored writes must be visible in it by then.
 */
#include "plausibility/ChecksumRepair.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "plausibility/PlausibilityAccumulator.h"
#include "plausibility/PlausibilityChecks.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace kx::ChecksumRepair {
namespace {

constexpr std::string_view kGPTSignature = "EFI PART";
constexpr std::string_view kExFATName = "EXFAT   ";
constexpr std::string_view kNTFSName = "NTFS    ";
// NTFS and FAT32 boot sectors are read, compared and mirrored over these 512 bytes even when the
// volume's sectors are larger.
constexpr std::size_t kBootSectorBytes = 512;

// GPT header fields.
constexpr std::int64_t kGPTHeaderSize = 12;
constexpr std::int64_t kGPTHeaderCRC = 16;
constexpr std::int64_t kGPTMyLBA = 24;
constexpr std::int64_t kGPTAlternateLBA = 32;
constexpr std::int64_t kGPTEntriesLBA = 72;
constexpr std::int64_t kGPTEntryCount = 80;
constexpr std::int64_t kGPTEntrySize = 84;
constexpr std::int64_t kGPTEntriesCRC = 88;
// The entry-array CRC ends at byte 92, so a smaller header size would leave it outside the header
// CRC.
constexpr std::uint32_t kGPTMinimumHeaderSize = 92;
// Together with the entry size limit this caps the array read into memory at 4096 × 4096 bytes, 16
// MiB.
constexpr std::uint32_t kGPTMaximumEntries = 4096;
constexpr std::uint32_t kGPTMaximumEntrySize = 4096;

// exFAT boot region: 11 checksummed sectors, then the checksum sector; the
// backup region of 12 sectors follows.
constexpr std::int64_t kExFATVolumeFlags = 106;
constexpr std::int64_t kExFATSectorShift = 108;
constexpr std::int64_t kExFATPercentInUse = 112;
constexpr std::uint64_t kExFATChecksummedSectors = 11;
constexpr std::uint64_t kExFATRegionSectors = 12;

constexpr std::int64_t kBytesPerSector = 11;
constexpr std::int64_t kNTFSTotalSectors = 40;
constexpr std::int64_t kFATReservedSectors = 14;
constexpr std::int64_t kFATRootEntryCount = 17;
constexpr std::int64_t kFATSectorsPerFAT16 = 22;
constexpr std::int64_t kFAT32BackupBootSector = 50;

// Fields the copies share, named for a refusal: (first byte, length, key).
struct NamedField {
    std::size_t offset, length;
    const char* key;
};
// The CRCs and the LBAs of the header, its partner and its array are absent because gptCopyPlan
// never compares them, so no refusal has to name them.
constexpr NamedField kGPTHeaderFields[] = {
    {8, 4, "gpt_revision_label"},
    {12, 4, "gpt_header_size_label"},      {20, 4, "gpt_reserved_label"},
    {40, 8, "gpt_first_usable_lba_label"}, {48, 8, "gpt_last_usable_lba_label"},
    {56, 16, "gpt_disk_guid_label"},       {80, 4, "gpt_entry_count_label"},
    {84, 4, "gpt_entry_size_label"},
};
// The 16-bit and the 32-bit sector count share one key; the offset in the refusal tells them
// apart.
constexpr NamedField kFAT32Fields[] = {
    {0, 3, "fat_jump_instruction_label"},         {3, 8, "fat_oem_name_label"},
    {11, 2, "fat_bytes_per_sector_label"},        {13, 1, "fat_sectors_per_cluster_label"},
    {14, 2, "fat_reserved_sectors_label"},        {16, 1, "fat_number_of_fats_label"},
    {17, 2, "fat_root_dir_entries_label"},        {19, 2, "fat_total_sectors_label"},
    {21, 1, "fat_media_descriptor_label"},        {22, 2, "fat_sectors_per_fat_label"},
    {24, 2, "fat_sectors_per_track_label"},       {26, 2, "fat_number_of_heads_label"},
    {28, 4, "fat_hidden_sectors_label"},          {32, 4, "fat_total_sectors_label"},
    {36, 4, "fat32_sectors_per_fat_label"},       {42, 2, "fat32_filesystem_version_label"},
    {44, 4, "fat32_root_dir_cluster_label"},      {48, 2, "fat32_fsinfo_sector_label"},
    {50, 2, "fat32_backup_boot_sector_label"},    {64, 1, "fat32_physical_drive_number_label"},
    {66, 1, "fat32_extended_boot_signature_label"}, {67, 4, "fat32_volume_id_label"},
    {71, 11, "fat32_volume_label_label"},         {82, 8, "fat32_filesystem_id_label"},
    {510, 2, "fat_boot_signature_label"},
};
// Bytes outside these fields, such as the jump instruction and the boot code, are compared all the
// same; a difference there is reported with an empty key.
constexpr NamedField kNTFSFields[] = {
    {3, 8, "ntfs_oem_name_label"},
    {11, 2, "fat_bytes_per_sector_label"},
    {13, 1, "fat_sectors_per_cluster_label"},
    {24, 2, "ntfs_sectors_per_track_label"},
    {26, 2, "ntfs_number_of_heads_label"},
    {28, 4, "fat_hidden_sectors_label"},
    {40, 8, "ntfs_total_sectors_label"},
    {48, 8, "ntfs_first_mft_cluster_label"},
    {56, 8, "ntfs_first_mft_mirror_cluster_label"},
    {64, 1, "ntfs_clusters_per_file_record_label"},
    {68, 1, "ntfs_clusters_per_index_block_label"},
    {72, 8, "ntfs_volume_serial_number_label"},
    {510, 2, "fat_boot_signature_label"},
};
constexpr NamedField kExFATFields[] = {
    {3, 8, "exfat_filesystem_name_label"},       {64, 8, "exfat_partition_offset_label"},
    {72, 8, "exfat_volume_length_label"},        {80, 4, "exfat_fat_offset_label"},
    {84, 4, "exfat_fat_length_label"},           {88, 4, "exfat_cluster_heap_offset_label"},
    {92, 4, "exfat_cluster_count_label"},        {96, 4, "exfat_first_cluster_root_dir_label"},
    {100, 4, "exfat_volume_serial_number_label"}, {104, 2, "exfat_filesystem_revision_label"},
    {108, 1, "exfat_bytes_per_sector_shift_label"}, {109, 1, "exfat_sectors_per_cluster_shift_label"},
    {110, 1, "exfat_number_of_fats_label"},
};

template <std::size_t N>
const char* fieldKeyAt(const NamedField (&fields)[N], std::size_t at) {
    // The ranges within a table do not overlap, so the first match is the only one. In
    // kFAT32Fields byte 12 falls in {11, 2}, while byte 40 lies in no field and gives the empty
    // key.
    for (const auto& field : fields)
        if (at >= field.offset && at < field.offset + field.length) return field.key;
    return "";
}

bool touches(const std::vector<EditRange>& ranges, std::uint64_t begin, std::uint64_t end) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const EditRange& range) { return range.touches(begin, end); });
}

std::vector<EditRange> rangesOf(const std::vector<Write>& edits) {
    std::vector<EditRange> ranges;
    for (const auto& edit : edits) ranges.push_back({edit.offset, static_cast<std::int64_t>(edit.bytes.size())});
    return ranges;
}

// Exactly count bytes, or nothing.
std::optional<Bytes> readExactly(SectorSource& source, std::uint64_t offset, std::uint64_t count) {
    // Tested before the read, so an offset taken from a damaged field is turned away when its
    // range does not fit the disk.
    if (!rangeFits(offset, count, source.totalByteCount())) return std::nullopt;
    Bytes bytes = source.read(offset, static_cast<std::int64_t>(count));
    // A short read counts as none, which lets callers index up to count without testing the size
    // again.
    if (bytes.size() != count) return std::nullopt;
    return bytes;
}

bool hasText(ByteView bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() && std::equal(text.begin(), text.end(), bytes.begin() + at);
}

void putUInt32LE(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Neither bound is checked: at + count must not exceed the size of bytes.
Bytes slice(const Bytes& bytes, std::size_t at, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
}

// The header CRC over [0, size) with the CRC field counted as zero.
void sealGPTHeader(Bytes& header, std::uint32_t size) {
    // The field lies inside the bytes being summed, so it has to be cleared first; otherwise the
    // result would depend on the old CRC. Bytes from size onwards stay outside the sum, and size
    // must not exceed the header's length.
    putUInt32LE(header, kGPTHeaderCRC, 0);
    putUInt32LE(header, kGPTHeaderCRC, computeCRC32(ByteView(header).first(size)));
}

// Clearing the lowest set bit leaves zero only for a single bit: 128 & 127 is 0, but 192 & 191 is
// 128. Zero needs its own test because it would pass the second one.
bool isPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool isNTFSBoot(ByteView bytes) { return hasText(bytes, 3, kNTFSName); }

bool noInvalidFindingIn(const PlausibilityFindings& findings, std::uint64_t begin, std::uint64_t end) {
    // Findings are ordered by absolute offset, so the walk starts at the first one at or after
    // begin and stops at end. Suspicious findings do not fail a copy.
    for (auto it = findings.lower_bound(begin); it != findings.end() && it->first < end; ++it)
        if (plausibilitySeverity(it->second) == PlausibilitySeverity::invalid) return false;
    return true;
}

// A partition without a length reaches to the end of the disk, as the
// plausibility checks count it.
std::uint64_t volumeByteCount(SectorSource& source, std::uint64_t v, std::uint64_t volumeEnd) {
    const std::uint64_t total = source.totalByteCount();
    // The min makes the result zero, not a wrapped huge number, when v lies past the end of the
    // disk.
    return volumeEnd > v ? volumeEnd - v : total - std::min(total, v);
}

// ---- The two copies, judged and compared

// One copy of a structure before the edits: where it lies (regions), its
// bytes in stretches that line up with the other copy's, whether it passed
// its checks, and where its seal is computed from (none for boot sectors).
struct CopyState {
    const char* name = "";
    // Half-open byte ranges that decide whether an edit touches this copy. They are set even when
    // the copy cannot be read or fails its checks, so that an edit to a damaged copy is still
    // noticed.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
    // Start offset and bytes of each stretch. They may be missing in a copy that fails, and
    // planCopies lays edits over them only when both copies pass.
    std::vector<std::pair<std::uint64_t, Bytes>> stretches;
    bool passes = false;
    // The start of the GPT header or of the exFAT region, the same offset that gptSealWrites and
    // exFATSealWrites take.
    std::optional<std::uint64_t> sealAt;
};

// Bytes each copy keeps for itself (its position, its checksums): never
// mirrored and never compared. (stretch, byte within it)
using OwnBytes = std::function<bool(std::size_t, std::size_t)>;
// The refusal naming the shared field at (stretch, byte).
using FieldNamer = std::function<CopyRefusal(std::size_t, std::size_t)>;

bool touchesCopy(const CopyState& copy, const std::vector<EditRange>& ranges) {
    return std::any_of(copy.regions.begin(), copy.regions.end(),
                       [&](const auto& region) { return touches(ranges, region.first, region.second); });
}

// A copy's stretches with the edits laid over them, and which bytes the
// edits wrote.
struct LaidCopy {
    // Both vectors run parallel to the copy's stretches, and each inner pair has the length of its
    // stretch.
    std::vector<Bytes> bytes;
    std::vector<std::vector<bool>> written;
};

LaidCopy layEdits(const CopyState& copy, const std::vector<Write>& edits) {
    LaidCopy laid;
    for (const auto& [offset, bytes] : copy.stretches) {
        laid.bytes.push_back(bytes);
        laid.written.emplace_back(bytes.size(), false);
    }
    // Edits are laid in their given order, so where two overlap the later one wins.
    for (const auto& edit : edits) {
        const auto editEnd = checkedAdd<std::uint64_t>(edit.offset, edit.bytes.size());
        if (!editEnd) continue;
        for (std::size_t i = 0; i < copy.stretches.size(); ++i) {
            const std::uint64_t begin = copy.stretches[i].first;
            const std::uint64_t end = begin + copy.stretches[i].second.size();
            // Clips the edit to the stretch. For a stretch from 1000 to 1512 and 20 bytes written
            // at 1500, bytes 1500 to 1511 land at indexes 500 to 511 and the rest is ignored. If
            // the two do not meet, from is not below to and the loop does nothing.
            const std::uint64_t from = std::max(begin, edit.offset), to = std::min(end, *editEnd);
            for (std::uint64_t at = from; at < to; ++at) {
                laid.bytes[i][at - begin] = edit.bytes[at - edit.offset];
                laid.written[i][at - begin] = true;
            }
        }
    }
    return laid;
}

// The bytes one copy gets from the other's edits: every shared byte the
// edits wrote there and not here (where they wrote both, each keeps its
// own). Runs of such bytes become writes.
void mirrorInto(const LaidCopy& from, LaidCopy& into, const CopyState& target, const OwnBytes& own,
                std::vector<Write>& writes) {
    for (std::size_t i = 0; i < from.bytes.size() && i < into.bytes.size(); ++i) {
        const std::size_t length = std::min(from.bytes[i].size(), into.bytes[i].size());
        std::optional<Write> run;
        auto flush = [&] {
            if (run) writes.push_back(std::move(*run));
            run.reset();
        };
        for (std::size_t j = 0; j < length; ++j) {
            // A byte that is not taken ends the current run, so a write never covers bytes it
            // should leave alone. An edit over GPT header bytes 12 to 23 becomes two writes, 12 to
            // 15 and 20 to 23, because the CRC between them belongs to each copy.
            if (!from.written[i][j] || into.written[i][j] || own(i, j)) {
                flush();
                continue;
            }
            // The receiving copy is updated too, so planCopies can compare the final contents. Its
            // written flag stays false, which keeps the second call, in the other direction, from
            // sending the byte back.
            into.bytes[i][j] = from.bytes[i][j];
            // The offset comes from the target's stretch, since the two copies lie at different
            // places on the disk.
            if (!run) run = Write{target.stretches[i].first + j, {}};
            run->bytes.push_back(from.bytes[i][j]);
        }
        // Closes a run that reaches the end of the stretch; without it those bytes would be lost
        // or carried into the next stretch.
        flush();
    }
}

// Works through the cases in order: edits that touch neither copy give an empty plan, two failing
// copies a refusal, one failing copy a refusal or a write to the other alone, and two passing
// copies are mirrored and compared. A refused plan carries no mirrored writes and no seals.
CopyPlan planCopies(const CopyState& a, const CopyState& b, const std::vector<Write>& edits, const OwnBytes& own,
                    const FieldNamer& fieldAt) {
    const auto ranges = rangesOf(edits);
    const bool editedA = touchesCopy(a, ranges), editedB = touchesCopy(b, ranges);
    CopyPlan plan;
    if (!editedA && !editedB) return plan;
    if (!a.passes && !b.passes) {
        plan.refusal = CopyRefusal{CopyRefusal::Kind::neitherPasses, a.name, b.name, "", 0, 0};
        return plan;
    }
    if (!a.passes || !b.passes) {
        const CopyState& damaged = a.passes ? b : a;
        const CopyState& sound = a.passes ? a : b;
        // One edit to the damaged copy is enough to refuse, even when the other copy is edited as
        // well.
        if (a.passes ? editedB : editedA) {
            plan.refusal = CopyRefusal{CopyRefusal::Kind::damaged, damaged.name, sound.name, "", 0, 0};
            return plan;
        }
        // Only the sound copy was edited: it alone is written and resealed.
        if (sound.sealAt) plan.sealed.push_back(*sound.sealAt);
        plan.leftDamaged = damaged.name;
        plan.writtenAlone = sound.name;
        return plan;
    }
    // Both copies get the edits before any mirroring, so each direction knows which bytes the
    // other side wrote itself.
    LaidCopy laidA = layEdits(a, edits), laidB = layEdits(b, edits);
    std::vector<Write> intoA, intoB;
    mirrorInto(laidA, laidB, b, own, intoB);
    mirrorInto(laidB, laidA, a, own, intoA);
    // What the copies would hold afterwards must agree in every shared byte.
    for (std::size_t i = 0; i < laidA.bytes.size() || i < laidB.bytes.size(); ++i) {
        // Guards the indexing below: a stretch that only one copy has is itself a disagreement.
        if (i >= laidA.bytes.size() || i >= laidB.bytes.size()) {
            plan.refusal = fieldAt(i, 0);
            return plan;
        }
        const std::size_t length = std::min(laidA.bytes[i].size(), laidB.bytes[i].size());
        for (std::size_t j = 0; j < length; ++j)
            if (!own(i, j) && laidA.bytes[i][j] != laidB.bytes[i][j]) {
                // Two cases lead here: the copies already differed in a byte that no edit wrote,
                // or the edits wrote different values to the same byte of both. A byte written in
                // just one copy was made equal by the mirroring.
                plan.refusal = fieldAt(i, j);
                return plan;
            }
        // Compared after the common bytes, so a difference in content is named before one in
        // length.
        if (laidA.bytes[i].size() != laidB.bytes[i].size()) {
            plan.refusal = fieldAt(i, length);
            return plan;
        }
    }
    plan.mirrored = std::move(intoA);
    plan.mirrored.insert(plan.mirrored.end(), intoB.begin(), intoB.end());
    const auto mirroredRanges = rangesOf(plan.mirrored);
    // A copy needs a new seal when an edit or a mirrored write touches it. An edit confined to
    // bytes a copy keeps for itself mirrors nothing, so the partner's seal is left as it is.
    for (const CopyState* copy : {&a, &b})
        if (copy->sealAt && (touchesCopy(*copy, ranges) || touchesCopy(*copy, mirroredRanges)))
            plan.sealed.push_back(*copy->sealAt);
    return plan;
}

CopyRefusal disagreement(const CopyState& a, const CopyState& b, const char* key, std::int64_t index,
                         std::uint64_t offset) {
    return CopyRefusal{CopyRefusal::Kind::disagree, a.name, b.name, key, index, offset};
}

// ---- GPT

// A GPT header with the entry array it names, when both are in the ranges
// that are repaired at all.
struct GPTTable {
    Bytes header;
    // The number of leading bytes the header CRC covers; header itself holds the whole sector.
    std::uint32_t headerSize = 0;
    std::uint64_t arrayOffset = 0;
    Bytes array;
};

// Where the entry array of the header sector lies, when its fields are in
// the ranges that are read at all.
std::optional<std::pair<std::uint64_t, std::uint64_t>> gptArrayRegion(ByteView header, std::uint64_t sectorSize,
                                                                      std::uint64_t sectors) {
    const std::uint32_t entrySize = readUInt32LE(header, kGPTEntrySize);
    const std::uint32_t entryCount = readUInt32LE(header, kGPTEntryCount);
    const std::uint64_t entriesLBA = readUInt64LE(header, kGPTEntriesLBA);
    if (!isPowerOfTwo(entrySize) || entrySize < 128 || entrySize > kGPTMaximumEntrySize || entryCount < 1 ||
        entryCount > kGPTMaximumEntries || entriesLBA >= sectors)
        return std::nullopt;
    // entriesLBA is below the sector count, so its byte offset fits.
    const std::uint64_t offset = entriesLBA * sectorSize;
    // The end may still lie beyond the disk; readExactly turns that away in readGPTTable. With
    // 512-byte sectors, an array at LBA 2 with 128 entries of 128 bytes spans 1024 to 17408.
    return std::pair{offset, offset + std::uint64_t{entryCount} * entrySize};
}

std::optional<GPTTable> readGPTTable(SectorSource& source, std::uint64_t h) {
    const auto s = static_cast<std::uint64_t>(source.sectorSize());
    auto header = readExactly(source, h, s);
    if (!header || !hasText(*header, 0, kGPTSignature)) return std::nullopt;
    const std::uint32_t headerSize = readUInt32LE(*header, kGPTHeaderSize);
    const auto region = gptArrayRegion(*header, s, source.totalByteCount() / s);
    // The upper bound keeps the CRC in sealGPTHeader within the one sector that was read.
    if (headerSize < kGPTMinimumHeaderSize || headerSize > s || !region) return std::nullopt;
    auto array = readExactly(source, region->first, region->second - region->first);
    if (!array) return std::nullopt;
    return GPTTable{std::move(*header), headerSize, region->first, std::move(*array)};
}

// Whether the table's header CRC and entry-array CRC both match its bytes.
bool gptTableSeals(const GPTTable& table) {
    Bytes header = table.header;
    // Taken before sealing, which overwrites the field in this local copy.
    const std::uint32_t storedHeaderCRC = readUInt32LE(header, kGPTHeaderCRC);
    sealGPTHeader(header, table.headerSize);
    return readUInt32LE(header, kGPTHeaderCRC) == storedHeaderCRC &&
           readUInt32LE(table.header, kGPTEntriesCRC) == computeCRC32(table.array);
}

// One GPT copy at LBA own whose partner lies at LBA other. It passes when
// both CRCs hold, it names its own sector and its partner's, and no invalid
// finding lies in its header sector or its entry array.
CopyState gptCopy(SectorSource& source, std::uint64_t ownLBA, std::uint64_t otherLBA, const char* name) {
    const auto s = static_cast<std::uint64_t>(source.sectorSize());
    const std::uint64_t sectors = source.totalByteCount() / s;
    const std::uint64_t at = ownLBA * s;
    // Starts out as failing, with the header sector as its only region; each early return below
    // hands back that verdict.
    CopyState copy{name, {{at, at + s}}, {}, false, at};
    const auto sector = readExactly(source, at, s);
    if (!sector || !hasText(*sector, 0, kGPTSignature)) return copy;
    // Added before the table is read, so an edit to the array still counts as touching this copy
    // when the table turns out to be damaged.
    if (const auto region = gptArrayRegion(*sector, s, sectors)) copy.regions.push_back(*region);
    const auto table = readGPTTable(source, at);
    if (!table) return copy;
    copy.stretches = {{at, *sector}, {table->arrayOffset, table->array}};
    if (!gptTableSeals(*table) || readUInt64LE(*sector, kGPTMyLBA) != ownLBA ||
        readUInt64LE(*sector, kGPTAlternateLBA) != otherLBA)
        return copy;
    // A backup is checked as one that stands in for the primary, without the
    // checks that only a primary meets.
    const GPTHeader header = GPTHeader::parse(*sector);
    // gptCopyPlan fixes the primary at LBA 1 and puts the backup behind it, so the higher LBA is
    // the backup.
    const auto standsInFor = ownLBA > otherLBA ? std::optional(otherLBA) : std::nullopt;
    const auto findings = checkGPTPlausibility(source, at, ownLBA, header, standsInFor);
    copy.passes = noInvalidFindingIn(findings, at, at + s) &&
                  noInvalidFindingIn(findings, table->arrayOffset, table->arrayOffset + table->array.size());
    return copy;
}

bool hasGPTSignatureAt(SectorSource& source, std::uint64_t lba) {
    const auto s = static_cast<std::uint64_t>(source.sectorSize());
    const auto sector = readExactly(source, lba * s, s);
    return sector && hasText(*sector, 0, kGPTSignature);
}

// ---- exFAT

// The exFAT checksum sector of 11 boot-region sectors: flags and percent in
// use do not count.
Bytes exFATChecksumSector(ByteView sectors, std::uint64_t sectorSize) {
    std::uint32_t checksum = 0;
    for (std::uint64_t i = 0; i < sectors.size(); ++i) {
        // Indexes count from the start of the region, so the skipped bytes lie in its first sector
        // only.
        if (i == kExFATVolumeFlags || i == kExFATVolumeFlags + 1 || i == kExFATPercentInUse) continue;
        // Rotates the sum right by one bit and adds the next byte modulo 2^32. A sum of 1 rotates
        // to 0x80000000, and adding 0xEB gives 0x800000EB.
        checksum = ((checksum >> 1) | (checksum << 31)) + sectors[i];
    }
    Bytes sector(sectorSize);
    // The sum is repeated through the whole sector, 128 times in 512 bytes. The sector size must
    // be a multiple of 4, or the last write would run past the end.
    for (std::uint64_t i = 0; i < sectorSize; i += 4) putUInt32LE(sector, i, checksum);
    return sector;
}

// ---- Boot sectors

// NTFS keeps its backup boot sector right after the counted sectors, which
// the format tools make the partition's last sector. The backup stays
// inside the partition whatever the count says.
std::optional<std::uint64_t> ntfsBackupOffset(SectorSource& source, ByteView boot, std::uint64_t v,
                                              std::uint64_t volumeEnd) {
    const std::uint16_t bytesPerSector = readUInt16LE(boot, kBytesPerSector);
    std::vector<std::uint64_t> candidates;
    const auto span = checkedMul(std::uint64_t{bytesPerSector}, readUInt64LE(boot, kNTFSTotalSectors));
    // The counted place is tried first. With v at 1048576 and 2047 sectors of 512 bytes it is
    // 2096640. A count that overflows or a sector size of zero adds no candidate.
    if (const auto counted = span ? checkedAdd(v, *span) : std::nullopt; bytesPerSector != 0 && counted)
        candidates.push_back(*counted);
    const std::uint64_t end = std::min(volumeEnd, source.totalByteCount());
    // The partition's last 512 bytes serve when the count is wrong, provided that a boot sector
    // and a separate backup both fit.
    if (end >= v + 2 * kBootSectorBytes) candidates.push_back(end - kBootSectorBytes);
    for (const std::uint64_t at : candidates) {
        // A count of zero would make the boot sector its own backup, which the first test
        // prevents. The second must come before the subtraction, which would wrap for a place past
        // the end.
        if (at <= v || at > end || end - at < kBootSectorBytes) continue;
        const auto sector = readExactly(source, at, kBootSectorBytes);
        if (sector && isNTFSBoot(*sector)) return at;
    }
    return std::nullopt;
}

// FAT32 keeps its backup boot sector among the reserved sectors.
std::optional<std::uint64_t> fat32BackupOffset(ByteView boot, std::uint64_t v) {
    // Zero in both the root entry count and the 16-bit FAT size marks FAT32; FAT12 and FAT16 use
    // both fields.
    if (!hasBootSignature(boot) || readUInt16LE(boot, kFATRootEntryCount) != 0 ||
        readUInt16LE(boot, kFATSectorsPerFAT16) != 0)
        return std::nullopt;
    const std::uint16_t backupSector = readUInt16LE(boot, kFAT32BackupBootSector);
    const std::uint16_t bytesPerSector = readUInt16LE(boot, kBytesPerSector);
    const std::uint16_t reservedSectors = readUInt16LE(boot, kFATReservedSectors);
    // 0 and 0xFFFF both mean that there is no backup.
    if (backupSector == 0 || backupSector == 0xFFFF || backupSector >= reservedSectors || bytesPerSector == 0)
        return std::nullopt;
    return checkedAdd(v, std::uint64_t{bytesPerSector} * backupSector);
}

// A boot sector and its backup, each judged by the volume's check.
CopyPlan bootSectorPlan(SectorSource& source, std::uint64_t v, std::uint64_t backupOffset,
                        const std::vector<Write>& edits, const char* bootName, const char* backupName,
                        const std::function<PlausibilityFindings(ByteView, std::uint64_t)>& check,
                        bool (*looksLikeBoot)(ByteView), const std::function<const char*(std::size_t)>& fieldKey) {
    auto copyAt = [&](std::uint64_t at, const char* name) {
        CopyState copy{name, {{at, at + kBootSectorBytes}}, {}, false, std::nullopt};
        const auto bytes = readExactly(source, at, kBootSectorBytes);
        if (!bytes || !looksLikeBoot(*bytes)) return copy;
        // The check also looks at the partner and records what it finds there at the partner's
        // offset. Counting only findings inside this copy's own 512 bytes keeps a damaged backup
        // from failing the boot sector.
        copy.passes = noInvalidFindingIn(check(*bytes, at), at, at + kBootSectorBytes);
        copy.stretches = {{at, *bytes}};
        return copy;
    };
    const CopyState boot = copyAt(v, bootName), backup = copyAt(backupOffset, backupName);
    // No byte belongs to one copy alone here, so the two sectors must agree in all 512 bytes. A
    // refusal gives the offset in the main boot sector, not in the backup.
    return planCopies(boot, backup, edits, [](std::size_t, std::size_t) { return false; },
                      [&](std::size_t, std::size_t at) { return disagreement(boot, backup, fieldKey(at), 0, v + at); });
}

} // namespace

bool EditRange::touches(std::uint64_t begin, std::uint64_t end) const {
    if (count <= 0) return false;
    // An edit running past the end of the offsets ends there.
    const std::uint64_t rangeEnd = checkedAdd(offset, static_cast<std::uint64_t>(count)).value_or(std::numeric_limits<std::uint64_t>::max());
    // Both ranges are half-open: an edit that ends at 512 does not touch a range that begins
    // there.
    return offset < end && begin < rangeEnd;
}

CopyPlan gptCopyPlan(SectorSource& source, std::uint64_t h, const std::vector<Write>& edits) {
    const auto s = static_cast<std::uint64_t>(source.sectorSize());
    const std::uint64_t sectors = source.totalByteCount() / s;
    // Three sectors are the least that can hold LBA 0, the primary at LBA 1 and a backup behind
    // it.
    if (h % s != 0 || sectors < 3) return {};
    // The primary lies at LBA 1; the tree shows the backup in its place when
    // the primary lacks its signature. The backup is where the primary says,
    // or else at the disk's last sector.
    const std::uint64_t primaryLBA = 1;
    std::uint64_t backupLBA = h / s;
    if (backupLBA == primaryLBA) {
        backupLBA = sectors - 1;
        if (const auto header = readExactly(source, h, s); header && hasText(*header, 0, kGPTSignature)) {
            const std::uint64_t named = readUInt64LE(*header, kGPTAlternateLBA);
            // The signature is required as well, so a damaged pointer to some other sector leaves
            // the last sector as the choice.
            if (named > primaryLBA && named < sectors && hasGPTSignatureAt(source, named)) backupLBA = named;
        }
    }
    // Only h = 0 ends here, since LBA 1 was replaced above by at least 2.
    if (backupLBA <= primaryLBA) return {};
    const CopyState primary = gptCopy(source, primaryLBA, backupLBA, "copy_gpt_primary");
    const CopyState backup = gptCopy(source, backupLBA, primaryLBA, "copy_gpt_backup");
    // Stretch 0 is the header sector and stretch 1 the entry array, which is shared in full. The
    // copies name themselves and each other in opposite order and have separate arrays, so
    // mirroring these fields would break the partner. MyLBA and AlternateLBA are adjacent and form
    // one range.
    const OwnBytes own = [](std::size_t stretch, std::size_t at) {
        const auto field = static_cast<std::int64_t>(at);
        return stretch == 0 && ((field >= kGPTHeaderCRC && field < kGPTHeaderCRC + 4) ||
                                (field >= kGPTMyLBA && field < kGPTAlternateLBA + 8) ||
                                (field >= kGPTEntriesLBA && field < kGPTEntriesLBA + 8) ||
                                (field >= kGPTEntriesCRC && field < kGPTEntriesCRC + 4));
    };
    const FieldNamer fieldAt = [&](std::size_t stretch, std::size_t at) {
        if (stretch == 0 || primary.stretches.size() < 2)
            return disagreement(primary, backup, fieldKeyAt(kGPTHeaderFields, at), 0, primary.regions[0].first + at);
        // The size is not zero, since readGPTTable accepted the header. Entries are numbered from
        // 1: with 128-byte entries, byte 300 of the array lies in entry 3.
        const std::uint32_t entrySize = readUInt32LE(primary.stretches[0].second, kGPTEntrySize);
        return disagreement(primary, backup, "copy_field_gpt_entry_format", static_cast<std::int64_t>(at / entrySize) + 1,
                            primary.stretches[1].first + at);
    };
    return planCopies(primary, backup, edits, own, fieldAt);
}

CopyPlan exFATCopyPlan(SectorSource& source, std::uint64_t v, std::uint64_t volumeEnd, const std::vector<Write>& edits) {
    const auto boot = readExactly(source, v, kBootSectorBytes);
    if (!boot || !hasText(*boot, 3, kExFATName)) return {};
    const std::uint8_t shift = (*boot)[kExFATSectorShift];
    if (shift < 9 || shift > 12) {
        // Without its sector size the region is damaged and its backup cannot be found.
        CopyPlan plan;
        if (touches(rangesOf(edits), v, v + kBootSectorBytes))
            plan.refusal = CopyRefusal{CopyRefusal::Kind::damaged, "copy_exfat_main", "copy_exfat_backup", "", 0, 0};
        return plan;
    }
    // A shift of 9 gives 512-byte sectors and a region of 6144 bytes; a shift of 12 gives 4096 and
    // 49152.
    const std::uint64_t z = std::uint64_t{1} << shift;
    const std::uint64_t regionBytes = kExFATRegionSectors * z;
    // Once the end of both regions is known to fit in 64 bits, the additions to v below cannot
    // wrap.
    if (!checkedAdd<std::uint64_t>(v, 2 * regionBytes)) return {};
    const std::uint64_t volumeBytes = volumeByteCount(source, v, volumeEnd);
    const std::uint64_t startSector = v / static_cast<std::uint64_t>(source.sectorSize());
    auto copyAt = [&](std::uint64_t at, const char* name) {
        CopyState copy{name, {{at, at + regionBytes}}, {}, false, at};
        const auto bytes = readExactly(source, at, regionBytes);
        // A copy with another sector size would have its checksum sector elsewhere and could not
        // be lined up with this one, so it counts as failing.
        if (!bytes || !hasText(*bytes, 3, kExFATName) || (*bytes)[kExFATSectorShift] != shift) return copy;
        const std::uint64_t checksummed = kExFATChecksummedSectors * z;
        const bool checksumHolds =
            exFATChecksumSector(ByteView(*bytes).first(checksummed), z) == slice(*bytes, checksummed, z);
        // The start sector and volume size stay those of the volume for both regions; only the
        // base offset changes, so that findings fall inside the region being judged.
        const auto findings = checkExFATPlausibility(ByteView(*bytes).first(kBootSectorBytes), source, at,
                                                     startSector, volumeBytes);
        copy.passes = checksumHolds && noInvalidFindingIn(findings, at, at + regionBytes);
        copy.stretches = {{at, *bytes}};
        return copy;
    };
    const CopyState main = copyAt(v, "copy_exfat_main"), backup = copyAt(v + regionBytes, "copy_exfat_backup");
    // Flags and percent in use change without the checksum or the backup;
    // the checksum sector is each region's own seal.
    const std::uint64_t checksummed = kExFATChecksummedSectors * z;
    const OwnBytes own = [checksummed](std::size_t, std::size_t at) {
        // The last test covers the whole checksum sector: an edit there is not mirrored, and the
        // two seals are not compared with each other.
        return at == kExFATVolumeFlags || at == kExFATVolumeFlags + 1 || at == kExFATPercentInUse || at >= checksummed;
    };
    return planCopies(main, backup, edits, own, [&](std::size_t, std::size_t at) {
        return disagreement(main, backup, at < kBootSectorBytes ? fieldKeyAt(kExFATFields, at) : "", 0, v + at);
    });
}

CopyPlan ntfsCopyPlan(SectorSource& source, std::uint64_t v, std::uint64_t volumeEnd, const std::vector<Write>& edits) {
    const auto boot = readExactly(source, v, kBootSectorBytes);
    if (!boot || !isNTFSBoot(*boot)) return {};
    const auto backupOffset = ntfsBackupOffset(source, *boot, v, volumeEnd);
    // Without a recognisable backup the plan stays empty, so an edit to the boot sector is neither
    // refused nor mirrored.
    if (!backupOffset) return {};
    const std::uint64_t startSector = v / static_cast<std::uint64_t>(source.sectorSize());
    const std::uint64_t volumeBytes = volumeByteCount(source, v, volumeEnd);
    return bootSectorPlan(
        source, v, *backupOffset, edits, "copy_ntfs_boot", "copy_ntfs_backup",
        [&](ByteView bytes, std::uint64_t at) {
            // The copy's own offset is the base, which places its findings in the range
            // bootSectorPlan looks at; the start sector remains the volume's, as both copies
            // should hold the same value.
            return checkNTFSPlausibility(bytes, source, at, startSector, volumeBytes);
        },
        isNTFSBoot, [](std::size_t at) { return fieldKeyAt(kNTFSFields, at); });
}

CopyPlan fat32CopyPlan(SectorSource& source, std::uint64_t v, std::uint64_t volumeEnd, const std::vector<Write>& edits) {
    const auto boot = readExactly(source, v, kBootSectorBytes);
    if (!boot) return {};
    // The place comes from the main sector alone and is not read yet. Unlike NTFS, a backup
    // without its signature therefore still takes part, as a damaged copy.
    const auto backupOffset = fat32BackupOffset(*boot, v);
    if (!backupOffset) return {};
    const std::uint64_t startSector = v / static_cast<std::uint64_t>(source.sectorSize());
    const std::uint64_t volumeBytes = volumeByteCount(source, v, volumeEnd);
    return bootSectorPlan(
        source, v, *backupOffset, edits, "copy_fat32_boot", "copy_fat32_backup",
        [&](ByteView bytes, std::uint64_t at) {
            return checkFATPlausibility(bytes, source, at, startSector, DiskFileSystemType::fat32, volumeBytes);
        },
        hasBootSignature, [](std::size_t at) { return fieldKeyAt(kFAT32Fields, at); });
}

std::vector<Write> gptSealWrites(SectorSource& source, std::uint64_t h, const std::vector<EditRange>& ranges) {
    std::vector<Write> writes;
    auto table = readGPTTable(source, h);
    if (!table) return writes;
    // The array CRC goes first because it lies inside the bytes the header CRC covers. A CRC that
    // the edits wrote themselves is kept, and the header CRC is then computed over that value.
    if (!touches(ranges, h + kGPTEntriesCRC, h + kGPTEntriesCRC + 4)) {
        // The header in memory is changed too, so that sealGPTHeader below sums the new array CRC
        // and not the one on disk.
        putUInt32LE(table->header, kGPTEntriesCRC, computeCRC32(table->array));
        writes.push_back({h + kGPTEntriesCRC, slice(table->header, kGPTEntriesCRC, 4)});
    }
    if (!touches(ranges, h + kGPTHeaderCRC, h + kGPTHeaderCRC + 4)) {
        sealGPTHeader(table->header, table->headerSize);
        writes.push_back({h + kGPTHeaderCRC, slice(table->header, kGPTHeaderCRC, 4)});
    }
    return writes;
}

std::vector<Write> exFATSealWrites(SectorSource& source, std::uint64_t r, const std::vector<EditRange>& ranges) {
    const auto boot = readExactly(source, r, kBootSectorBytes);
    if (!boot || !hasText(*boot, 3, kExFATName)) return {};
    const std::uint8_t shift = (*boot)[kExFATSectorShift];
    if (shift < 9 || shift > 12) return {};
    const std::uint64_t z = std::uint64_t{1} << shift;
    const std::uint64_t checksummed = kExFATChecksummedSectors * z;
    // An edit to any part of the checksum sector keeps that sector as edited, so no seal is
    // produced.
    if (!checkedAdd<std::uint64_t>(r, checksummed + z) || touches(ranges, r + checksummed, r + checksummed + z))
        return {};
    const auto sectors = readExactly(source, r, checksummed);
    if (!sectors) return {};
    return {Write{r + checksummed, exFATChecksumSector(*sectors, z)}};
}

} // namespace kx::ChecksumRepair
