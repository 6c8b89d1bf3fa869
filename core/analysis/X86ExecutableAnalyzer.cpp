/*
 * Builds the code flow of an x86 image on copies of the analyzer and answers from the finished
 * flow. Owners, machine states and execution contexts come back empty while there is no flow, so
 * withCodeFlow has to run first; it leaves its own analyzer unchanged and returns another. A
 * question about a call chain goes through callPathSeeds, which finds the path, then a rebuild if
 * the path brings new seeds, and ends in executionContext, which runs each caller in turn and
 * hands the state at its call site to the callee.
 */
#include "analysis/X86ExecutableAnalyzer.h"

#include "analysis/CallGraphBuilder.h"
#include "analysis/X86CodeFlowBuilder.h"
#include "isa/x86/X86InstructionDecoder.h"

#include <algorithm>

namespace kx {

std::optional<X86DecodedInstruction> decodeX86Instruction(ByteView bytes, std::int64_t start, std::uint64_t address,
                                                          X86AddressMode mode) {
    // A start equal to the size is already outside: of 10 bytes, starts 0 to 9 reach the decoder,
    // and empty bytes give nothing.
    if (start < 0 || static_cast<std::uint64_t>(start) >= bytes.size()) return std::nullopt;
    X86InstructionDecoder decoder(bytes, static_cast<std::size_t>(start), address, mode);
    return decoder.decode();
}

AnalyzerDisassembler X86ExecutableAnalyzer::disassembler() const {
    switch (mode()) {
    case X86AddressMode::real16: return RealMode16Disassembler();
    case X86AddressMode::protected32: return Protected32Disassembler();
    case X86AddressMode::long64: return Long64Disassembler();
    }
    // Reached only by a mode value outside the three cases, which is then taken as 32-bit.
    return Protected32Disassembler();
}

ExecutableAnalyzer::Architecture X86ExecutableAnalyzer::architecture() const {
    switch (mode()) {
    case X86AddressMode::real16: return Architecture::realMode16;
    case X86AddressMode::protected32: return Architecture::x86_32;
    case X86AddressMode::long64: return Architecture::x86_64;
    }
    return Architecture::x86_32;
}

AnalyzerPtr X86ExecutableAnalyzer::withCodeFlow(const std::shared_ptr<const Bytes>& bytes) const {
    auto host = std::static_pointer_cast<X86ExecutableAnalyzer>(clone());
    // The copy may carry a flow built from fewer seeds; the preparation and the build start from a
    // host without one.
    host->x86CodeFlow_.reset();
    // This must come before the build, and what it changes on the host reaches the result too,
    // which is cloned from the host.
    prepareCodeFlow(*host, bytes);
    // The flow's call clean-up keeps the host alive, so the host must not
    // hold the flow: the result is one more copy.
    auto flow = std::make_shared<const CodeFlowAnalysis>(X86CodeFlowBuilder::buildCodeFlow(bytes, host));
    auto result = std::static_pointer_cast<X86ExecutableAnalyzer>(host->clone());
    result->x86CodeFlow_ = std::move(flow);
    return result;
}

std::optional<std::uint64_t> X86ExecutableAnalyzer::owningFunction(std::uint64_t address) const {
    if (!x86CodeFlow_) return std::nullopt;
    return x86CodeFlow_->functionContaining(address);
}

// The builder gets a copy with the flow dropped, so an existing flow has no part in the graph and
// stays in place on this analyzer.
std::optional<CallGraph> X86ExecutableAnalyzer::buildCallGraph(const std::shared_ptr<const Bytes>& bytes,
                                                               const CallGraphProgress& progress) const {
    auto host = std::static_pointer_cast<X86ExecutableAnalyzer>(clone());
    host->x86CodeFlow_.reset();
    return CallGraphBuilder(bytes, host).run(progress);
}

std::optional<MachineState> X86ExecutableAnalyzer::machineState(std::uint64_t address,
                                                                const ExecutionContext* context) const {
    if (!x86CodeFlow_) return std::nullopt;
    // The context knows the state along one call path, so it is asked first; where it has none for
    // the address, the flow's own state answers.
    if (context)
        if (auto state = context->state(address, mode(), *x86CodeFlow_)) return state;
    return x86CodeFlow_->machineState(address, mode());
}

X86CallAnnotator X86ExecutableAnalyzer::callAnnotator() const {
    const bool wide = mode() == X86AddressMode::long64;
    // This stays the format for every kind other than PE and Mach-O, whatever the mode.
    X86CallAnnotator::Format format = X86CallAnnotator::Format::mz;
    if (kind() == X86ImageKind::pe) format = wide ? X86CallAnnotator::Format::pe64 : X86CallAnnotator::Format::pe32;
    if (kind() == X86ImageKind::machO)
        format = wide ? X86CallAnnotator::Format::machO64 : X86CallAnnotator::Format::machO32;
    return X86CallAnnotator(format, inspection_->importsByAddress, x86CodeFlow_.get());
}

std::optional<std::string> X86ExecutableAnalyzer::callTargetName(const X86DecodedInstruction& call,
                                                                 const std::optional<MachineState>& state) const {
    return callAnnotator().callTargetName(call, state ? &*state : nullptr);
}

std::optional<CallAnnotation> X86ExecutableAnalyzer::callAnnotation(const X86DecodedInstruction& call,
                                                                    const MachineState& state) const {
    auto annotation = callAnnotator().callAnnotation(call, state);
    if (!annotation) return std::nullopt;
    return CallAnnotation{std::move(annotation->callText), std::move(annotation->rows)};
}

std::optional<std::string> X86ExecutableAnalyzer::originText(const Origin& origin, std::uint64_t address) const {
    return callAnnotator().originText(origin, address);
}

CodeFlowAnalysis::RunRules X86ExecutableAnalyzer::runRules() const {
    CodeFlowAnalysis::RunRules rules;
    rules.mode = mode();
    rules.assumesInitialData = settings_.assumesInitialData;
    rules.tracksStack = settings_.tracksStack;
    rules.branchOverrides = settings_.branchOverrides;
    // This rule and the termination rule below capture the analyzer itself, so the rules must not
    // be used after it is gone.
    rules.callCleanup = [this](const X86DecodedInstruction& call) { return callCleanup(call); };
    if (kind() == X86ImageKind::mz)
        rules.isProgramTermination = [this](const X86DecodedInstruction& instruction, const MachineState& state) {
            return isProgramTermination(instruction, state);
        };
    return rules;
}

// Replays the calls of the path. For a path from the entry point to A and on to B, it runs the
// entry function, turns the state at its call site into A's entry state, runs A the same way, and
// last runs B, whose run fills the context. The path must be connected, since each edge's state
// serves as the entry state of the next edge's caller.
std::optional<ExecutionContext> X86ExecutableAnalyzer::executionContext(std::uint64_t function,
                                                                        const std::vector<CallGraph::Edge>& path,
                                                                        const std::vector<std::uint64_t>&,
                                                                        const CallGraph& graph) const {
    if (!x86CodeFlow_) return std::nullopt;
    // Stack distances are measured from the entry point's stack pointer.
    MachineState state = entryState();
    // Only unset values become zero; a distance the entry state already holds is kept.
    if (!state.spDelta) state.spDelta = 0;
    if (!state.argumentBase) state.argumentBase = 0;
    const CodeFlowAnalysis::RunRules rules = runRules();
    for (const CallGraph::Edge& edge : path) {
        const auto run = x86CodeFlow_->runFunction(edge.caller, state, graph.functionStarts, rules);
        const auto site = run.callSiteStates.find(edge.site);
        // The caller's run recorded no state at this call, so the callee's entry state cannot be
        // derived and the whole context is given up.
        if (site == run.callSiteStates.end()) return std::nullopt;
        state = MachineState::calleeEntryState(edge.isTailJump, mode(), site->second);
    }
    // With an empty path this is the only run, and it starts from the entry state itself.
    auto run = x86CodeFlow_->runFunction(function, state, graph.functionStarts, rules);
    ExecutionContext context;
    context.function = function;
    context.path = path;
    context.anchors = std::move(run.anchors);
    context.covered = std::move(run.covered);
    context.entryState = std::move(state);
    context.joinPoints = std::move(run.joinPoints);
    return context;
}

std::optional<CallPathSeeds> X86ExecutableAnalyzer::callPathSeeds(std::uint64_t target, const CallGraph& graph,
                                                                  const AddressByteReader& reader) const {
    const auto entry = entryPoint();
    if (!entry || !x86CodeFlow_) return std::nullopt;
    auto path = graph.callPath(*entry, target, extraCallEdges(graph, reader));
    if (!path) return std::nullopt;
    // The seed list begins with the entry point and takes each callee once, in path order: callees
    // A, B, A give entry, A, B.
    CallPathSeeds seeds{target, std::move(*path), {*entry}};
    for (const CallGraph::Edge& edge : seeds.path)
        if (std::find(seeds.functions.begin(), seeds.functions.end(), edge.callee) == seeds.functions.end())
            seeds.functions.push_back(edge.callee);
    return seeds;
}

namespace {

// The copy with the seeds added and its flow rebuilt; the analyzer itself
// when every seed is one already, so that its flow is not built again.
AnalyzerPtr seededWithFlow(const AnalyzerPtr& analyzer, const std::vector<std::uint64_t>& seeds,
                           const std::shared_ptr<const Bytes>& bytes) {
    const std::vector<std::uint64_t>& known = analyzer->extraSeeds();
    const bool anyNew = std::any_of(seeds.begin(), seeds.end(), [&](std::uint64_t seed) {
        return std::find(known.begin(), known.end(), seed) == known.end();
    });
    // Without a flow the rebuild happens even when no seed is new.
    if (!anyNew && analyzer->codeFlow()) return analyzer;
    // The seeds go in before the flow is built, as a flow built first could not include them.
    return analyzer->addingSeeds(seeds)->withCodeFlow(bytes);
}

} // namespace

// Tries at most twice. The first round searches for a path with the flow at hand; if there is
// none, the functions reachable from the entry point become seeds and the search runs once more.
// The graph stays the same in both rounds, so a second search can differ only through the
// analyzer, for example by the extra call edges it reports.
std::optional<ExecutionContext> X86ExecutableAnalyzer::executionContextFollowingCalls(
    AnalyzerPtr& updated, std::uint64_t target, const CallGraph& graph, const std::shared_ptr<const Bytes>& bytes,
    const AddressByteReader& reader) const {
    AnalyzerPtr current = clone();
    bool firstRound = true;
    while (true) {
        if (!current->codeFlow()) current = current->withCodeFlow(bytes);
        if (const auto seeds = current->callPathSeeds(target, graph, reader)) {
            updated = seededWithFlow(current, seeds->functions, bytes);
            // The context is run on the updated analyzer, because its flow was built with the
            // functions of the path as seeds.
            return updated->executionContext(seeds->target, seeds->path, seeds->functions, graph);
        }
        const auto entry = entryPoint();
        if (!firstRound || !entry) {
            // The caller receives the analyzer built so far even when no path is found.
            updated = current;
            return std::nullopt;
        }
        current = seededWithFlow(current, graph.reachableFunctions(*entry, reachableDepth, reachableLimit), bytes);
        firstRound = false;
    }
}

std::optional<X86DecodedInstruction> X86ExecutableAnalyzer::firstInstructionAt(std::uint64_t address,
                                                                                ByteView bytes) const {
    if (!isExecutableAddress(address)) return std::nullopt;
    const auto offset = fileOffset(address);
    if (!offset) return std::nullopt;
    auto instruction = decodeX86Instruction(bytes, *offset, address, mode());
    // The decoder sees all the bytes and can read past the end of a region. A 5-byte instruction
    // that starts 3 bytes before that end is refused here, once its length is known.
    if (!instruction || !addressMap_->containsFileRange(*offset, static_cast<std::int64_t>(instruction->length())))
        return std::nullopt;
    return instruction;
}

} // namespace kx
