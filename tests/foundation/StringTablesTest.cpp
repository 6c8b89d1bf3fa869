/*
 * Checks the string tables in the source tree and the Localizer that serves them. The first two
 * tests read the JSON files themselves, to find doubled keys and translations that do not match
 * the base tables. The others ask Localizer for German and English texts, and for the user's
 * language under different locale variables.
 */
#include "foundation/Localizer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace kx {

// All string tables are merged into one; a key defined in two of them would
// silently take one table's text in the other's place.
TEST(StringTables, EveryKeyIsDefinedOnce) {
    // Maps a key to the file that defined it first, so that a failure can name both files.
    std::map<std::string, std::string> firstTable;
    int tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KX_SOURCE_DIR) + "/resources/strings")) {
        // The iterator does not descend, so translations in subfolders, which repeat the base keys
        // on purpose, are not counted as doubles.
        if (entry.path().extension() != ".json") continue;
        ++tables;
        std::ifstream in(entry.path());
        const auto table = nlohmann::json::parse(in);
        for (const auto& [key, text] : table.items()) {
            // emplace keeps the entry that is already there, so on a double it->second still names
            // the first file.
            const auto [it, added] = firstTable.emplace(key, entry.path().filename().string());
            EXPECT_TRUE(added) << key << " is in " << it->second << " and " << entry.path().filename().string();
        }
    }
    // Without this the test would pass on a folder that holds no tables.
    EXPECT_GT(tables, 0);
}

// A translation only replaces texts: a key the base tables lack would never be
// looked up, and its placeholders must match the English text's.
TEST(StringTables, TranslationsHoldOnlyKnownKeys) {
    // The empty language stands for the base tables with the English texts, which the translations
    // are measured against.
    const Localizer base = Localizer::embedded("");
    int translated = 0;
    for (const auto& folder : std::filesystem::directory_iterator(std::string(KX_SOURCE_DIR) + "/resources/strings")) {
        if (!folder.is_directory()) continue;
        // Whatever lies in a language folder is parsed as JSON, with no look at its extension.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            std::ifstream in(entry.path());
            const auto table = nlohmann::json::parse(in);
            for (const auto& [key, text] : table.items()) {
                ++translated;
                EXPECT_TRUE(base.contains(key)) << key << " of " << entry.path() << " is not in the base tables";
                const std::string translation = text.get<std::string>();
                const std::string original = base.text(key);
                // Only the number of percent signs is compared, not the kind or order of the
                // placeholders.
                EXPECT_EQ(std::count(translation.begin(), translation.end(), '%'),
                          std::count(original.begin(), original.end(), '%'))
                    << key << ": the translation's placeholders differ";
            }
        }
    }
    EXPECT_GT(translated, 0);
}

TEST(StringTables, GermanTableKeepsTheGermanTexts) {
    const Localizer german = Localizer::embedded("de");
    const Localizer english = Localizer::embedded("");
    EXPECT_EQ(german.text("gpt_attribute_legacy_bios_bootable"), "Legacy BIOS bootfähig");
    EXPECT_EQ(english.text("gpt_attribute_legacy_bios_bootable"), "Legacy BIOS bootable");
    // The inner text is formatted first and goes into the outer one as an argument, so both must
    // be translated to give this line.
    EXPECT_EQ(german.format("struct_error_line_format", {1, german.format("struct_error_unknown_type_format", {"byte"})}),
              "Zeile 1: Unbekannter Typ 'byte'");
    EXPECT_EQ(german.format("session_open_file_failed_format", {"a.img"}), "Die Datei „a.img“ konnte nicht geöffnet werden.");
    EXPECT_EQ(german.text("struct_error_no_struct"), "Kein 'struct' gefunden");
    // A key without a translation keeps its English text.
    EXPECT_EQ(german.text("mbr_type_empty"), english.text("mbr_type_empty"));
}

TEST(StringTables, UserLanguageComesFromTheMessageLocale) {
    // A null pointer means the variable is unset. LC_ALL wins over LANG even when it is "C", which
    // gives no language at all. Territory and encoding are dropped, so "de_DE.UTF-8" gives "de".
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* language;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "en_US.UTF-8", "de"}, {"C", "de_DE.UTF-8", ""},  {"POSIX", nullptr, ""},
        {"C.UTF-8", nullptr, ""},             {nullptr, "de_AT", "de"},  {nullptr, "en_GB.UTF-8", "en"},
        {nullptr, nullptr, ""},
    };
    const char* savedAll = std::getenv("LC_ALL");
    const char* savedMessages = std::getenv("LC_MESSAGES");
    const char* savedLang = std::getenv("LANG");
    // The values are copied before the loop changes the environment. After that the pointers only
    // tell whether a variable was set, and are not read through again.
    const std::string keepAll = savedAll ? savedAll : "", keepMessages = savedMessages ? savedMessages : "",
                      keepLang = savedLang ? savedLang : "";
    // LC_MESSAGES stays unset in the loop, so a value from the session that runs the test cannot
    // decide a case.
    for (const Case& c : cases) {
        ::unsetenv("LC_MESSAGES");
        c.lcAll ? ::setenv("LC_ALL", c.lcAll, 1) : ::unsetenv("LC_ALL");
        c.lang ? ::setenv("LANG", c.lang, 1) : ::unsetenv("LANG");
        EXPECT_EQ(Localizer::userLanguage(), c.language)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
    // A variable that was unset before is unset again, not left behind as an empty one.
    savedAll ? ::setenv("LC_ALL", keepAll.c_str(), 1) : ::unsetenv("LC_ALL");
    savedMessages ? ::setenv("LC_MESSAGES", keepMessages.c_str(), 1) : ::unsetenv("LC_MESSAGES");
    savedLang ? ::setenv("LANG", keepLang.c_str(), 1) : ::unsetenv("LANG");
}

} // namespace kx
