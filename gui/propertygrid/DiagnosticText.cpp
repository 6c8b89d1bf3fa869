/*
 * Converts the UTF-8 line built by diagnosticLine for use in widgets.
 */
#include "propertygrid/DiagnosticText.h"

#include "foundation/LocatedDiagnosticText.h"

namespace kx {

QString diagnosticText(const LocatedDiagnostic& diagnostic) {
    return QString::fromStdString(diagnosticLine(diagnostic));
}

} // namespace kx
