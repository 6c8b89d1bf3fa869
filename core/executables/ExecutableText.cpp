#include "executables/ExecutableText.h"

#include <charconv>

namespace kx {

namespace {
constexpr char hexDigits[] = "0123456789ABCDEF";
}

std::string hexText(std::uint64_t value) {
    char buffer[20];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string digits(buffer, result.ptr);
    for (auto& c : digits)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return "0x" + digits;
}

std::string paddedHex(std::uint64_t value, int width) {
    std::string out;
    do {
        out.insert(out.begin(), hexDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(out.size()) < width) out.insert(out.begin(), '0');
    return out;
}

std::string decimalText(std::uint64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string repairedUTF8(ByteView bytes) {
    static const std::string replacement = "\xEF\xBF\xBD";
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
        std::size_t need = 0;
        std::uint32_t minimum = 0;
        std::uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; minimum = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; minimum = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; minimum = 0x10000; }
        else { out += replacement; ++i; continue; }
        std::size_t k = 1;
        for (; k <= need; ++k) {
            if (i + k >= bytes.size() || (bytes[i + k] & 0xC0) != 0x80) break;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        if (k <= need || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += replacement;
            i += (k <= need) ? std::max<std::size_t>(k, 1) : 1;
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes.data() + i), need + 1);
        i += need + 1;
    }
    return out;
}

std::string hexByteText(ByteView bytes, std::size_t start, std::size_t end, bool reversed) {
    std::string out;
    if (end <= start) return out;
    for (std::size_t n = 0; n < end - start; ++n) {
        const std::size_t i = reversed ? end - 1 - n : start + n;
        const std::uint8_t b = i < bytes.size() ? bytes[i] : 0;
        out.push_back(hexDigits[b >> 4]);
        out.push_back(hexDigits[b & 0xF]);
    }
    return out;
}

} // namespace kx
