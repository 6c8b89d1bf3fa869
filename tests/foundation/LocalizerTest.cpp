#include "foundation/Localizer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kx {

std::vector<std::pair<std::string_view, std::string_view>> embeddedStringTables();

namespace {

// What the general JSON parser makes of the tables, laid over one another:
// the texts a Localizer must hold, however it reads them.
std::map<std::string, std::string> parsedTexts(const std::vector<std::string_view>& tables) {
    std::map<std::string, std::string> texts;
    for (const auto table : tables) {
        const auto json = nlohmann::json::parse(table, nullptr, false);
        if (!json.is_object()) continue;
        for (const auto& [key, value] : json.items())
            if (value.is_string()) texts[key] = value.get<std::string>();
    }
    return texts;
}

void expectSameTexts(const std::vector<std::string_view>& tables) {
    const Localizer localizer(tables);
    const auto expected = parsedTexts(tables);
    EXPECT_EQ(localizer.size(), expected.size());
    for (const auto& [key, text] : expected) {
        EXPECT_TRUE(localizer.contains(key)) << key;
        EXPECT_EQ(localizer.text(key), text) << key;
    }
}

} // namespace

TEST(Localizer, EmbeddedTablesReadAsTheJSONParserReadsThem) {
    for (const std::string_view language : {"", "de"}) {
        std::vector<std::string_view> tables;
        for (const auto& [tableLanguage, json] : embeddedStringTables())
            if (tableLanguage.empty() || tableLanguage == language) tables.push_back(json);
        ASSERT_FALSE(tables.empty());
        // Base tables first, the translation over them, as embedded() lays them.
        std::stable_partition(tables.begin(), tables.end(), [&](std::string_view t) {
            for (const auto& [tableLanguage, json] : embeddedStringTables())
                if (json.data() == t.data()) return tableLanguage.empty();
            return false;
        });
        expectSameTexts(tables);
        const Localizer embedded = Localizer::embedded(language);
        const Localizer laid(tables);
        EXPECT_EQ(embedded.size(), laid.size());
    }
}

// Escapes, text outside ASCII, repeated keys and tables that are not a flat
// object of strings (skipped whole when malformed, their other texts kept when
// only some values are no strings) come out as the JSON parser has them.
TEST(Localizer, TablesOfEveryShapeReadAsTheJSONParserReadsThem) {
    const std::vector<std::vector<std::string_view>> cases = {
        {R"({"a": "x\"y\\z\/", "b": "\b\f\n\r\t", "c": "\u00e9\u4e2d\ud83d\ude00 \u0041"})"},
        {"{\"k\": \"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\"}"},
        {R"({"k": "first", "k": "second", "l": "kept"})", R"({"k": "over"})"},
        {R"(  {  }  )", "\n{\r\n\t\"only\" :\t\"one\" \n}\n"},
        {R"({"a": "x", "n": 3, "o": {"p": "q"}, "t": true, "z": null})"},
        {R"({"a": "x", "b": "y")", R"({"c": "d"})"},
        {R"({"a": "x"} trailing)", R"(["a", "b"])", R"({"a": "bad \x"})", R"({"lone": "\udc00"})"},
        {R"({"cut": "\ud800"})", R"({"half": "\ud800\u0041"})", R"({"hex": "\u00g0"})"},
        {"{\"ctl\": \"a\x01" "b\"}", "{\"utf\": \"\xC0\xAF\"}", "{\"sur\": \"\xED\xA0\x80\"}", "{\"big\": \"\xF4\x90\x80\x80\"}"},
        {"{\"cut\": \"\xE4\xB8\"}", R"({"a": "x",})", R"({"a" "x"})", R"({"a": "x"}{"b": "y"})", ""},
    };
    for (const auto& tables : cases) {
        SCOPED_TRACE(std::string(tables.front()));
        expectSameTexts(tables);
    }
}

} // namespace kx
