#pragma once

#include "analysis/ExecutableAnalyzer.h"
#include "executables/ExecutableInspection.h"
#include "executables/MachOExecutable.h"

#include <optional>

namespace kx {

// The analyzer of an inspected executable by format and processor; for a
// Mach-O file the given slice, else its preferred one. Nothing for an
// inspection without an executable or without an analyzer for it.
AnalyzerPtr makeExecutableAnalyzer(const ExecutableInspection& inspection,
                                   const std::optional<MachOSlice>& slice = std::nullopt);

} // namespace kx
