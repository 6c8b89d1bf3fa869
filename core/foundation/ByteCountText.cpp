/*
 * Scales a byte count by 1024 until it falls below 1024 or the units end, then prints it with its
 * unit.
 */
#include "foundation/ByteCountText.h"

#include <array>
#include <cstdio>

namespace kx {

std::string binaryByteCountText(std::uint64_t byteCount) {
    if (byteCount < 1024) return std::to_string(byteCount) + (byteCount == 1 ? " byte" : " bytes");
    static constexpr std::array<const char*, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(byteCount) / 1024.0;
    std::size_t unit = 0;
    // The largest 64-bit count ends as "16 EB", so the table covers every input.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // snprintf's %f follows the C locale, which the program never changes.
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

} // namespace kx
