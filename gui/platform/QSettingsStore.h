#pragma once

#include "foundation/SettingsStore.h"

#include <QSettings>

#include <memory>

namespace kx {

// User settings kept by QSettings (organisation and application "Kestrelix").
// Values come back from its text form as strings; SettingsStore's typed
// reads understand that form.
class QSettingsStore final : public SettingsStore {
public:
    QSettingsStore();
    // For tests: a settings file of its own.
    explicit QSettingsStore(const QString& iniPath);

    void sync();

protected:
    std::optional<SettingValue> load(std::string_view key) const override;
    void store(std::string_view key, const SettingValue& value) override;
    void erase(std::string_view key) override;

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace kx
