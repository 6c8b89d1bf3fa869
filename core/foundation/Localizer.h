#pragma once

#include "foundation/MessageFormatter.h"
#include "foundation/StringTable.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Looks up user-facing texts by key. The tables are the JSON files of
// resources/strings, embedded into the program as ready tables; each maps
// keys to English texts that may hold printf-style placeholders. A missing
// key answers the key itself, so a gap shows up in the interface instead of
// an empty label. Copies share the texts, which never change.
class Localizer {
public:
    // The process-wide instance over the embedded tables, in the user's
    // language (userLanguage()) where a translation has the key.
    static const Localizer& shared();
    // The embedded tables with the translation of one language ("de") laid
    // over them; "" gives the base tables alone.
    static Localizer embedded(std::string_view language);
    // The language of the user's messages: the first two letters of the first
    // set variable of LC_ALL, LC_MESSAGES and LANG, lower-cased; "" for the C
    // and POSIX locales or when none is set.
    static std::string userLanguage();

    Localizer() = default;
    // A copy shares the texts; there is no move, which would leave the
    // source pointing at texts it no longer keeps.
    Localizer(const Localizer&) = default;
    Localizer& operator=(const Localizer&) = default;
    // Later tables override earlier ones; malformed tables are skipped.
    explicit Localizer(const std::vector<std::string_view>& jsonTables);

    std::string text(std::string_view key) const;
    std::string format(std::string_view key, const std::vector<FormatArg>& args) const;
    bool contains(std::string_view key) const;
    std::size_t size() const { return table_.size(); }

private:
    explicit Localizer(StringTable table) : table_(table) {}

    StringTable table_;
    // The entries and bytes of tables read at run time; none for the embedded ones.
    std::shared_ptr<const void> storage_;
};

// Shorthands over Localizer::shared().
inline std::string localized(std::string_view key) { return Localizer::shared().text(key); }
inline std::string localizedFormat(std::string_view key, std::initializer_list<FormatArg> args) {
    return Localizer::shared().format(key, std::vector<FormatArg>(args));
}

} // namespace kx
