/*
 * Turns numbers and byte runs into the text shown in fields, with upper-case hexadecimal digits
 * throughout.
 */
#include "executables/ExecutableText.h"

#include "foundation/TextDecoding.h"

#include <charconv>

namespace kx {

namespace {
constexpr char hexDigits[] = "0123456789ABCDEF";
}

std::string hexText(std::uint64_t value) {
    // 64 bits need at most 16 hexadecimal digits, so the conversion cannot run out of room.
    char buffer[20];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string digits(buffer, result.ptr);
    // std::to_chars writes lower-case letters.
    for (auto& c : digits)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return "0x" + digits;
}

std::string paddedHex(std::uint64_t value, int width) {
    std::string out;
    // The body runs once even for 0, which gives one digit. Width only pads: 0x1A with width 4
    // becomes "001A", while longer values are not cut.
    do {
        out.insert(out.begin(), hexDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(out.size()) < width) out.insert(out.begin(), '0');
    return out;
}

std::string decimalText(std::uint64_t value) {
    // The largest 64-bit value has 20 decimal digits.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string repairedUTF8(ByteView bytes) { return utf8Lossy(bytes); }

std::string hexByteText(ByteView bytes, std::size_t start, std::size_t end, bool reversed) {
    std::string out;
    if (end <= start) return out;
    for (std::size_t n = 0; n < end - start; ++n) {
        // Reversing swaps whole bytes, not digits: 12 34 becomes "3412".
        const std::size_t i = reversed ? end - 1 - n : start + n;
        const std::uint8_t b = i < bytes.size() ? bytes[i] : 0;
        out.push_back(hexDigits[b >> 4]);
        out.push_back(hexDigits[b & 0xF]);
    }
    return out;
}

} // namespace kx
