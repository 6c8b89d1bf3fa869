/*
 * Collects findings so that each byte offset holds one, replaced only by a more severe one, and
 * computes a zlib CRC-32 over input of any length.
 */
#include "plausibility/PlausibilityAccumulator.h"

#include "foundation/CheckedMath.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kx {

std::uint64_t PlausibilityAccumulator::at(std::uint64_t relative) const {
    // With a base of 2^64 - 10 and a relative offset of 20 the sum overflows, so the finding lands
    // on 2^64 - 1 instead of on byte 10.
    return checkedAdd(baseOffset, relative).value_or(std::numeric_limits<std::uint64_t>::max());
}

void PlausibilityAccumulator::record(std::uint64_t relative, PlausibilitySeverity severity, std::string_view key) {
    recordPlausibilityFinding(*this, at(relative), severity, key);
}

void recordPlausibilityFinding(PlausibilityAccumulator& accumulator, std::uint64_t absoluteOffset,
                               PlausibilitySeverity severity, std::string_view key) {
    auto existing = accumulator.findings.find(absoluteOffset);
    if (existing != accumulator.findings.end() && existing->second.severity >= diagnosticSeverity(severity)) return;
    accumulator.findings[absoluteOffset] = plausibilityFinding(severity, std::string(key), absoluteOffset);
}

std::uint32_t computeCRC32(ByteView bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as 32-bit counts.
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Chunks of at most 2^30 bytes fit uInt, and each call continues from the last crc: 2.5
        // GiB takes three calls.
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        crc = crc32(crc, bytes.data() + done, chunk);
        done += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

} // namespace kx
