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
constexpr std::size_t kBootSectorBytes = 512;

// GPT header fields.
constexpr std::int64_t kGPTHeaderSize = 12;
constexpr std::int64_t kGPTHeaderCRC = 16;
constexpr std::int64_t kGPTMyLBA = 24;
constexpr std::int64_t kGPTAlternateLBA = 32;
constexpr std::int64_t kGPTLastUsableLBA = 48;
constexpr std::int64_t kGPTEntriesLBA = 72;
constexpr std::int64_t kGPTEntryCount = 80;
constexpr std::int64_t kGPTEntrySize = 84;
constexpr std::int64_t kGPTEntriesCRC = 88;
constexpr std::uint32_t kGPTMinimumHeaderSize = 92;
constexpr std::uint32_t kGPTMaximumEntries = 4096;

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

bool touches(const std::vector<EditRange>& ranges, std::uint64_t begin, std::uint64_t end) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const EditRange& range) { return range.touches(begin, end); });
}

// Exactly count bytes, or nothing.
std::optional<Bytes> readExactly(SectorSource& source, std::uint64_t offset, std::uint64_t count) {
    if (!rangeFits(offset, count, source.totalByteCount())) return std::nullopt;
    Bytes bytes = source.read(offset, static_cast<std::int64_t>(count));
    if (bytes.size() != count) return std::nullopt;
    return bytes;
}

bool hasText(ByteView bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() && std::equal(text.begin(), text.end(), bytes.begin() + at);
}

void putUInt32LE(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putUInt64LE(Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes slice(const Bytes& bytes, std::size_t at, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
}

// The header CRC over [0, size) with the CRC field counted as zero.
void sealGPTHeader(Bytes& header, std::uint32_t size) {
    putUInt32LE(header, kGPTHeaderCRC, 0);
    putUInt32LE(header, kGPTHeaderCRC, computeCRC32(ByteView(header).first(size)));
}

bool isPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// A boot sector copied to its backup position, unless the user wrote there.
std::vector<Write> backupBootSector(SectorSource& source, std::uint64_t volumeOffset, const Bytes& boot,
                                    std::uint64_t backupOffset, const std::vector<EditRange>& ranges,
                                    bool (*looksLikeBoot)(ByteView)) {
    const auto backupEnd = checkedAdd<std::uint64_t>(backupOffset, kBootSectorBytes);
    if (!backupEnd || !touches(ranges, volumeOffset, volumeOffset + kBootSectorBytes) ||
        touches(ranges, backupOffset, *backupEnd))
        return {};
    const auto backup = readExactly(source, backupOffset, kBootSectorBytes);
    if (!backup || !looksLikeBoot(*backup)) return {};
    return {Write{backupOffset, boot}};
}

bool isNTFSBoot(ByteView bytes) { return hasText(bytes, 3, kNTFSName); }

// A GPT header with the entry array it names, when both are in the ranges
// that are repaired at all.
struct GPTTable {
    Bytes header;
    std::uint32_t headerSize = 0;
    std::uint64_t arrayOffset = 0;
    Bytes array;

    bool touchedBy(const std::vector<EditRange>& ranges, std::uint64_t at) const {
        return touches(ranges, at, at + header.size()) ||
               touches(ranges, arrayOffset, arrayOffset + array.size());
    }
};

std::optional<GPTTable> readGPTTable(SectorSource& source, std::uint64_t h) {
    const auto s = static_cast<std::uint64_t>(source.sectorSize());
    const std::uint64_t sectors = source.totalByteCount() / s;
    auto header = readExactly(source, h, s);
    if (!header || !hasText(*header, 0, kGPTSignature)) return std::nullopt;
    const std::uint32_t headerSize = readUInt32LE(*header, kGPTHeaderSize);
    const std::uint32_t entrySize = readUInt32LE(*header, kGPTEntrySize);
    const std::uint32_t entryCount = readUInt32LE(*header, kGPTEntryCount);
    const std::uint64_t entriesLBA = readUInt64LE(*header, kGPTEntriesLBA);
    if (headerSize < kGPTMinimumHeaderSize || headerSize > s || !isPowerOfTwo(entrySize) || entrySize < 128 ||
        entrySize > 4096 || entryCount < 1 || entryCount > kGPTMaximumEntries || entriesLBA >= sectors)
        return std::nullopt;
    // entriesLBA is below the sector count, so its byte offset fits.
    const std::uint64_t arrayOffset = entriesLBA * s;
    auto array = readExactly(source, arrayOffset, std::uint64_t{entryCount} * entrySize);
    if (!array) return std::nullopt;
    return GPTTable{std::move(*header), headerSize, arrayOffset, std::move(*array)};
}

// The array CRC and the header CRC of the table at h, each unless the user
// wrote that field.
void resealGPTTable(GPTTable& table, std::uint64_t h, const std::vector<EditRange>& ranges, std::vector<Write>& writes) {
    if (!touches(ranges, h + kGPTEntriesCRC, h + kGPTEntriesCRC + 4)) {
        putUInt32LE(table.header, kGPTEntriesCRC, computeCRC32(table.array));
        writes.push_back({h + kGPTEntriesCRC, slice(table.header, kGPTEntriesCRC, 4)});
    }
    if (!touches(ranges, h + kGPTHeaderCRC, h + kGPTHeaderCRC + 4)) {
        sealGPTHeader(table.header, table.headerSize);
        writes.push_back({h + kGPTHeaderCRC, slice(table.header, kGPTHeaderCRC, 4)});
    }
}

// Whether the table's header CRC and entry-array CRC both match its bytes.
bool gptTableSeals(const GPTTable& table) {
    Bytes header = table.header;
    const std::uint32_t storedHeaderCRC = readUInt32LE(header, kGPTHeaderCRC);
    sealGPTHeader(header, table.headerSize);
    return readUInt32LE(header, kGPTHeaderCRC) == storedHeaderCRC &&
           readUInt32LE(table.header, kGPTEntriesCRC) == computeCRC32(table.array);
}

// The exFAT checksum sector of 11 boot-region sectors: flags and percent in
// use do not count.
Bytes exFATChecksumSector(ByteView sectors, std::uint64_t sectorSize) {
    std::uint32_t checksum = 0;
    for (std::uint64_t i = 0; i < sectors.size(); ++i) {
        if (i == kExFATVolumeFlags || i == kExFATVolumeFlags + 1 || i == kExFATPercentInUse) continue;
        checksum = ((checksum >> 1) | (checksum << 31)) + sectors[i];
    }
    Bytes sector(sectorSize);
    for (std::uint64_t i = 0; i < sectorSize; i += 4) putUInt32LE(sector, i, checksum);
    return sector;
}

// NTFS keeps its backup boot sector right after the counted sectors. The
// sector count may be the user's edit: the backup stays inside the
// partition whatever it says.
std::optional<std::uint64_t> ntfsBackupOffset(ByteView boot, std::uint64_t v, std::uint64_t volumeEnd) {
    const std::uint16_t bytesPerSector = readUInt16LE(boot, kBytesPerSector);
    const auto span = checkedMul(std::uint64_t{bytesPerSector}, readUInt64LE(boot, kNTFSTotalSectors));
    const auto backupOffset = span ? checkedAdd(v, *span) : std::nullopt;
    if (bytesPerSector == 0 || !backupOffset || *backupOffset > volumeEnd ||
        volumeEnd - *backupOffset < kBootSectorBytes)
        return std::nullopt;
    return backupOffset;
}

// FAT32 keeps its backup boot sector among the reserved sectors.
std::optional<std::uint64_t> fat32BackupOffset(ByteView boot, std::uint64_t v) {
    if (!hasBootSignature(boot) || readUInt16LE(boot, kFATRootEntryCount) != 0 ||
        readUInt16LE(boot, kFATSectorsPerFAT16) != 0)
        return std::nullopt;
    const std::uint16_t backupSector = readUInt16LE(boot, kFAT32BackupBootSector);
    const std::uint16_t bytesPerSector = readUInt16LE(boot, kBytesPerSector);
    const std::uint16_t reservedSectors = readUInt16LE(boot, kFATReservedSectors);
    if (backupSector == 0 || backupSector == 0xFFFF || backupSector >= reservedSectors || bytesPerSector == 0)
        return std::nullopt;
    return checkedAdd(v, std::uint64_t{bytesPerSector} * backupSector);
}

// One of the two copies of a structure: its stretches of bytes (a GPT
// header and its entry array; a boot region; a boot sector), whether it
// passed its checks before the edits, and whether the repair would seal it
// or copy it over the other.
struct StructureCopy {
    const char* name = "";
    std::vector<std::pair<std::uint64_t, Bytes>> stretches;
    bool passes = false;
    bool carried = false;
};

// Bytes (stretch, position) that each copy keeps for itself or that the
// repair computes anew, so that they say nothing about damage.
using OwnBytes = std::function<bool(std::size_t, std::size_t)>;

bool differsBeyondEdits(const StructureCopy& copy, const StructureCopy& other, const std::vector<EditRange>& ranges,
                        const OwnBytes& own) {
    if (copy.stretches.size() != other.stretches.size()) return true;
    for (std::size_t i = 0; i < copy.stretches.size(); ++i) {
        const auto& [offset, bytes] = copy.stretches[i];
        const Bytes& theirs = other.stretches[i].second;
        if (bytes.size() != theirs.size()) return true;
        for (std::size_t j = 0; j < bytes.size(); ++j)
            if (bytes[j] != theirs[j] && !own(i, j) && !touches(ranges, offset + j, offset + j + 1)) return true;
    }
    return false;
}

// A copy that failed its checks is carried only where it equals the other
// copy or the edits rewrite it. Copies that differ nowhere else carry no
// damage, whatever both of them fail.
std::optional<CopyRefusal> judgeCopies(const StructureCopy& a, const StructureCopy& b,
                                       const std::vector<EditRange>& ranges, const OwnBytes& own) {
    for (const auto& [copy, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
        if (copy->carried && !copy->passes && differsBeyondEdits(*copy, *other, ranges, own))
            return CopyRefusal{copy->name, other->name, !other->passes};
    return std::nullopt;
}

bool noInvalidFindingIn(const PlausibilityFindings& findings, std::uint64_t begin, std::uint64_t end) {
    for (auto it = findings.lower_bound(begin); it != findings.end() && it->first < end; ++it)
        if (plausibilitySeverity(it->second) == PlausibilitySeverity::invalid) return false;
    return true;
}

// A GPT copy passes when both its CRCs hold, it sits where it says and
// names the other copy as its partner, and no invalid finding lies in its
// header sector or its entry array.
bool gptCopyPasses(SectorSource& source, const GPTTable& table, std::uint64_t at, std::uint64_t otherLBA) {
    const auto s = static_cast<std::uint64_t>(source.sectorSize());
    if (!gptTableSeals(table)) return false;
    const GPTHeader header = GPTHeader::parse(table.header);
    const std::uint64_t ownLBA = at / s;
    if (header.currentLBA != ownLBA || header.backupLBA != otherLBA) return false;
    // The copy behind the usable sectors is checked as one that stands in
    // for the other, without the checks that only a primary meets.
    const auto standsInFor = ownLBA > otherLBA ? std::optional(otherLBA) : std::nullopt;
    const auto findings = checkGPTPlausibility(source, at, ownLBA, header, standsInFor);
    return noInvalidFindingIn(findings, at, at + s) &&
           noInvalidFindingIn(findings, table.arrayOffset, table.arrayOffset + table.array.size());
}

// A partition without a length reaches to the end of the disk, as the
// plausibility checks count it.
std::uint64_t volumeByteCount(SectorSource& source, std::uint64_t v, std::uint64_t volumeEnd) {
    const std::uint64_t total = source.totalByteCount();
    return volumeEnd > v ? volumeEnd - v : total - std::min(total, v);
}

// Names of the copies, as string keys.
const char* gptCopyName(std::uint64_t ownLBA, std::uint64_t otherLBA) {
    return ownLBA < otherLBA ? "copy_gpt_primary" : "copy_gpt_backup";
}

} // namespace

bool EditRange::touches(std::uint64_t begin, std::uint64_t end) const {
    if (count <= 0) return false;
    // An edit running past the end of the offsets ends there.
    const std::uint64_t rangeEnd = checkedAdd(offset, static_cast<std::uint64_t>(count)).value_or(std::numeric_limits<std::uint64_t>::max());
    return offset < end && begin < rangeEnd;
}

std::vector<Write> gptWrites(SectorSource& source, std::uint64_t h, const std::vector<EditRange>& ranges) {
    std::vector<Write> writes;
    const auto s = static_cast<std::uint64_t>(source.sectorSize());
    const std::uint64_t total = source.totalByteCount();
    const std::uint64_t sectors = total / s;
    auto primary = readGPTTable(source, h);
    if (!primary) return writes;
    const std::uint64_t ownLBA = readUInt64LE(primary->header, kGPTMyLBA);
    const std::uint64_t backupLBA = readUInt64LE(primary->header, kGPTAlternateLBA);
    const bool hasBackup = backupLBA != ownLBA && backupLBA < sectors;
    const std::uint64_t backupOffset = backupLBA * s;  // below the total byte count when hasBackup

    if (!primary->touchedBy(ranges, h)) {
        // An edit of the backup table alone gets the backup's own CRCs.
        if (!hasBackup) return writes;
        auto backup = readGPTTable(source, backupOffset);
        if (backup && backup->touchedBy(ranges, backupOffset)) resealGPTTable(*backup, backupOffset, ranges, writes);
        return writes;
    }
    resealGPTTable(*primary, h, ranges, writes);

    // The backup copy, only where it cannot land on the backup header, the
    // usable area or past the disk.
    const std::uint64_t entriesLBA = readUInt64LE(primary->header, kGPTEntriesLBA);
    const std::uint64_t lastUsableLBA = readUInt64LE(primary->header, kGPTLastUsableLBA);
    const std::uint64_t arrayBytes = primary->array.size();
    if (!hasBackup) return writes;
    auto backup = readExactly(source, backupOffset, s);
    if (!backup || !hasText(*backup, 0, kGPTSignature)) return writes;
    const std::uint64_t backupEntriesLBA = readUInt64LE(*backup, kGPTEntriesLBA);
    if (backupEntriesLBA >= sectors || backupEntriesLBA == entriesLBA || backupEntriesLBA <= lastUsableLBA)
        return writes;
    const std::uint64_t backupArrayOffset = backupEntriesLBA * s;
    if (!rangeFits(backupArrayOffset, arrayBytes, total)) return writes;
    if (backupArrayOffset < backupOffset + s && backupOffset < backupArrayOffset + arrayBytes) return writes;
    // The user's own edits of the backup stay; its CRCs follow them.
    if (touches(ranges, backupOffset, backupOffset + s) ||
        touches(ranges, backupArrayOffset, backupArrayOffset + arrayBytes)) {
        if (auto table = readGPTTable(source, backupOffset)) resealGPTTable(*table, backupOffset, ranges, writes);
        return writes;
    }

    const std::uint32_t headerSize = primary->headerSize;
    std::copy(primary->header.begin(), primary->header.begin() + headerSize, backup->begin());
    putUInt64LE(*backup, kGPTMyLBA, backupLBA);
    putUInt64LE(*backup, kGPTAlternateLBA, ownLBA);
    putUInt64LE(*backup, kGPTEntriesLBA, backupEntriesLBA);
    sealGPTHeader(*backup, headerSize);
    writes.push_back({backupOffset, slice(*backup, 0, headerSize)});
    writes.push_back({backupArrayOffset, primary->array});
    return writes;
}

std::vector<Write> exFATWrites(SectorSource& source, std::uint64_t v, const std::vector<EditRange>& ranges) {
    std::vector<Write> writes;
    const auto boot = readExactly(source, v, kBootSectorBytes);
    if (!boot || !hasText(*boot, 3, kExFATName)) return writes;
    const std::uint8_t shift = (*boot)[kExFATSectorShift];
    if (shift < 9 || shift > 12) return writes;
    const std::uint64_t z = std::uint64_t{1} << shift;
    const std::uint64_t checksummed = kExFATChecksummedSectors * z;
    const std::uint64_t regionBytes = kExFATRegionSectors * z;
    if (!checkedAdd<std::uint64_t>(v, 2 * regionBytes)) return writes;
    const std::uint64_t backup = v + regionBytes;
    const bool mainEdited = touches(ranges, v, v + checksummed);
    const bool backupEdited = touches(ranges, backup, backup + checksummed);
    if (!mainEdited && !backupEdited) return writes;
    const auto region = readExactly(source, v, 2 * regionBytes);
    if (!region) return writes;

    if (mainEdited) {
        Bytes checksumSector = exFATChecksumSector(ByteView(*region).first(checksummed), z);
        if (touches(ranges, v + checksummed, v + regionBytes))
            checksumSector = slice(*region, checksummed, z);
        else
            writes.push_back({v + checksummed, checksumSector});
        // The backup becomes a copy of the main region, unless the user
        // wrote into it.
        if (hasText(*region, regionBytes + 3, kExFATName) && !touches(ranges, backup, backup + regionBytes)) {
            Bytes copy = slice(*region, 0, checksummed);
            copy.insert(copy.end(), checksumSector.begin(), checksumSector.end());
            writes.push_back({backup, std::move(copy)});
            return writes;
        }
    }
    // An edited backup region gets a checksum sector of its own.
    if (backupEdited && hasText(*region, regionBytes + 3, kExFATName) &&
        !touches(ranges, backup + checksummed, backup + regionBytes))
        writes.push_back({backup + checksummed, exFATChecksumSector(ByteView(*region).subspan(regionBytes, checksummed), z)});
    return writes;
}

std::vector<Write> ntfsWrites(SectorSource& source, std::uint64_t v, std::uint64_t volumeEnd,
                              const std::vector<EditRange>& ranges) {
    const auto boot = readExactly(source, v, kBootSectorBytes);
    if (!boot || !isNTFSBoot(*boot)) return {};
    const auto backupOffset = ntfsBackupOffset(*boot, v, volumeEnd);
    if (!backupOffset) return {};
    return backupBootSector(source, v, *boot, *backupOffset, ranges, isNTFSBoot);
}

std::vector<Write> fat32Writes(SectorSource& source, std::uint64_t v, const std::vector<EditRange>& ranges) {
    const auto boot = readExactly(source, v, kBootSectorBytes);
    if (!boot) return {};
    const auto backupOffset = fat32BackupOffset(*boot, v);
    if (!backupOffset) return {};
    return backupBootSector(source, v, *boot, *backupOffset, ranges, hasBootSignature);
}

std::optional<CopyRefusal> gptCopyRefusal(SectorSource& source, std::uint64_t h, const std::vector<EditRange>& ranges) {
    const auto s = static_cast<std::uint64_t>(source.sectorSize());
    const auto table = readGPTTable(source, h);
    if (!table) return std::nullopt;
    const std::uint64_t ownLBA = h / s;
    const std::uint64_t otherLBA = readUInt64LE(table->header, kGPTAlternateLBA);
    if (otherLBA == ownLBA || otherLBA >= source.totalByteCount() / s) return std::nullopt;
    const std::uint64_t otherOffset = otherLBA * s;
    // Without the signature there is no second copy to keep.
    const auto otherSector = readExactly(source, otherOffset, s);
    if (!otherSector || !hasText(*otherSector, 0, kGPTSignature)) return std::nullopt;
    const auto other = readGPTTable(source, otherOffset);

    StructureCopy mine{gptCopyName(ownLBA, otherLBA),
                       {{h, slice(table->header, 0, table->headerSize)}, {table->arrayOffset, table->array}},
                       gptCopyPasses(source, *table, h, otherLBA), table->touchedBy(ranges, h)};
    StructureCopy theirs{gptCopyName(otherLBA, ownLBA), {{otherOffset, *otherSector}}, false,
                         touches(ranges, otherOffset, otherOffset + s)};
    if (other) {
        // With the other copy's own and partner sectors swapped, a sound
        // pair agrees in every byte but its CRCs and array positions.
        Bytes header = slice(other->header, 0, other->headerSize);
        std::swap_ranges(header.begin() + kGPTMyLBA, header.begin() + kGPTAlternateLBA, header.begin() + kGPTAlternateLBA);
        theirs.stretches = {{otherOffset, std::move(header)}, {other->arrayOffset, other->array}};
        theirs.passes = gptCopyPasses(source, *other, otherOffset, ownLBA);
        theirs.carried = other->touchedBy(ranges, otherOffset);
    }
    // Each copy keeps its own array position; the CRCs are computed anew.
    const OwnBytes own = [](std::size_t stretch, std::size_t at) {
        const auto field = static_cast<std::int64_t>(at);
        return stretch == 0 && ((field >= kGPTHeaderCRC && field < kGPTHeaderCRC + 4) ||
                                (field >= kGPTEntriesLBA && field < kGPTEntriesLBA + 8) ||
                                (field >= kGPTEntriesCRC && field < kGPTEntriesCRC + 4));
    };
    return judgeCopies(mine, theirs, ranges, own);
}

std::optional<CopyRefusal> exFATCopyRefusal(SectorSource& source, std::uint64_t v, std::uint64_t volumeEnd,
                                            const std::vector<EditRange>& ranges) {
    const auto boot = readExactly(source, v, kBootSectorBytes);
    if (!boot || !hasText(*boot, 3, kExFATName)) return std::nullopt;
    const std::uint8_t shift = (*boot)[kExFATSectorShift];
    if (shift < 9 || shift > 12) return std::nullopt;
    const std::uint64_t z = std::uint64_t{1} << shift;
    const std::uint64_t checksummed = kExFATChecksummedSectors * z;
    const std::uint64_t regionBytes = kExFATRegionSectors * z;
    if (!checkedAdd<std::uint64_t>(v, 2 * regionBytes)) return std::nullopt;
    const std::uint64_t backup = v + regionBytes;
    const bool mainEdited = touches(ranges, v, v + checksummed);
    const bool backupEdited = touches(ranges, backup, backup + checksummed);
    if (!mainEdited && !backupEdited) return std::nullopt;
    const auto region = readExactly(source, v, 2 * regionBytes);
    if (!region || !hasText(*region, regionBytes + 3, kExFATName)) return std::nullopt;

    const std::uint64_t volumeBytes = volumeByteCount(source, v, volumeEnd);
    const std::uint64_t startSector = v / static_cast<std::uint64_t>(source.sectorSize());
    auto copyAt = [&](std::uint64_t at, const char* name, bool carried) {
        const Bytes bytes = slice(*region, at - v, regionBytes);
        const bool checksumHolds =
            exFATChecksumSector(ByteView(bytes).first(checksummed), z) == slice(bytes, checksummed, z);
        const auto findings = checkExFATPlausibility(ByteView(bytes).first(kBootSectorBytes), source, at, startSector,
                                                     volumeBytes);
        return StructureCopy{name, {{at, bytes}}, checksumHolds && noInvalidFindingIn(findings, at, at + regionBytes),
                             carried};
    };
    // Flags and percent in use change without the checksum; the checksum
    // sector is computed anew.
    const OwnBytes own = [checksummed](std::size_t, std::size_t at) {
        return at == kExFATVolumeFlags || at == kExFATVolumeFlags + 1 || at == kExFATPercentInUse || at >= checksummed;
    };
    return judgeCopies(copyAt(v, "copy_exfat_main", mainEdited), copyAt(backup, "copy_exfat_backup", backupEdited),
                       ranges, own);
}

namespace {

// A boot sector copied to its backup: only the copy from the edited boot
// sector carries anything.
std::optional<CopyRefusal> bootSectorCopyRefusal(
    SectorSource& source, std::uint64_t v, const Bytes& boot, std::uint64_t backupOffset,
    const std::vector<EditRange>& ranges, const char* bootName, const char* backupName,
    const std::function<PlausibilityFindings(ByteView, std::uint64_t)>& check) {
    if (!touches(ranges, v, v + kBootSectorBytes) || touches(ranges, backupOffset, backupOffset + kBootSectorBytes))
        return std::nullopt;
    const auto backup = readExactly(source, backupOffset, kBootSectorBytes);
    if (!backup) return std::nullopt;
    auto passes = [&](const Bytes& bytes, std::uint64_t at) {
        return noInvalidFindingIn(check(bytes, at), at, at + kBootSectorBytes);
    };
    return judgeCopies({bootName, {{v, boot}}, passes(boot, v), true},
                       {backupName, {{backupOffset, *backup}}, passes(*backup, backupOffset), false}, ranges,
                       [](std::size_t, std::size_t) { return false; });
}

} // namespace

std::optional<CopyRefusal> ntfsCopyRefusal(SectorSource& source, std::uint64_t v, std::uint64_t volumeEnd,
                                           const std::vector<EditRange>& ranges) {
    const auto boot = readExactly(source, v, kBootSectorBytes);
    if (!boot || !isNTFSBoot(*boot)) return std::nullopt;
    const auto backupOffset = ntfsBackupOffset(*boot, v, volumeEnd);
    if (!backupOffset) return std::nullopt;
    const std::uint64_t startSector = v / static_cast<std::uint64_t>(source.sectorSize());
    return bootSectorCopyRefusal(source, v, *boot, *backupOffset, ranges, "copy_ntfs_boot", "copy_ntfs_backup",
                                 [&](ByteView bytes, std::uint64_t at) {
                                     return checkNTFSPlausibility(bytes, source, at, startSector, volumeEnd - v);
                                 });
}

std::optional<CopyRefusal> fat32CopyRefusal(SectorSource& source, std::uint64_t v, std::uint64_t volumeEnd,
                                            const std::vector<EditRange>& ranges) {
    const auto boot = readExactly(source, v, kBootSectorBytes);
    if (!boot) return std::nullopt;
    const auto backupOffset = fat32BackupOffset(*boot, v);
    if (!backupOffset) return std::nullopt;
    const std::uint64_t startSector = v / static_cast<std::uint64_t>(source.sectorSize());
    const std::uint64_t volumeBytes = volumeByteCount(source, v, volumeEnd);
    return bootSectorCopyRefusal(source, v, *boot, *backupOffset, ranges, "copy_fat32_boot", "copy_fat32_backup",
                                 [&](ByteView bytes, std::uint64_t at) {
                                     return checkFATPlausibility(bytes, source, at, startSector,
                                                                 DiskFileSystemType::fat32, volumeBytes);
                                 });
}

} // namespace kx::ChecksumRepair
