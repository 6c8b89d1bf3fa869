/*
 * Answers the register panel from the shared analyzer; an address without a tracked machine state
 * gives no rows.
 */
#include "session/A64RegisterSourceAdapter.h"

namespace kx {

std::optional<A64RegisterSource::StateRows> A64RegisterSourceAdapter::stateRows(std::uint64_t address) const {
    const auto state = analyzer_->a64MachineState(address);
    if (!state) return std::nullopt;
    // Holds its own share of the analyzer, so a copy of this callback stays valid after the
    // adapter is gone.
    const A64MachineState::Naming naming = [analyzer = analyzer_](std::uint64_t value) {
        return analyzer->displayName(value);
    };
    return StateRows{state->registerRows(naming), state->flagRows(), state->stackRows(naming)};
}

std::string A64RegisterSourceAdapter::addressText(std::uint64_t address) const {
    return analyzer_->addressText(address);
}

} // namespace kx
