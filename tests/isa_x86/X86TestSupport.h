/*
 * Shorthand for decoder tests: hex text goes through hexBytes into a decoder for the chosen mode,
 * and byte strings can be brought to one prefix order before they are compared.
 */
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Bytes.h"
#include "isa/x86/X86InstructionDecoder.h"
#include "TestSupport.h"

namespace kx::test {


inline Bytes toBytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// Decodes one instruction from the start of the bytes; the result is empty when the decoder
// rejects them.
inline std::optional<X86DecodedInstruction> decodeHex(X86AddressMode mode, std::string_view hex, std::uint64_t address = 0,
                                                      std::optional<std::uint64_t> segment = std::nullopt) {
    const Bytes b = hexBytes(hex);
    return X86InstructionDecoder(b, 0, address, mode, segment).decode();
}

constexpr auto R16 = X86AddressMode::real16;
constexpr auto P32 = X86AddressMode::protected32;
constexpr auto L64 = X86AddressMode::long64;

inline const char* modeName(X86AddressMode m) { return m == R16 ? "real16" : m == P32 ? "protected32" : "long64"; }

// The bytes with their legacy prefixes in one order: the processor reads them in any.
inline Bytes withSortedPrefixes(Bytes b) {
    // The run ends at the first byte that is no legacy prefix, so REX and opcode keep their
    // places: F2 66 48 becomes 66 F2 48.
    std::size_t n = 0;
    while (n < b.size() && (b[n] == 0x66 || b[n] == 0x67 || b[n] == 0xF0 || b[n] == 0xF2 || b[n] == 0xF3 || b[n] == 0x26 ||
                            b[n] == 0x2E || b[n] == 0x36 || b[n] == 0x3E || b[n] == 0x64 || b[n] == 0x65))
        ++n;
    std::sort(b.begin(), b.begin() + std::ptrdiff_t(n));
    return b;
}

} // namespace kx::test
