#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kx {

// A settings value as stored: the types user settings need.
using SettingValue = std::variant<bool, std::int64_t, double, std::string>;

// Persistent user settings with registered defaults. The GUI keeps them in
// QSettings; tests use MemorySettingsStore.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // Defaults answer reads of keys that were never set; they are not stored.
    void registerDefaults(const std::map<std::string, SettingValue>& defaults);

    bool boolValue(std::string_view key, bool fallback = false) const;
    std::int64_t intValue(std::string_view key, std::int64_t fallback = 0) const;
    double doubleValue(std::string_view key, double fallback = 0) const;
    std::string stringValue(std::string_view key, std::string fallback = {}) const;
    // The stored or default value, if any.
    std::optional<SettingValue> value(std::string_view key) const;

    void setBool(std::string_view key, bool v) { store(key, SettingValue(v)); }
    void setInt(std::string_view key, std::int64_t v) { store(key, SettingValue(v)); }
    void setDouble(std::string_view key, double v) { store(key, SettingValue(v)); }
    void setString(std::string_view key, std::string v) { store(key, SettingValue(std::move(v))); }
    void remove(std::string_view key) { erase(key); }

protected:
    virtual std::optional<SettingValue> load(std::string_view key) const = 0;
    virtual void store(std::string_view key, const SettingValue& value) = 0;
    virtual void erase(std::string_view key) = 0;

private:
    std::map<std::string, SettingValue, std::less<>> defaults_;
};

class MemorySettingsStore final : public SettingsStore {
protected:
    std::optional<SettingValue> load(std::string_view key) const override;
    void store(std::string_view key, const SettingValue& value) override;
    void erase(std::string_view key) override;

private:
    std::map<std::string, SettingValue, std::less<>> values_;
};

} // namespace kx
