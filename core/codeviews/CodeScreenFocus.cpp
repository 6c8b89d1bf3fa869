#include "codeviews/CodeScreenFocus.h"

#include <algorithm>

namespace kx {

CodeScreenFocus CodeScreenFocus::of(const std::vector<std::shared_ptr<const DecodedInstruction>>& listed,
                                    std::optional<std::uint64_t> selected) {
    CodeScreenFocus focus;
    // A selection the listing does not hold still names the address the
    // user chose; only the instruction falls back to the first.
    focus.currentAddress = selected;
    if (listed.empty()) return focus;
    if (!focus.currentAddress) focus.currentAddress = listed.front()->address();
    focus.instruction = listed.front();
    if (selected) {
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&](const auto& instruction) { return instruction->address() == *selected; });
        if (found != listed.end()) focus.instruction = *found;
    }
    return focus;
}

} // namespace kx
