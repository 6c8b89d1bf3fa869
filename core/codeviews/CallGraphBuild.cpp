/*
 * Runs one call-graph build on a background thread and publishes its progress and result through
 * state on the main thread. Each start makes a Run whose cancel flag is shared by the worker and
 * by the updates it posts, so a cancelled run can finish late without changing anything. As state
 * and running_ have no lock, the public methods belong on the main thread too.
 */
#include "codeviews/CallGraphBuild.h"

namespace kx {

CallGraphBuild::CallGraphBuild(Executor& executor) : executor_(executor) {}

CallGraphBuild::~CallGraphBuild() { cancel(); }

void CallGraphBuild::cancel() {
    if (running_) running_->cancel.cancel();
    running_.reset();
    // Only a running build goes back to idle; a failure or a finished graph stays, and clearing
    // those is what reset adds.
    if (state.get().phase == CallGraphBuildState::Phase::building) state.set({});
}

void CallGraphBuild::reset() {
    cancel();
    state.set({});
}

void CallGraphBuild::adopt(std::shared_ptr<const CallGraph> graph) {
    cancel();
    if (graph) state.set({CallGraphBuildState::Phase::ready, 0, std::move(graph)});
    else state.set({});
}

void CallGraphBuild::start(AnalyzerPtr analyzer, std::shared_ptr<const Bytes> bytes) {
    if (!analyzer || !bytes) {
        // Work without a result sends a missing analyzer or missing bytes down the normal path to
        // the failed phase.
        start(Work([](const CallGraphProgress&) { return std::optional<CallGraph>(); }));
        return;
    }
    start(Work([analyzer = std::move(analyzer), bytes = std::move(bytes)](const CallGraphProgress& progress) {
        return analyzer->buildCallGraph(bytes, progress);
    }));
}

void CallGraphBuild::start(Work work) {
    const auto phase = state.get().phase;
    if (phase == CallGraphBuildState::Phase::building || phase == CallGraphBuildState::Phase::ready) return;
    auto run = std::make_shared<Run>();
    running_ = run;
    state.set({CallGraphBuildState::Phase::building, 0, nullptr});
    // Posts check their run's flag before touching the build, so nothing
    // reaches a build that was cancelled or destroyed.
    Executor& executor = executor_;
    executor.runInBackground([this, &executor, run, work = std::move(work)] {
        const CallGraphProgress progress = [this, &executor, run](std::int64_t decoded) {
            // False is how a cancel reaches work already under way.
            if (run->cancel.isCancelled()) return false;
            executor.postToMain([this, run, decoded] {
                // Checked again here, since a cancel may come between the post and its turn on the
                // main thread.
                if (!run->cancel.isCancelled()) state.set({CallGraphBuildState::Phase::building, decoded, nullptr});
            });
            return true;
        };
        std::shared_ptr<const CallGraph> graph;
        if (auto built = work(progress))
            graph = std::make_shared<const CallGraph>(std::move(*built));
        executor.postToMain([this, run, graph] {
            if (run->cancel.isCancelled()) return;
            running_.reset();
            if (graph) state.set({CallGraphBuildState::Phase::ready, 0, graph});
            else state.set({CallGraphBuildState::Phase::failed, 0, nullptr});
        });
    });
}

} // namespace kx
