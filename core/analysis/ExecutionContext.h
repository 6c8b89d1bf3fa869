#pragma once

#include "analysis/CallGraph.h"
#include "analysis/MachineState.h"
#include "isa/x86/X86AddressMode.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kx {

class CodeFlowAnalysis;

// One x86 function as it runs when reached from the entry point along a
// chain of calls. Only the states at the function's start and at its join
// points are kept; any other state is replayed from them.
struct ExecutionContext {
    std::uint64_t function = 0;
    std::vector<CallGraph::Edge> path; // first call first; empty for the entry function
    std::unordered_map<std::uint64_t, MachineState> anchors;
    std::unordered_set<std::uint64_t> covered;
    MachineState entryState;
    std::unordered_set<std::uint64_t> joinPoints;

    static bool isAnchorAddress(std::uint64_t address, const std::unordered_set<std::uint64_t>& joinPoints,
                                std::uint64_t functionStart) {
        return address == functionStart || joinPoints.contains(address);
    }

    // The state before the instruction at the address, replayed along the
    // flow's stream from the nearest kept state; nothing when the run did not
    // reach the address or kept no state to start from.
    std::optional<MachineState> state(std::uint64_t address, X86AddressMode mode, const CodeFlowAnalysis& flow) const;
};

} // namespace kx
