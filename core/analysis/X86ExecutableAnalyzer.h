#pragma once

#include "analysis/CodeFlowAnalysis.h"
#include "analysis/ExecutableAnalyzer.h"
#include "analysis/X86AnalysisHost.h"
#include "analysis/X86CallAnnotator.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kx {

// What the x86 analyzers (MZ, PE32, PE64, 32- and 64-bit Mach-O) share: the
// x86 code flow, the builders they answer for, the machine states, the
// execution contexts and the following of call chains.
class X86ExecutableAnalyzer : public ExecutableAnalyzer, public X86AnalysisHost {
public:
    const std::shared_ptr<const CodeFlowAnalysis>& x86CodeFlow() const { return x86CodeFlow_; }

    // Both interfaces ask for these.
    const ExecutableAddressMap& addressMap() const override { return ExecutableAnalyzer::addressMap(); }
    const X86AnalysisSettings& settings() const override { return settings_; }
    bool isExecutableAddress(std::uint64_t address) const override {
        return ExecutableAnalyzer::isExecutableAddress(address);
    }
    std::optional<std::uint64_t> entryPoint() const override = 0;
    std::vector<std::uint64_t> knownFunctionStarts() const override = 0;

    // An address with the code segment it was decoded in; only the real-mode
    // analyzer writes the segment.
    virtual std::string formatAddress(std::uint64_t address, std::optional<std::uint64_t> segment) const {
        (void)segment;
        return addressText(address);
    }

    AnalyzerDisassembler disassembler() const override;
    Architecture architecture() const override;
    std::shared_ptr<const CodeFlow> codeFlow() const override { return x86CodeFlow_; }
    AnalyzerPtr withCodeFlow(const std::shared_ptr<const Bytes>& bytes) const override;
    std::optional<std::uint64_t> owningFunction(std::uint64_t address) const override;
    std::optional<CallGraph> buildCallGraph(const std::shared_ptr<const Bytes>& bytes,
                                            const CallGraphProgress& progress) const override;

    std::optional<MachineState> machineState(std::uint64_t address, const ExecutionContext* context) const override;
    std::optional<ExecutionContext> executionContext(std::uint64_t function, const std::vector<CallGraph::Edge>& path,
                                                     const std::vector<std::uint64_t>& functions,
                                                     const CallGraph& graph) const override;
    std::optional<CallPathSeeds> callPathSeeds(std::uint64_t target, const CallGraph& graph,
                                               const AddressByteReader& reader) const override;
    std::optional<ExecutionContext> executionContextFollowingCalls(AnalyzerPtr& updated, std::uint64_t target,
                                                                   const CallGraph& graph,
                                                                   const std::shared_ptr<const Bytes>& bytes,
                                                                   const AddressByteReader& reader) const override;

    // Calls explained through the annotator of this image.
    std::optional<std::string> callTargetName(const X86DecodedInstruction& call,
                                              const std::optional<MachineState>& state) const override;
    std::optional<CallAnnotation> callAnnotation(const X86DecodedInstruction& call,
                                                 const MachineState& state) const override;
    std::optional<std::string> originText(const Origin& origin, std::uint64_t address) const override;

    // The rules of one function run: this analyzer's settings and call clean-up.
    CodeFlowAnalysis::RunRules runRules() const;

    // How deep and how wide the retry of a call-chain search seeds the
    // functions reachable from the entry point.
    static constexpr std::int64_t reachableDepth = 12;
    static constexpr std::int64_t reachableLimit = 400;

protected:
    using ExecutableAnalyzer::ExecutableAnalyzer;

    void dropCodeFlow() override { x86CodeFlow_.reset(); }
    const std::map<std::uint64_t, CodeLabel>* flowLabels() const override {
        return x86CodeFlow_ ? &x86CodeFlow_->labels : nullptr;
    }
    // Work on the copy that the flow is built from, before the build (PE: the RTTI scan).
    virtual void prepareCodeFlow(X86ExecutableAnalyzer&, const std::shared_ptr<const Bytes>&) const {}
    // Call edges the call graph does not hold (PE: resolved virtual calls).
    virtual std::vector<CallGraph::Edge> extraCallEdges(const CallGraph&, const AddressByteReader&) const {
        return {};
    }
    // The call annotator over this analyzer's imports and code flow; valid
    // while the analyzer lives. PE adds its names of addresses and frame slots.
    virtual X86CallAnnotator callAnnotator() const;
    // The first instruction of code at an address when it is executable and
    // decodes wholly inside one file region.
    std::optional<X86DecodedInstruction> firstInstructionAt(std::uint64_t address, ByteView bytes) const;

    std::shared_ptr<const CodeFlowAnalysis> x86CodeFlow_;
};

// One instruction decoded at a start index of the bytes; nothing for an
// index outside them or bytes that do not decode.
std::optional<X86DecodedInstruction> decodeX86Instruction(ByteView bytes, std::int64_t start, std::uint64_t address,
                                                          X86AddressMode mode);

} // namespace kx
