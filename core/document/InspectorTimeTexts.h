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

} // namespace kx
