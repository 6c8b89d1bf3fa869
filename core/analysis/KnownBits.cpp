/*
 * Writes a partly known value as hex text, showing a byte only when all eight of its bits are
 * known.
 */
#include "analysis/KnownBits.h"

#include "foundation/HexByteTexts.h"

namespace kx {

std::string KnownBits::byteText(int count) const {
    std::string out;
    if (count <= 0) return out;
    out.reserve(std::size_t(count) * 2);
    for (int i = count - 1; i >= 0; --i) {
        // Shifting a 64-bit value by 64 or more is undefined, so these bytes never reach the
        // shift.
        if (i >= 8) {
            out += "??";
            continue;
        }
        const int shift = i * 8;
        if (((known >> shift) & 0xFF) == 0xFF) out += hexByteTexts()[(value >> shift) & 0xFF];
        else out += "??";
    }
    return out;
}

} // namespace kx
