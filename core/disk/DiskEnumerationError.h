#pragma once

#include "disk/DiskFailure.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// A failure of the disk utility layer: the key of its text and the data that
// fills it (command line, device name, the tool's own message), and the
// failures it lists (one per disk). what() gives the key, for logs; the text
// is made when shown.
class DiskEnumerationError : public std::runtime_error {
public:
    explicit DiskEnumerationError(std::string kind, std::vector<FormatArg> arguments = {})
        : DiskEnumerationError(DiskFailure::of(std::move(kind), std::move(arguments))) {}
    explicit DiskEnumerationError(DiskFailure failure)
        : std::runtime_error(failure.reason.kind), failure_(std::move(failure)) {}

    const LocatedDiagnostic& diagnostic() const { return failure_.reason; }
    const DiskFailure& failure() const { return failure_; }
    // What the disk chooser shows, in the reader's language.
    std::string message() const { return failure_.text(); }

private:
    DiskFailure failure_;
};

} // namespace kx
