#pragma once

#include <cstdint>
#include <string>

namespace kx {

// What the session knows about the PDB side file of the shown executable, as
// the PDB status bar shows it. Compared and dispatched by case only: no order
// of the cases means anything.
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

} // namespace kx
