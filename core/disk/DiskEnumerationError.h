#pragma once

#include "foundation/LocatedDiagnostic.h"
#include "foundation/LocatedDiagnosticText.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// A failure of the disk utility layer: the key of its text and the data that
// fills it (command line, device name, the tool's own message). what() gives
// the key, for logs; the text is made when shown.
class DiskEnumerationError : public std::runtime_error {
public:
    explicit DiskEnumerationError(std::string kind, std::vector<FormatArg> arguments = {})
        : std::runtime_error(kind), diagnostic_{std::move(kind), LocatedDiagnostic::Severity::error, {}, {}, {}, 0,
                                                std::move(arguments)} {}

    const LocatedDiagnostic& diagnostic() const { return diagnostic_; }
    // What the disk chooser shows, in the reader's language.
    std::string message() const { return diagnosticLine(diagnostic_); }

private:
    LocatedDiagnostic diagnostic_;
};

} // namespace kx
