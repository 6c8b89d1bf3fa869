#pragma once

#include "analysis/CallGraph.h"
#include "analysis/ExecutableAnalyzer.h"
#include "foundation/Bytes.h"
#include "foundation/CancelFlag.h"
#include "foundation/Executor.h"
#include "foundation/Observable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kx {

// Where the call-graph build of the panel stands.
struct CallGraphBuildState {
    enum class Phase { idle, building, failed, ready };

    Phase phase = Phase::idle;
    std::int64_t progress = 0; // instructions decoded so far while building
    std::shared_ptr<const CallGraph> graph;

    friend bool operator==(const CallGraphBuildState&, const CallGraphBuildState&) = default;
};

// Builds an analyzer's call graph in the background, one build at a time.
// A build without a result ends as failed (the panel offers a retry) rather
// than looking busy forever; cancel() or destroying the build (the panel
// closing) stops it and drops whatever it would have reported.
class CallGraphBuild {
public:
    explicit CallGraphBuild(Executor& executor);
    ~CallGraphBuild();
    CallGraphBuild(const CallGraphBuild&) = delete;
    CallGraphBuild& operator=(const CallGraphBuild&) = delete;

    // Runs on a background thread; nothing means the build failed or stopped.
    using Work = std::function<std::optional<CallGraph>(const CallGraphProgress&)>;

    // Nothing while a build runs or a graph is ready; a failed build starts again.
    void start(Work work);
    // The analyzer's own build over the executable's bytes.
    void start(AnalyzerPtr analyzer, std::shared_ptr<const Bytes> bytes);
    // Stops a running build and forgets a failure or a graph (the analyzer changed).
    void reset();
    void cancel();
    // A graph built elsewhere (the session's) stands in for a build.
    void adopt(std::shared_ptr<const CallGraph> graph);

    Observable<CallGraphBuildState> state;

private:
    struct Run {
        CancelFlag cancel;
    };

    Executor& executor_;
    std::shared_ptr<Run> running_;
};

} // namespace kx
