#pragma once

#include "analysis/A64CallGraphBuilder.h"
#include "analysis/A64CodeFlowAnalysis.h"
#include "analysis/A64MachineState.h"
#include "analysis/ExecutableAnalyzer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The ARM64 side the PE and Mach-O ARM64 analyzers share: the ARM64 disassembler, code flow and
// call graph. The x86-only members (value tracking along call paths, call annotations) answer
// nothing.
class A64Analyzer : public ExecutableAnalyzer {
public:
    const std::shared_ptr<const A64CodeFlowAnalysis>& a64CodeFlow() const { return a64CodeFlow_; }
    virtual bool isCodeAddress(std::uint64_t address) const = 0;
    // Where the flow starts, in order, repeats kept.
    virtual std::vector<std::uint64_t> codeSeeds() const = 0;
    // The register state before the instruction at the address, tracked through its function;
    // nothing without a code flow or outside the code it reached.
    std::optional<A64MachineState> a64MachineState(std::uint64_t address) const;
    // The label's name (a custom name first), else the symbol's.
    std::optional<std::string> displayName(std::uint64_t address) const;

    AnalyzerDisassembler disassembler() const override { return A64Disassembler(); }
    // The format's function tables, else the flow's owner.
    std::optional<std::uint64_t> owningFunction(std::uint64_t address) const override;
    std::optional<CallGraph> buildCallGraph(const std::shared_ptr<const Bytes>& bytes,
                                            const CallGraphProgress& progress) const override;
    std::optional<std::string> originText(const Origin&, std::uint64_t) const override { return "?"; }
    Architecture architecture() const override { return Architecture::arm64; }
    std::shared_ptr<const CodeFlow> codeFlow() const override { return a64CodeFlow_; }
    AnalyzerPtr withCodeFlow(const std::shared_ptr<const Bytes>& bytes) const override;

protected:
    using ExecutableAnalyzer::ExecutableAnalyzer;

    virtual std::optional<std::uint64_t> tableOwningFunction(std::uint64_t address) const = 0;
    // The sections the call graph scans for code pointers, and the pointers known beforehand.
    // The places of the image that may hold code pointers.
    virtual std::vector<A64CallGraphBuilder::DataRange> dataRanges(ByteView image) const = 0;
    virtual std::vector<std::uint64_t> knownCodePointers() const { return {}; }
    // Whether the 8-byte word at an address may hold a pointer (PE: base relocations cover it).
    virtual bool mayHoldPointer(std::uint64_t) const { return true; }
    // The code pointers of data as function starts and addresses inside functions.
    virtual DataCodePointers splitDataCodePointers(std::vector<std::uint64_t> values) const {
        return {std::move(values), {}};
    }
    // Function starts named by debug information (a PE image's PDB).
    virtual std::vector<std::uint64_t> debugFunctionStarts() const { return {}; }
    // The name a code-flow label takes at an address, read from the image where needed.
    virtual std::optional<std::string> labelName(std::uint64_t address, ByteView) const { return symbolName(address); }

    void dropCodeFlow() override { a64CodeFlow_.reset(); }
    const std::map<std::uint64_t, CodeLabel>* flowLabels() const override {
        return a64CodeFlow_ ? &a64CodeFlow_->labels : nullptr;
    }

    std::shared_ptr<const A64CodeFlowAnalysis> a64CodeFlow_;
};

} // namespace kx
