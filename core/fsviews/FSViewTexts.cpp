/*
 * Formats the short texts and content identifiers that views share, and finds the name of the
 * local time zone.
 */
#include "fsviews/FSViewTexts.h"

#include "foundation/Localizer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kx {

std::string fsHexText(std::uint64_t value) {
    char buffer[24];
    // The longest result is 18 characters and a terminator, which fits the buffer.
    std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
    return buffer;
}

std::string fsTruthText(bool value) {
    return localized(value ? "value_true" : "value_false");
}

std::string fsContentID(std::uint64_t key, std::int64_t loadGeneration) {
    return std::to_string(key) + "#" + std::to_string(loadGeneration);
}

std::string fsContentID(std::uint64_t key, std::int64_t loadGeneration, bool isEditable) {
    return fsContentID(key, loadGeneration) + (isEditable ? "#true" : "#false");
}

std::string fsProcessTimeZoneName() {
    // POSIX allows a leading colon in TZ, which is not part of the name.
    if (const char* tz = std::getenv("TZ"); tz && *tz)
        return tz[0] == ':' ? tz + 1 : tz;
    std::error_code error;
    // The error_code overload reports a missing or ordinary file without throwing.
    const std::string link = std::filesystem::read_symlink("/etc/localtime", error).string();
    const auto at = link.find("zoneinfo/");
    // Skips the 9 characters of "zoneinfo/": a link to /usr/share/zoneinfo/Europe/Paris gives
    // "Europe/Paris".
    return error || at == std::string::npos ? "UTC" : link.substr(at + 9);
}

} // namespace kx
