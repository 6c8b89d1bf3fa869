#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kx {

// The dash shown for a missing value or a zero time stamp (U+2013).
inline constexpr const char* kMissingValueDash = "\u2013";

// How the data inspector turns time stamps into texts. Each answers the dash
// for 0. standard() follows the stored formats directly; the file-system side
// may install its own converters instead.
struct InspectorTimeTexts {
    std::function<std::string(std::uint32_t)> unixTime32;  // seconds since 1970
    std::function<std::string(std::uint64_t)> ntfsFileTime;  // 100 ns since 1601
    std::function<std::string(std::uint64_t)> apfsTime;  // ns since 1970

    static const InspectorTimeTexts& standard();
};

// A moment in the process's time zone (TZ), independent of the user's locale:
// "Jan 5, 2024 at 3:04:05 PM".
std::string inspectorDateTimeText(std::int64_t secondsSince1970);

} // namespace kx
