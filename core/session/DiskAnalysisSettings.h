#pragma once

#include "analysis/RegisterAssumption.h"
#include "foundation/SettingsStore.h"

#include <string>
#include <string_view>

namespace kx {

// A stored register assumption: only the exact texts "undefined" and
// "symbolicEntry" differ from loader.
RegisterAssumption registerAssumptionFromText(std::string_view text);

// The keys under which the disk sessions keep their analysis switches.
namespace analysis_setting_keys {
inline constexpr std::string_view assumeInitialData = "AssumeInitialData";
inline constexpr std::string_view tracksStack = "TracksStack";
inline constexpr std::string_view followsCallChain = "FollowsCallChain";
inline constexpr std::string_view registerAssumption = "RegisterAssumption";
inline constexpr std::string_view showsCallGraph = "ShowsCallGraph";
inline constexpr std::string_view callGraphDockBottom = "CallGraphDockBottom";
inline constexpr std::string_view customNamesEnabled = "CustomNamesEnabled";
} // namespace analysis_setting_keys

// The seven switches as a new session starts with them.
struct DiskAnalysisSettings {
    bool assumesInitialData = true;
    bool tracksStack = true;
    bool followsCallChain = false;
    RegisterAssumption registerAssumption = RegisterAssumption::loader;
    bool showsCallGraph = false;
    bool callGraphDockBottom = false;
    bool customNamesEnabled = true;
    bool operator==(const DiskAnalysisSettings&) const = default;

    // A stored value of another type than the key's counts as absent.
    static DiskAnalysisSettings read(const SettingsStore& store);
};

} // namespace kx
