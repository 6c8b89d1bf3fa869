#pragma once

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

} // namespace kx
