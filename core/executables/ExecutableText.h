#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace kx {

// "0x" and upper-case hexadecimal digits without leading zeros (0x0 for zero).
std::string hexText(std::uint64_t value);
// Upper-case hexadecimal digits zero-padded to width.
std::string paddedHex(std::uint64_t value, int width);
std::string decimalText(std::uint64_t value);
// Bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string repairedUTF8(ByteView bytes);
// The bytes of [start, end) as two upper-case hex digits each, optionally
// in reverse order; bytes outside the view count as 0.
std::string hexByteText(ByteView bytes, std::size_t start, std::size_t end, bool reversed);

} // namespace kx
