/*
 * Classifies how an instruction branches, with none as the zero value.
 */
#pragma once

#include <cstdint>

namespace kx {

enum class BranchKind : std::uint8_t { none, call, jump, jcc, ret };

} // namespace kx
