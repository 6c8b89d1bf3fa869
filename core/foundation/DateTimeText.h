#pragma once

#include <cstdint>
#include <string>

namespace kx {

// A moment in the process's time zone (TZ), in one English form whatever the
// user's locale: "Jan 5, 2024 at 3:04:05 PM". Answers an en dash (U+2013)
// when the moment cannot be converted.
std::string dateTimeText(std::int64_t secondsSince1970);

} // namespace kx
