/*
 * Answers questions about a finished code flow and runs single functions again on abstract machine
 * states. A query maps an address to an instruction in the shared store; a machine state is then
 * rebuilt by executing forward from the stored state at the start of that instruction's stream. A
 * function run first collects the addresses its branches reach, then executes them until the
 * states at its join points stop changing. The methods are const and leave the stored flow as it
 * is; a run returns its results in its own FunctionRun.
 */
#include "analysis/CodeFlowAnalysis.h"

#include <algorithm>
#include <stdexcept>

namespace kx {

namespace {

// x86 numbers its segment registers ES, CS, SS, DS, which puts the code segment at index 1.
constexpr int codeSegmentIndex = 1;

} // namespace

// Yields nothing when the address has no placement or its stream start has no stored state. An
// anchor state at the start takes precedence over the stream's initial state.
std::optional<MachineState> CodeFlowAnalysis::machineState(std::uint64_t address, X86AddressMode mode) const {
    const auto placement = instructions.placement(address);
    if (!placement) return std::nullopt;
    const std::uint64_t start = placement->streamStart;
    MachineState state;
    if (const auto anchor = anchorStates.find(start); anchor != anchorStates.end()) state = *anchor->second;
    else if (const auto initial = streamInitialState.find(start); initial != streamInitialState.end())
        state = *initial->second;
    else return std::nullopt;
    // Stored states hold before their instruction, so at the stream start there is nothing to
    // execute.
    if (start == address) return state;

    const ImageMemory* image = imageMemory ? &*imageMemory : nullptr;
    const CallCleanupRule noRule;
    const CallCleanupRule& rule = callCleanup ? *callCleanup : noRule;
    std::uint64_t cursor = start;
    // Bounded by the stream: every step moves forward and stops where no instruction stands.
    while (true) {
        const auto instruction = at(cursor);
        // A zero length would leave the cursor in place and the loop would never end.
        if (!instruction || instruction->length() == 0) return std::nullopt;
        state.execute(*instruction, mode, image, assumesInitialData, tracksStack, rule);
        const std::uint64_t next = cursor + instruction->length();
        // Catches wraparound at the top of the address space: a 3-byte instruction at
        // 0xFFFFFFFFFFFFFFFE would give 1 as the next address.
        if (next <= cursor) return std::nullopt;
        cursor = next;
        // A stored anchor state replaces the replayed one, which knows only the path straight down
        // the stream.
        if (const auto anchor = anchorStates.find(cursor); anchor != anchorStates.end()) {
            state = *anchor->second;
        } else if (jumpTargets.contains(cursor)) {
            // Other paths may arrive at a jump target, so without a stored state nothing learned
            // on the way down may be kept. Only the code segment is filled in again, from the
            // instruction itself.
            state = MachineState::init();
            if (const auto there = at(cursor); there && there->segment()) {
                state.segments[codeSegmentIndex] = KnownBits::exact(*there->segment());
            }
        }
        // Tested after the replacement above, so a query for an anchor or jump target gets that
        // state and not the fall-through one.
        if (cursor == address) return state;
        // The address lies inside an instruction: from 0x100 with length 3 the cursor goes to
        // 0x103 and passes a query for 0x101.
        if (cursor > address) return std::nullopt;
    }
}

std::optional<X86DecodedInstruction> CodeFlowAnalysis::instructionContaining(std::uint64_t address) const {
    const auto index = instructions.indexContaining(address);
    return index ? instructions.decodeAt(*index) : std::nullopt;
}

// Accepts an address in the middle of an instruction as well as its start.
std::optional<std::uint64_t> CodeFlowAnalysis::functionContaining(std::uint64_t address) const {
    const auto index = instructions.indexContaining(address);
    if (!index) return std::nullopt;
    const auto placement = instructions.placementAt(*index);
    if (!placement) return std::nullopt;
    return placement->function;
}

std::shared_ptr<const DecodedInstruction> CodeFlowAnalysis::coveringInstruction(std::uint64_t address) const {
    auto instruction = instructionContaining(address);
    if (!instruction) return nullptr;
    return std::make_shared<const X86DecodedInstruction>(std::move(*instruction));
}

std::optional<std::uint64_t> CodeFlowAnalysis::dataTarget(std::uint64_t address) const {
    const auto it = dataTargets.find(address);
    if (it == dataTargets.end()) return std::nullopt;
    return it->second;
}

CodeFlowAnalysis::FunctionRun CodeFlowAnalysis::runFunction(std::uint64_t function, const MachineState& entryState,
                                                            const SortedAddresses& starts,
                                                            const std::shared_ptr<const X86AnalysisHost>& host) const {
    RunRules rules;
    rules.mode = host->mode();
    rules.assumesInitialData = host->settings().assumesInitialData;
    rules.tracksStack = host->settings().tracksStack;
    // The lambdas hold the shared pointer by value, so the host lives as long as the rules do.
    rules.callCleanup = [host](const X86DecodedInstruction& call) { return host->callCleanup(call); };
    rules.branchOverrides = host->settings().branchOverrides;
    // For other image kinds the test stays empty, and the run checks for that before calling it.
    if (host->kind() == X86ImageKind::mz) {
        rules.isProgramTermination = [host](const X86DecodedInstruction& instruction, const MachineState& state) {
            return host->isProgramTermination(instruction, state);
        };
    }
    return runFunction(function, entryState, starts, rules);
}

// Works in two passes over one work list. The first ignores machine states and must finish before
// the second, which needs the complete join points and the unresolved-jump flag to know where to
// stop and what to merge.
CodeFlowAnalysis::FunctionRun CodeFlowAnalysis::runFunction(std::uint64_t function, const MachineState& entryState,
                                                            const SortedAddresses& starts,
                                                            const RunRules& rules) const {
    FunctionRun run;
    std::unordered_set<std::uint64_t> discovered;
    bool unresolvedJump = false;

    // Discovery: every address the function's branches reach.
    std::vector<std::uint64_t> work{function};
    while (!work.empty()) {
        const std::uint64_t a = work.back();
        work.pop_back();
        // An address already seen is dropped, which ends loops in the code.
        if (!discovered.insert(a).second) continue;
        const auto instruction = at(a);
        if (!instruction) continue;
        const std::uint64_t next = a + instruction->length();
        const auto target = instruction->directTarget();
        const bool direct = target && !instruction->isIndirectBranch();
        switch (instruction->branchKind()) {
        case BranchKind::none:
        // The callee is not entered; discovery goes on behind the call.
        case BranchKind::call: work.push_back(next); break;
        case BranchKind::jump:
            if (!direct) {
                // The destination is unknown, so this one jump affects the state at every merge in
                // the second pass.
                unresolvedJump = true;
                break;
            }
            // A jump to another function's start leaves this function; a jump back to its own
            // start is a loop and stays in.
            if (*target != function && starts.contains(*target)) break;
            run.joinPoints.insert(*target);
            work.push_back(*target);
            break;
        case BranchKind::jcc:
            if (direct) {
                run.joinPoints.insert(*target);
                work.push_back(*target);
            }
            work.push_back(next);
            break;
        case BranchKind::ret: break;
        }
    }

    const ImageMemory* image = imageMemory ? &*imageMemory : nullptr;
    const CallCleanupRule noRule;
    const CallCleanupRule& rule = rules.tracksStack ? rules.callCleanup : noRule;
    const auto execute = [&](MachineState& state, const X86DecodedInstruction& instruction) {
        state.execute(instruction, rules.mode, image, rules.assumesInitialData, rules.tracksStack, rule);
    };
    // A site can be walked several times, so its states are joined rather than overwritten.
    const auto recordSite = [&](std::uint64_t c, const MachineState& state) {
        const auto it = run.callSiteStates.find(c);
        if (it == run.callSiteStates.end()) run.callSiteStates.emplace(c, state);
        else it->second = it->second.join(state);
    };
    const auto merge = [&](std::uint64_t t, const MachineState& running) {
        // An indirect jump might land here with any values, so nothing from the running state may
        // be relied on.
        const MachineState incoming = unresolvedJump ? MachineState::init() : running;
        const auto it = run.anchors.find(t);
        if (it == run.anchors.end()) {
            run.anchors.emplace(t, incoming);
            work.push_back(t);
            return;
        }
        MachineState merged = it->second.join(incoming);
        // An arrival that adds nothing is not queued again; this is what lets loops settle.
        if (merged == it->second) return;
        it->second = std::move(merged);
        work.push_back(t);
    };
    const auto follow = [&](std::uint64_t t, const MachineState& running) {
        if (instructions.contains(t) && discovered.contains(t)) merge(t, running);
    };

    // Abstract execution to a fixpoint: an anchor is walked again only when its state changed.
    run.anchors.emplace(function, entryState);
    work = {function};
    while (!work.empty()) {
        const std::uint64_t a = work.back();
        work.pop_back();
        const auto anchor = run.anchors.find(a);
        if (anchor == run.anchors.end()) continue;
        // Walks on a copy, because the anchor must keep its entry state for later joins.
        MachineState state = anchor->second;
        std::uint64_t c = a;
        while (true) {
            const auto instruction = at(c);
            if (!instruction) break;
            run.covered.insert(c);
            const BranchKind kind = instruction->branchKind();
            // Recorded before execution, so the site shows the state the callee receives.
            if (kind == BranchKind::call) recordSite(c, state);
            if (rules.isProgramTermination && rules.isProgramTermination(*instruction, state)) break;
            const auto target = instruction->directTarget();
            bool fallThrough = true;
            switch (kind) {
            case BranchKind::jump:
                fallThrough = false;
                if (!target) {
                    execute(state, *instruction);
                } else if (*target == function || instruction->isIndirectBranch()) {
                    execute(state, *instruction);
                    if (!instruction->isIndirectBranch()) follow(*target, state);
                } else if (starts.contains(*target)) {
                    // A jump to another function's start counts as a call site, with the state
                    // before the jump, and ends the path.
                    recordSite(c, state);
                } else {
                    execute(state, *instruction);
                    follow(*target, state);
                }
                break;
            case BranchKind::none:
            case BranchKind::call: execute(state, *instruction); break;
            case BranchKind::jcc: {
                execute(state, *instruction);
                const auto forced = rules.branchOverrides.find(c);
                // An override for this address wins over the computed flags. True follows only the
                // target, false only the next instruction, and no value follows both.
                const std::optional<bool> taken =
                    forced != rules.branchOverrides.end() ? std::optional<bool>(forced->second)
                                                          : state.branchTaken(instruction->mnemonic());
                if (taken == false) break;
                if (target && !instruction->isIndirectBranch()) follow(*target, state);
                if (taken == true) fallThrough = false;
                break;
            }
            case BranchKind::ret:
                execute(state, *instruction);
                fallThrough = false;
                break;
            }
            if (!fallThrough) break;
            const std::uint64_t next = c + instruction->length();
            if (next <= c || !instructions.contains(next)) break;
            // Other paths may enter here, so the state is merged and the walk stops; the code
            // beyond is walked from the anchor's joined state.
            if (run.joinPoints.contains(next)) {
                if (discovered.contains(next)) merge(next, state);
                break;
            }
            c = next;
        }
    }

    std::erase_if(run.anchors, [&](const auto& entry) {
        // The function's start stays even when no branch targets it, since it holds the entry
        // state.
        return entry.first != function && !run.joinPoints.contains(entry.first);
    });
    return run;
}

} // namespace kx
