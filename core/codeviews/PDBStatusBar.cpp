/*
 * Turns a PDB load state into what the bar shows: an icon, a localized line and a blink. The icon
 * and the text each switch over the same state, so a new state needs a case in both. The blink is
 * stateless: the caller counts the waits and asks for the highlight after each.
 */
#include "codeviews/PDBStatusBar.h"

#include "foundation/Localizer.h"
#include "foundation/LocatedDiagnosticText.h"

namespace kx {

PDBStatusBar::Icon PDBStatusBar::icon() const {
    switch (state.state) {
    case PDBLoadState::Case::none: return Icon::none;
    case PDBLoadState::Case::loading: return Icon::spinner;
    case PDBLoadState::Case::loaded: return Icon::checkmark;
    case PDBLoadState::Case::notFound: return Icon::question;
    case PDBLoadState::Case::mismatch: return Icon::warning;
    }
    return Icon::none;
}

std::string PDBStatusBar::message() const {
    switch (state.state) {
    case PDBLoadState::Case::none: return {};
    case PDBLoadState::Case::loading: return localized("pdb_status_loading");
    case PDBLoadState::Case::loaded:
        return localizedFormat("pdb_status_loaded", {state.fileName, state.symbols, state.lines});
    case PDBLoadState::Case::notFound:
        // The state notFound covers two texts: a recorded failure gives the unreadable line with
        // its diagnosis, no failure the plain not-found line.
        if (state.failure)
            return localizedFormat("pdb_status_unreadable", {expectedFileName, diagnosticLine(*state.failure)});
        return localizedFormat("pdb_status_not_found", {expectedFileName});
    case PDBLoadState::Case::mismatch: return localizedFormat("pdb_status_mismatch", {expectedFileName});
    }
    return {};
}

bool PDBStatusBar::pulses(const PDBLoadState& state) {
    return state.state == PDBLoadState::Case::notFound || state.state == PDBLoadState::Case::mismatch;
}

bool PDBStatusBar::highlightAfterStep(int k, bool reduceMotion) {
    // The last wait ends unlit: with 20 steps, k = 1, 3 to 17 light the bar and 19 does not.
    // Reduced motion keeps it lit through k = 18.
    if (k >= pulseSteps - 1) return false;
    return reduceMotion || k % 2 == 1;
}

} // namespace kx
