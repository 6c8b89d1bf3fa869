#pragma once

#include <cstdint>
#include <optional>

namespace kx {

// The DOS header words that later stages use.
struct MZHeader {
    static constexpr std::uint64_t paragraphSize = 16;

    std::uint16_t headerParagraphs = 0; // header size in 16-byte paragraphs
    std::uint16_t initialCS = 0;
    std::uint16_t initialIP = 0;
    std::uint16_t initialSS = 0;
    std::uint16_t initialSP = 0;
    std::uint16_t relocationCount = 0;
    std::uint16_t relocationTableOffset = 0;
    std::optional<std::uint32_t> newHeaderOffset; // only in headers of 4 paragraphs or more

    bool operator==(const MZHeader&) const = default;
};

// A DOS program; also the DOS part of a PE image.
struct MZExecutable {
    MZHeader header;

    bool operator==(const MZExecutable&) const = default;
};

} // namespace kx
