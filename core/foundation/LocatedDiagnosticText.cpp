#include "foundation/LocatedDiagnosticText.h"

#include <vector>

namespace kx {

std::string diagnosticMessage(const LocatedDiagnostic& diagnostic, const Localizer& localizer) {
    return localizer.format(diagnostic.kind, diagnostic.arguments);
}

std::string diagnosticPlace(const LocatedDiagnostic& diagnostic, const Localizer& localizer) {
    std::vector<std::string> parts;
    if (!diagnostic.structure.empty()) parts.push_back(localizer.text(diagnostic.structure));
    if (diagnostic.index)
        parts.push_back(localizer.format("diagnostic_place_index", {*diagnostic.index}));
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
