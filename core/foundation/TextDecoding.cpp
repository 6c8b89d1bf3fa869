#include "foundation/TextDecoding.h"

#include <algorithm>

namespace kx {

std::string utf8Lossy(ByteView b) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    while (i < b.size()) {
        std::uint8_t c = b[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        int length = 0;
        char32_t minimum = 0;
        char32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) { length = 2; cp = c & 0x1F; minimum = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { length = 3; cp = c & 0x0F; minimum = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { length = 4; cp = c & 0x07; minimum = 0x10000; }
        int taken = 1;
        bool valid = length > 0;
        for (; valid && taken < length; ++taken) {
            if (i + static_cast<std::size_t>(taken) >= b.size() || (b[i + taken] & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (b[i + taken] & 0x3F);
        }
        if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (valid) {
            out.append(reinterpret_cast<const char*>(b.data() + i), static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        } else {
            out.append(replacement);
            i += static_cast<std::size_t>(std::max(taken, 1));
        }
    }
    return out;
}

std::string utf8LossyUntilZero(ByteView b) {
    auto end = std::find(b.begin(), b.end(), std::uint8_t{0});
    return utf8Lossy(b.first(static_cast<std::size_t>(end - b.begin())));
}

} // namespace kx
