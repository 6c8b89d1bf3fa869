/*
 * Turns the bytes of a row into text cells under three readings (ASCII, UTF-16 with the low byte
 * first, UTF-8) and converts between UTF-8 and code points. decodeUTF8Scalar only gathers payload
 * bits, so both UTF-8 readers check the lead byte, the remaining length and the continuation bytes
 * before they call it. They part on bad input: decodeUTF8Text gives up on the whole text, while
 * utf8TextGlyphs marks one byte and goes on.
 */
#include "hexlayout/TextGlyphs.h"

namespace kx {

namespace {

const std::string kPlaceholder = ".";

bool isContinuation(std::uint8_t b) {
    return b >= 0x80 && b <= 0xBF;
}

} // namespace

std::string encodeUTF8(std::uint32_t cp) {
    std::string out;
    // U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. A
    // value above 0x10FFFF matches no branch and yields an empty string.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::optional<std::u32string> decodeUTF8Text(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        // C0 and C1 could only begin overlong forms, and leads above F4 only values past U+10FFFF,
        // so they get length 0 like a stray continuation byte.
        std::size_t length = lead <= 0x7F ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || length > text.size() - i) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k)
            if (!isContinuation(static_cast<std::uint8_t>(text[i + k]))) return std::nullopt;
        // The optional holds a value here because length is 1 to 4.
        const auto cp = *decodeUTF8Scalar(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()) + i, length));
        // The lead byte alone does not settle validity: E0 80 80 decodes to 0, below the minimum
        // 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
        const std::uint32_t minimum = length == 1 ? 0 : length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out += static_cast<char32_t>(cp);
        i += length;
    }
    return out;
}

std::string glyphForCodePoint(std::uint32_t cp) {
    if (cp < 32 || cp == 127 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return kPlaceholder;
    return encodeUTF8(cp);
}

std::optional<std::uint32_t> decodeUTF8Scalar(ByteView b) {
    switch (b.size()) {
    case 1: return b[0];
    case 2: return (std::uint32_t(b[0] & 0x1F) << 6) | (b[1] & 0x3F);
    case 3: return (std::uint32_t(b[0] & 0x0F) << 12) | (std::uint32_t(b[1] & 0x3F) << 6) | (b[2] & 0x3F);
    case 4:
        return (std::uint32_t(b[0] & 0x07) << 18) | (std::uint32_t(b[1] & 0x3F) << 12) |
               (std::uint32_t(b[2] & 0x3F) << 6) | (b[3] & 0x3F);
    default: return std::nullopt;
    }
}

std::vector<std::string> asciiTextGlyphs(ByteView bytes) {
    std::vector<std::string> cells;
    cells.reserve(bytes.size());
    for (auto b : bytes) cells.push_back(b >= 32 && b <= 126 ? std::string(1, static_cast<char>(b)) : kPlaceholder);
    return cells;
}

std::vector<std::string> utf16TextGlyphs(ByteView bytes) {
    std::vector<std::string> cells;
    // The extra cell is for an odd last byte.
    cells.reserve(bytes.size() / 2 + 1);
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes.size() - i == 1) {
            cells.push_back(kPlaceholder);
            break;
        }
        const std::uint32_t unit = bytes[i] | (std::uint32_t(bytes[i + 1]) << 8);
        const auto high = bytes[i + 1];
        // The high byte is enough to spot a surrogate, since D800-DBFF all start with D8 to DB.
        if (high >= 0xD8 && high <= 0xDB) {
            if (bytes.size() - i >= 4 && bytes[i + 3] >= 0xDC && bytes[i + 3] <= 0xDF) {
                const std::uint32_t low = bytes[i + 2] | (std::uint32_t(bytes[i + 3]) << 8);
                // Bytes 3D D8 00 DE give the units 0xD83D and 0xDE00: 0x10000 + 0x3D * 1024 +
                // 0x200 = 0x1F600.
                cells.push_back(glyphForCodePoint(0x10000 + (unit - 0xD800) * 1024 + (low - 0xDC00)));
                // The empty cell stands for the second unit and keeps cell index and unit index in
                // step.
                cells.emplace_back();
                i += 4;
                continue;
            }
            // An unpaired high surrogate uses up only its own two bytes, so the next unit is read
            // afresh.
            cells.push_back(kPlaceholder);
        } else if (high >= 0xDC && high <= 0xDF) {
            cells.push_back(kPlaceholder);
        } else {
            cells.push_back(unit < 32 || unit == 127 ? kPlaceholder : encodeUTF8(unit));
        }
        i += 2;
    }
    return cells;
}

std::vector<std::string> utf8TextGlyphs(ByteView bytes) {
    // Cells start out empty, so those of continuation bytes need no write later.
    std::vector<std::string> cells(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = bytes[i];
        std::size_t length = 0;
        if (lead <= 0x7F) length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
        if (length == 0 || length > bytes.size() - i) {
            cells[i++] = kPlaceholder;
            continue;
        }
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) valid = valid && isContinuation(bytes[i + k]);
        if (!valid) {
            // Advancing by one byte lets the scan pick up again at once: E2 41 42 gives ".", "A",
            // "B".
            cells[i++] = kPlaceholder;
            continue;
        }
        cells[i] = glyphForCodePoint(*decodeUTF8Scalar(bytes.subspan(i, length)));
        i += length;
    }
    return cells;
}

} // namespace kx
