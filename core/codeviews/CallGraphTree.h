#pragma once

#include "analysis/CallGraph.h"
#include "analysis/ExecutableAnalyzer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kx {

// What every node of one drawn call tree shares: the graph, the analyzer
// for names, and the direction.
struct CallGraphContext {
    std::shared_ptr<const CallGraph> graph;
    AnalyzerPtr analyzer;
    bool callers = false;

    // The symbol, else the label, else "sub_" and the address in upper case.
    std::string functionName(std::uint64_t address) const;
};

// One row of the call tree. Children are computed on demand from the
// graph's per-function edges, so the tree is never built as a whole; a
// function that already stands above a node ends its path.
struct CallNode {
    std::string id; // the path of lower-case addresses from the root, "/"-separated
    std::uint64_t address = 0;
    std::int64_t sites = 1;
    bool isTailJump = false;
    bool isRecursion = false;
    std::set<std::uint64_t> ancestors;
    std::shared_ptr<const CallGraphContext> context;

    static CallNode root(std::uint64_t function, std::shared_ptr<const CallGraphContext> context);
    // Nothing for a leaf.
    std::optional<std::vector<CallNode>> children() const;
    // Whether children() gives any, without making them.
    bool hasChildren() const;
};

// One line of the chain from the entry point to the focus function.
struct CallChainStep {
    std::uint64_t address = 0;
    std::string indent; // two spaces per level (at most six), then "↳ " after the first step
    std::string name;
    bool isFocus = false;
    friend bool operator==(const CallChainStep&, const CallChainStep&) = default;
};

// The shortest chain of calls from the entry point (the analyzer's) to the
// function; empty without an entry point, when the function is the entry or
// when no chain reaches it. The entry step is named entryName.
std::vector<CallChainStep> callChainSteps(const CallGraphContext& context, std::optional<std::uint64_t> entry,
                                          std::uint64_t function, const std::string& entryName);

// The notes under the function's name: its indirect call sites while
// callees are shown, whether its address is taken while callers are.
struct CallGraphFunctionNotes {
    std::int64_t indirectCalls = 0;
    bool addressTaken = false;
    friend bool operator==(const CallGraphFunctionNotes&, const CallGraphFunctionNotes&) = default;
};
CallGraphFunctionNotes callGraphFunctionNotes(const CallGraph& graph, std::uint64_t function, bool callers);

// The function whose tree the panel shows: the one holding the selected
// instruction, else the one holding the listing's first instruction.
std::optional<std::uint64_t> callGraphFocusFunction(const ExecutableAnalyzer* analyzer,
                                                    std::optional<std::uint64_t> selectedAddress,
                                                    std::optional<std::uint64_t> firstListedAddress);

} // namespace kx
