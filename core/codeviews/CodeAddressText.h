#pragma once

#include <cstdint>
#include <string>

namespace kx {

// Upper-case hexadecimal zero-padded to at least `digits` digits, then "h".
std::string paddedHexText(std::uint64_t value, int digits);
// "@" and the whole 64-bit offset in upper-case hexadecimal, then "h".
std::string fileOffsetLocationText(std::uint64_t offset);
// "0x" and lower-case hexadecimal without padding.
std::string lowerHexText(std::uint64_t value);

} // namespace kx
