/*
 * Checks a call graph built from a flat edge list: lookup from either end, copying, shortest paths
 * and bounded reachability. All tests but the empty-graph checks use the same seven edges, and
 * results are compared as ordered lists, so the position of an edge in handEdges decides every
 * expected order.
 */
#include "analysis/CallGraph.h"

#include <gtest/gtest.h>

#include <memory>

using kx::CallGraph;
using Edge = CallGraph::Edge;

namespace {

// 1 calls 2 twice and 4; 2 and 4 call 3; 3 calls itself; 5 tail-jumps to 6.
const std::vector<Edge> handEdges{
    {0x10, 1, 2, false}, {0x20, 2, 3, false}, {0x11, 1, 4, false}, {0x40, 4, 3, false},
    {0x30, 3, 3, false}, {0x12, 1, 2, false}, {0x50, 5, 6, true},
};

CallGraph handGraph() { return CallGraph(handEdges, {}, {}, {1, 2, 3, 4, 5, 6}, 6, 100); }

TEST(CallGraph, IndexesEdgesByCallerAndCallee) {
    const CallGraph g = handGraph();
    // Edges 0 and 5 both run from 1 to 2 and stay separate entries, because each is its own call
    // site.
    EXPECT_EQ(g.incomingEdges(2), (std::vector<Edge>{handEdges[0], handEdges[5]}));
    EXPECT_EQ(g.outgoingEdges(1), (std::vector<Edge>{handEdges[0], handEdges[2], handEdges[5]}));
    EXPECT_TRUE(g.incomingEdges(1).empty());
    // A function with no edges on one side has no key there at all, so the query methods must cope
    // with a missing key and answer with an empty list.
    EXPECT_FALSE(g.incoming.contains(1));
    EXPECT_FALSE(g.outgoing.contains(6));

    const CallGraph empty(std::vector<Edge>{}, {}, {}, {}, 0, 0);
    EXPECT_TRUE(empty.incoming.empty());
    EXPECT_TRUE(empty.outgoing.empty());
    EXPECT_TRUE(empty.outgoingEdges(1).empty());
    // The start is reported even when the graph has no edge or function for it.
    EXPECT_EQ(empty.reachableFunctions(1, 12, 400), std::vector<std::uint64_t>{1});
}

TEST(CallGraph, ACopyOutlivesItsOriginal) {
    auto original = std::make_unique<CallGraph>(handGraph());
    const CallGraph copy = *original;
    CallGraph assigned;
    assigned = *original;
    // The index hands out views of its own arrays, never of the graph it was copied from.
    const auto* originalIds = original->outgoing.find(1)->second.data();
    EXPECT_NE(copy.outgoing.find(1)->second.data(), originalIds);
    EXPECT_NE(assigned.outgoing.find(1)->second.data(), originalIds);
    original.reset();
    // The cast gives both list elements one pointer type, without which the list's type could not
    // be deduced.
    for (const CallGraph* g : {&copy, static_cast<const CallGraph*>(&assigned)}) {
        // The order is that of the edge list, not of call addresses: these sites are 0x20, 0x40
        // and 0x30.
        EXPECT_EQ(g->incomingEdges(3), (std::vector<Edge>{handEdges[1], handEdges[3], handEdges[4]}));
        EXPECT_EQ(g->outgoingEdges(1), (std::vector<Edge>{handEdges[0], handEdges[2], handEdges[5]}));
        const auto found = g->outgoing.find(1);
        ASSERT_NE(found, g->outgoing.end());
        // The index stores positions in the edge list, so they are valid only against the copy's
        // own edges.
        EXPECT_EQ(std::vector<std::int64_t>(found->second.begin(), found->second.end()),
                  (std::vector<std::int64_t>{0, 2, 5}));
    }
}

TEST(CallGraph, CallPathIsTheShortestChainFoundFirst) {
    const CallGraph g = handGraph();
    const Edge extra{0x99, 2, 5, false};
    struct Case {
        std::uint64_t from, to;
        std::vector<Edge> extras;
        std::optional<std::vector<Edge>> expected;
    };
    // A path from a function to itself is empty, even for 3, which calls itself, while nullopt
    // means no path. Nothing leads to 5 in the graph, so 1 to 6 needs the extra edge: 1 to 2, 2 to
    // 5, 5 to 6.
    const Case cases[] = {
        {1, 1, {}, std::vector<Edge>{}},
        // Two chains of two edges: the one through the lower edge index wins.
        {1, 3, {}, std::vector<Edge>{handEdges[0], handEdges[1]}},
        {2, 3, {}, std::vector<Edge>{handEdges[1]}},
        {3, 1, {}, std::nullopt},
        {3, 3, {}, std::vector<Edge>{}},
        {1, 6, {}, std::nullopt},
        {1, 6, {extra}, std::vector<Edge>{handEdges[0], extra, handEdges[6]}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.callPath(c.from, c.to, c.extras), c.expected) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(g.edges, handEdges) << "extra edges live for one query only";
    EXPECT_FALSE(g.incoming.contains(5));
}

TEST(CallGraph, ReachableFunctionsByDepthAndLimit) {
    const CallGraph g = handGraph();
    struct Case {
        std::uint64_t start;
        std::int64_t depth, limit;
        std::vector<std::uint64_t> expected;
    };
    // The walk goes level by level: depth 1 from 1 adds 2 and 4, and only depth 2 adds 3. Going
    // deep first would give 1, 2, 3, 4 instead. The second call to 2 and the self-call of 3 add
    // nothing.
    const Case cases[] = {
        {1, 0, 400, {1}},
        {1, 1, 400, {1, 2, 4}},
        {1, 12, 400, {1, 2, 4, 3}},
        {1, 12, 2, {1, 2}},
        // The limit is tested after an addition, so the first callee always comes.
        {1, 12, 1, {1, 2}},
        {1, 12, 0, {1, 2}},
        {3, 12, 400, {3}},
        {5, 12, 400, {5, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.reachableFunctions(c.start, c.depth, c.limit), c.expected)
            << c.start << " depth " << c.depth << " limit " << c.limit;
    }
}

} // namespace
