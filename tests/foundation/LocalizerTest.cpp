#include "foundation/Localizer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kx {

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

// The build lays the tables out ahead of time: what it made must be what the
// JSON parser reads from the files, the base tables first (in the build's
// order, by path) and a translation over them.
TEST(Localizer, EmbeddedTablesReadAsTheJSONParserReadsThem) {
    const std::filesystem::path folder = std::filesystem::path(KX_SOURCE_DIR) / "resources" / "strings";
    auto tablesIn = [](const std::filesystem::path& path) {
        std::vector<std::string> texts;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return texts;
    };
    const std::vector<std::string> base = tablesIn(folder);
    ASSERT_FALSE(base.empty());
    std::vector<std::string> languages = {"", "xx"};  // no tables of its own: the base alone
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_directory()) languages.push_back(entry.path().filename().string());
    ASSERT_GT(languages.size(), 2u);
    for (const std::string& language : languages) {
        SCOPED_TRACE("language \"" + language + "\"");
        std::vector<std::string> files = base;
        if (!language.empty() && std::filesystem::is_directory(folder / language))
            for (auto& table : tablesIn(folder / language)) files.push_back(std::move(table));
        const std::vector<std::string_view> tables(files.begin(), files.end());
        const auto expected = parsedTexts(tables);
        const Localizer embedded = Localizer::embedded(language);
        EXPECT_EQ(embedded.size(), expected.size());
        for (const auto& [key, text] : expected) {
            EXPECT_TRUE(embedded.contains(key)) << key;
            EXPECT_EQ(embedded.text(key), text) << key;
        }
        // A key before, between and after the tables' keys is missing and answers itself.
        for (const std::string missing : {"", " ", "a_key_no_table_has", "\xff\xff"}) {
            EXPECT_FALSE(embedded.contains(missing)) << missing;
            EXPECT_EQ(embedded.text(missing), missing);
        }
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
