#pragma once

#include "foundation/LocatedDiagnostic.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace kx {

// Why a file could not be opened: the path and the system's reason (errno).
inline LocatedDiagnostic fileOpenFailure(const std::filesystem::path& path, int error) {
    LocatedDiagnostic d;
    d.kind = "open_file_failed";
    d.severity = LocatedDiagnostic::Severity::error;
    d.arguments = {path.string(), std::string(std::strerror(error))};
    return d;
}

// A folder, pipe or device where an ordinary file was wanted.
inline LocatedDiagnostic notRegularFileFailure(const std::filesystem::path& path) {
    LocatedDiagnostic d;
    d.kind = "open_file_not_regular";
    d.severity = LocatedDiagnostic::Severity::error;
    d.arguments = {path.string()};
    return d;
}

} // namespace kx
