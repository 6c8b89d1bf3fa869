#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "analysis/A64LocalFlow.h"

namespace kx {

// The last 24 local flows of one code flow and its set of function starts, shared by every
// thread that asks for states. The lock is never held while a flow or the start set is built,
// so a long build blocks no other lookup; concurrent misses of one start both build it.
class A64FlowCache {
public:
    static constexpr std::size_t capacity = 24;
    using Flow = std::shared_ptr<const A64LocalFlow>;

    // The cached flow of start, else the one build gives, which is then inserted. Eviction goes
    // by insertion order, however recently a flow was used.
    Flow flow(std::uint64_t start, const std::function<A64LocalFlow()>& build);
    // Computed once; later calls give the stored set.
    std::shared_ptr<const std::unordered_set<std::uint64_t>>
    functionStarts(const std::function<std::unordered_set<std::uint64_t>()>& compute);

    std::size_t size() const;
    bool contains(std::uint64_t start) const;

private:
    mutable std::mutex lock_;
    std::unordered_map<std::uint64_t, Flow> flows_;
    std::deque<std::uint64_t> order_;
    std::shared_ptr<const std::unordered_set<std::uint64_t>> cachedStarts_;
};

} // namespace kx
