#include "debuginfo/Utf8Text.h"

#include <cstdint>

namespace kx {

namespace {

// Length of the valid UTF-8 sequence at i, or 0 when it is invalid.
size_t validSequenceLength(std::string_view s, size_t i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) return 1;
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) { length = 2; minimum = 0x80; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { length = 3; minimum = 0x800; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { length = 4; minimum = 0x10000; cp = b0 & 0x07; }
    else return 0;
    if (s.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string sanitizedUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t n = validSequenceLength(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace kx
