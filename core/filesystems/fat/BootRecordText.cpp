/*
 * Turns byte ranges of a record into text that is always valid UTF-8, and numbers into hexadecimal
 * text. The field readers first cut out their range, then decode it with every malformed sequence
 * replaced; they differ only in how they treat padding and zero bytes.
 */
#include "filesystems/fat/BootRecordText.h"

#include "document/ByteReaders.h"

#include <charconv>

namespace kx {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// All or nothing: a range that crosses the end gives an empty view, not the part that exists.
// Comparing with what is left avoids an overflowing start + count.
ByteView slice(ByteView data, std::int64_t offset, std::int64_t count) {
    if (offset < 0 || count < 1) return {};
    const auto start = static_cast<std::uint64_t>(offset);
    if (start >= data.size()) return {};
    const auto available = data.size() - start;
    if (static_cast<std::uint64_t>(count) > available) return {};
    return data.subspan(start, static_cast<std::size_t>(count));
}

std::string trimSpacesAndNuls(std::string text) {
    auto isTrim = [](char c) { return c == ' ' || c == '\0'; };
    std::size_t begin = 0;
    while (begin < text.size() && isTrim(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && isTrim(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

} // namespace

std::string utf8WithReplacement(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int length = 0;
        std::uint32_t minimum = 0;
        // C0, C1 and F5 upwards can start no valid sequence, so they keep length 0 and are
        // replaced singly.
        if (b >= 0xC2 && b <= 0xDF) { length = 2; minimum = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { length = 3; minimum = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { length = 4; minimum = 0x10000; }
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
        // 4.
        std::uint32_t codePoint = b & (0x7F >> length);
        int taken = 1;
        bool valid = true;
        for (; taken < length; ++taken) {
            if (i + taken >= bytes.size() || (bytes[i + taken] & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            codePoint = (codePoint << 6) | (bytes[i + taken] & 0x3F);
        }
        // Rejects overlong forms, values past Unicode's end and surrogates, which UTF-8 may not
        // encode.
        if (valid && (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out += kReplacement;
            // A broken sequence is skipped up to the offending byte: E2 82 41 gives one
            // replacement, then A. A complete one with a forbidden value loses only its lead, so
            // ED A0 80 gives three replacements.
            i += static_cast<std::size_t>(std::max(1, taken == length ? 1 : taken));
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length);
    }
    return out;
}

std::string trimmedText(ByteView data, std::int64_t offset, std::int64_t count) {
    return trimSpacesAndNuls(utf8WithReplacement(slice(data, offset, count)));
}

// Cuts before decoding, so leftovers behind the first zero never show. Without a zero the whole
// field is text.
std::string zeroEndedText(ByteView data, std::int64_t offset, std::int64_t count) {
    ByteView bytes = slice(data, offset, count);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == 0) {
            bytes = bytes.first(i);
            break;
        }
    }
    return utf8WithReplacement(bytes);
}

std::string rawText(ByteView data, std::int64_t offset, std::int64_t count) {
    return utf8WithReplacement(slice(data, offset, count));
}

std::string hexNumberText(std::uint64_t value) {
    // A 64-bit value has at most 16 hexadecimal digits, so the conversion cannot run out of room.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string digits(buffer, result.ptr);
    for (char& c : digits)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return "0x" + digits;
}

} // namespace kx
