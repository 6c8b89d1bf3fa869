#pragma once

#include "analysis/SortedAddresses.h"
#include "foundation/LargeArray.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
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

    // Edge indices by function, in edge order: the lookups of a map, kept in
    // three flat arrays so a graph of many functions builds and frees fast.
    class EdgeIndex {
    public:
        using value_type = std::pair<std::uint64_t, std::span<const std::int64_t>>;
        using const_iterator = LargeArray<value_type>::const_iterator;
        using iterator = const_iterator;

        EdgeIndex() = default;
        // By each edge's caller or callee.
        EdgeIndex(const std::vector<Edge>& edges, std::uint64_t Edge::*function);
        // A copy points its spans at its own edge indices; a move keeps the buffer they point at.
        EdgeIndex(const EdgeIndex& other);
        EdgeIndex& operator=(const EdgeIndex& other);
        EdgeIndex(EdgeIndex&&) noexcept = default;
        EdgeIndex& operator=(EdgeIndex&&) noexcept = default;

        const_iterator begin() const { return entries_.begin(); }
        const_iterator end() const { return entries_.end(); }
        const_iterator find(std::uint64_t function) const;
        bool contains(std::uint64_t function) const { return find(function) != end(); }
        std::size_t size() const { return entries_.size(); }
        bool empty() const { return entries_.empty(); }

    private:
        void pointInto(const EdgeIndex& other);
        LargeArray<std::int64_t> edgeIds_;
        LargeArray<value_type> entries_; // by ascending function, each a run of edgeIds_
    };

    CallGraph() = default;
    CallGraph(std::vector<Edge> edges, std::vector<IndirectSite> indirectSites,
              SortedAddresses addressTaken, SortedAddresses functionStarts,
              std::int64_t functionCount, std::int64_t instructionCount);

    std::vector<Edge> edges;
    std::vector<IndirectSite> indirectSites;
    SortedAddresses addressTaken;
    std::int64_t functionCount = 0;
    std::int64_t instructionCount = 0;
    SortedAddresses functionStarts;
    EdgeIndex incoming;
    EdgeIndex outgoing;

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
