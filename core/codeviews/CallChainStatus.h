#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// Where the session's build of the execution context along the call chain
// stands; the register panel shows it under its settings.
struct CallChainStatus {
    enum class Kind { idle, buildingGraph, tracing, ready, unavailable };

    Kind kind = Kind::idle;
    std::int64_t instructionCount = 0;  // while building the graph
    std::vector<std::string> chainNames; // when ready: entry first

    friend bool operator==(const CallChainStatus&, const CallChainStatus&) = default;
};

} // namespace kx
