// The call tree opened level by level over a real PE's graph against the
// direct calls llvm-objdump shows, and the grouping rules on small graphs.
#include "CodeViewImage.h"

#include "codeviews/CallGraphTree.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

// Expands call trees over a CallGraph and checks the rows of each level, then the call chain, the
// notes and the focus function derived from the same data. A CallGraphContext bundles the graph,
// an optional analyzer for names and the direction; CallNode::root starts a tree over it, and
// children() groups the edges into one node per function. Some tests take the graph from the
// analyzer of a real image, others from edges written by hand as site, caller, callee and whether
// the site is a jump.
std::shared_ptr<const CallGraphContext> contextOver(std::vector<CallGraph::Edge> edges, bool callers,
                                                    AnalyzerPtr analyzer = nullptr) {
    auto graph = std::make_shared<const CallGraph>(std::move(edges), std::vector<CallGraph::IndirectSite>{},
                                                   SortedAddresses{}, SortedAddresses{}, 0, 0);
    return std::make_shared<const CallGraphContext>(CallGraphContext{graph, std::move(analyzer), callers});
}

// The part of a CallNode that the grouping rules decide, comparable as a whole so that a test can
// write a level as one literal. The address is left out because the id ends with it.
struct ChildRow {
    std::string id;
    std::int64_t sites;
    bool isTailJump;
    bool isRecursion;
    friend bool operator==(const ChildRow&, const ChildRow&) = default;
};

// A missing child list and an empty one both give an empty vector, so a test that depends on the
// difference checks the optional itself.
std::vector<ChildRow> rows(const std::optional<std::vector<CallNode>>& children) {
    std::vector<ChildRow> out;
    if (children)
        for (const CallNode& n : *children) out.push_back({n.id, n.sites, n.isTailJump, n.isRecursion});
    return out;
}

// Every expansion from the entry equals objdump's direct calls of that
// function; the walk ends at the recursion marks.
TEST(CallGraphTree, CalleesPerExpansionEqualObjdumpsDirectCalls) {
    const auto& img = test::codeViewImage();
    const auto graph = img.analyzer->buildCallGraph(img.bytes, {});
    ASSERT_TRUE(graph);
    auto context = std::make_shared<const CallGraphContext>(
        CallGraphContext{std::make_shared<const CallGraph>(*graph), img.analyzer, false});
    const std::uint64_t entry = img.procedure("mainCRTStartup");
    std::vector<CallNode> pending{CallNode::root(entry, context)};
    int expanded = 0;
    while (!pending.empty()) {
        // Copied before the pop, because the children pushed below may move the vector's storage.
        const CallNode node = pending.back();
        pending.pop_back();
        SCOPED_TRACE(node.id);
        // Stays empty for a function without children, which must then match an empty answer from
        // objdump.
        std::map<std::uint64_t, std::int64_t> shown;
        if (const auto children = node.children()) {
            ++expanded;
            for (const CallNode& child : *children) {
                shown[child.address] = child.sites;
                EXPECT_EQ(child.id, node.id + "/" + hexAddressText(child.address));
                // A node's ancestors do not have to include the node itself, so a direct self call
                // is tested apart from a call back to a function further up the path.
                EXPECT_EQ(child.isRecursion, child.address == node.address || node.ancestors.contains(child.address));
                EXPECT_EQ(child.hasChildren(), child.children().has_value());
                pending.push_back(child);
            }
        }
        // A recursion node ends its path without children although its function does make calls,
        // so comparing its empty map with objdump would fail.
        if (!node.isRecursion) {
            EXPECT_EQ(shown, img.objdumpCallees(node.address));
        }
    }
    // Functions without calls return no child list and are not counted.
    EXPECT_EQ(expanded, 3); // mainCRTStartup, twice, self

    const auto twiceRows = CallNode::root(img.procedure("twice"), context).children();
    ASSERT_TRUE(twiceRows);
    ASSERT_EQ(twiceRows->size(), 1u);
    // The three call sites in twice share one target and fold into a single row.
    EXPECT_EQ((*twiceRows)[0].sites, 3);
    EXPECT_EQ(context->functionName((*twiceRows)[0].address), "leaf");
}

TEST(CallGraphTree, CallersOfALeaf) {
    const auto& img = test::codeViewImage();
    const auto graph = img.analyzer->buildCallGraph(img.bytes, {});
    ASSERT_TRUE(graph);
    auto context = std::make_shared<const CallGraphContext>(
        CallGraphContext{std::make_shared<const CallGraph>(*graph), img.analyzer, true});
    const auto callers = CallNode::root(img.procedure("leaf"), context).children();
    ASSERT_TRUE(callers);
    ASSERT_EQ(callers->size(), 1u);
    EXPECT_EQ((*callers)[0].address, img.procedure("twice"));
    EXPECT_EQ((*callers)[0].sites, 3);
    // Nothing calls the entry function, and that gives no list at all, not an empty one.
    EXPECT_FALSE(CallNode::root(img.procedure("mainCRTStartup"), context).children());
}

TEST(CallGraphTree, GroupingOrderAndRecursion) {
    // With its top bit set this address is negative as a signed number, so a signed comparison
    // would sort it first and not last.
    const std::uint64_t high = 0x8000000000000010;
    // 1a0 calls 3c0 three times, 2b0 once by call and once by jump, 4d0 only
    // by jump, a top-bit address, and itself; 3c0 calls 1a0 back.
    const auto context = contextOver({{1, 0x1a0, 0x3c0, false}, {2, 0x1a0, 0x2b0, false}, {3, 0x1a0, 0x3c0, false},
                                      {4, 0x1a0, 0x2b0, true}, {5, 0x1a0, 0x4d0, true}, {6, 0x1a0, high, false},
                                      {7, 0x1a0, 0x3c0, false}, {8, 0x1a0, 0x1a0, false}, {9, 0x3c0, 0x1a0, false}},
                                     false);
    const CallNode root = CallNode::root(0x1a0, context);
    const auto children = root.children();
    // Rows are sorted by address, not by call order: site 1 calls 3c0, yet 3c0 comes third. 2b0 is
    // reached by a call and a jump, so it counts 2 sites and is no tail jump; 4d0 is reached by a
    // jump alone and is one.
    EXPECT_EQ(rows(children), (std::vector<ChildRow>{{"1a0/1a0", 1, false, true},
                                                     {"1a0/2b0", 2, false, false},
                                                     {"1a0/3c0", 3, false, false},
                                                     {"1a0/4d0", 1, true, false},
                                                     {"1a0/8000000000000010", 1, false, false}}));
    ASSERT_TRUE(children);
    EXPECT_FALSE((*children)[0].children()); // the self call ends its path
    // Index 2 is 3c0. Its call back to 1a0 is marked as recursion because 1a0 is already on the
    // path, which keeps the tree finite.
    EXPECT_EQ(rows((*children)[2].children()), (std::vector<ChildRow>{{"1a0/3c0/1a0", 1, false, true}}));
    EXPECT_FALSE(CallNode::root(0x2b0, context).children()); // a leaf
}

TEST(CallGraphTree, SameFunctionUnderTwoParentsHasTwoIdentities) {
    const auto context = contextOver({{1, 0x1a0, 0x2b0, false}, {2, 0x1a0, 0x4d0, false}, {3, 0x2b0, 0x3c0, false},
                                      {4, 0x4d0, 0x3c0, false}},
                                     false);
    const auto children = CallNode::root(0x1a0, context).children();
    ASSERT_TRUE(children && children->size() == 2);
    // 3c0 appears below both 2b0 and 4d0. The id is the whole path from the root, so the two rows
    // stay distinct although they show the same function.
    EXPECT_EQ(rows((*children)[0].children()), (std::vector<ChildRow>{{"1a0/2b0/3c0", 1, false, false}}));
    EXPECT_EQ(rows((*children)[1].children()), (std::vector<ChildRow>{{"1a0/4d0/3c0", 1, false, false}}));
}

TEST(CallGraphTree, NamesWithoutSymbolsUseUpperCaseAddresses) {
    EXPECT_EQ(CallGraphContext{}.functionName(0xa20), "sub_A20");
    // Ids use lower-case digits, unlike the fallback names, and a root can be made without a
    // context as long as nothing expands it.
    EXPECT_EQ(CallNode::root(0xa20, nullptr).id, "a20");
}

TEST(CallGraphTree, ChainFromTheEntryPoint) {
    const auto& img = test::codeViewImage();
    const auto graph = img.analyzer->buildCallGraph(img.bytes, {});
    ASSERT_TRUE(graph);
    const CallGraphContext context{std::make_shared<const CallGraph>(*graph), img.analyzer, false};
    const std::uint64_t entry = img.procedure("mainCRTStartup");
    const auto steps = callChainSteps(context, img.analyzer->entryPoint(), img.procedure("leaf"), "Entry");
    // The caller's label replaces the name of the first step, each further level adds two spaces
    // before the arrow, and the last step carries the focus mark.
    EXPECT_EQ(steps, (std::vector<CallChainStep>{{entry, "", "Entry", false},
                                                 {img.procedure("twice"), "  \u21B3 ", "twice", false},
                                                 {img.procedure("leaf"), "    \u21B3 ", "leaf", true}}));
    // No chain is given when start and target are the same, when the target cannot be reached, or
    // when there is no entry point.
    EXPECT_TRUE(callChainSteps(context, entry, entry, "Entry").empty());
    EXPECT_TRUE(callChainSteps(context, entry, 0x12345678, "Entry").empty());
    EXPECT_TRUE(callChainSteps(context, std::nullopt, img.procedure("leaf"), "Entry").empty());
}

TEST(CallGraphTree, ChainIndentStopsAtSixLevels) {
    std::vector<CallGraph::Edge> edges;
    // Eight edges link nine functions in a row: 0x10 calls 0x20, and so on until 0x80 calls 0x90.
    for (std::uint64_t f = 1; f < 9; ++f) edges.push_back({f * 0x10, f * 0x10, (f + 1) * 0x10, false});
    const auto steps = callChainSteps(*contextOver(edges, false), 0x10, 0x90, "Entry");
    ASSERT_EQ(steps.size(), 9u);
    EXPECT_EQ(steps[0].indent, "");
    EXPECT_EQ(steps[1].indent, "  \u21B3 ");
    // Level 6 reaches 2 * 6 = 12 spaces, and levels 7 and 8 keep that width.
    for (std::size_t i = 6; i < 9; ++i) EXPECT_EQ(steps[i].indent, std::string(12, ' ') + "\u21B3 ");
    EXPECT_EQ(steps[8].name, "sub_90");
    EXPECT_TRUE(steps[8].isFocus);
}

TEST(CallGraphTree, FunctionNotesByDirection) {
    // Indirect sites are written as site and containing function, so 0x10 holds two and 0x20 one.
    // The address list after them holds 0x10 alone.
    const CallGraph graph({}, {{0x11, 0x10}, {0x12, 0x10}, {0x21, 0x20}}, {0x10}, {}, 0, 0);
    struct Case {
        std::uint64_t function;
        bool callers;
        CallGraphFunctionNotes notes;
    } const cases[] = {{0x10, false, {2, false}}, {0x10, true, {0, true}}, {0x20, false, {1, false}},
                       {0x20, true, {0, false}}, {0x30, false, {0, false}}};
    for (const Case& c : cases) EXPECT_EQ(callGraphFunctionNotes(graph, c.function, c.callers), c.notes) << c.function;
}

TEST(CallGraphTree, FocusFollowsTheSelection) {
    const auto& img = test::codeViewImage();
    const std::uint64_t twice = img.procedure("twice");
    const std::uint64_t leaf = img.procedure("leaf");
    // An address inside a function resolves to the function's start, and the first address wins
    // over the second when both are given.
    EXPECT_EQ(callGraphFocusFunction(img.analyzer.get(), twice + 3, leaf), twice);
    EXPECT_EQ(callGraphFocusFunction(img.analyzer.get(), std::nullopt, leaf + 1), leaf);
    EXPECT_FALSE(callGraphFocusFunction(img.analyzer.get(), std::nullopt, std::nullopt));
    // Without an analyzer an address cannot be mapped to a function, so there is no focus.
    EXPECT_FALSE(callGraphFocusFunction(nullptr, twice, std::nullopt));
}

} // namespace
