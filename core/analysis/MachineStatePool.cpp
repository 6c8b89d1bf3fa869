/*
 * Returns an already shared copy if an equal state is among the remembered ones, and otherwise
 * overwrites the oldest in ring order.
 */
#include "analysis/MachineStatePool.h"

namespace kx {

std::shared_ptr<const MachineState> MachineStatePool::share(MachineState state) {
    for (const auto& candidate : recent_)
        if (candidate && *candidate == state) return candidate;
    auto shared = std::make_shared<const MachineState>(std::move(state));
    recent_[next_] = shared;
    next_ = (next_ + 1) % recentCount;
    return shared;
}

} // namespace kx
