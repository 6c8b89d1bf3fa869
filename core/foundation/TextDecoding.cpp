/*
 * Turns bytes and UTF-16 units of unknown quality into well-formed UTF-8. The byte decoders share
 * one loop that copies valid sequences unchanged and puts U+FFFD for broken ones; the UTF-16 path
 * joins surrogate pairs and encodes each code point through writeUTF8. Neither keeps state between
 * calls.
 */
#include "foundation/TextDecoding.h"

#include <algorithm>

namespace kx {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of a well-formed sequence starting with lead, with the allowed range
// of its second byte (which rules out overlong forms, surrogates and values
// above U+10FFFF); 0 when lead cannot start one.
int sequenceLength(std::uint8_t lead, std::uint8_t& low, std::uint8_t& high) {
    low = 0x80;
    high = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        return 4;
    }
    return 0;
}

std::string lossy(const std::uint8_t* b, std::size_t size) {
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = b[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::uint8_t low = 0, high = 0;
        const int length = sequenceLength(lead, low, high);
        // Starts at 1 so that a byte that cannot start a sequence is still passed and the outer
        // loop moves on.
        int taken = 1;
        while (taken < length && i + static_cast<std::size_t>(taken) < size) {
            const std::uint8_t next = b[i + static_cast<std::size_t>(taken)];
            if (taken == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) break;
            ++taken;
        }
        if (length > 0 && taken == length) {
            out.append(reinterpret_cast<const char*>(b + i), static_cast<std::size_t>(length));
        } else {
            out.append(kReplacement);
        }
        // Only the accepted bytes are skipped: in E2 82 41 the 41 breaks the sequence, E2 82
        // becomes one U+FFFD and 41 is read next as "A".
        i += static_cast<std::size_t>(taken);
    }
    return out;
}

} // namespace

std::string utf8Lossy(ByteView b) { return lossy(b.data(), b.size()); }

std::string utf8Lossy(std::string_view b) { return lossy(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()); }

std::string utf8LossyUntilZero(ByteView b) {
    auto end = std::find(b.begin(), b.end(), std::uint8_t{0});
    return utf8Lossy(b.first(static_cast<std::size_t>(end - b.begin())));
}

void appendUTF8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, writeUTF8(bytes, cp));
}

std::string utf16UnitsToUTF8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step below passes the
            // second unit.
            appendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            appendUTF8(out, unit);  // an unpaired surrogate becomes U+FFFD
        }
    }
    return out;
}

} // namespace kx
