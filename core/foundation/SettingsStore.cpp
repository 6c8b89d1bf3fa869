/*
 * Answers typed setting reads from three layers: the stored value, then the registered default,
 * then the caller's fallback. The typed getters fetch through value(), which calls the store's
 * virtual load(), and convert what comes back to the type asked for. The in-memory store at the
 * end supplies load, store and erase from a map.
 */
#include "foundation/SettingsStore.h"

#include <charconv>

namespace kx {
namespace {

// Stores that keep text (QSettings' INI form) hand values back as strings;
// every typed read therefore also understands the text form.
std::optional<bool> asBool(const SettingValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b;
    if (auto i = std::get_if<std::int64_t>(&v)) return *i != 0;
    if (auto d = std::get_if<double>(&v)) return *d != 0;
    // The other three alternatives are ruled out by now, so get cannot throw.
    const auto& s = std::get<std::string>(v);
    if (s == "true" || s == "1" || s == "yes") return true;
    if (s == "false" || s == "0" || s == "no" || s.empty()) return false;
    return std::nullopt;
}

std::optional<std::int64_t> asInt(const SettingValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    const auto& s = std::get<std::string>(v);
    std::int64_t out = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be a number: "42" gives 42, while "42px", " 42" and an empty text give
    // nothing.
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return out;
    return std::nullopt;
}

std::optional<double> asDouble(const SettingValue& v) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    const auto& s = std::get<std::string>(v);
    double out = 0;
    // from_chars takes a point as the decimal sign in every locale, so a stored "0.5" reads the
    // same everywhere.
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return out;
    return std::nullopt;
}

} // namespace

void SettingsStore::registerDefaults(const std::map<std::string, SettingValue>& defaults) {
    // Registering a key again replaces its earlier default; defaults of other keys stay.
    for (auto& [key, value] : defaults) defaults_[key] = value;
}

std::optional<SettingValue> SettingsStore::value(std::string_view key) const {
    if (auto stored = load(key)) return stored;
    auto found = defaults_.find(key);
    if (found != defaults_.end()) return found->second;
    return std::nullopt;
}

bool SettingsStore::boolValue(std::string_view key, bool fallback) const {
    auto v = value(key);
    if (!v) return fallback;
    // A stored text that is no boolean, such as "maybe", gives the caller's fallback; the
    // registered default is not tried again.
    return asBool(*v).value_or(fallback);
}

std::int64_t SettingsStore::intValue(std::string_view key, std::int64_t fallback) const {
    auto v = value(key);
    if (!v) return fallback;
    return asInt(*v).value_or(fallback);
}

double SettingsStore::doubleValue(std::string_view key, double fallback) const {
    auto v = value(key);
    if (!v) return fallback;
    return asDouble(*v).value_or(fallback);
}

std::string SettingsStore::stringValue(std::string_view key, std::string fallback) const {
    auto v = value(key);
    if (!v) return fallback;
    if (auto s = std::get_if<std::string>(&*v)) return *s;
    if (auto b = std::get_if<bool>(&*v)) return *b ? "true" : "false";
    if (auto i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
    return fallback;
}

std::optional<SettingValue> MemorySettingsStore::load(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void MemorySettingsStore::store(std::string_view key, const SettingValue& value) { values_[std::string(key)] = value; }

void MemorySettingsStore::erase(std::string_view key) {
    // The map's transparent comparison finds the key without building a std::string; an absent key
    // is no error.
    auto found = values_.find(key);
    if (found != values_.end()) values_.erase(found);
}

} // namespace kx
