#pragma once

#include "propertygrid/FieldCommits.h"
#include "propertygrid/PropertyNode.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// A stored FILETIME at offset: "0x… (date)" read-only, else a date and time
// editor in the process's zone that stages the 8 new bytes. A zero time
// opens the editor at zeroInitial.
PropertyNodePtr ntfsFileTimeRow(const std::string& title, std::uint64_t fileTime, std::uint64_t offset, bool editable,
                                const StageEdit& stage, std::chrono::sys_seconds zeroInitial);

// FILETIME of a date; nothing before 1601 or at 2^64 and above.
std::optional<std::uint64_t> ntfsFileTimeOf(std::chrono::sys_seconds date);

// The clock, in whole seconds.
std::chrono::sys_seconds fsNow();

} // namespace kx
