#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace kx {

// "0x" and upper-case digits without leading zeros: 0x0, 0x2A.
std::string fsHexText(std::uint64_t value);
// The localized true or false text.
std::string fsTruthText(bool value);
// Shown for a missing date, an empty name or a zero time.
inline constexpr const char* kFSEnDash = "\u2013";
// "#true" / "#false" as content identifiers end.
std::string fsContentID(std::uint64_t key, std::int64_t loadGeneration);
std::string fsContentID(std::uint64_t key, std::int64_t loadGeneration, bool isEditable);

// The IANA name of the zone local times are shown in: TZ, else the system's.
std::string fsProcessTimeZoneName();

template <typename T>
Bytes fsLittleEndian(T value) {
    Bytes bytes(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = std::uint8_t(std::uint64_t(value) >> (8 * i));
    return bytes;
}

} // namespace kx
