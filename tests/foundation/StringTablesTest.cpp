#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace kx {

// All string tables are merged into one; a key defined in two of them would
// silently take one table's text in the other's place.
TEST(StringTables, EveryKeyIsDefinedOnce) {
    std::map<std::string, std::string> firstTable;
    int tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KX_SOURCE_DIR) + "/resources/strings")) {
        if (entry.path().extension() != ".json") continue;
        ++tables;
        std::ifstream in(entry.path());
        const auto table = nlohmann::json::parse(in);
        for (const auto& [key, text] : table.items()) {
            const auto [it, added] = firstTable.emplace(key, entry.path().filename().string());
            EXPECT_TRUE(added) << key << " is in " << it->second << " and " << entry.path().filename().string();
        }
    }
    EXPECT_GT(tables, 0);
}

} // namespace kx
