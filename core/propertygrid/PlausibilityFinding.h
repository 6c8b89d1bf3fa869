#pragma once

#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kx {

// Ordered: a later case is worse.
enum class PlausibilitySeverity : uint8_t { suspicious, invalid };

// A finding is a located diagnostic at the absolute offset of the field it
// concerns: a suspicious field is a warning, an invalid one an error.
using PlausibilityFinding = LocatedDiagnostic;

inline LocatedDiagnostic::Severity diagnosticSeverity(PlausibilitySeverity severity) {
    return severity == PlausibilitySeverity::invalid ? LocatedDiagnostic::Severity::error
                                                     : LocatedDiagnostic::Severity::warning;
}

inline PlausibilitySeverity plausibilitySeverity(const LocatedDiagnostic& finding) {
    return finding.severity == LocatedDiagnostic::Severity::error ? PlausibilitySeverity::invalid
                                                                   : PlausibilitySeverity::suspicious;
}

inline PlausibilityFinding plausibilityFinding(PlausibilitySeverity severity, std::string key,
                                               std::optional<std::uint64_t> offset = std::nullopt) {
    PlausibilityFinding finding;
    finding.kind = std::move(key);
    finding.severity = diagnosticSeverity(severity);
    finding.offset = offset;
    return finding;
}

// Findings keyed by the absolute byte offset of the field they concern.
using PlausibilityFindings = std::map<uint64_t, PlausibilityFinding>;

} // namespace kx
