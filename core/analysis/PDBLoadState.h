#pragma once

#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <optional>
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
    // With notFound: why a PDB file that is there could not be read.
    std::optional<LocatedDiagnostic> failure;
    bool operator==(const PDBLoadState&) const = default;

    static PDBLoadState of(Case state) {
        PDBLoadState value;
        value.state = state;
        return value;
    }
    static PDBLoadState loaded(std::string fileName, std::int64_t symbols, std::int64_t lines) {
        return {Case::loaded, std::move(fileName), symbols, lines, std::nullopt};
    }
    static PDBLoadState notFound(std::optional<LocatedDiagnostic> failure) {
        PDBLoadState value = of(Case::notFound);
        value.failure = std::move(failure);
        return value;
    }
};

} // namespace kx
