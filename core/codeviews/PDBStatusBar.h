#pragma once

#include "analysis/PDBLoadState.h"

#include <chrono>
#include <functional>
#include <string>

namespace kx {

// The one-line bar above the listing that reports the PDB lookup and lets the
// user choose the file by hand when it was not found or does not match.
struct PDBStatusBar {
    enum class Icon { none, spinner, checkmark, question, warning };

    // A missing or mismatching PDB blinks for pulseSteps half seconds.
    static constexpr int pulseSteps = 20;
    static constexpr std::chrono::milliseconds pulseInterval{500};
    static constexpr const char* fileFilter = "*.pdb";

    PDBLoadState state;
    std::string expectedFileName;
    std::function<void(const std::string& path)> onChoose;

    Icon icon() const;
    // Localized; empty for none.
    std::string message() const;
    bool offersChoose() const { return pulses(state); }
    // Whether a state starts the highlight pulse.
    static bool pulses(const PDBLoadState& state);
    // The highlight after wait k (0 to pulseSteps - 1) of a running pulse.
    static bool highlightAfterStep(int k, bool reduceMotion);
};

} // namespace kx
