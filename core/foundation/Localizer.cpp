#include "foundation/Localizer.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <utility>

namespace kx {

std::vector<std::pair<std::string_view, std::string_view>> embeddedStringTables();

Localizer::Localizer(const std::vector<std::string_view>& jsonTables) {
    for (auto table : jsonTables) {
        auto json = nlohmann::json::parse(table, nullptr, false);
        if (!json.is_object()) continue;
        for (auto& [key, value] : json.items()) {
            if (value.is_string()) texts_[key] = value.get<std::string>();
        }
    }
}

Localizer Localizer::embedded(std::string_view language) {
    std::vector<std::string_view> base;
    std::vector<std::string_view> translation;
    for (const auto& [tableLanguage, json] : embeddedStringTables()) {
        if (tableLanguage.empty()) base.push_back(json);
        else if (tableLanguage == language) translation.push_back(json);
    }
    base.insert(base.end(), translation.begin(), translation.end());
    return Localizer(base);
}

std::string Localizer::userLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string_view locale(value);
        if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
        std::string language;
        for (char c : locale.substr(0, 2))
            if (c >= 'A' && c <= 'Z') language += static_cast<char>(c - 'A' + 'a');
            else if (c >= 'a' && c <= 'z') language += c;
        return language.size() == 2 ? language : std::string();
    }
    return {};
}

const Localizer& Localizer::shared() {
    static const Localizer instance = embedded(userLanguage());
    return instance;
}

std::string Localizer::text(std::string_view key) const {
    auto found = texts_.find(key);
    return found == texts_.end() ? std::string(key) : found->second;
}

std::string Localizer::format(std::string_view key, const std::vector<FormatArg>& args) const {
    return formatMessage(text(key), args);
}

bool Localizer::contains(std::string_view key) const { return texts_.find(key) != texts_.end(); }

} // namespace kx
