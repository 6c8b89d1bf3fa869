#pragma once

#include "foundation/LocatedDiagnosticText.h"

#include <string>
#include <vector>

namespace kx {

// Why a disk tool or a privileged access failed, as keys and data: the
// reason, and what its text goes on to list (each disk that could not be
// read, each use that keeps a disk busy, advice). Made into text only when
// shown, so the raising side never builds a sentence.
struct DiskFailure {
    LocatedDiagnostic reason;
    std::vector<LocatedDiagnostic> details;

    static DiskFailure of(std::string kind, std::vector<FormatArg> arguments = {});
    // One item of what a reason lists.
    static LocatedDiagnostic detail(std::string kind, std::vector<FormatArg> arguments = {});
    // A text a tool wrote itself (sudo's, dd's, lsblk's), shown as it is.
    static DiskFailure toolMessage(std::string text);

    // The reason's line, then each detail's, one sentence after another.
    std::string text(const Localizer& localizer = Localizer::shared()) const;
    // The texts that came from the tools, for matching their words.
    std::string toolText() const;

    bool operator==(const DiskFailure&) const = default;
};

} // namespace kx
