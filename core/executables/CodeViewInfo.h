#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kx {

// The CodeView "RSDS" record of a PE image: what identifies its PDB file.
struct CodeViewInfo {
    std::array<std::uint8_t, 16> signature{}; // GUID bytes as stored in the file
    std::uint32_t age = 0;
    std::string pdbPath;                       // as stored; empty when unreadable

    bool operator==(const CodeViewInfo&) const = default;
};

} // namespace kx
