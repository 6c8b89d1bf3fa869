#pragma once

#include "foundation/LocatedDiagnostic.h"

#include <QString>

namespace kx {

// A located diagnostic as the property panel and the status line show it:
// its text and its place, in the reader's language.
QString diagnosticText(const LocatedDiagnostic& diagnostic);

} // namespace kx
