#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// Stored DOS and exFAT words are wall-clock values: every conversion here is
// done in UTC so the user's time zone never shifts them.
using DOSDate = std::chrono::sys_seconds;

struct DOSDateComponents {
    std::optional<int> year;
    std::optional<int> month;
    std::optional<int> day;
    std::optional<int> hour;
    std::optional<int> minute;
    std::optional<int> second;

    bool operator==(const DOSDateComponents&) const = default;
};

// 1980-01-01 00:00:00, where date editors start when a stored value does not decode.
DOSDate dosEpoch();
// 2000-01-01; a DOS time on its own is placed on that day.
DOSDateComponents dosTimeBaseComponents();

// Calendar fields of a date (all present).
DOSDateComponents dosDateComponents(DOSDate date);

// Only components naming a real instant without rolling over are accepted
// (30 February, hour 24 or second 60 give nothing). Year, month and day must be
// present; an absent hour, minute or second counts as 0.
std::optional<DOSDate> dosDateComponentsToDate(const DOSDateComponents& components);

std::optional<DOSDate> dosDateToDate(uint16_t word);
std::optional<DOSDate> dosTimeToDate(uint16_t word);
std::optional<DOSDate> exFATTimestampToDate(uint32_t value);

// Nothing outside 1980...2107.
std::optional<uint16_t> dosDateEncode(DOSDate date);
// Odd seconds round down to the two-second resolution.
std::optional<uint16_t> dosTimeEncode(DOSDate date);

std::string exFATTimestampText(uint32_t value);
std::string dosDateText(uint16_t word);

} // namespace kx
