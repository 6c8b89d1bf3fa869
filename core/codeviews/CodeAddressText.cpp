/*
 * Formats addresses and offsets as hexadecimal text in the styles the code views use.
 */
#include "codeviews/CodeAddressText.h"

#include "executables/ExecutableText.h"

#include <charconv>

namespace kx {

std::string paddedHexText(std::uint64_t value, int digits) { return paddedHex(value, digits) + "h"; }

std::string fileOffsetLocationText(std::uint64_t offset) { return "@" + paddedHex(offset, 1) + "h"; }

std::string lowerHexText(std::uint64_t value) {
    // Sixteen digits hold any 64-bit value; to_chars writes no terminator, hence the end pointer.
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
    return "0x" + std::string(buffer, end);
}

} // namespace kx
