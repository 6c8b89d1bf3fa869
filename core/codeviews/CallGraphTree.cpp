/*
 * Turns a call graph into what the panel draws: a tree of callers or callees expanded one level at
 * a time, the chain from the entry point, the notes and the focus function. Nodes share one
 * context for graph, names and direction, while each carries its own set of ancestors, by which a
 * path through a cycle comes to an end.
 */
#include "codeviews/CallGraphTree.h"

#include <algorithm>
#include <map>

namespace kx {

namespace {

constexpr int maxChainIndentLevels = 6;

std::string upperHex(std::uint64_t value) {
    std::string text = hexAddressText(value);
    // Only a to f change, so digits and other characters stay as they are.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

} // namespace

std::string CallGraphContext::functionName(std::uint64_t address) const {
    if (analyzer) {
        if (auto name = analyzer->symbolName(address)) return *name;
        if (auto label = analyzer->label(address)) return label->name;
    }
    return "sub_" + upperHex(address);
}

CallNode CallNode::root(std::uint64_t function, std::shared_ptr<const CallGraphContext> context) {
    CallNode node;
    // Children append their address to this id, so a function reached by two paths has a different
    // id on each.
    node.id = hexAddressText(function);
    node.address = function;
    node.context = std::move(context);
    return node;
}

bool CallNode::hasChildren() const {
    if (isRecursion || !context || !context->graph) return false;
    const auto& index = context->callers ? context->graph->incoming : context->graph->outgoing;
    const auto found = index.find(address);
    // An entry with an empty edge list counts as a leaf, like no entry at all.
    return found != index.end() && !found->second.empty();
}

std::optional<std::vector<CallNode>> CallNode::children() const {
    if (isRecursion || !context || !context->graph) return std::nullopt;
    const CallGraph& graph = *context->graph;
    struct Group {
        std::int64_t sites = 0;
        bool allTailJumps = true;
    };
    // Ordered by unsigned address, as the rows are.
    std::map<std::uint64_t, Group> groups;
    const auto edges = context->callers ? graph.incomingEdges(address) : graph.outgoingEdges(address);
    for (const CallGraph::Edge& edge : edges) {
        Group& group = groups[context->callers ? edge.caller : edge.callee];
        // Several calls between the same two functions become one row: two tail jumps and one
        // ordinary call give sites 3 and isTailJump false.
        ++group.sites;
        group.allTailJumps = group.allTailJumps && edge.isTailJump;
    }
    if (groups.empty()) return std::nullopt;

    std::set<std::uint64_t> below = ancestors;
    // The node itself is added, so a function calling itself is caught as well. With A calling B
    // and B calling A, the set under B is {A, B}; the second A is marked as recursion and gives no
    // children.
    below.insert(address);
    std::vector<CallNode> nodes;
    nodes.reserve(groups.size());
    for (const auto& [neighbour, group] : groups) {
        CallNode child;
        child.id = id + "/" + hexAddressText(neighbour);
        child.address = neighbour;
        child.sites = group.sites;
        child.isTailJump = group.allTailJumps;
        child.isRecursion = below.contains(neighbour);
        child.ancestors = below;
        child.context = context;
        nodes.push_back(std::move(child));
    }
    return nodes;
}

std::vector<CallChainStep> callChainSteps(const CallGraphContext& context, std::optional<std::uint64_t> entry,
                                          std::uint64_t function, const std::string& entryName) {
    if (!context.graph) return {};
    if (!entry || *entry == function) return {};
    const auto path = context.graph->callPath(*entry, function);
    if (!path || path->empty()) return {};

    std::vector<std::uint64_t> addresses{*entry};
    // The path holds edges, not functions, so the entry comes first and then each callee: three
    // edges make four steps.
    for (const CallGraph::Edge& edge : *path) addresses.push_back(edge.callee);
    std::vector<CallChainStep> steps;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        CallChainStep step;
        step.address = addresses[i];
        // Step 2 gets four spaces before its arrow; step 8 stops at six levels, twelve spaces, so
        // long chains don't drift ever further right.
        for (std::size_t level = 0; level < std::min<std::size_t>(i, maxChainIndentLevels); ++level)
            step.indent += "  ";
        if (i > 0) step.indent += "\u21B3 ";
        step.name = addresses[i] == *entry ? entryName : context.functionName(addresses[i]);
        step.isFocus = addresses[i] == function;
        steps.push_back(std::move(step));
    }
    return steps;
}

CallGraphFunctionNotes callGraphFunctionNotes(const CallGraph& graph, std::uint64_t function, bool callers) {
    CallGraphFunctionNotes notes;
    // Only the note for the shown direction is filled in; the other keeps its default, 0 or false.
    if (callers) notes.addressTaken = graph.addressTaken.contains(function);
    else
        notes.indirectCalls = std::count_if(graph.indirectSites.begin(), graph.indirectSites.end(),
                                            [&](const CallGraph::IndirectSite& s) { return s.function == function; });
    return notes;
}

std::optional<std::uint64_t> callGraphFocusFunction(const ExecutableAnalyzer* analyzer,
                                                    std::optional<std::uint64_t> selectedAddress,
                                                    std::optional<std::uint64_t> firstListedAddress) {
    // The first listed address stands in only when nothing is selected. A selected address without
    // an owning function gives nothing, with no second try.
    const auto focus = selectedAddress ? selectedAddress : firstListedAddress;
    if (!analyzer || !focus) return std::nullopt;
    return analyzer->owningFunction(*focus);
}

} // namespace kx
