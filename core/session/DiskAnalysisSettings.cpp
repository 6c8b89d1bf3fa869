#include "session/DiskAnalysisSettings.h"

#include <variant>

namespace kx {
namespace {

bool storedBool(const SettingsStore& store, std::string_view key, bool fallback) {
    const auto value = store.value(key);
    if (value && std::holds_alternative<bool>(*value)) return std::get<bool>(*value);
    return fallback;
}

std::string storedText(const SettingsStore& store, std::string_view key) {
    const auto value = store.value(key);
    if (value && std::holds_alternative<std::string>(*value)) return std::get<std::string>(*value);
    return {};
}

} // namespace

RegisterAssumption registerAssumptionFromText(std::string_view text) {
    return registerAssumptionFromRaw(text).value_or(RegisterAssumption::loader);
}

DiskAnalysisSettings DiskAnalysisSettings::read(const SettingsStore& store) {
    namespace keys = analysis_setting_keys;
    DiskAnalysisSettings settings;
    settings.assumesInitialData = storedBool(store, keys::assumeInitialData, true);
    settings.tracksStack = storedBool(store, keys::tracksStack, true);
    settings.followsCallChain = storedBool(store, keys::followsCallChain, false);
    settings.registerAssumption = registerAssumptionFromText(storedText(store, keys::registerAssumption));
    settings.showsCallGraph = storedBool(store, keys::showsCallGraph, false);
    settings.callGraphDockBottom = storedBool(store, keys::callGraphDockBottom, false);
    settings.customNamesEnabled = storedBool(store, keys::customNamesEnabled, true);
    return settings;
}

} // namespace kx
