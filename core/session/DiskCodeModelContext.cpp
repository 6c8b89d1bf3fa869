// Execution-context builds along the call chain, the call-graph panel's
// build, and the analyzer options that reset the context.
#include "session/DiskCodeModel.h"

#include "session/DiskSession.h"
#include "session/DiskSessionCodeImage.h"

namespace kx {

// Follows the call chain from the entry point to the function on display and builds the call graph
// that this trace and the graph panel share. Both builds take the analyzer and source on the main
// thread, work in the background and post their steps back, where contextGeneration or
// callGraphBuildID_ tells whether the build is still the latest. An analyzer or graph that comes
// back is stored while the cached analyzer has the epoch the build started from. Option changes
// replace the analyzer, stop the context build and then reload the screen, in that order.
void DiskCodeModel::buildExecutionContext() {
    if (!followsCallChain.get()) return;
    const auto analyzer = currentAnalyzer();
    const auto open = session_.source.get();
    const auto& shown = disassemblyInstructions.get();
    if (!analyzer || !open || shown.empty()) return;
    const auto function = analyzer->owningFunction(shown.front()->address());
    if (!function) return;
    // A reload within the same function keeps its finished context. A build still running for that
    // function is not caught here, because the context is set at the end; it is cancelled and
    // started again.
    if (const auto& context = executionContext.get(); context && context->function == *function) return;

    // Cancelling ends the old background work, while the new generation drops steps it has already
    // queued for the main thread. The new build needs a flag of its own, since the old one stays
    // cancelled.
    contextCancel_->cancel();
    contextGeneration.set(contextGeneration.get() + 1);
    const auto generation = contextGeneration.get();
    contextCancel_ = std::make_shared<CancelFlag>();
    const auto graph = callGraph.get();
    contextStatus.set(graph ? ContextStatus::of(ContextStatus::Case::tracing) : ContextStatus::buildingGraph(0));

    Executor& executor = background_.executor();
    // Runs on the main thread while the session lives and this build is the latest.
    auto post = [&executor, weak = background_.weakOwner(), generation](auto step) {
        executor.postToMain([weak, generation, step = std::move(step)]() mutable {
            if (auto self = weak.lock(); self && (**self).contextGeneration.get() == generation) step(**self);
        });
    };
    // The task works on the values captured here and touches the model only through posted steps,
    // because the model belongs to the main thread.
    executor.runInBackground([&executor, weak = background_.weakOwner(), post, open, analyzer, graph,
                              flag = contextCancel_, function = *function] {
        const auto image = readCodeImage(*open, *analyzer);
        auto usedGraph = graph;
        if (!usedGraph) {
            // The callback reports the count and answers false once the flag is cancelled, which
            // asks the graph build to stop.
            auto built = analyzer->buildCallGraph(image, [post, flag](std::int64_t count) {
                post([count](DiskCodeModel& model) { model.contextStatus.set(ContextStatus::buildingGraph(count)); });
                return !flag->isCancelled();
            });
            if (!built) {
                // A stopped build says nothing; one that found no graph ends its state.
                if (!flag->isCancelled())
                    post([](DiskCodeModel& model) { model.contextStatus.set(ContextStatus::of(ContextStatus::Case::unavailable)); });
                return;
            }
            usedGraph = std::make_shared<const CallGraph>(std::move(*built));
            // A finished graph serves every later build, whatever the generation.
            executor.postToMain([weak, analyzer, usedGraph] {
                if (auto self = weak.lock()) (**self).storeBuiltCallGraph(analyzer, usedGraph, true);
            });
        }
        // Checked after the graph was handed over, so a build cancelled at this point still leaves
        // its graph for the next one.
        if (flag->isCancelled()) return;
        post([](DiskCodeModel& model) { model.contextStatus.set(ContextStatus::of(ContextStatus::Case::tracing)); });
        // The call can fill this with an analyzer that carries the work done while tracing;
        // finishContextBuild handles the case where it stays null.
        AnalyzerPtr updated;
        auto context = analyzer->executionContextFollowingCalls(updated, function, *usedGraph, image,
                                                                mappedImageReader(image, analyzer));
        if (flag->isCancelled()) return;
        post([analyzer, updated, context = std::move(context)](DiskCodeModel& model) mutable {
            model.finishContextBuild(analyzer, updated, std::move(context));
        });
    });
}

// Runs on the main thread as the last step of a build. The analyzer's work is offered for adoption
// even when no context was found, and the panel then shows the unavailable state. With a context,
// the chain starts at the entry and adds the callee of each edge: two edges to a function named
// parse and to an unnamed one give the entry's name, parse and the second callee's address in hex.
void DiskCodeModel::finishContextBuild(const AnalyzerPtr& startedFrom, AnalyzerPtr updated,
                                     std::optional<ExecutionContext> context) {
    if (updated) adoptAnalyzerWork(startedFrom, updated);
    // The adoption above got its own copy of the pointer, so updated is still valid here, whether
    // it was adopted or refused.
    const auto& names = updated ? updated : startedFrom;
    if (!context) {
        executionContext.set(nullptr);
        contextStatus.set(ContextStatus::of(ContextStatus::Case::unavailable));
        return;
    }
    std::vector<std::string> chain;
    const auto entry = names->entryPoint();
    const auto entryName = entry ? names->symbolName(*entry) : std::nullopt;
    chain.push_back(entryName ? *entryName : "entrypoint");
    for (const auto& edge : context->path)
        chain.push_back(names->symbolName(edge.callee).value_or(hexAddressText(edge.callee)));
    // The chain is complete before the context is moved away, since it reads the path. The context
    // is set before the ready status, so whoever reacts to the status finds it.
    executionContext.set(std::make_shared<const ExecutionContext>(std::move(*context)));
    contextStatus.set(ContextStatus::ready(std::move(chain)));
}

bool DiskCodeModel::adoptAnalyzerWork(const AnalyzerPtr& startedFrom, AnalyzerPtr updated) {
    // Work done on an analyzer of other options, another slice or another
    // executable is dropped; the user's names of the cached one are kept.
    const auto& cached = cachedAnalyzer.get();
    // Equal epochs do not mean equal names: the user may have renamed something during the build,
    // hence the comparison that follows.
    if (!cached || !startedFrom || cached->epoch() != startedFrom->epoch()) return false;
    if (updated->customNames() != cached->customNames()) updated = updated->withCustomNames(cached->customNames());
    cachedAnalyzer.set(std::move(updated));
    return true;
}

// Ends the build both ways, by flag and by generation, and empties the panel. The cancelled flag
// stays in place until buildExecutionContext makes a new one.
void DiskCodeModel::stopContextBuild() {
    contextCancel_->cancel();
    contextGeneration.set(contextGeneration.get() + 1);
    executionContext.set(nullptr);
    contextStatus.set({});
}

// The context build passes replace as true and overwrites a graph already there; the panel's build
// passes false and keeps it. builtFrom must not be null, which both builds ensure before they
// start.
void DiskCodeModel::storeBuiltCallGraph(const AnalyzerPtr& builtFrom, std::shared_ptr<const CallGraph> graph,
                                      bool replace) {
    const auto& cached = cachedAnalyzer.get();
    if (!cached || cached->epoch() != builtFrom->epoch()) return;
    if (replace || !callGraph.get()) callGraph.set(std::move(graph));
}

// ---- Analyzer options that reset the context

void DiskCodeModel::changeAnalyzerOption(const std::function<AnalyzerPtr(const ExecutableAnalyzer&)>& change) {
    const auto analyzer = cachedAnalyzer.get();
    if (!analyzer) return;
    // The new analyzer has to be in place before the reload below, which would otherwise show code
    // analysed with the old option. The call graph is left as it is.
    cachedAnalyzer.set(change(*analyzer));
    // A build still running works for the old options.
    stopContextBuild();
    session_.reloadCurrentScreen();
}

// The apply methods change the analyzer alone; the setters further down also store the value in
// the settings.
void DiskCodeModel::applyRegisterAssumption(RegisterAssumption value) {
    changeAnalyzerOption([value](const ExecutableAnalyzer& a) { return a.withRegisterAssumption(value); });
}

void DiskCodeModel::applyTracksStack(bool value) {
    changeAnalyzerOption([value](const ExecutableAnalyzer& a) { return a.withTracksStack(value); });
}

void DiskCodeModel::applyBranchOverride(std::uint64_t address, std::optional<bool> taken) {
    changeAnalyzerOption([=](const ExecutableAnalyzer& a) { return a.withBranchOverride(address, taken); });
}

// Steps through three states: an address without an override becomes taken, the next call makes it
// not taken, and the third removes the override.
void DiskCodeModel::cycleBranch(std::uint64_t address) {
    const auto analyzer = currentAnalyzer();
    if (!analyzer) return;
    const auto& overrides = analyzer->branchOverrides();
    const auto found = overrides.find(address);
    std::optional<bool> next = true;
    if (found != overrides.end()) next = found->second ? std::optional(false) : std::nullopt;
    applyBranchOverride(address, next);
}

// ---- The call-graph panel's build

void DiskCodeModel::buildCallGraph() {
    // A failed build leaves both of these empty, so the panel can ask again.
    if (callGraph.get() || callGraphBuildProgress.get()) return;
    const auto analyzer = currentAnalyzer();
    const auto open = session_.source.get();
    if (!analyzer || !open) return;
    callGraphBuildFailed.set(false);
    callGraphBuildProgress.set(0);
    const auto buildID = ++callGraphBuildID_;
    background_.run(
        [&executor = background_.executor(), weak = background_.weakOwner(), open, analyzer, buildID](const CancelFlag& stop) {
            const auto image = readCodeImage(*open, *analyzer);
            auto built = analyzer->buildCallGraph(image, [&](std::int64_t count) {
                // The ID stays the same when a build ends, so the progress is tested too; a late
                // count would otherwise show a finished build as running.
                executor.postToMain([weak, buildID, count] {
                    if (auto self = weak.lock(); self && (**self).callGraphBuildID_ == buildID &&
                                                 (**self).callGraphBuildProgress.get())
                        (**self).callGraphBuildProgress.set(count);
                });
                return !stop.isCancelled();
            });
            // Null tells the completion that there is no graph, and it then raises
            // callGraphBuildFailed.
            return built ? std::make_shared<const CallGraph>(std::move(*built)) : nullptr;
        },
        [analyzer, buildID](DiskCodeModel& model, std::shared_ptr<const CallGraph> graph) {
            // A build for an analyzer that was replaced meanwhile has ended already.
            if (buildID != model.callGraphBuildID_) return;
            model.callGraphBuildProgress.set(std::nullopt);
            if (graph) model.storeBuiltCallGraph(analyzer, std::move(graph), false);
            else model.callGraphBuildFailed.set(true);
        });
}

// The raised ID makes a running build's counts and result count for nothing, though the task
// itself is not stopped here. With the progress cleared, a new build can start at once.
void DiskCodeModel::forgetCallGraph() {
    callGraph.set(nullptr);
    callGraphBuildProgress.set(std::nullopt);
    callGraphBuildFailed.set(false);
    ++callGraphBuildID_;
}

// ---- Analysis switches

void DiskCodeModel::setAssumesInitialData(bool value) {
    // This switch bypasses changeAnalyzerOption, so the execution context and a running context
    // build stay.
    if (!assumesInitialData.set(value)) return;
    session_.environment().settings.setBool(analysis_setting_keys::assumeInitialData, value);
    if (const auto analyzer = cachedAnalyzer.get()) {
        cachedAnalyzer.set(analyzer->withAssumesInitialData(value));
        session_.reloadCurrentScreen();
    }
}

void DiskCodeModel::setRegisterAssumption(RegisterAssumption value) {
    if (!registerAssumption.set(value)) return;
    session_.environment().settings.setString(analysis_setting_keys::registerAssumption, std::string(rawValue(value)));
    applyRegisterAssumption(value);
}

void DiskCodeModel::setTracksStack(bool value) {
    if (!tracksStack.set(value)) return;
    session_.environment().settings.setBool(analysis_setting_keys::tracksStack, value);
    // Following the call chain needs the stack.
    if (!value) setFollowsCallChain(false);
    applyTracksStack(value);
}

// Switching on also switches on the stack tracking it depends on. The build comes last because
// applyTracksStack stops any context build, including one started before it.
void DiskCodeModel::setFollowsCallChain(bool value) {
    if (!followsCallChain.set(value)) return;
    session_.environment().settings.setBool(analysis_setting_keys::followsCallChain, value);
    if (!value) {
        stopContextBuild();
        return;
    }
    if (tracksStack.set(true)) {
        session_.environment().settings.setBool(analysis_setting_keys::tracksStack, true);
        applyTracksStack(true);
    }
    buildExecutionContext();
}

void DiskCodeModel::setShowsCallGraph(bool value) {
    showsCallGraph.set(value);
    session_.environment().settings.setBool(analysis_setting_keys::showsCallGraph, value);
}

void DiskCodeModel::setCallGraphDockBottom(bool value) {
    callGraphDockBottom.set(value);
    session_.environment().settings.setBool(analysis_setting_keys::callGraphDockBottom, value);
}

// The names stay in customNames when switched off; applyCustomNames then hands the analyzer an
// empty map and refreshes the code views.
void DiskCodeModel::setCustomNamesEnabled(bool value) {
    customNamesEnabled.set(value);
    session_.environment().settings.setBool(analysis_setting_keys::customNamesEnabled, value);
    applyCustomNames(true);
}

} // namespace kx
