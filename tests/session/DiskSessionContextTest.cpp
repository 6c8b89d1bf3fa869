// Execution-context and call-graph builds of the disk session: status
// sequences, cancellation, stale results arriving late, and the size limit
// of whole-image work.
#include "CodeFixture.h"
#include "SessionTestSupport.h"

#include "analysis/PEAnalyzer.h"
#include "partitions/DiskStructureAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kx;
using kx::test::CodeFixture;
using kx::test::SessionHarness;

namespace {

// The function-local statics build the executable once, on the first call, and every later test
// shares it. The folder is declared first, so it is destroyed after the fixture whose files lie in
// it, at program exit.
const CodeFixture& fixture() {
    static const test::TemporaryFolder folder;
    static const CodeFixture built = test::buildCodeFixture(folder.path(), "x86_64");
    return built;
}

// The real analyzer with a call-graph builder that reports once, then
// stops when told to or answers a set graph (none by default).
class ScriptedGraphAnalyzer final : public PEAnalyzer {
public:
    explicit ScriptedGraphAnalyzer(const PEAnalyzer& real) : PEAnalyzer(real) {}
    std::optional<CallGraph> graph;

    std::optional<CallGraph> buildCallGraph(const std::shared_ptr<const Bytes>&,
                                            const CallGraphProgress& progress) const override {
        // A false answer from the progress callback is the request to stop. It gives the same
        // empty result as a script without a graph, so a test for cancelling has to set a graph to
        // tell the two apart.
        if (!progress(20000)) return std::nullopt;
        return graph;
    }

protected:
    // A copy keeps the scripted type and its graph. Without this override, a clone would not be a
    // ScriptedGraphAnalyzer and would lose the scripted builder.
    std::shared_ptr<ExecutableAnalyzer> clone() const override {
        return std::make_shared<ScriptedGraphAnalyzer>(*this);
    }
};

class ContextTest : public testing::Test {
protected:
    void SetUp() override {
        harness.openImage(fixture().exe);
        harness->code().openEntryPoint();
        harness.run();
        // The helpers dereference this analyzer, so a failed assertion here ends SetUp and the
        // test body does not run.
        ASSERT_TRUE(harness->code().cachedAnalyzer.get());
        // Subscribed only after the image is open and the queue is drained, so that the recorded
        // statuses start with what the test itself causes.
        statusWatch = harness->code().contextStatus.subscribe([this](const ContextStatus& s) { statuses.push_back(s); });
    }
    void show(const std::string& name) {
        ASSERT_TRUE(harness->code().goTo(name, DiskCodeModel::GoToKind::address));
        harness.run();
    }
    // Replaces the session's analyzer by a scripted copy of it, so it must be called once an
    // analyzer is cached and before the build is started. The reference cast throws std::bad_cast
    // if the cached one is no PEAnalyzer.
    void installScripted(std::optional<CallGraph> graph) {
        auto scripted = std::make_shared<ScriptedGraphAnalyzer>(
            dynamic_cast<const PEAnalyzer&>(*harness->code().cachedAnalyzer.get()));
        scripted->graph = std::move(graph);
        harness->code().cachedAnalyzer.set(scripted);
    }
    std::uint64_t at(const std::string& name) const { return fixture().at(name); }

    // Members are destroyed in reverse order: the subscription goes first, then the vector its
    // callback appends to, then the session.
    SessionHarness harness;
    std::vector<ContextStatus> statuses;
    Subscription statusWatch;
};

using Case = ContextStatus::Case;
// Keeps only the state of each status, without its progress count or chain. Repeated states are
// kept, so an extra report makes a comparison fail.
std::vector<Case> cases(const std::vector<ContextStatus>& statuses) {
    std::vector<Case> result;
    for (const auto& s : statuses) result.push_back(s.state);
    return result;
}

TEST_F(ContextTest, BuildGoesFromGraphToTracingToTheChain) {
    show("leaf");
    harness->code().setFollowsCallChain(true);
    // The first status is set within the call itself, before any queued work has run.
    EXPECT_EQ(harness->code().contextStatus.get(), ContextStatus::buildingGraph(0));
    harness.run();
    EXPECT_EQ(cases(statuses), (std::vector<Case>{Case::buildingGraph, Case::tracing, Case::ready}));
    EXPECT_EQ(harness->code().contextStatus.get(), ContextStatus::ready({"entry", "middle", "leaf"}));
    ASSERT_TRUE(harness->code().executionContext.get());
    EXPECT_EQ(harness->code().executionContext.get()->function, at("leaf"));
    ASSERT_TRUE(harness->code().callGraph.get());

    // Another function reuses the graph; the same function starts nothing.
    statuses.clear();
    show("twice");
    EXPECT_EQ(cases(statuses), (std::vector<Case>{Case::tracing, Case::ready}));
    EXPECT_EQ(harness->code().contextStatus.get(), ContextStatus::ready({"entry", "middle", "twice"}));
    statuses.clear();
    // The generation is compared as well as the statuses, so a context replaced without a status
    // change would also be noticed.
    const auto generation = harness->code().contextGeneration.get();
    harness->reloadCurrentScreen();
    harness.run();
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(harness->code().contextGeneration.get(), generation);
}

TEST_F(ContextTest, BuildForOldOptionsArrivingLateIsDropped) {
    show("leaf");
    harness->code().setFollowsCallChain(true);
    // The build finishes off the main thread; its results wait while the
    // user flips a branch, which makes a new analyzer.
    ASSERT_TRUE(harness.executor.runOneBackground());
    const std::uint64_t branch = at("leaf");
    harness->code().cycleBranch(branch);
    // The state falls back to idle at once, while the results of the old build are still waiting
    // to be delivered.
    EXPECT_EQ(harness->code().contextStatus.get().state, Case::idle);
    statuses.clear();
    harness.run();
    // The graph is built anew too, not just the trace: a graph made with the old branch decisions
    // must not be reused.
    EXPECT_EQ(cases(statuses), (std::vector<Case>{Case::buildingGraph, Case::tracing, Case::ready}));
    const auto analyzer = harness->code().cachedAnalyzer.get();
    EXPECT_EQ(analyzer->branchOverrides().count(branch), 1u) << "the late build stored its old analyzer";
    EXPECT_EQ(harness->code().contextStatus.get(), ContextStatus::ready({"entry", "middle", "leaf"}));

    // Cycling returns to the analysis' own decision on the third step.
    harness->code().cycleBranch(branch);
    // The second step still holds an entry, now with the value false; the third removes the entry,
    // so the map is empty again.
    EXPECT_EQ(harness->code().cachedAnalyzer.get()->branchOverrides().at(branch), false);
    harness->code().cycleBranch(branch);
    EXPECT_TRUE(harness->code().cachedAnalyzer.get()->branchOverrides().empty());
    harness.run();
}

TEST_F(ContextTest, SwitchingOffDropsTheRunningBuildButKeepsAFinishedGraph) {
    show("leaf");
    harness->code().setFollowsCallChain(true);
    ASSERT_TRUE(harness.executor.runOneBackground());
    harness->code().setFollowsCallChain(false);
    statuses.clear();
    harness.run();
    // The finished graph is delivered during this run, but it must not start tracing, as nobody
    // follows the chain any more.
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(harness->code().contextStatus.get().state, Case::idle);
    EXPECT_FALSE(harness->code().executionContext.get());
    EXPECT_TRUE(harness->code().callGraph.get());
}

TEST_F(ContextTest, CancellingTheGraphBuildGivesNoGraph) {
    show("leaf");
    // An empty graph rather than none: if the build were not stopped, it would deliver this graph
    // and the check for a missing one would fail.
    installScripted(CallGraph{});
    harness->code().setFollowsCallChain(true);
    harness->code().setFollowsCallChain(false);
    harness.run();
    EXPECT_FALSE(harness->code().callGraph.get());
    EXPECT_EQ(harness->code().contextStatus.get().state, Case::idle);
    EXPECT_EQ(cases(statuses), (std::vector<Case>{Case::buildingGraph, Case::idle}));
}

TEST_F(ContextTest, GraphBuildThatYieldsNothingEndsItsState) {
    show("leaf");
    installScripted(std::nullopt);
    harness->code().setFollowsCallChain(true);
    harness.run();
    // A build that ends by itself without a graph is reported as unavailable; idle is the state
    // after switching off.
    EXPECT_EQ(harness->code().contextStatus.get().state, Case::unavailable);
    EXPECT_FALSE(harness->code().callGraph.get());

    harness->code().buildCallGraph();
    EXPECT_EQ(harness->code().callGraphBuildProgress.get(), 0);
    harness.run();
    // The progress must be cleared even when no graph comes back, or the build would seem to run
    // forever.
    EXPECT_EQ(harness->code().callGraphBuildProgress.get(), std::nullopt);
    EXPECT_FALSE(harness->code().callGraph.get());
}

TEST_F(ContextTest, PanelBuildRunsOnceAndFeedsTheContext) {
    std::vector<std::optional<std::int64_t>> progress;
    auto watch = harness->code().callGraphBuildProgress.subscribe([&](const auto& p) { progress.push_back(p); });
    harness->code().buildCallGraph();
    harness->code().buildCallGraph();
    // The second request finds a build under way and queues nothing.
    EXPECT_EQ(harness.executor.pendingBackground(), 1u);
    harness.run();
    EXPECT_EQ(progress, (std::vector<std::optional<std::int64_t>>{0, std::nullopt}));
    const auto graph = harness->code().callGraph.get();
    ASSERT_TRUE(graph);
    const auto out = graph->outgoingEdges(at("middle"));
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.callee == at("leaf"); }));
    // With a graph already stored, a further request queues no work either.
    harness->code().buildCallGraph();
    EXPECT_EQ(harness.executor.pendingBackground(), 0u);

    show("leaf");
    harness->code().setFollowsCallChain(true);
    harness.run();
    EXPECT_EQ(cases(statuses), (std::vector<Case>{Case::tracing, Case::ready}));
    EXPECT_EQ(harness->code().callGraph.get(), graph);
}

TEST_F(ContextTest, PanelBuildForAReplacedAnalyzerEndsWithoutAGraph) {
    harness->code().buildCallGraph();
    ASSERT_TRUE(harness.executor.runOneBackground());
    // The build has finished in the background but is not yet delivered when the options change.
    // Its progress still has to end, although its graph is dropped.
    harness->code().setRegisterAssumption(RegisterAssumption::undefined);
    harness.run();
    EXPECT_EQ(harness->code().callGraphBuildProgress.get(), std::nullopt);
    EXPECT_FALSE(harness->code().callGraph.get()) << "a graph of the old options was stored";
}

TEST(CodeSessionLimits, ImageAbove512MiBIsRefusedWithAMessage) {
    const test::TemporaryFolder folder;
    const auto image = folder / "big.exe";
    std::filesystem::copy_file(fixture().exe, image);
    // 512 << 20 is 536870912 bytes; the extra 4096 put the image just above the limit.
    std::filesystem::resize_file(image, (std::uint64_t{512} << 20) + 4096);  // sparse
    // The tree comes from the small executable, so that the test reads no
    // half gigabyte; the session sees the large source.
    MemorySectorSource small(test::readFileBytes(fixture().exe));
    auto source = std::make_shared<test::RecordingSectorSource>(ImageFileSectorSource::open(image, 512));
    SessionHarness harness;
    harness.install(source, analyzeDiskStructure(small, std::nullopt));
    ASSERT_EQ(harness->rootNode.get()->kind.kindCase(), DiskPartitionNodeKind::Case::executable);
    EXPECT_FALSE(harness->code().currentAnalyzer());
    ASSERT_TRUE(harness->code().codeAnalysisRefusal.get());
    EXPECT_NE(harness->code().codeAnalysisRefusal.get()->find("test"), std::string::npos);
    EXPECT_NE(harness->code().codeAnalysisRefusal.get()->find("512 MiB"), std::string::npos);
    // After the refusal these requests must have no effect: the screen stays on the node and goTo
    // answers false.
    harness->code().openEntryPoint();
    harness->code().buildCallGraph();
    EXPECT_FALSE(harness->code().goTo("entry", DiskCodeModel::GoToKind::address));
    harness.run();
    EXPECT_EQ(harness->currentScreen()->kind.kindCase(), DiskScreenKind::Case::node);
    // The refusal must come before any sector of the large image is read.
    EXPECT_TRUE(source->reads.empty());
}

} // namespace
