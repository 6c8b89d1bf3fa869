/*
 * Looks up flows by start address and keeps one set of function starts. Each lookup checks under
 * the lock, builds without it and locks again to store. Results are shared pointers, so a caller's
 * flow stays alive after eviction.
 */
#include "analysis/A64FlowCache.h"

namespace kx {

A64FlowCache::Flow A64FlowCache::flow(std::uint64_t start, const std::function<A64LocalFlow()>& build) {
    {
        std::lock_guard guard(lock_);
        if (auto it = flows_.find(start); it != flows_.end()) return it->second;
    }
    Flow built = std::make_shared<const A64LocalFlow>(build());
    std::lock_guard guard(lock_);
    // If two threads built the same start, the later insertion replaces the earlier one, while
    // each thread returns the flow it built itself.
    flows_[start] = built;
    order_.push_back(start);
    if (order_.size() > capacity) {
        // A start held twice (two threads built it) is evicted once per entry.
        const std::uint64_t oldest = order_.front();
        order_.pop_front();
        flows_.erase(oldest);
    }
    return built;
}

std::shared_ptr<const std::unordered_set<std::uint64_t>>
A64FlowCache::functionStarts(const std::function<std::unordered_set<std::uint64_t>()>& compute) {
    {
        std::lock_guard guard(lock_);
        if (cachedStarts_) return cachedStarts_;
    }
    auto computed = std::make_shared<const std::unordered_set<std::uint64_t>>(compute());
    std::lock_guard guard(lock_);
    cachedStarts_ = computed;
    return computed;
}

std::size_t A64FlowCache::size() const {
    std::lock_guard guard(lock_);
    return flows_.size();
}

bool A64FlowCache::contains(std::uint64_t start) const {
    std::lock_guard guard(lock_);
    return flows_.contains(start);
}

} // namespace kx
