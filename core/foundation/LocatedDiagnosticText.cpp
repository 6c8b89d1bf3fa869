/*
 * Turns a diagnostic into display text through the given localizer. The place is joined from
 * whichever of structure, index and offset are known, and the line combines it with the message,
 * or is the bare message when no place is known.
 */
#include "foundation/LocatedDiagnosticText.h"

#include <vector>

namespace kx {

std::string diagnosticMessage(const LocatedDiagnostic& diagnostic, const Localizer& localizer) {
    return localizer.format(diagnostic.kind, diagnostic.arguments);
}

std::string diagnosticPlace(const LocatedDiagnostic& diagnostic, const Localizer& localizer) {
    std::vector<std::string> parts;
    const std::string ownForm = "diagnostic_place_index_" + diagnostic.structure;
    // contains() is asked first because a lookup of a missing key would answer the key itself,
    // which would then be shown as text.
    const bool indexInOwnForm = diagnostic.index && !diagnostic.structure.empty() && localizer.contains(ownForm);
    if (!diagnostic.structure.empty() && !indexInOwnForm) parts.push_back(localizer.text(diagnostic.structure));
    if (diagnostic.index) {
        const std::int64_t stored = *diagnostic.index;
        // Unsigned, so that the largest index still counts on; a negative one is no position and stays.
        const FormatArg shown = stored >= 0 ? FormatArg(static_cast<std::uint64_t>(stored) + 1) : FormatArg(stored);
        // Both numbers are passed so that the text can pick either by position: a stored 4 gives
        // the arguments 5 and 4, a stored -3 gives -3 twice.
        parts.push_back(localizer.format(indexInOwnForm ? std::string_view(ownForm) : "diagnostic_place_index",
                                         {shown, stored}));
    }
    if (diagnostic.offset)
        parts.push_back(localizer.format("diagnostic_place_offset", {*diagnostic.offset}));
    std::string place;
    for (const auto& part : parts) {
        if (!place.empty()) place += ", ";
        place += part;
    }
    return place;
}

std::string diagnosticLine(const LocatedDiagnostic& diagnostic, const Localizer& localizer) {
    const std::string place = diagnosticPlace(diagnostic, localizer);
    const std::string message = diagnosticMessage(diagnostic, localizer);
    return place.empty() ? message : localizer.format("diagnostic_line", {message, place});
}

} // namespace kx
