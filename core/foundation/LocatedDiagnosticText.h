#pragma once

#include "foundation/Localizer.h"
#include "foundation/LocatedDiagnostic.h"

#include <string>

namespace kx {

// The diagnostic's text in the localizer's language, without its place.
std::string diagnosticMessage(const LocatedDiagnostic& diagnostic, const Localizer& localizer = Localizer::shared());
// Where it lies: "GPT partition entries, entry 5, at 0x4400", with the parts
// that are known; "" when nothing is. The index is shown counted from 1 after
// the structure's name ("diagnostic_place_index"). A structure whose index
// reads better in its own words has the key "diagnostic_place_index_" plus its
// structure key, which stands for both: "operand %1$lld", "NTFS MFT record
// %2$lld"; %1$ is the index counted from 1, %2$ the index as stored.
std::string diagnosticPlace(const LocatedDiagnostic& diagnostic, const Localizer& localizer = Localizer::shared());
// Message and place in one line, as the status line and the property panel
// show a diagnostic.
std::string diagnosticLine(const LocatedDiagnostic& diagnostic, const Localizer& localizer = Localizer::shared());

} // namespace kx
