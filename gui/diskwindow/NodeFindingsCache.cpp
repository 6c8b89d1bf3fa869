/*
 * Runs plausibility checks in the background and keeps their findings by node id. A request
 * returns stored findings at once; otherwise it starts a check, and the result is posted to the
 * main thread, stored there and announced through onReady. The maps are touched only outside the
 * background step, so they need no lock.
 */
#include "diskwindow/NodeFindingsCache.h"

#include "plausibility/PlausibilityChecks.h"

namespace kx {

struct NodeFindingsCache::State {
    std::map<std::string, PlausibilityFindings> done;
    std::set<std::string> running;
    // Raised by clear(), so that checks of the old bytes are dropped.
    std::uint64_t generation = 0;
    const SectorSource* source = nullptr;
};

NodeFindingsCache::NodeFindingsCache(Executor& executor) : executor_(executor), state_(std::make_shared<State>()) {}

NodeFindingsCache::~NodeFindingsCache() = default;

void NodeFindingsCache::clear() {
    state_->done.clear();
    state_->running.clear();
    ++state_->generation;
}

const PlausibilityFindings* NodeFindingsCache::findings(const std::shared_ptr<const DiskPartitionNode>& node,
                                                        const std::shared_ptr<SectorSource>& source,
                                                        std::function<void()> onReady) {
    if (!node || !source) return nullptr;
    // Findings hold for one source only; a request with another source drops them all first.
    if (state_->source != source.get()) {
        clear();
        state_->source = source.get();
    }
    const std::string key = node->id.text();
    if (auto found = state_->done.find(key); found != state_->done.end()) return &found->second;
    // A check of this node is already under way. This caller's onReady is not kept; only the one
    // that started the check runs.
    if (!state_->running.insert(key).second) return nullptr;
    // The weak pointer lets a check finish after the cache is gone; its result is then dropped.
    std::weak_ptr<State> weak = state_;
    Executor& executor = executor_;
    executor.runInBackground([&executor, weak, node, source, key, generation = state_->generation,
                              onReady = std::move(onReady)]() mutable {
        auto found = std::make_shared<PlausibilityFindings>(plausibilityFindings(*node, *source));
        executor.postToMain([weak, found, key, generation, onReady = std::move(onReady)] {
            auto state = weak.lock();
            // A check started at generation 0 is dropped if clear() has since made it 1, and its
            // onReady does not run.
            if (!state || state->generation != generation) return;
            state->running.erase(key);
            state->done[key] = std::move(*found);
            if (onReady) onReady();
        });
    });
    return nullptr;
}

} // namespace kx
