#include "foundation/Localizer.h"

#include <nlohmann/json.hpp>

namespace kx {

std::vector<std::string_view> embeddedStringTables();

Localizer::Localizer(const std::vector<std::string_view>& jsonTables) {
    for (auto table : jsonTables) {
        auto json = nlohmann::json::parse(table, nullptr, false);
        if (!json.is_object()) continue;
        for (auto& [key, value] : json.items()) {
            if (value.is_string()) texts_[key] = value.get<std::string>();
        }
    }
}

const Localizer& Localizer::shared() {
    static const Localizer instance(embeddedStringTables());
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
