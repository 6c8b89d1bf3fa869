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
// The same written from out on (room for 4 bytes); answers the end.
char* writeUTF8(char* out, char32_t codePoint);

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16UnitsToUTF8(std::u16string_view units);

} // namespace kx
