#include "foundation/FileNameOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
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

TEST(FileNameOrderTest, SortsTheSameOnEveryThread) {
    const std::vector<std::string> expected = {"a1", "A1", "a2", "a10", "B", "c"};
    std::vector<std::thread> threads;
    std::vector<char> matched(4, 0);
    for (std::size_t t = 0; t < matched.size(); ++t) {
        threads.emplace_back([&, t] {
            bool ok = true;
            for (int round = 0; round < 200; ++round) {
                std::vector<std::string> names = {"c", "a10", "B", "a2", "A1", "a1"};
                std::stable_sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return fileNameLess(x, y); });
                ok = ok && names == expected;
            }
            matched[t] = ok ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    for (char ok : matched) EXPECT_TRUE(ok);
}

} // namespace
} // namespace kx
