#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// One defect found while reading, located in the file. Its text is looked
// up only when shown, so two faults whose texts are equal stay two records.
struct ExecutableDiagnostic {
    std::string kind;                   // localization key of its text ("exe_truncated")
    std::optional<std::int64_t> offset; // file offset of the damaged structure
    std::int64_t length = 0;
    std::string table;                 // group or load command it belongs to; empty when none
    std::optional<std::int64_t> index; // entry or command index in that table

    bool operator==(const ExecutableDiagnostic&) const = default;
};

} // namespace kx
