/*
 * Converts packed date and time words to time points and back, and to text. Decoding splits a word
 * into components and passes them through dosDateComponentsToDate, which does all the checking;
 * encoding takes the fields from dosDateComponents and packs them. The text functions can print a
 * word's raw fields, so a word that names no real date still shows something.
 */
#include "filesystems/DOSDateTime.h"

#include "foundation/DateTimeText.h"

#include <cstdio>

namespace kx {

namespace {

using namespace std::chrono;

// Outside this range day counts could overflow; no stored field comes near it.
constexpr int minimumYear = -30000;
constexpr int maximumYear = 30000;

std::string formatFields(const char* format, unsigned a, unsigned b, unsigned c) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

} // namespace

DOSDate dosEpoch() {
    static const DOSDate epoch = sys_days{year{1980} / January / 1};
    return epoch;
}

DOSDateComponents dosTimeBaseComponents() {
    return DOSDateComponents{2000, 1, 1, std::nullopt, std::nullopt, std::nullopt};
}

DOSDateComponents dosDateComponents(DOSDate date) {
    // Rounds down rather than toward zero, so the time of day stays non-negative before 1970: one
    // second before the epoch is 1969-12-31 23:59:59.
    const sys_days days = floor<std::chrono::days>(date);
    const year_month_day ymd{days};
    const hh_mm_ss<seconds> time{date - days};
    return DOSDateComponents{int(ymd.year()),
                             int(unsigned(ymd.month())),
                             int(unsigned(ymd.day())),
                             int(time.hours().count()),
                             int(time.minutes().count()),
                             int(time.seconds().count())};
}

std::optional<DOSDate> dosDateComponentsToDate(const DOSDateComponents& c) {
    if (!c.year || !c.month || !c.day)
        return std::nullopt;
    if (*c.year < minimumYear || *c.year > maximumYear)
        return std::nullopt;
    if (*c.month < 1 || *c.month > 12 || *c.day < 1 || *c.day > 31)
        return std::nullopt;
    const year_month_day ymd{year{*c.year}, month{unsigned(*c.month)}, day{unsigned(*c.day)}};
    // The range checks above let 31 April or 29 February 2023 through; this looks at the month's
    // real length.
    if (!ymd.ok())
        return std::nullopt;
    const int h = c.hour.value_or(0);
    const int m = c.minute.value_or(0);
    const int s = c.second.value_or(0);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return std::nullopt;
    return sys_days{ymd} + hours{h} + minutes{m} + seconds{s};
}

std::optional<DOSDate> dosDateToDate(uint16_t word) {
    // Seven bits of year since 1980, four of month, five of day: 0x5A21 gives 45, 1 and 1, so
    // 2025-01-01. A zero word has month 0 and day 0 and gives nothing.
    return dosDateComponentsToDate(DOSDateComponents{(word >> 9) + 1980, (word >> 5) & 0xF, word & 0x1F,
                                                     std::nullopt, std::nullopt, std::nullopt});
}

std::optional<DOSDate> dosTimeToDate(uint16_t word) {
    DOSDateComponents c = dosTimeBaseComponents();
    c.hour = (word >> 11) & 0x1F;
    c.minute = (word >> 5) & 0x3F;
    // Stored in two-second units, so 30 and 31 become 60 and 62 and are refused later. As a whole,
    // 0x6C2F reads as 13:33:30.
    c.second = (word & 0x1F) * 2;
    return dosDateComponentsToDate(c);
}

std::optional<DOSDate> exFATTimestampToDate(uint32_t value) {
    // The upper 16 bits are laid out like a DOS date word and the lower 16 like a DOS time word.
    return dosDateComponentsToDate(DOSDateComponents{int(value >> 25) + 1980, int((value >> 21) & 0xF),
                                                     int((value >> 16) & 0x1F), int((value >> 11) & 0x1F),
                                                     int((value >> 5) & 0x3F), int(value & 0x1F) * 2});
}

std::optional<uint16_t> dosDateEncode(DOSDate date) {
    const DOSDateComponents c = dosDateComponents(date);
    // Seven bits hold at most 127, and 1980 + 127 is 2107.
    if (*c.year < 1980 || *c.year > 2107)
        return std::nullopt;
    return uint16_t((*c.year - 1980) << 9 | *c.month << 5 | *c.day);
}

std::optional<uint16_t> dosTimeEncode(DOSDate date) {
    const DOSDateComponents c = dosDateComponents(date);
    // Needs no range check: 23:59:59 packs to 0xBF7D, the largest result.
    return uint16_t(*c.hour << 11 | *c.minute << 5 | *c.second / 2);
}

std::string exFATTimestampText(uint32_t value) {
    if (value == 0)
        return "\u2013";
    // A word that names no real moment shows its stored fields.
    if (auto date = exFATTimestampToDate(value))
        return dateTimeText(date->time_since_epoch().count(), DateTimeZone::utc);
    // The value 1, for example, has day and month 0 and prints as "00.00.1980 00:00:02".
    return formatFields("%02u.%02u.%04u ", (value >> 16) & 0x1F, (value >> 21) & 0xF, (value >> 25) + 1980) +
           formatFields("%02u:%02u:%02u", (value >> 11) & 0x1F, (value >> 5) & 0x3F, (value & 0x1F) * 2);
}

std::string dosDateText(uint16_t word) {
    // Does not check the date, so a zero word prints as "00.00.1980".
    return formatFields("%02u.%02u.%04u", word & 0x1F, (word >> 5) & 0xF, (word >> 9) + 1980);
}

} // namespace kx
