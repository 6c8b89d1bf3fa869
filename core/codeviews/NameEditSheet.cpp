/*
 * Gives the name sheet its title and applies one edit to a copy of the custom names, keyed by
 * offset from the image base.
 */
#include "codeviews/NameEditSheet.h"

#include "foundation/Localizer.h"

namespace kx {

std::string NameEditSheet::title() const { return localizedFormat("name_sheet_title", {addressText}); }

std::optional<CustomNamesFile::Names> namesWithCustomName(CustomNamesFile::Names names, std::uint64_t imageBase,
                                                          std::uint64_t address,
                                                          const std::optional<std::string>& name) {
    // Below the base the unsigned subtraction would wrap.
    if (address < imageBase) return std::nullopt;
    const std::uint64_t key = address - imageBase;
    // A missing or rejected name removes the entry.
    if (const auto cleaned = name ? sanitizeCustomName(*name) : std::nullopt) names.insert_or_assign(key, *cleaned);
    else names.erase(key);
    return names;
}

} // namespace kx
