#pragma once

#include "isa/DecodedInstruction.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kx {

// Where the code screen stands. A freshly opened screen has no selection, so
// the listing's first instruction stands in for it: its row is marked, the
// register panels show its state and the call graph its function.
struct CodeScreenFocus {
    // The selected address, else the first listed one; else none.
    std::optional<std::uint64_t> currentAddress;
    // The listed instruction at the selection, else the first listed one.
    std::shared_ptr<const DecodedInstruction> instruction;

    static CodeScreenFocus of(const std::vector<std::shared_ptr<const DecodedInstruction>>& listed,
                              std::optional<std::uint64_t> selected);
};

} // namespace kx
