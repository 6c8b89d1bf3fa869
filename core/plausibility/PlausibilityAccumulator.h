#pragma once

#include "foundation/Bytes.h"
#include "propertygrid/PlausibilityFinding.h"

#include <cstdint>
#include <string_view>

namespace kx {

// The findings of one check run, and the structure's byte offset on the
// source that relative field offsets are added to.
struct PlausibilityAccumulator {
    PlausibilityFindings findings;
    std::uint64_t baseOffset = 0;

    // base + relative, saturating instead of wrapping.
    std::uint64_t at(std::uint64_t relative) const;
    // Records at base + relative.
    void record(std::uint64_t relative, PlausibilitySeverity severity, std::string_view key);
};

// Keeps an earlier finding at the offset that is as severe or worse;
// otherwise stores the key with the severity, to be put in words when shown.
void recordPlausibilityFinding(PlausibilityAccumulator& accumulator, std::uint64_t absoluteOffset,
                               PlausibilitySeverity severity, std::string_view key);

inline bool allZeroBytes(ByteView bytes) {
    for (std::uint8_t b : bytes)
        if (b != 0) return false;
    return true;
}

// The 55 AA that ends a boot sector; false when the bytes stop short of it.
inline bool hasBootSignature(ByteView sector) {
    return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// The CRC-32 of zlib (ISO 3309); 0 for no bytes.
std::uint32_t computeCRC32(ByteView bytes);

} // namespace kx
