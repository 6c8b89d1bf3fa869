#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/Bytes.h"
#include "isa/x86/X86InstructionDecoder.h"
#include "TestSupport.h"

namespace kx::test {


inline Bytes toBytes(ByteView view) { return Bytes(view.begin(), view.end()); }

inline std::optional<X86DecodedInstruction> decodeHex(X86AddressMode mode, std::string_view hex, std::uint64_t address = 0,
                                                      std::optional<std::uint64_t> segment = std::nullopt) {
    const Bytes b = hexBytes(hex);
    return X86InstructionDecoder(b, 0, address, mode, segment).decode();
}

constexpr auto R16 = X86AddressMode::real16;
constexpr auto P32 = X86AddressMode::protected32;
constexpr auto L64 = X86AddressMode::long64;

inline const char* modeName(X86AddressMode m) { return m == R16 ? "real16" : m == P32 ? "protected32" : "long64"; }

} // namespace kx::test
