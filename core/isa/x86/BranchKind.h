#pragma once

namespace kx {

enum class BranchKind { none, call, jump, jcc, ret };

} // namespace kx
