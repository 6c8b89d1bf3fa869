/*
 * Checks an ISO 9660 primary or Joliet volume descriptor against the format's rules and the size
 * of the image. Numbers stored in both byte orders are compared with themselves first, and their
 * values are judged when the two halves agree. The block size is settled early, because later
 * checks multiply sector numbers by it. Dates go through a classifier that tells unset, valid and
 * invalid apart; valid ones are then converted to seconds or compared as text.
 */
#include "foundation/ByteReaders.h"
#include "foundation/TextDecoding.h"
#include "plausibility/PlausibilityChecks.h"

#include <bit>
#include <chrono>
#include <cstring>

namespace kx {

namespace {

constexpr std::uint8_t kPrimaryDescriptorType = 1;
constexpr std::uint8_t kSupplementaryDescriptorType = 2;
constexpr std::uint32_t kDefaultBlockSize = 2048;
constexpr std::uint8_t kDirectoryFlag = 0x02;
// Four date fields of 17 bytes follow one another: creation, modification, expiration and
// effective date.
constexpr std::int64_t kDateOffsets[] = {813, 830, 847, 864};
constexpr std::int64_t kCreationDate = 813;
constexpr std::int64_t kModificationDate = 830;
// The time zone is not subtracted when a date is compared with the clock, so a local time may seem
// up to 13 hours ahead. One day covers that.
constexpr std::int64_t kRecordingTimeSlackSeconds = 86400;

// Seconds since 1970 of a valid date's "yyyyMMddHHmmss" in GMT; nothing for
// a calendar date that does not exist.
std::optional<std::int64_t> secondsSinceEpoch(const std::string& digits) {
    using namespace std::chrono;
    // Expects digits that classifyISO9660Date has accepted. That function lets day 31 pass in any
    // month; ok() here rejects dates such as 30 February. A leap second of 60 gives nothing as
    // well, so such a date is not compared with the clock.
    const year_month_day date{year(static_cast<int>(parseDecimalField(digits, 0, 4))),
                              month(static_cast<unsigned>(parseDecimalField(digits, 4, 6))),
                              day(static_cast<unsigned>(parseDecimalField(digits, 6, 8)))};
    const std::int64_t second = parseDecimalField(digits, 12, 14);
    if (!date.ok() || second > 59) return std::nullopt;
    const auto days = sys_days(date).time_since_epoch().count();
    // For "19700102030405" this is 86400 + 3 × 3600 + 4 × 60 + 5 = 97445.
    return static_cast<std::int64_t>(days) * 86400 + parseDecimalField(digits, 8, 10) * 3600 +
           parseDecimalField(digits, 10, 12) * 60 + second;
}

} // namespace

// Reads the characters from `from` up to but not including `to`: positions 4 to 6 of "20240315"
// give 3. An empty or overlong range, a lone sign or any other character gives -1.
std::int64_t parseDecimalField(std::string_view text, std::size_t from, std::size_t to) {
    if (from >= to || to > text.size()) return -1;
    std::string_view digits = text.substr(from, to - from);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Eighteen digits stay below 2^63, so the loop cannot overflow.
    if (digits.empty() || digits.size() > 18) return -1;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The early returns for a missing or malformed field hand back the result as it was constructed,
// so the default kind decides how those are reported.
ISO9660DateClass classifyISO9660Date(ByteView descriptor, std::int64_t offset) {
    ISO9660DateClass result;
    // Sixteen digits are followed by one signed byte for the time zone.
    const auto field = readBytes(descriptor, offset, 17);
    if (!field) return result;
    const std::string digits = utf8Lossy(ByteView(*field).first(16));
    const auto zone = static_cast<std::int8_t>((*field)[16]);
    // An unset date is written as sixteen '0' characters, not zero bytes, with zone 0. It must be
    // recognised before the range checks, which would reject its month and day 0.
    if (digits == "0000000000000000" && zone == 0) {
        result.kind = ISO9660DateClass::Kind::unset;
        return result;
    }
    // The parts are cut out by position, so exactly 16 plain digits are required after decoding.
    if (digits.size() != 16) return result;
    for (char c : digits)
        if (c < '0' || c > '9') return result;
    const std::int64_t year = parseDecimalField(digits, 0, 4), month = parseDecimalField(digits, 4, 6),
                       day = parseDecimalField(digits, 6, 8), hour = parseDecimalField(digits, 8, 10),
                       minute = parseDecimalField(digits, 10, 12), second = parseDecimalField(digits, 12, 14);
    // The zone counts quarter hours from GMT: -48 is 12 hours behind, 52 is 13 hours ahead. The
    // last two digits, hundredths of a second, need no range check.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
        zone < -48 || zone > 52)
        return result;
    result.kind = ISO9660DateClass::Kind::valid;
    result.digits = digits;
    return result;
}

// A descriptor shorter than 2048 bytes gives an empty list, which means not checked. All fixed
// offsets below lie within that size.
PlausibilityFindings checkISO9660Plausibility(ByteView d, std::uint64_t base, bool isJoliet, std::uint64_t imageBytes,
                                              std::optional<std::uint32_t> primaryVolumeSpaceSize) {
    using enum PlausibilitySeverity;
    if (d.size() < 2048) return {};
    PlausibilityAccumulator acc{{}, base};
    const std::uint8_t type = readUInt8(d, 0);
    if (!isJoliet && type != kPrimaryDescriptorType) acc.record(0, invalid, "plaus_iso_type_primary");
    if (isJoliet && type != kSupplementaryDescriptorType) acc.record(0, invalid, "plaus_iso_type_joliet");
    if (std::memcmp(d.data() + 1, "CD001", 5) != 0) acc.record(1, invalid, "plaus_iso_signature");
    if (readUInt8(d, 6) != 1) acc.record(6, invalid, "plaus_iso_version");
    if (readUInt8(d, 7) != 0) acc.record(7, suspicious, "plaus_iso_null_byte");
    if (isJoliet) {
        const std::string escape(reinterpret_cast<const char*>(d.data() + 88), 3);
        // The three escape sequences name UCS-2 levels 1, 2 and 3, the character sets Joliet
        // allows.
        if (escape != "%/@" && escape != "%/C" && escape != "%/E") acc.record(88, invalid, "plaus_iso_joliet_escape");
    }

    // Such fields hold the number twice, little-endian first: 2048 is stored as 00 08 08 00.
    const std::uint16_t blockLE = readUInt16LE(d, 128);
    if (blockLE != readUInt16BE(d, 130)) acc.record(128, invalid, "plaus_iso_both_endian");
    else if (blockLE < 512 || !std::has_single_bit(blockLE)) acc.record(128, invalid, "plaus_iso_block_size");
    else if (blockLE != kDefaultBlockSize) acc.record(128, suspicious, "plaus_iso_block_size_unusual");
    // An unusable block size falls back to 2048 so that the position checks below can still run.
    // When the halves disagree, a plausible little-endian half is still used.
    const std::uint64_t block = blockLE >= 512 && std::has_single_bit(blockLE) ? blockLE : kDefaultBlockSize;

    // 32-bit values times a block size of at most 32 KiB: no 64-bit product wraps.
    const std::uint32_t volumeSize = readUInt32LE(d, 80);
    if (volumeSize != readUInt32BE(d, 84)) acc.record(80, invalid, "plaus_iso_both_endian");
    else if (volumeSize == 0) acc.record(80, invalid, "plaus_iso_volume_size_zero");
    else if (volumeSize * block > imageBytes) acc.record(80, invalid, "plaus_iso_volume_beyond_image");
    else if (isJoliet && primaryVolumeSpaceSize && *primaryVolumeSpaceSize != volumeSize)
        acc.record(80, suspicious, "plaus_iso_joliet_size_differs");

    const std::uint16_t setSize = readUInt16LE(d, 120);
    if (setSize != readUInt16BE(d, 122)) acc.record(120, suspicious, "plaus_iso_both_endian");
    else if (setSize == 0) acc.record(120, suspicious, "plaus_iso_set_size_zero");
    if (readUInt16LE(d, 124) == 0) acc.record(124, suspicious, "plaus_iso_sequence_zero");

    const std::uint32_t pathTableSize = readUInt32LE(d, 132);
    if (pathTableSize != readUInt32BE(d, 136)) acc.record(132, invalid, "plaus_iso_both_endian");
    else if (pathTableSize <= 9) acc.record(132, invalid, "plaus_iso_path_table_size");
    const std::uint32_t pathTableL = readUInt32LE(d, 140);
    if (pathTableL == 0) acc.record(140, invalid, "plaus_iso_path_table_sector");
    else if (pathTableL * block + pathTableSize > imageBytes) acc.record(140, invalid, "plaus_iso_path_table_beyond");
    if (readUInt32BE(d, 148) == 0) acc.record(148, suspicious, "plaus_iso_path_table_m_zero");

    // The root directory record is embedded at byte 156; its extent, length and flags are at 158,
    // 166 and 181.
    const std::uint32_t rootExtent = readUInt32LE(d, 158);
    if (rootExtent != readUInt32BE(d, 162)) acc.record(158, invalid, "plaus_iso_both_endian");
    else if (rootExtent == 0 || rootExtent * block >= imageBytes) acc.record(158, invalid, "plaus_iso_root_extent");
    else if ((readUInt8(d, 181) & kDirectoryFlag) == 0) acc.record(158, invalid, "plaus_iso_root_not_directory");
    const std::uint32_t rootLength = readUInt32LE(d, 166);
    if (rootLength != readUInt32BE(d, 170)) acc.record(166, invalid, "plaus_iso_both_endian");
    else if (rootLength == 0) acc.record(166, invalid, "plaus_iso_root_size_zero");
    else if (rootLength % block != 0) acc.record(166, suspicious, "plaus_iso_root_size_alignment");

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    for (std::int64_t offset : kDateOffsets) {
        const ISO9660DateClass date = classifyISO9660Date(d, offset);
        if (date.kind == ISO9660DateClass::Kind::invalid) acc.record(static_cast<std::uint64_t>(offset), invalid, "plaus_iso_date_invalid");
        // Expiration and effective dates may rightly lie in the future, so just the first two
        // fields are compared with the clock.
        if (date.kind != ISO9660DateClass::Kind::valid || (offset != kCreationDate && offset != kModificationDate)) continue;
        const auto seconds = secondsSinceEpoch(date.digits);
        if (seconds && *seconds > now + kRecordingTimeSlackSeconds)
            acc.record(static_cast<std::uint64_t>(offset), suspicious, "plaus_apfs_time_in_future");
    }
    const ISO9660DateClass created = classifyISO9660Date(d, kCreationDate);
    const ISO9660DateClass modified = classifyISO9660Date(d, kModificationDate);
    // Both strings have 16 digits with the largest unit first, so text order is the order of the
    // written times. The zone is not part of it.
    if (created.kind == ISO9660DateClass::Kind::valid && modified.kind == ISO9660DateClass::Kind::valid &&
        modified.digits < created.digits)
        acc.record(kModificationDate, suspicious, "plaus_iso_modified_before_created");
    if (readUInt8(d, 881) != 1) acc.record(881, suspicious, "plaus_iso_file_structure_version");
    if (readUInt8(d, 882) != 0) acc.record(882, suspicious, "plaus_iso_null_byte");
    return std::move(acc.findings);
}

} // namespace kx
