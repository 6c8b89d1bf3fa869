/*
 * Reads the analysis switches from the settings store, passing a default for each key that has no
 * usable value. The register assumption is stored as text, so it takes a detour through two
 * helpers that fall back to loader.
 */
#include "session/DiskAnalysisSettings.h"

#include <variant>

namespace kx {
namespace {

std::string storedText(const SettingsStore& store, std::string_view key) {
    const auto value = store.value(key);
    // The type is tested first because std::get throws when the variant holds another one.
    if (value && std::holds_alternative<std::string>(*value)) return std::get<std::string>(*value);
    return {};
}

} // namespace

RegisterAssumption registerAssumptionFromText(std::string_view text) {
    return registerAssumptionFromRaw(text).value_or(RegisterAssumption::loader);
}

DiskAnalysisSettings DiskAnalysisSettings::read(const SettingsStore& store) {
    namespace keys = analysis_setting_keys;
    // The defaults passed below repeat the member initialisers of the struct; change both
    // together.
    DiskAnalysisSettings settings;
    settings.assumesInitialData = store.boolValue(keys::assumeInitialData, true);
    settings.tracksStack = store.boolValue(keys::tracksStack, true);
    settings.followsCallChain = store.boolValue(keys::followsCallChain, false);
    settings.registerAssumption = registerAssumptionFromText(storedText(store, keys::registerAssumption));
    settings.showsCallGraph = store.boolValue(keys::showsCallGraph, false);
    settings.callGraphDockBottom = store.boolValue(keys::callGraphDockBottom, false);
    settings.customNamesEnabled = store.boolValue(keys::customNamesEnabled, true);
    return settings;
}

} // namespace kx
