#pragma once

#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// Where a partition reader stopped and why: structure is the table or
// record it was reading, index its entry or record there, from 0. The text
// names that entry as the place does, counted from 1.
inline LocatedDiagnostic partitionDiagnostic(std::string kind, std::string structure,
                                             std::optional<std::int64_t> index, std::optional<std::uint64_t> offset,
                                             std::uint64_t length) {
    LocatedDiagnostic diagnostic;
    diagnostic.kind = std::move(kind);
    diagnostic.severity = LocatedDiagnostic::Severity::error;
    diagnostic.structure = std::move(structure);
    diagnostic.index = index;
    diagnostic.offset = offset;
    diagnostic.length = length;
    if (index) diagnostic.arguments = {*index + 1};
    return diagnostic;
}

} // namespace kx
