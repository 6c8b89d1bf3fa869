#pragma once

#include "analysis/PEFormatAnalyzer.h"
#include "analysis/X86ExecutableAnalyzer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The x86 analyzers of PE images (PE32 and PE32+ x86-64): PE names and
// function tables, the PDB, RTTI vftables and C++ virtual calls, the entry
// state with its process-environment-block assumption.
class PEAnalyzer : public X86ExecutableAnalyzer, public PEFormatAnalyzer {
public:
    PEAnalyzer(std::shared_ptr<const ExecutableInspection> inspection, PEExecutable pe);

    const PEExecutable& pe() const override { return *pe_; }
    // Vftable names found through RTTI; absent until the first code flow.
    const std::shared_ptr<const std::map<std::uint64_t, std::string>>& rttiVTables() const { return rttiVTables_; }
    PEFormatRules rules() const { return PEFormatRules(*this, *pe_); }

    // ExecutableAnalyzer
    std::optional<std::uint64_t> entryPoint() const override { return rules().entryPoint(); }
    std::optional<EntryDisassembly> entryDisassembly() const override { return rules().entryDisassembly(); }
    std::optional<std::string> symbolName(std::uint64_t address) const override;
    std::optional<std::uint64_t> functionStart(std::uint64_t address) const override {
        return rules().functionStart(address);
    }
    std::optional<std::string> functionSignature(std::uint64_t address) const override {
        return rules().functionSignature(address);
    }
    std::optional<LocalVariableInfo> localVariable(std::uint64_t function, std::int64_t frameOffset,
                                                   int baseRegister) const override;
    std::map<std::uint64_t, VirtualCall> virtualCalls(const std::vector<std::uint64_t>& addresses,
                                                     const AddressByteReader& reader) const override;
    std::optional<ExecutableModule> module(std::uint64_t address) const override { return rules().module(address); }
    std::vector<ExecutableModule> modules() const override { return rules().modules(); }
    std::optional<SectionBanner> sectionBanner(std::uint64_t address) const override {
        return rules().sectionBanner(address);
    }
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const override { return rules().allSymbols(); }
    std::optional<std::uint64_t> moduleFirstCodeAddress(std::int64_t index) const override {
        return rules().moduleFirstCodeAddress(index);
    }
    std::optional<SourceLine> sourceLine(std::uint64_t address) const override { return rules().sourceLine(address); }
    std::optional<std::uint64_t> owningFunction(std::uint64_t address) const override;
    std::vector<std::uint64_t> knownFunctionStarts() const override { return rules().knownFunctionStarts(); }
    std::optional<std::string> referenceName(std::uint64_t address) const override;
    std::optional<std::uint64_t> addressForName(const std::string& name) const override {
        return rules().addressForName(name);
    }

    // X86AnalysisHost
    X86ImageKind kind() const override { return X86ImageKind::pe; }
    X86AddressMode mode() const override {
        return pe_->is64() ? X86AddressMode::long64 : X86AddressMode::protected32;
    }
    // The entry point, the exports, the extra seeds. The PDB's function
    // starts are not seeds: the flow follows code from its entries.
    std::vector<std::uint64_t> codeSeeds() const override;
    DataCodePointers dataCodePointers(ByteView bytes) const override { return rules().scanDataCodePointers(bytes); }
    bool mayHoldPointer(std::uint64_t address) const override { return rules().mayHoldPointer(address); }
    std::optional<std::uint64_t> boundingFunction(std::uint64_t address) const override {
        return rules().tableOwningFunction(address);
    }
    // By the register assumption: the PEB as the first stack argument
    // (PE32, tracking the stack) or in rcx (PE64) for the loader.
    MachineState entryState() const override;
    // PE32 from the PDB's procedure types; every PE64 call is callerPops.
    std::optional<CallCleanup> callCleanup(const X86DecodedInstruction& call) const override;
    std::optional<ImageMemory> imageMemory(const std::shared_ptr<const Bytes>& bytes) const override;
    std::map<std::uint64_t, CodeLabel> makeLabels(const X86CodeFlowBuilder& builder) const override;

protected:
    X86CallAnnotator callAnnotator() const override;
    void prepareCodeFlow(X86ExecutableAnalyzer& copy, const std::shared_ptr<const Bytes>& bytes) const override;
    std::vector<CallGraph::Edge> extraCallEdges(const CallGraph& graph, const AddressByteReader& reader) const override;

private:
    // The candidates of one vftable slot of a class: its own function first,
    // then the same method of other classes, by name.
    std::vector<VirtualCall::Candidate> slotCandidates(const std::string& className, std::int64_t slotOffset,
                                                       const AddressByteReader& reader) const;
    // The PDB function reached through a code pointer stored at an address.
    std::optional<VirtualCall::Candidate> functionPointerAt(std::uint64_t address,
                                                            const AddressByteReader& reader) const;

    std::shared_ptr<const PEExecutable> pe_;
    std::shared_ptr<const std::map<std::uint64_t, std::string>> rttiVTables_;
};

class PE32ExecutableAnalyzer final : public PEAnalyzer {
public:
    using PEAnalyzer::PEAnalyzer;

protected:
    std::shared_ptr<ExecutableAnalyzer> clone() const override {
        return std::make_shared<PE32ExecutableAnalyzer>(*this);
    }
};

class PE64ExecutableAnalyzer final : public PEAnalyzer {
public:
    using PEAnalyzer::PEAnalyzer;

protected:
    std::shared_ptr<ExecutableAnalyzer> clone() const override {
        return std::make_shared<PE64ExecutableAnalyzer>(*this);
    }
};

} // namespace kx
