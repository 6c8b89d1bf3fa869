#pragma once

#include "analysis/MachineState.h"
#include "analysis/SharedMachineStates.h"

#include <array>
#include <cstddef>
#include <memory>

namespace kx {

// Hands out shared copies of machine states, so that a code flow storing
// hundreds of thousands of them keeps one copy of each run of equal ones
// (most function entries and stream starts hold the same state). Only the
// few most recently shared states are compared, which keeps sharing cheap.
class MachineStatePool {
public:
    std::shared_ptr<const MachineState> share(MachineState state);

private:
    static constexpr std::size_t recentCount = 8;
    std::array<std::shared_ptr<const MachineState>, recentCount> recent_;
    std::size_t next_ = 0;
};

} // namespace kx
