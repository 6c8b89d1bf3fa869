#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "analysis/A64MachineState.h"

namespace kx {

class A64FlowCache;
class A64FlowSource;

// The register states of one ARM64 function, kept only at its start and its join points; the
// state before any other instruction is replayed from the nearest anchor.
struct A64LocalFlow {
    std::unordered_map<std::uint64_t, A64MachineState> anchors;
    std::unordered_set<std::uint64_t> covered;
    std::unordered_set<std::uint64_t> joinPoints;

    // Runs the function that starts at start, walking only slots owned by ownerStart, until no
    // anchor changes.
    static A64LocalFlow build(std::uint64_t start, std::uint64_t ownerStart,
                              const std::unordered_set<std::uint64_t>& starts, const A64FlowSource& source);
    // The state before the instruction at the address (rounded down to a word), through the
    // cache; nothing outside owned code or where the flow never reached.
    static std::optional<A64MachineState> stateBefore(std::uint64_t address, const A64FlowSource& source,
                                                      A64FlowCache& cache);
};

} // namespace kx
