/*
 * Builds failures from message keys and data, and makes text from them on request. of() and
 * toolMessage() both go through detail(), so every item made here has the severity of an error.
 */
#include "disk/DiskFailure.h"

#include "foundation/LocatedDiagnosticText.h"

#include <variant>

namespace kx {

DiskFailure DiskFailure::of(std::string kind, std::vector<FormatArg> arguments) {
    return DiskFailure{detail(std::move(kind), std::move(arguments)), {}};
}

LocatedDiagnostic DiskFailure::detail(std::string kind, std::vector<FormatArg> arguments) {
    LocatedDiagnostic item;
    item.kind = std::move(kind);
    item.severity = LocatedDiagnostic::Severity::error;
    item.arguments = std::move(arguments);
    return item;
}

// toolText() finds these items by this key, so the two must change together.
DiskFailure DiskFailure::toolMessage(std::string text) { return of("disk_tool_message", {std::move(text)}); }

std::string DiskFailure::text(const Localizer& localizer) const {
    std::string line = diagnosticLine(reason, localizer);
    for (const auto& detail : details) line += " " + diagnosticLine(detail, localizer);
    return line;
}

// Collects the string arguments of tool messages only, joined by blanks; empty when no tool said
// anything.
std::string DiskFailure::toolText() const {
    std::string words;
    auto add = [&](const LocatedDiagnostic& diagnostic) {
        if (diagnostic.kind != "disk_tool_message") return;
        for (const auto& argument : diagnostic.arguments)
            if (const auto* tool = std::get_if<std::string>(&argument.value()))
                words += (words.empty() ? "" : " ") + *tool;
    };
    add(reason);
    for (const auto& detail : details) add(detail);
    return words;
}

} // namespace kx
