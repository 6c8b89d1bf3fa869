/*
 * Checks an executor that runs nothing until the test tells it to, and a flag that can be set and
 * cleared. Work waits in a background queue, and its result then waits in a main queue. Time moves
 * only through advance().
 */
#include "foundation/CancelFlag.h"
#include "foundation/ManualExecutor.h"

#include <gtest/gtest.h>

namespace kx {

TEST(ManualExecutor, RunsBackgroundThenMainStepByStep) {
    ManualExecutor executor;
    std::vector<std::string> log;
    executor.runThenPost([&] { log.push_back("work"); return 42; }, [&](int result) { log.push_back("done " + std::to_string(result)); });
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(executor.pendingBackground(), 1u);
    // Running the work only queues its completion, so "done" is not logged yet.
    EXPECT_TRUE(executor.runOneBackground());
    EXPECT_EQ(log, std::vector<std::string>{"work"});
    EXPECT_EQ(executor.pendingMain(), 1u);
    executor.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"work", "done 42"}));
    EXPECT_FALSE(executor.runOneMain());
}

TEST(ManualExecutor, TimersRepeatUntilTheirHandleDies) {
    ManualExecutor executor;
    int ticks = 0;
    auto timer = executor.repeatEvery(std::chrono::milliseconds(500), [&] { ++ticks; });
    executor.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(ticks, 0);
    // The clock now stands at 499 + 1001 = 1500 ms, so this single call must run the ticks due at
    // 500, 1000 and 1500.
    executor.advance(std::chrono::milliseconds(1001));
    EXPECT_EQ(ticks, 3);
    timer.reset();
    executor.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(ticks, 3);
}

TEST(CancelFlag, SetsAndResets) {
    CancelFlag flag;
    EXPECT_FALSE(flag.isCancelled());
    flag.cancel();
    EXPECT_TRUE(flag.isCancelled());
    flag.reset();
    EXPECT_FALSE(flag.isCancelled());
}

} // namespace kx
