#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Text-pane cells for one row of bytes. Each cell holds one visible
// character (UTF-8), "." for a byte or unit that cannot be shown, or an empty
// text for a cell that belongs to the character of an earlier cell.

// One cell per byte: 32 ... 126 as themselves, else ".".
std::vector<std::string> asciiTextGlyphs(ByteView bytes);
// One cell per two-byte unit, low byte first; an odd last byte adds ".".
std::vector<std::string> utf16TextGlyphs(ByteView bytes);
// One cell per byte; a sequence's character stands in its lead byte's cell.
std::vector<std::string> utf8TextGlyphs(ByteView bytes);

// "." for controls, DEL, surrogates and values past U+10FFFF; else the
// character.
std::string glyphForCodePoint(std::uint32_t codePoint);
// Decodes one to four bytes by their payload bits (overlong forms accepted);
// nothing for any other length.
std::optional<std::uint32_t> decodeUTF8Scalar(ByteView bytes);

// The UTF-8 encoding of a code point up to U+10FFFF (surrogates included).
std::string encodeUTF8(std::uint32_t codePoint);
// Strict UTF-8 to code points: nothing for malformed, overlong or surrogate
// sequences.
std::optional<std::u32string> decodeUTF8Text(std::string_view text);

} // namespace kx
