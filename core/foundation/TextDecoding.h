#pragma once

#include "foundation/Bytes.h"

#include <string>
#include <string_view>

namespace kx {

// The bytes as UTF-8 text. Each maximal invalid part (a byte that cannot
// start a sequence, or the valid start of a sequence cut short) becomes one
// U+FFFD, so later text handling never meets broken UTF-8.
std::string utf8Lossy(ByteView bytes);
std::string utf8Lossy(std::string_view bytes);

// The bytes up to the first zero byte (or all of them), as utf8Lossy.
std::string utf8LossyUntilZero(ByteView bytes);

// Appends the code point as UTF-8; a surrogate or a value above U+10FFFF
// becomes U+FFFD.
void appendUTF8(std::string& out, char32_t codePoint);
// The same written from out on (room for 4 bytes); answers the end. Inline:
// name decoders call it once a character.
inline char* writeUTF8(char* out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16UnitsToUTF8(std::u16string_view units);

} // namespace kx
