/*
 * Merges JSON string tables into one sorted table, or starts from an embedded one, and answers
 * lookups from it. The constructor gathers the texts in an ordered map, then packs keys and texts
 * into one byte buffer, with entries of offsets and lengths that table_ refers to and storage_
 * keeps alive. A lookup that finds nothing yields the key, which format() then treats as the
 * message itself.
 */
#include "foundation/Localizer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>

namespace kx {

namespace {

// A table read at run time: its entries and the bytes they point into.
struct ReadTable {
    std::vector<StringTable::Entry> entries;
    std::string bytes;
};

} // namespace

Localizer::Localizer(const std::vector<std::string_view>& jsonTables) {
    // Sorted by the keys' bytes, as StringTable searches them; a later table's
    // text, and a key's last text within a table, takes the earlier's place.
    std::map<std::string, std::string, std::less<>> texts;
    for (auto table : jsonTables) {
        // With exceptions turned off, a syntax error gives a discarded value, which is no object
        // and so is skipped below.
        auto json = nlohmann::json::parse(table, nullptr, false);
        if (!json.is_object()) continue;
        for (auto& [key, value] : json.items())
            if (value.is_string()) texts.insert_or_assign(key, value.get<std::string>());
    }
    auto read = std::make_shared<ReadTable>();
    read->entries.reserve(texts.size());
    for (const auto& [key, text] : texts) {
        // Offsets and lengths are 32 bits wide, so the total is checked before each append; the
        // casts below then lose nothing.
        if (read->bytes.size() + key.size() + text.size() > UINT32_MAX) throw std::length_error("string tables too large");
        const auto at = static_cast<std::uint32_t>(read->bytes.size());
        read->bytes += key;
        read->bytes += text;
        // Key "ok" with text "Yes" placed at 10 gives {10, 2, 12, 3}.
        read->entries.push_back({at, static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(at + key.size()),
                                 static_cast<std::uint32_t>(text.size())});
    }
    // Both buffers must be complete by now, since growing them later could move what table_ points
    // to.
    table_ = StringTable(read->entries.data(), read->entries.size(), read->bytes.data());
    storage_ = std::move(read);
}

Localizer Localizer::embedded(std::string_view language) { return Localizer(embeddedStringTable(language)); }

std::string Localizer::userLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string_view locale(value);
        // A C locale ends the search at once, so a later variable is not consulted.
        if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
        std::string language;
        for (char c : locale.substr(0, 2))
            if (c >= 'A' && c <= 'Z') language += static_cast<char>(c - 'A' + 'a');
            else if (c >= 'a' && c <= 'z') language += c;
        // "de_DE.UTF-8" gives "de"; a non-letter among the first two characters leaves fewer than
        // two letters, hence "".
        return language.size() == 2 ? language : std::string();
    }
    return {};
}

const Localizer& Localizer::shared() {
    static const Localizer instance = embedded(userLanguage());
    return instance;
}

std::string Localizer::text(std::string_view key) const {
    const StringTable::Entry* found = table_.find(key);
    return std::string(found ? table_.textOf(*found) : key);
}

std::string Localizer::format(std::string_view key, const std::vector<FormatArg>& args) const {
    return formatMessage(text(key), args);
}

bool Localizer::contains(std::string_view key) const { return table_.find(key) != nullptr; }

} // namespace kx
