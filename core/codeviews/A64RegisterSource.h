#pragma once

#include "analysis/MachineState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// What the ARM64 register panel asks of the ARM64 analyzer: the rows of the
// state before an instruction (registers x0 to sp, N Z C V, tracked stack
// slots, with value names already applied) and the address text.
class A64RegisterSource {
public:
    using Row = MachineState::DisplayRow;
    struct StateRows {
        std::vector<Row> registers;
        std::vector<Row> flags;
        std::vector<Row> stack;
    };

    virtual ~A64RegisterSource() = default;
    // Nothing without a code flow or when the flow does not cover the address.
    virtual std::optional<StateRows> stateRows(std::uint64_t address) const = 0;
    virtual std::string addressText(std::uint64_t address) const = 0;
};

} // namespace kx
