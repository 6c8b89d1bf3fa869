#pragma once

#include "codeviews/PDBLoadState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// What the register panel says about the execution-context build.
struct ContextStatus {
    enum class Case { idle, buildingGraph, tracing, ready, unavailable };
    Case state = Case::idle;
    std::int64_t instructions = 0;   // with buildingGraph
    std::vector<std::string> chain;  // with ready: entry point first
    bool operator==(const ContextStatus&) const = default;

    static ContextStatus of(Case state) {
        ContextStatus value;
        value.state = state;
        return value;
    }
    static ContextStatus buildingGraph(std::int64_t count) { return {Case::buildingGraph, count, {}}; }
    static ContextStatus ready(std::vector<std::string> chain) { return {Case::ready, 0, std::move(chain)}; }
};

} // namespace kx
