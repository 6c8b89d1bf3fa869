#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kx {

// Who calls whom from where in one image. Built once, never changed.
class CallGraph {
public:
    struct Edge {
        std::uint64_t site = 0;
        std::uint64_t caller = 0;
        std::uint64_t callee = 0;
        bool isTailJump = false;
        friend bool operator==(const Edge&, const Edge&) = default;
    };
    struct IndirectSite {
        std::uint64_t site = 0;
        std::uint64_t function = 0;
        friend bool operator==(const IndirectSite&, const IndirectSite&) = default;
    };

    CallGraph() = default;
    CallGraph(std::vector<Edge> edges, std::vector<IndirectSite> indirectSites,
              std::unordered_set<std::uint64_t> addressTaken, std::unordered_set<std::uint64_t> functionStarts,
              std::int64_t functionCount, std::int64_t instructionCount);

    std::vector<Edge> edges;
    std::vector<IndirectSite> indirectSites;
    std::unordered_set<std::uint64_t> addressTaken;
    std::int64_t functionCount = 0;
    std::int64_t instructionCount = 0;
    std::unordered_set<std::uint64_t> functionStarts;
    std::unordered_map<std::uint64_t, std::vector<std::int64_t>> incoming;
    std::unordered_map<std::uint64_t, std::vector<std::int64_t>> outgoing;

    std::vector<Edge> incomingEdges(std::uint64_t function) const;
    std::vector<Edge> outgoingEdges(std::uint64_t function) const;
    // The shortest chain of edges from one function down to another; empty
    // when both are the same, nothing when no chain exists. The extra edges
    // take part for this query only.
    std::optional<std::vector<Edge>> callPath(std::uint64_t from, std::uint64_t to,
                                              const std::vector<Edge>& extraEdges = {}) const;
    // Functions reachable over calls, breadth first, the start first. The
    // limit is tested after each addition.
    std::vector<std::uint64_t> reachableFunctions(std::uint64_t start, std::int64_t depth, std::int64_t limit) const;
};

} // namespace kx
