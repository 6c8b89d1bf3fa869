#pragma once

#include <cstdint>

namespace kx {

// Signatures of the headers an MZ program's e_lfanew can point to.
struct MZExtension {
    static constexpr std::uint32_t pe = 0x00004550;   // "PE\0\0"
    static constexpr std::uint16_t le = 0x454C;       // "LE"
    static constexpr std::uint16_t ne = 0x454E;       // "NE"
    static constexpr std::uint16_t lx = 0x584C;       // "LX"
};

// The optional header's Magic.
struct PEOptionalMagic {
    static constexpr std::uint16_t pe32 = 0x10B;
    static constexpr std::uint16_t pe32Plus = 0x20B;
};

// Indexes of the optional header's data directories.
struct PEDirectory {
    static constexpr int exports = 0;
    static constexpr int imports = 1;
    static constexpr int exceptions = 3;
    static constexpr int security = 4; // its address is a file offset, not an RVA
    static constexpr int baseRelocations = 5;
    static constexpr int debug = 6;
    static constexpr int count = 16;
};

// Debug directory entry types that change what is shown.
struct PEDebugType {
    static constexpr std::uint32_t codeView = 2;
    static constexpr std::uint32_t repro = 16;
};

// One entry of the debug directory.
struct PEDebugEntry {
    static constexpr std::int64_t size = 28;
};

// A section's Characteristics: the alignment is a 4-bit exponent plus one.
struct PESectionAlignment {
    static constexpr unsigned shift = 20;
    static constexpr unsigned mask = 0xF;
    static constexpr unsigned maxExponent = 14;
};

} // namespace kx
