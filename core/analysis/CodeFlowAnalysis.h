#pragma once

#include "analysis/CallCleanup.h"
#include "analysis/CodeFlow.h"
#include "analysis/CodeLabel.h"
#include "analysis/ImageMemory.h"
#include "analysis/MachineState.h"
#include "analysis/MachineStatePool.h"
#include "analysis/SortedAddresses.h"
#include "analysis/X86AnalysisHost.h"
#include "analysis/X86InstructionStore.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kx {

// The finished result of following the code of one x86 image. Only anchor
// and stream-start states are stored; any other state is replayed.
class CodeFlowAnalysis : public CodeFlow {
public:
    X86InstructionStore instructions;
    std::map<std::uint64_t, CodeLabel> labels;
    std::unordered_map<std::uint64_t, std::uint64_t> segments;     // MZ
    std::unordered_map<std::uint64_t, std::uint64_t> dataTargets;  // MZ
    SharedMachineStates streamInitialState;
    SharedMachineStates anchorStates;
    SortedAddresses jumpTargets;
    std::optional<ImageMemory> imageMemory;
    bool assumesInitialData = false;
    bool tracksStack = false;
    std::optional<CallCleanupRule> callCleanup; // present exactly when tracking the stack

    // The state before the instruction at the address, replayed from its stream's start.
    std::optional<MachineState> machineState(std::uint64_t address, X86AddressMode mode) const;
    // The instruction whose bytes cover the address; only the nearest start below it is tried.
    std::optional<X86DecodedInstruction> instructionContaining(std::uint64_t address) const;
    std::optional<std::uint64_t> functionContaining(std::uint64_t address) const;

    std::shared_ptr<const DecodedInstruction> coveringInstruction(std::uint64_t address) const override;
    std::optional<std::uint64_t> dataTarget(std::uint64_t address) const override;

    // One function run from a given entry state (an execution context's
    // step along a call path).
    struct FunctionRun {
        std::unordered_map<std::uint64_t, MachineState> anchors;
        std::unordered_set<std::uint64_t> covered;
        std::unordered_map<std::uint64_t, MachineState> callSiteStates;
        std::unordered_set<std::uint64_t> joinPoints;
    };
    // The analyzer's part of a run: its settings, call-cleanup rule (applied
    // only when tracking the stack) and program-termination test.
    struct RunRules {
        X86AddressMode mode = X86AddressMode::protected32;
        bool assumesInitialData = false;
        bool tracksStack = false;
        CallCleanupRule callCleanup;
        std::unordered_map<std::uint64_t, bool> branchOverrides;
        std::function<bool(const X86DecodedInstruction&, const MachineState&)> isProgramTermination;
    };
    FunctionRun runFunction(std::uint64_t function, const MachineState& entryState,
                            const SortedAddresses& starts, const RunRules& rules) const;
    // The same with the rules of the analyzer whose code flow this is.
    FunctionRun runFunction(std::uint64_t function, const MachineState& entryState,
                            const SortedAddresses& starts,
                            const std::shared_ptr<const X86AnalysisHost>& host) const;

private:
    std::optional<X86DecodedInstruction> at(std::uint64_t address) const { return instructions.find(address); }
};

} // namespace kx
