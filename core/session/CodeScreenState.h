#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// The PDB side file of the shown executable, as the PDB status bar shows it.
struct PDBLoadState {
    enum class Case { none, loading, loaded, notFound, mismatch };
    Case state = Case::none;
    // With loaded only.
    std::string fileName;
    std::int64_t symbols = 0;
    std::int64_t lines = 0;
    bool operator==(const PDBLoadState&) const = default;

    static PDBLoadState of(Case state) {
        PDBLoadState value;
        value.state = state;
        return value;
    }
    static PDBLoadState loaded(std::string fileName, std::int64_t symbols, std::int64_t lines) {
        return {Case::loaded, std::move(fileName), symbols, lines};
    }
};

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
