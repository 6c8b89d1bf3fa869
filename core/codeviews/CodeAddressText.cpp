#include "codeviews/CodeAddressText.h"

#include <algorithm>
#include <charconv>

namespace kx {

namespace {

std::string hexDigits(std::uint64_t value, bool upper) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
    std::string text(buffer, end);
    if (upper) std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' ? char(c - 32) : c; });
    return text;
}

} // namespace

std::string paddedHexText(std::uint64_t value, int digits) {
    std::string text = hexDigits(value, true);
    if (static_cast<int>(text.size()) < digits) text.insert(0, std::size_t(digits) - text.size(), '0');
    return text + "h";
}

std::string fileOffsetLocationText(std::uint64_t offset) { return "@" + hexDigits(offset, true) + "h"; }

std::string lowerHexText(std::uint64_t value) { return "0x" + hexDigits(value, false); }

} // namespace kx
