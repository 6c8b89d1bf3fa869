#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

enum class DateTimeZone {
    local,  // the process's time zone (TZ)
    utc,    // for stored clock readings that carry no zone of their own
};

// The moment in the user's locale for dates (LC_ALL, else LC_TIME, else
// LANG): its abbreviated date and medium time ("Jan 5, 2024, 3:04:05 PM" in
// English, "05.01.2024, 15:04:05" in German). The C and POSIX locales, and
// none, give that English form from a fixed pattern, the same under every
// ICU version. Answers an en dash (U+2013) for a moment beyond the calendar.
std::string dateTimeText(std::int64_t secondsSince1970, DateTimeZone zone = DateTimeZone::local);
// The same in a named locale ("de_DE", "de_DE.UTF-8@euro", "C").
std::string dateTimeText(std::int64_t secondsSince1970, DateTimeZone zone, std::string_view localeName);

// The locale name dates follow, read from the environment once.
const std::string& dateLocaleName();

} // namespace kx
