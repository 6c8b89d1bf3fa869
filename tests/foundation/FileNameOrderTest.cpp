#include "foundation/FileNameOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// Names of Latin letters, digits and ASCII punctuation are ordered from a
// table first and collated only where it ties: wherever the two could
// differ (case, accents, digit runs with leading zeros, punctuation, equal
// names, a name the table cannot rank among them) the order must be the
// collator's.
TEST(FileNameOrderTest, QuickOrderAgreesWithCollation) {
    const std::vector<std::vector<std::string>> lists = {
        {"a", "A", "\xC3\xA0", "\xC3\x80", "b", "B", "a", "A"},                                  // case, accents, ties
        {"file10", "file2", "file02", "File2", "file002", "file1", "file0", "file00", "file"},  // digit runs
        {"x 1", "x-1", "x_1", "x.1", "x1", "x~1", "x!1", "x(1)", "x,1", "x;1", "x+1", "x=1"},    // punctuation
        {"r\xC3\xA9sum\xC3\xA9", "resume", "R\xC3\xA9sum\xC3\xA9", "resum\xC3\xA9", "resumes", "r\xC3\xA9sum"},
        {"\xC3\x9C" "bung_10", "Ubung_9", "\xC3\xBC" "bung_9", "\xC3\x9C" "bung_9", "ubung_10"},
        {"Stra\xC3\x9F" "e", "Strasse", "Strase", "Strazze", "Stra"},                          // a letter that weighs as two
        {"\xC5\x81" "\xC3\xB3" "d\xC5\xBA", "Lodz", "lodz", "\xC3\x98ystein", "Oystein", "\xC3\x86gir", "Aegir"},
        {"v1.10.2", "v1.9.12", "v1.10.10", "v01.10.2", "v1.10", "v1.1"},
        {"a9", "a" + std::string(70, '9'), "a" + std::string(65, '0') + "1", "a10", "a01"},     // long digit runs
        {"file2", "file10", "\xE6\x97\xA5\xE6\x9C\xAC", "File1"},                               // one the table cannot rank
        {"z", "Z", "zz", "z z", "", " ", "  "},
    };
    for (const auto& names : lists) {
        std::vector<std::pair<std::string, std::size_t>> tagged;
        for (std::size_t i = 0; i < names.size(); ++i) tagged.emplace_back(names[i], i);
        for (const bool reversed : {false, true}) {
            auto sorted = tagged;
            if (reversed) std::reverse(sorted.begin(), sorted.end());
            auto expected = sorted;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto& x, const auto& y) { return fileNameLess(x.first, y.first); });
            sortByFileName(sorted, [](const auto& item) -> std::string_view { return item.first; });
            EXPECT_EQ(sorted, expected) << "list starting " << names.front() << (reversed ? ", reversed" : "");
        }
    }
}

// Seeded random names over the characters the table ranks, with many near
// ties, sorted both ways. Only characters the table ranks: one it cannot
// rank (such as "ß") sends the whole list to collation keys, and the rounds
// would then check nothing of the quick order.
// Whether sortByFileName orders the tagged names as a stable sort with fileNameLess does.
testing::AssertionResult sortsAsTheCollator(std::vector<std::pair<std::string, std::size_t>> tagged) {
    auto expected = tagged;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return fileNameLess(x.first, y.first); });
    sortByFileName(tagged, [](const auto& item) -> std::string_view { return item.first; });
    for (std::size_t i = 0; i < tagged.size(); ++i)
        if (tagged[i] != expected[i])
            return testing::AssertionFailure() << "at " << i << ": " << tagged[i].first << " (" << tagged[i].second
                                               << ") where the collator puts " << expected[i].first << " ("
                                               << expected[i].second << ")";
    return testing::AssertionSuccess();
}

TEST(FileNameOrderTest, QuickOrderAgreesWithCollationOnRandomNames) {
    const std::vector<std::string> pieces = {
        "a", "A", "b", "B", "e", "E", "\xC3\xA9", "\xC3\x89", "\xC3\xA8", "o", "\xC3\xB6", "\xC3\x96", "u", "\xC3\xBC",
        "0", "00", "1", "01", "2", "9", "10", "007", " ", "-", "_", ".", "~", "(", "'", "z", "Z", "s",
    };
    std::mt19937 rng(97);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::pair<std::string, std::size_t>> tagged;
        for (std::size_t i = 0; i < 200; ++i) {
            std::string name;
            for (std::size_t k = 0, n = 1 + rng() % 6; k < n; ++k) name += pieces[rng() % pieces.size()];
            tagged.emplace_back(std::move(name), i);
        }
        ASSERT_TRUE(sortsAsTheCollator(std::move(tagged))) << "round " << round;
    }
}

// Long lists are ordered by a radix pass over the first 16 bytes of the
// names' rank keys and by whole keys and the collator where those tie:
// seeded lists of a few thousand names that share prefixes shorter and
// longer than that, differ in digit runs, case and accents, and repeat.
TEST(FileNameOrderTest, QuickOrderAgreesWithCollationOnLongLists) {
    const std::vector<std::string> prefixes = {
        "", "a", "File ", "report-", "\xC3\x9C" "bung_", "a very long common prefix of names ", "A VERY LONG COMMON PREFIX OF NAMES ",
        "a very long common pr\xC3\xA9" "fix of names ",
    };
    const std::vector<std::string> pieces = {"1", "01", "10", "9", "x", "X", "\xC3\xA9", "e", ".txt", ".TXT", " ", "-", "_", "z"};
    std::mt19937 rng(2024);
    for (int round = 0; round < 6; ++round) {
        std::vector<std::pair<std::string, std::size_t>> tagged;
        const std::size_t count = 500 + rng() % 3000;
        for (std::size_t i = 0; i < count; ++i) {
            std::string name = prefixes[rng() % prefixes.size()];
            for (std::size_t k = 0, n = rng() % 5; k < n; ++k) name += pieces[rng() % pieces.size()];
            if (rng() % 3 == 0) name += std::to_string(rng() % 100000);
            tagged.emplace_back(std::move(name), i);
        }
        ASSERT_TRUE(sortsAsTheCollator(std::move(tagged))) << "round " << round;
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
