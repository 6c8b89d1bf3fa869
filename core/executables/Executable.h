#pragma once

#include "executables/MZHeader.h"
#include "executables/MachOExecutable.h"
#include "executables/PEExecutable.h"

#include <variant>

namespace kx {

// The parsed model of an executable: mz, pe or machO.
using Executable = std::variant<MZExecutable, PEExecutable, MachOExecutable>;

} // namespace kx
