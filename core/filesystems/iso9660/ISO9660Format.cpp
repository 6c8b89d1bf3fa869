/*
 * Turns dates, names and numbers into the byte layouts of ISO 9660 records and descriptors, and
 * reads record dates back. Both date writers start from the same split into local time, so the
 * clock fields and the offset byte belong to one time zone. The append helpers grow the buffer
 * they are given, while the UCS-2 field writer overwrites part of a buffer that already has its
 * size. Text passes through ICU as UTF-16 on its way to names and fields.
 */
#include "filesystems/iso9660/ISO9660Format.h"

#include "foundation/ByteReaders.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace kx {

namespace {

// The defaults are what the date writers put down when the time cannot be converted: 1 January
// 1900, midnight, offset zero.
struct LocalComponents {
    int year = 1900;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    long offsetSeconds = 0;
};

// Uses the time zone of the running system, with the offset in force at that date, so summer time
// is included.
LocalComponents localComponents(ISO9660Date date) {
    LocalComponents c;
    std::time_t t = static_cast<std::time_t>(date.time_since_epoch().count());
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.offsetSeconds = tm.tm_gmtoff;
    return c;
}

// The format counts the offset in quarter hours as a signed byte: 7200 seconds give 8, and -12600
// give -14. A part of a quarter is dropped, so 1200 seconds give 1.
std::uint8_t offsetByte(long offsetSeconds) {
    long units = offsetSeconds / 900; // truncates toward zero
    units = std::clamp(units, -128L, 127L);
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(units));
}

} // namespace

bool iso9660HasJolietEscape(ByteView descriptor) {
    // The sequence occupies bytes 88 to 90, so a shorter descriptor cannot be compared.
    if (descriptor.size() < 91) return false;
    for (const auto& escape : jolietEscapeSequences) {
        if (std::equal(escape.begin(), escape.end(), descriptor.begin() + 88)) return true;
    }
    return false;
}

std::optional<ISO9660Date> iso9660DecodeRecordDate(ByteView data, std::int64_t offset) {
    auto at = [&](std::int64_t i) -> std::uint8_t {
        // A negative offset, or a sum that would overflow, becomes position -1 instead of wrapping
        // round.
        auto position = offset >= 0 && i <= INT64_MAX - offset ? offset + i : -1;
        return readUInt8(data, position);
    };
    int year = at(0) + 1900;
    int month = at(1);
    int day = at(2);
    int hour = at(3);
    int minute = at(4);
    int second = at(5);
    long offsetSeconds = static_cast<long>(static_cast<std::int8_t>(at(6))) * 900;
    // Only month and day are checked, which also turns away a field of zeros. An hour, minute or
    // second out of range is carried over by the sums below, so hour 25 becomes 1 o'clock the next
    // day.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;

    using namespace std::chrono;
    // The signed byte can reach 127 quarter hours, but 18 hours is 72, so values from -72 to 72
    // are taken as real offsets.
    if (offsetSeconds >= -18 * 3600 && offsetSeconds <= 18 * 3600) {
        // Lenient like a calendar: day 31 of a short month runs into the next.
        sys_days days = sys_days(std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) / 1) +
                        std::chrono::days(day - 1);
        auto local = sys_seconds(days) + hours(hour) + minutes(minute) + seconds(second);
        // The offset is local time minus UTC, so it is taken away: 12:00 with an offset byte of 8
        // is 10:00 UTC.
        return local - seconds(offsetSeconds);
    }
    // An offset beyond what a time zone can be: the components are local time.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Leaves it to mktime to find out whether summer time was in force.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // The value -1 means failure but is also the second before 1970 began, so it is accepted when
    // the fields read 31 December 1969.
    if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) {
        return std::nullopt;
    }
    return ISO9660Date(seconds(t));
}

Bytes iso9660RecordDate(ISO9660Date date) {
    auto c = localComponents(date);
    Bytes bytes(7);
    // One byte holds the years since 1900: 2024 is stored as 124, and years outside 1900 to 2155
    // are held at the nearest end, with the other fields unchanged.
    bytes[0] = static_cast<std::uint8_t>(std::clamp(c.year - 1900, 0, 255));
    bytes[1] = static_cast<std::uint8_t>(c.month);
    bytes[2] = static_cast<std::uint8_t>(c.day);
    bytes[3] = static_cast<std::uint8_t>(c.hour);
    bytes[4] = static_cast<std::uint8_t>(c.minute);
    bytes[5] = static_cast<std::uint8_t>(c.second);
    bytes[6] = offsetByte(c.offsetSeconds);
    return bytes;
}

// Sixteen digits, the last two being hundredths of a second, and then the offset byte, 17 bytes in
// all. 5 March 2024, 07:08:09 gives 2024030507080900.
Bytes iso9660VolumeDate(ISO9660Date date) {
    auto c = localComponents(date);
    char text[64];
    // Holding the year to four digits keeps the text at exactly the 16 characters copied below.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", std::clamp(c.year, 0, 9999), c.month, c.day,
                  c.hour, c.minute, c.second);
    Bytes bytes(text, text + 16);
    bytes.push_back(offsetByte(c.offsetSeconds));
    return bytes;
}

// Digit characters, not zero bytes, fill the first 16 places; only the offset is a binary zero.
Bytes iso9660UnsetVolumeDate() {
    Bytes bytes(16, '0');
    bytes.push_back(0);
    return bytes;
}

// Gives one output character for each character a reader sees, so a letter with a combining accent
// becomes a single underscore. For example, "read me.txt" becomes "READ_ME.TXT".
std::string iso9660DCharacterName(std::string_view text) {
    icu::UnicodeString upper = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Upper-casing comes first because only capitals are kept, and the root locale makes the
    // result independent of the user's language. It can lengthen the text: a German sharp s
    // becomes SS.
    upper.toUpper(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string name;
    auto keep = [](char16_t unit) {
        return (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') || unit == u'_' || unit == u'.';
    };
    // Without a break iterator the text is taken by code points. A surrogate pair still gives one
    // underscore, but a combining accent now gets its own.
    if (U_FAILURE(status) || !characters) {
        for (int32_t i = 0; i < upper.length() && name.size() < iso9660MaxDCharacters; i = upper.moveIndex32(i, 1)) {
            char16_t unit = upper.charAt(i);
            name.push_back(keep(unit) && !U16_IS_LEAD(unit) ? static_cast<char>(unit) : '_');
        }
        return name;
    }
    characters->setText(upper);
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE && name.size() < iso9660MaxDCharacters;
         start = end, end = characters->next()) {
        // A character made of several UTF-16 units is replaced whole, even when its first unit is
        // a plain letter.
        bool single = end - start == 1 && keep(upper.charAt(start));
        name.push_back(single ? static_cast<char>(upper.charAt(start)) : '_');
    }
    return name;
}

// Writes big-endian units and fills the rest with UCS-2 spaces: "AB" in a width of 6 gives 00 41
// 00 42 00 20. Longer text is cut, and bytes past the end of the buffer are not written.
void iso9660UCS2Field(Bytes& buffer, std::size_t offset, std::size_t width, std::string_view text) {
    std::u16string units = iso9660UTF16Units(text);
    Bytes field;
    for (std::size_t i = 0; i < units.size() && i < width / 2; ++i) {
        field.push_back(static_cast<std::uint8_t>(units[i] >> 8));
        field.push_back(static_cast<std::uint8_t>(units[i] & 0xFF));
    }
    // With an odd width this goes one byte too far, and the copy below leaves that byte out: a
    // width of 37 holds 18 units and a final 00.
    while (field.size() < width) {
        field.push_back(0x00);
        field.push_back(0x20);
    }
    for (std::size_t i = 0; i < width && offset + i < buffer.size(); ++i) buffer[offset + i] = field[i];
}

// Little-endian first, then big-endian: 0x1234 gives 34 12 12 34.
void iso9660AppendUInt16Both(std::uint16_t value, Bytes& buffer) {
    buffer.push_back(static_cast<std::uint8_t>(value & 0xFF));
    buffer.push_back(static_cast<std::uint8_t>(value >> 8));
    buffer.push_back(static_cast<std::uint8_t>(value >> 8));
    buffer.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void iso9660AppendUInt32LE(std::uint32_t value, Bytes& buffer) {
    for (int shift = 0; shift < 32; shift += 8) buffer.push_back(static_cast<std::uint8_t>(value >> shift));
}

void iso9660AppendUInt32BE(std::uint32_t value, Bytes& buffer) {
    for (int shift = 24; shift >= 0; shift -= 8) buffer.push_back(static_cast<std::uint8_t>(value >> shift));
}

void iso9660AppendUInt32Both(std::uint32_t value, Bytes& buffer) {
    iso9660AppendUInt32LE(value, buffer);
    iso9660AppendUInt32BE(value, buffer);
}

// These 16 bytes have the layout of a directory record from its byte 2 on, where the extent is
// followed by the length.
Bytes iso9660ExtentAndLength(std::uint32_t extentLBA, std::uint32_t dataSize) {
    Bytes bytes;
    iso9660AppendUInt32Both(extentLBA, bytes);
    iso9660AppendUInt32Both(dataSize, bytes);
    return bytes;
}

// With n at 2048, a size of 2050 grows to 4096, while a size of 0 or 2048 stays as it is. The
// check for zero avoids a division by zero.
void iso9660PadToMultiple(Bytes& buffer, std::size_t n) {
    if (n == 0) return;
    std::size_t rest = buffer.size() % n;
    if (rest != 0) buffer.resize(buffer.size() + (n - rest), 0);
}

// The round trip through UTF-16 replaces malformed sequences with U+FFFD, so the result is valid
// UTF-8 for whatever bytes come in.
std::string iso9660UTF8Text(ByteView bytes) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size())));
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Characters above U+FFFF take two units, so the length can exceed the number of characters.
std::u16string iso9660UTF16Units(std::string_view text) {
    icu::UnicodeString units = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return std::u16string(units.getBuffer(), static_cast<std::size_t>(units.length()));
}

// Fields may be padded with spaces or zero bytes, so both are stripped from either end; those
// inside the text stay, and a field of padding alone gives an empty string.
std::string iso9660TrimmedText(std::string_view text) {
    auto strip = [](char c) { return c == ' ' || c == '\0'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && strip(text[begin])) ++begin;
    while (end > begin && strip(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

} // namespace kx
