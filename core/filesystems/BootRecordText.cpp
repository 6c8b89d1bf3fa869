/*
 * Cuts byte ranges out of a buffer and decodes them as text, and formats numbers as hexadecimal.
 * The three text functions share slice() for their bounds and differ only in what they do around
 * the decoding.
 */
#include "filesystems/BootRecordText.h"

#include "foundation/TextDecoding.h"

#include <charconv>

namespace kx {

namespace {

ByteView slice(ByteView data, std::int64_t offset, std::int64_t count) {
    if (offset < 0 || count < 1) return {};
    const auto start = static_cast<std::uint64_t>(offset);
    if (start >= data.size()) return {};
    const auto available = data.size() - start;
    // All or nothing: 8 bytes asked for with 7 left give an empty view, not 7 bytes. Comparing
    // with the remainder avoids an offset + count that could overflow.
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

std::string trimmedText(ByteView data, std::int64_t offset, std::int64_t count) {
    return trimSpacesAndNuls(utf8Lossy(slice(data, offset, count)));
}

std::string zeroEndedText(ByteView data, std::int64_t offset, std::int64_t count) {
    return utf8LossyUntilZero(slice(data, offset, count));
}

std::string rawText(ByteView data, std::int64_t offset, std::int64_t count) {
    return utf8Lossy(slice(data, offset, count));
}

std::string hexNumberText(std::uint64_t value) {
    // 64 bits need at most 16 digits, so to_chars cannot run out of room; zero gives "0x0".
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string digits(buffer, result.ptr);
    for (char& c : digits)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return "0x" + digits;
}

} // namespace kx
