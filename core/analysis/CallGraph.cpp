/*
 * Holds the calls of an image as a flat edge list with two indexes over it, by callee and by
 * caller, and answers queries from them. The constructor takes over the list, then builds both
 * indexes from it; they store edge numbers, so the list must keep its order and contents
 * afterwards. Path search walks the incoming index backwards from the target, while reachability
 * walks the outgoing one forwards.
 */
#include "analysis/CallGraph.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kx {

CallGraph::EdgeIndex::EdgeIndex(const std::vector<Edge>& edges, std::uint64_t Edge::*function) {
    // Sorting (function, edge) pairs groups the edges and keeps each group in edge order.
    LargeArray<std::pair<std::uint64_t, std::int64_t>> pairs(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) pairs[i] = {edges[i].*function, static_cast<std::int64_t>(i)};
    if (!std::is_sorted(pairs.begin(), pairs.end())) std::sort(pairs.begin(), pairs.end());
    // Sized once, before the spans are made: a later reallocation would leave them pointing at
    // freed memory.
    edgeIds_.resize(pairs.size());
    std::size_t groups = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        edgeIds_[i] = pairs[i].second;
        if (i == 0 || pairs[i].first != pairs[i - 1].first) ++groups;
    }
    entries_.reserve(groups);
    // Each pass turns one run of equal functions into one entry: functions 5, 5, 9 give 5 the ids
    // at [0, 2) and 9 those at [2, 3).
    for (std::size_t first = 0; first < pairs.size();) {
        std::size_t last = first + 1;
        while (last < pairs.size() && pairs[last].first == pairs[first].first) ++last;
        entries_.emplace_back(pairs[first].first, std::span<const std::int64_t>(edgeIds_.data() + first, last - first));
        first = last;
    }
}

CallGraph::EdgeIndex::EdgeIndex(const EdgeIndex& other) : edgeIds_(other.edgeIds_) { pointInto(other); }

CallGraph::EdgeIndex& CallGraph::EdgeIndex::operator=(const EdgeIndex& other) {
    // Without this test a self-assignment would clear the very entries that pointInto reads.
    if (this == &other) return *this;
    edgeIds_ = other.edgeIds_;
    entries_.clear();
    pointInto(other);
    return *this;
}

// Rebuilds each span at the same offset in this object's own buffer. edgeIds_ must already be a
// copy of the other's, and entries_ must be empty.
void CallGraph::EdgeIndex::pointInto(const EdgeIndex& other) {
    entries_.reserve(other.entries_.size());
    for (const auto& [function, ids] : other.entries_)
        entries_.emplace_back(function, std::span<const std::int64_t>(
                                            edgeIds_.data() + (ids.data() - other.edgeIds_.data()), ids.size()));
}

CallGraph::EdgeIndex::const_iterator CallGraph::EdgeIndex::find(std::uint64_t function) const {
    // Works because entries_ is ascending with one entry per function; lower_bound may stop at a
    // larger function, hence the equality test after it.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), function,
                                     [](const value_type& entry, std::uint64_t f) { return entry.first < f; });
    if (it == entries_.end() || it->first != function) return end();
    return it;
}

CallGraph::CallGraph(std::vector<Edge> edgeList, std::vector<IndirectSite> sites,
                     SortedAddresses taken, SortedAddresses starts,
                     std::int64_t functions, std::int64_t instructions)
    : edges(std::move(edgeList)), indirectSites(std::move(sites)), addressTaken(std::move(taken)),
      functionCount(functions), instructionCount(instructions), functionStarts(std::move(starts)) {
    // Sealed here, so that reading a shared graph never writes.
    addressTaken.seal();
    functionStarts.seal();
    // Built from the member, since the parameter edgeList has been moved from.
    incoming = EdgeIndex(edges, &Edge::callee);
    outgoing = EdgeIndex(edges, &Edge::caller);
}

namespace {

// Returns copies in edge order, and an empty list for a function the index doesn't hold.
std::vector<CallGraph::Edge> edgesAt(const CallGraph::EdgeIndex& index,
                                     const std::vector<CallGraph::Edge>& edges, std::uint64_t function) {
    std::vector<CallGraph::Edge> out;
    const auto it = index.find(function);
    if (it == index.end()) return out;
    out.reserve(it->second.size());
    for (const std::int64_t i : it->second) out.push_back(edges[static_cast<std::size_t>(i)]);
    return out;
}

} // namespace

std::vector<CallGraph::Edge> CallGraph::incomingEdges(std::uint64_t function) const {
    return edgesAt(incoming, edges, function);
}

std::vector<CallGraph::Edge> CallGraph::outgoingEdges(std::uint64_t function) const {
    return edgesAt(outgoing, edges, function);
}

// Breadth first, so the first edge recorded for a caller starts a shortest chain from it to the
// target. At each node the graph's own edges are tried before the extra ones.
std::optional<std::vector<CallGraph::Edge>> CallGraph::callPath(std::uint64_t from, std::uint64_t to,
                                                                 const std::vector<Edge>& extraEdges) const {
    if (from == to) return std::vector<Edge>{};
    std::unordered_map<std::uint64_t, std::vector<const Edge*>> extraByCallee;
    for (const Edge& e : extraEdges) extraByCallee[e.callee].push_back(&e);

    // Searching backwards from the target; the placeholder marks it reached,
    // so an edge out of the target is never taken.
    std::unordered_map<std::uint64_t, Edge> parent;
    parent.emplace(to, Edge{0, to, to, false});
    std::vector<std::uint64_t> queue{to};
    // Each parent edge leads one step nearer the target, so the chain comes out in call order
    // without reversing. For 1 to 3 over edges 1->2 and 2->3, parent[1] gives 1->2, then parent[2]
    // gives 2->3, whose callee ends the loop.
    const auto answer = [&] {
        std::vector<Edge> chain;
        std::uint64_t current = from;
        while (true) {
            const auto it = parent.find(current);
            if (it == parent.end()) break;
            chain.push_back(it->second);
            if (it->second.callee == to) break;
            current = it->second.callee;
        }
        return chain;
    };
    // Returns true only when the edge reaches `from`. A caller already in parent keeps its earlier
    // edge, which also stops cycles.
    const auto visit = [&](const Edge& e) {
        if (parent.contains(e.caller)) return false;
        parent.emplace(e.caller, e);
        if (e.caller == from) return true;
        queue.push_back(e.caller);
        return false;
    };
    // Walked by position because visit appends to the queue, which may move its storage.
    for (std::size_t position = 0; position < queue.size(); ++position) {
        const std::uint64_t node = queue[position];
        if (const auto it = incoming.find(node); it != incoming.end())
            for (const std::int64_t i : it->second)
                if (visit(edges[static_cast<std::size_t>(i)])) return answer();
        if (const auto it = extraByCallee.find(node); it != extraByCallee.end())
            for (const Edge* e : it->second)
                if (visit(*e)) return answer();
    }
    return std::nullopt;
}

// Each pass expands one level of calls, so a depth of 0 returns just the start. With a limit of 1
// and a start that calls another function, the result still holds two, because the start itself is
// added untested.
std::vector<std::uint64_t> CallGraph::reachableFunctions(std::uint64_t start, std::int64_t depth,
                                                         std::int64_t limit) const {
    std::vector<std::uint64_t> result{start};
    std::unordered_set<std::uint64_t> seen{start};
    std::vector<std::uint64_t> level{start};
    for (std::int64_t pass = 0; pass < depth; ++pass) {
        std::vector<std::uint64_t> next;
        for (const std::uint64_t function : level) {
            const auto it = outgoing.find(function);
            if (it == outgoing.end()) continue;
            for (const std::int64_t i : it->second) {
                const std::uint64_t callee = edges[static_cast<std::size_t>(i)].callee;
                // Drops repeated callees and calls back to the start, so recursion can't add a
                // function twice.
                if (!seen.insert(callee).second) continue;
                result.push_back(callee);
                next.push_back(callee);
                if (static_cast<std::int64_t>(result.size()) >= limit) return result;
            }
        }
        // No new function on this level means deeper passes would find none either.
        if (next.empty()) break;
        level = std::move(next);
    }
    return result;
}

} // namespace kx
