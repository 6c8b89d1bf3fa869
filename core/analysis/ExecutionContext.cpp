/*
 * Recomputes the machine state before an instruction by running the instructions that lead up to
 * it. The flow gives the start of the stream that holds the address, the state kept there is
 * copied, and the copy is advanced one instruction at a time. A kept state met on the way replaces
 * the computed one.
 */
#include "analysis/ExecutionContext.h"

#include "analysis/CodeFlowAnalysis.h"

namespace kx {

std::optional<MachineState> ExecutionContext::state(std::uint64_t address, X86AddressMode mode,
                                                    const CodeFlowAnalysis& flow) const {
    if (!covered.contains(address)) return std::nullopt;
    const auto placement = flow.instructions.placement(address);
    if (!placement) return std::nullopt;
    const std::uint64_t start = placement->streamStart;
    const auto anchor = anchors.find(start);
    if (anchor == anchors.end()) return std::nullopt;
    if (start == address) return anchor->second;

    MachineState state = anchor->second;
    const ImageMemory* image = flow.imageMemory ? &*flow.imageMemory : nullptr;
    const CallCleanupRule noRule;
    const CallCleanupRule& rule = flow.callCleanup ? *flow.callCleanup : noRule;
    std::uint64_t cursor = start;
    // A stream is a straight run: every step moves forward, and the walk stops
    // past the address or where no instruction stands.
    while (cursor < address) {
        const auto instruction = flow.instructions.find(cursor);
        if (!instruction || instruction->length() == 0) return std::nullopt;
        state.execute(*instruction, mode, image, flow.assumesInitialData, flow.tracksStack, rule);
        const std::uint64_t next = cursor + instruction->length();
        // Guards against the cursor wrapping past the top of the 64-bit range.
        if (next <= cursor) return std::nullopt;
        cursor = next;
        // Other paths enter at a join point, so the state of this run alone would claim too much
        // there; without a kept state the replay has to give up.
        if (const auto kept = anchors.find(cursor); kept != anchors.end()) state = kept->second;
        else if (joinPoints.contains(cursor)) return std::nullopt;
    }
    // The walk may step over the address: with five bytes at 0x100 and 0x102 asked for, the cursor
    // ends at 0x105.
    if (cursor != address) return std::nullopt;
    return state;
}

} // namespace kx
