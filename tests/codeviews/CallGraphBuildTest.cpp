// The panel's call-graph build: progress, a failure that can be retried
// instead of a building line that never ends, and cancellation on close.
#include "CodeViewImage.h"

#include "codeviews/CallGraphBuild.h"
#include "foundation/ManualExecutor.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

using Phase = CallGraphBuildState::Phase;

// Drives CallGraphBuild through a ManualExecutor, so a test decides when background work and
// main-thread steps run and can look at the state in between. A build goes from idle to building
// when start is called, then to ready or failed once the work and its main-thread follow-up have
// run. Work is either the analyzer's own graph build or a callable that receives a progress
// function and returns an optional graph. The tests also cover adopting a finished graph, retrying
// after a failure, and stopping by cancel or by destroying the object.
TEST(CallGraphBuild, BuildsTheAnalyzersGraph) {
    const auto& img = test::codeViewImage();
    ManualExecutor executor;
    CallGraphBuild build(executor);
    build.start(img.analyzer, img.bytes);
    EXPECT_EQ(build.state.get().phase, Phase::building);
    EXPECT_EQ(build.state.get().progress, 0);
    executor.runUntilIdle();
    ASSERT_EQ(build.state.get().phase, Phase::ready);
    ASSERT_TRUE(build.state.get().graph);
    EXPECT_FALSE(build.state.get().graph->outgoingEdges(img.procedure("twice")).empty());
    build.start(img.analyzer, img.bytes); // a graph is there: nothing starts
    EXPECT_EQ(executor.pendingBackground(), 0u);

    CallGraphBuild adopting(executor);
    // Adopting counts as having a graph, so the start that follows queues no background work.
    adopting.adopt(build.state.get().graph); // the session's graph
    adopting.start(img.analyzer, img.bytes);
    EXPECT_EQ(executor.pendingBackground(), 0u);
    EXPECT_EQ(adopting.state.get().graph, build.state.get().graph);
}

TEST(CallGraphBuild, ProgressReportsReachTheMainThread) {
    ManualExecutor executor;
    CallGraphBuild build(executor);
    build.start([](const CallGraphProgress& progress) -> std::optional<CallGraph> {
        progress(20000);
        progress(40000);
        return CallGraph{};
    });
    // Only the background half runs here. The reports now wait as main-thread steps, which the
    // loop takes one at a time; runUntilIdle would leave just the final state to look at.
    executor.runOneBackground();
    std::vector<std::int64_t> seen;
    while (executor.runOneMain()) seen.push_back(build.state.get().progress);
    // The first two values are the reports; the third step is the finished build, whose state has
    // its progress back at 0.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{20000, 40000, 0}));
    EXPECT_EQ(build.state.get().phase, Phase::ready);
}

TEST(CallGraphBuild, ABuildWithoutResultFailsAndCanBeRetried) {
    ManualExecutor executor;
    CallGraphBuild build(executor);
    int attempts = 0;
    const CallGraphBuild::Work work = [&](const CallGraphProgress&) -> std::optional<CallGraph> {
        // The counter makes the same callable fail on its first run and succeed on its second.
        if (++attempts == 1) return std::nullopt;
        return CallGraph{};
    };
    build.start(work);
    executor.runUntilIdle();
    EXPECT_EQ(build.state.get().phase, Phase::failed);
    EXPECT_FALSE(build.state.get().graph);
    // A failed state does not block start the way a finished graph does, so no reset is needed
    // before the retry.
    build.start(work);
    EXPECT_EQ(build.state.get().phase, Phase::building);
    executor.runUntilIdle();
    EXPECT_EQ(build.state.get().phase, Phase::ready);
    EXPECT_EQ(attempts, 2);

    build.start(nullptr, nullptr); // no analyzer: fails rather than waiting
    // The second attempt left a graph, which keeps start from doing anything, so it is cleared
    // before the case without an analyzer is checked.
    build.reset();
    build.start(nullptr, nullptr);
    executor.runUntilIdle();
    EXPECT_EQ(build.state.get().phase, Phase::failed);
}

TEST(CallGraphBuild, ClosingThePanelStopsTheBuild) {
    ManualExecutor executor;
    // Declared outside the inner scope because the queued work writes to it by reference after the
    // build object is gone.
    std::vector<bool> answers;
    {
        CallGraphBuild build(executor);
        build.start([&](const CallGraphProgress& progress) -> std::optional<CallGraph> {
            for (int i = 0; i < 3; ++i) answers.push_back(progress(i));
            return std::nullopt;
        });
    } // the panel closes before the build ran
    executor.runUntilIdle(); // the build sees the stop and nothing reaches the gone panel
    // False tells the work to stop. The progress function must stay callable after its
    // CallGraphBuild is destroyed, since the work holds no other way to learn of the stop.
    EXPECT_EQ(answers, (std::vector<bool>{false, false, false}));

    CallGraphBuild build(executor);
    int calls = 0;
    build.start([&](const CallGraphProgress&) -> std::optional<CallGraph> {
        ++calls;
        return CallGraph{};
    });
    build.cancel();
    EXPECT_EQ(build.state.get().phase, Phase::idle);
    executor.runUntilIdle();
    EXPECT_EQ(build.state.get().phase, Phase::idle); // the stopped build's result is dropped
    // Cancelling does not take the work out of the queue: it still runs once, and just its result
    // is ignored.
    EXPECT_EQ(calls, 1);
}

} // namespace
