#include "foundation/FileNameOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kx {
namespace {

TEST(FileNameOrderTest, OrdersLikeAFileBrowser) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"file2", "file10", true},  {"file10", "file2", false}, {"apple", "Banana", true}, {"Apple", "banana", true},
        {"b", "A", false},          {"a", "A", true},           {"A", "a", false},        {"\xC3\xA9t\xC3\xA9", "f", true},
        {"e", "\xC3\xA9", true},    {"same", "same", false},    {"", "a", true},
    };
    for (const auto& c : cases) EXPECT_EQ(fileNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// Sorting by collation keys must give exactly the order a stable sort with
// fileNameLess gives: digit runs, case, accents, a long name, an ill-formed
// one, and equal names (tagged so their kept order shows).
TEST(FileNameOrderTest, SortByKeysMatchesStableSortWithTheComparison) {
    const std::vector<std::string> names = {
        "file10", "File 2.txt", "file2", "report-100.DAT", "\xC3\x9C" "bung_7", "Ubung_7", "ubung_07", "a", "A", "",
        "\xC3\xA9t\xC3\xA9", "ete", "\xC3\xA9", "e", "z9", "Z10", std::string(300, 'x') + "1", std::string(300, 'x'),
        "bad\xFF" "name", "file2", "a", "0001", "1", "01", "\xE6\x97\xA5\xE6\x9C\xAC", "\xCE\xB1\xCE\xB2", "~", "_x", "x_",
    };
    std::vector<std::pair<std::string, std::size_t>> tagged;
    for (std::size_t i = 0; i < names.size(); ++i) tagged.emplace_back(names[i], i);
    auto expected = tagged;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return fileNameLess(x.first, y.first); });
    // From the listed order and from its reverse, so ties start both ways round.
    for (const bool reversed : {false, true}) {
        auto sorted = tagged;
        auto reference = tagged;
        if (reversed) {
            std::reverse(sorted.begin(), sorted.end());
            std::reverse(reference.begin(), reference.end());
            std::stable_sort(reference.begin(), reference.end(),
                             [](const auto& x, const auto& y) { return fileNameLess(x.first, y.first); });
        } else {
            reference = expected;
        }
        sortByFileName(sorted, [](const auto& item) -> std::string_view { return item.first; });
        EXPECT_EQ(sorted, reference) << (reversed ? "from the reverse order" : "from the listed order");
    }
}

TEST(FileNameOrderTest, SortsTheSameOnEveryThread) {
    const std::vector<std::string> expected = {"a1", "A1", "a2", "a10", "B", "c"};
    std::vector<std::thread> threads;
    std::vector<char> matched(4, 0);
    for (std::size_t t = 0; t < matched.size(); ++t) {
        threads.emplace_back([&, t] {
            bool ok = true;
            for (int round = 0; round < 200; ++round) {
                std::vector<std::string> names = {"c", "a10", "B", "a2", "A1", "a1"};
                auto byKeys = names;
                std::stable_sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return fileNameLess(x, y); });
                sortByFileName(byKeys, [](const std::string& name) -> std::string_view { return name; });
                ok = ok && names == expected && byKeys == expected;
            }
            matched[t] = ok ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    for (char ok : matched) EXPECT_TRUE(ok);
}

} // namespace
} // namespace kx
