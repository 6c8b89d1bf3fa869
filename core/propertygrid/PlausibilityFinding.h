#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kx {

// Ordered: a later case is worse.
enum class PlausibilitySeverity : uint8_t { suspicious, invalid };

struct PlausibilityFinding {
    PlausibilitySeverity severity = PlausibilitySeverity::suspicious;
    std::string message;
};

// Findings keyed by the absolute byte offset of the field they concern.
using PlausibilityFindings = std::map<uint64_t, PlausibilityFinding>;

} // namespace kx
