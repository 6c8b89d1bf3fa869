/*
 * Translates between the typed values of the settings interface and QVariant, with QSettings doing
 * the storage. Both constructors differ only in where the settings live; load, store and erase
 * share one key conversion.
 */
#include "platform/QSettingsStore.h"

namespace kx {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString qKey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

} // namespace

QSettingsStore::QSettingsStore() : settings_(std::make_unique<QSettings>("Kestrelix", "Kestrelix")) {}

QSettingsStore::QSettingsStore(const QString& iniPath) : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

void QSettingsStore::sync() { settings_->sync(); }

std::optional<SettingValue> QSettingsStore::load(std::string_view key) const {
    QVariant v = settings_->value(qKey(key));
    // An invalid variant means the key is absent, which differs from a stored empty string.
    if (!v.isValid()) return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return SettingValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return SettingValue(static_cast<std::int64_t>(v.toLongLong()));
    case QMetaType::Double:
        return SettingValue(v.toDouble());
    default:
        // Also takes numbers that a text file hands back as strings: 42 may return as "42".
        return SettingValue(v.toString().toStdString());
    }
}

void QSettingsStore::store(std::string_view key, const SettingValue& value) {
    QVariant v;
    if (auto b = std::get_if<bool>(&value)) v = *b;
    else if (auto i = std::get_if<std::int64_t>(&value)) v = static_cast<qlonglong>(*i);
    else if (auto d = std::get_if<double>(&value)) v = *d;
    else v = QString::fromStdString(std::get<std::string>(value));
    settings_->setValue(qKey(key), v);
}

void QSettingsStore::erase(std::string_view key) { settings_->remove(qKey(key)); }

} // namespace kx
