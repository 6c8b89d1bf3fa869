#pragma once

#include "foundation/LocatedDiagnostic.h"

namespace kx {

// One defect found while reading an executable; structure names the group or
// load command it belongs to, index the entry or command in it.
using ExecutableDiagnostic = LocatedDiagnostic;

} // namespace kx
