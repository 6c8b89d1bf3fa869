/*
 * Turns edited text into integers, bytes, Unicode strings or booleans, and answers nothing when
 * the text does not match completely. decodeOne is the base of the UTF-8 side: decodeUTF8,
 * utf16Units and the trimming all step through text with it. parseHexPairs is the base of the byte
 * side, where the hex, GUID and UUID parsers first check or pad their input and then pass it on.
 * Functions that answer a string_view point into the caller's text, which must outlive the result.
 */
#include "propertygrid/FieldValueParsers.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kx {

namespace {

// CR and LF are left out on purpose of the trimming rule: line breaks at the ends of a text
// survive.
bool isHorizontalWhitespace(char32_t c) {
    switch (c) {
    case U'\t': case U' ': case 0xA0: case 0x1680: case 0x180E: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes one scalar at text[pos]; answers its length in bytes, 0 when malformed.
std::size_t decodeOne(std::string_view text, std::size_t pos, char32_t& out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Callers must pass pos < text.size(), as the lead byte is read without a check.
    const unsigned char lead = byte(pos);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop so that a sequence cut off at the end of the text is never read past
    // its end.
    if (text.size() - pos < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and then
        // 0x20AC.
        value = value << 6 | (byte(pos + i) & 0x3F);
    }
    // Indexed by sequence length: the smallest value that needs that many bytes. It rejects
    // overlong forms such as C0 80, which would otherwise decode to 0. Surrogates and values above
    // 0x10FFFF are no Unicode scalars and are refused too.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out = value;
    return length;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Always answers one part more than there are separators, so empty text gives one empty part.
// Keeping empty parts lets guidGroups notice a doubled or trailing hyphen.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

// Lengths in hex digits, 32 in total for 16 bytes. Each is even, so every group can go through
// parseHexPairs on its own.
constexpr std::array<std::size_t, 5> guidGroupLengths{8, 4, 4, 4, 12};

// The five groups of a GUID or UUID text, or nothing when the shape is wrong.
std::optional<std::vector<std::string_view>> guidGroups(std::string_view text) {
    auto parts = splitKeepingEmpty(text, '-');
    // Must come before the loop, which uses the part index on the fixed array of lengths.
    if (parts.size() != guidGroupLengths.size())
        return std::nullopt;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].size() != guidGroupLengths[i])
            return std::nullopt;
    }
    return parts;
}

} // namespace

std::optional<std::u32string> decodeUTF8(std::string_view text) {
    std::u32string scalars;
    scalars.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c;
        const std::size_t length = decodeOne(text, pos, c);
        // Besides refusing malformed text, this guarantees progress: a length of 0 would never
        // advance pos.
        if (length == 0)
            return std::nullopt;
        scalars.push_back(c);
        pos += length;
    }
    return scalars;
}

std::optional<std::u16string> utf16Units(std::string_view text) {
    auto scalars = decodeUTF8(text);
    if (!scalars)
        return std::nullopt;
    std::u16string units;
    units.reserve(scalars->size());
    for (char32_t c : *scalars) {
        if (c < 0x10000) {
            units.push_back(char16_t(c));
        } else {
            // Splits the 20 bits left after the subtraction into a surrogate pair. U+1F600 leaves
            // 0xF600, giving 0xD83D and 0xDE00.
            c -= 0x10000;
            units.push_back(char16_t(0xD800 + (c >> 10)));
            units.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        }
    }
    return units;
}

std::string_view trimHorizontalWhitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        const std::size_t length = decodeOne(text, begin, c);
        // Malformed bytes end the trimming and stay in the text, for the caller's parser to judge.
        if (length == 0 || !isHorizontalWhitespace(c))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last scalar.
        std::size_t start = end - 1;
        // Continuation bytes are skipped backwards, but never past begin.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        char32_t c;
        const std::size_t length = decodeOne(text, start, c);
        // The scalar must reach exactly to `end`; stray continuation bytes after a valid blank
        // make the lengths differ and stop the loop.
        if (length != end - start || !isHorizontalWhitespace(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view dropHexPrefix(std::string_view text) {
    // Only one prefix goes, and "0x" alone becomes empty, which callers have to handle.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    return text;
}

std::optional<Bytes> parseHexBytes(std::string_view text, std::size_t byteCount) {
    text = dropHexPrefix(trimHorizontalWhitespace(text));
    // The size check also protects the subtraction below, which would wrap for longer text.
    if (text.empty() || byteCount == 0 || text.size() > 2 * byteCount)
        return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), isHexDigit))
        return std::nullopt;
    // "ABC" for two bytes becomes "0ABC" and then 0A BC.
    std::string padded(2 * byteCount - text.size(), '0');
    padded.append(text);
    return parseHexPairs(padded);
}

std::optional<Bytes> parseHexPairs(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto byte = parseIntegerText<uint8_t>(text.substr(i, 2), 16);
        // A pair such as "+f" reads as an integer but is no hex pair.
        if (!byte || !isHexDigit(text[i]) || !isHexDigit(text[i + 1]))
            return std::nullopt;
        bytes.push_back(*byte);
    }
    return bytes;
}

std::optional<Bytes> parseGUIDText(std::string_view text) {
    text = trimHorizontalWhitespace(text);
    if (!text.empty() && text.front() == '{')
        text.remove_prefix(1);
    if (!text.empty() && text.back() == '}')
        text.remove_suffix(1);
    auto groups = guidGroups(text);
    if (!groups)
        return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < groups->size(); ++i) {
        auto part = parseHexPairs((*groups)[i]);
        if (!part)
            return std::nullopt;
        // The first three groups are stored as little-endian integers, the last two in text order.
        // 00112233-4455-6677-8899-AABBCCDDEEFF starts with 33 22 11 00 55 44 77 66 88 99.
        if (i < 3)
            std::reverse(part->begin(), part->end());
        bytes.insert(bytes.end(), part->begin(), part->end());
    }
    return bytes;
}

// Braces are not removed here, so a text in braces fails the group length check.
std::optional<Bytes> parseUUIDText(std::string_view text) {
    text = trimHorizontalWhitespace(text);
    auto groups = guidGroups(text);
    if (!groups)
        return std::nullopt;
    std::string joined;
    for (auto part : *groups)
        joined.append(part);
    return parseHexPairs(joined);
}

std::optional<bool> parseBoolText(std::string_view text) {
    std::string lower(trimHorizontalWhitespace(text));
    // Lowers ASCII letters only, which is enough for the words below and does not depend on the
    // locale.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // The whole text must equal one of the English or German words; "on" matches neither list and
    // gives nothing, which is distinct from false.
    for (const char* yes : {"true", "wahr", "1", "yes", "ja"}) {
        if (lower == yes)
            return true;
    }
    for (const char* no : {"false", "falsch", "0", "no", "nein"}) {
        if (lower == no)
            return false;
    }
    return std::nullopt;
}

} // namespace kx
