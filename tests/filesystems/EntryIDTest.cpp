#include "filesystems/EntryID.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kx;

// Identities made one after another, in runs of many (as listings make them)
// mixed with single ones, and in several threads at once are all different
// and keep the shape of a version 4 UUID.
TEST(EntryID, EveryIdentityIsNewAndShapedAsVersion4) {
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::vector<EntryID>> made(kThreads);
    std::vector<std::thread> threads;
    for (auto& ids : made)
        threads.emplace_back([&ids] {
            for (int i = 0; i < kEach;) {
                const int runLength = i % 7 == 0 ? 1 + i % 300 : 0;
                const EntryID::Run run = EntryID::makeRun(static_cast<std::uint64_t>(runLength));
                for (int k = 0; k < runLength && i < kEach; ++k, ++i) ids.push_back(run.at(static_cast<std::uint64_t>(k)));
                if (i < kEach) {
                    ids.push_back(EntryID::make());
                    ++i;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    std::set<std::string> texts;
    for (const auto& ids : made)
        for (const EntryID& id : ids) {
            const std::string text = id.text();
            ASSERT_EQ(text.size(), 36u);
            EXPECT_EQ(text[14], '4') << text;
            EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
            texts.insert(text);
        }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEach));
}
