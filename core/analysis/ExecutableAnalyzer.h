#pragma once

#include "analysis/CallGraph.h"
#include "analysis/CodeFlow.h"
#include "analysis/CodeLabel.h"
#include "analysis/ExecutionContext.h"
#include "analysis/MachineState.h"
#include "analysis/Origin.h"
#include "analysis/RegisterAssumption.h"
#include "analysis/VirtualCall.h"
#include "analysis/X86AnalysisHost.h"
#include "debuginfo/DebugSymbols.h"
#include "executables/ExecutableAddressMap.h"
#include "executables/ExecutableInspection.h"
#include "foundation/Bytes.h"
#include "isa/arm64/A64Disassembler.h"
#include "isa/x86/Long64Disassembler.h"
#include "isa/x86/Protected32Disassembler.h"
#include "isa/x86/RealMode16Disassembler.h"
#include "isa/x86/X86DecodedInstruction.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kx {

class ExecutableAnalyzer;
using AnalyzerPtr = std::shared_ptr<const ExecutableAnalyzer>;

// The default disassembler of an image.
using AnalyzerDisassembler =
    std::variant<RealMode16Disassembler, Protected32Disassembler, Long64Disassembler, A64Disassembler>;

// Reads count bytes of the image at an address; fewer at the end of the
// image, nothing when the address has no file offset.
using AddressByteReader = std::function<std::optional<Bytes>(std::uint64_t address, std::size_t count)>;

// Receives the count of decoded instructions; false cancels.
using CallGraphProgress = std::function<bool(std::int64_t)>;

// Where an executable section begins in the disassembly.
struct SectionBanner {
    int index = 0; // position in the section list, from 1
    std::string name;
    std::uint64_t virtualAddress = 0;
    std::uint64_t virtualSize = 0;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileSize = 0;
    friend bool operator==(const SectionBanner&, const SectionBanner&) = default;
};

// One module of the debug symbols.
struct ExecutableModule {
    std::int64_t index = 0;
    std::string name;
    std::optional<std::string> library;
    friend bool operator==(const ExecutableModule&, const ExecutableModule&) = default;
};

// Where the entry-point disassembly starts, with its localized title.
struct EntryDisassembly {
    std::int64_t fileOffset = 0;
    std::string title;
    friend bool operator==(const EntryDisassembly&, const EntryDisassembly&) = default;
};

// A local variable or parameter of a function with the text of its type.
struct LocalVariableInfo {
    std::string name;
    std::string typeText;
    bool isParameter = false;
    friend bool operator==(const LocalVariableInfo&, const LocalVariableInfo&) = default;
};

struct SourceLine {
    std::string file;
    std::uint32_t line = 0;
    friend bool operator==(const SourceLine&, const SourceLine&) = default;
};

// A chain of calls from the entry function to a target and the functions on
// it: the entry first, then each callee once.
struct CallPathSeeds {
    std::uint64_t target = 0;
    std::vector<CallGraph::Edge> path;
    std::vector<std::uint64_t> functions;
};

// The API call text of a call with one row per argument.
struct CallAnnotation {
    std::string callText;
    std::vector<MachineState::DisplayRow> arguments;
};

// The one query surface of an inspected executable: its address map, names,
// code flow, debug symbols and value tracking. An analyzer is an immutable
// value shared through AnalyzerPtr; every change hands back a modified copy.
//
// The epoch tells results of different settings apart: the factory and
// every change that drops the code flow give the copy a new epoch, while
// withCodeFlow and withCustomNames keep it. A background build started from
// one analyzer belongs to the current one only when both epochs are equal.
class ExecutableAnalyzer {
public:
    enum class Architecture : int { realMode16 = 0, x86_32 = 1, x86_64 = 2, arm64 = 3 };

    virtual ~ExecutableAnalyzer() = default;

    const ExecutableInspection& inspection() const { return *inspection_; }
    const ExecutableAddressMap& addressMap() const { return *addressMap_; }
    virtual AnalyzerDisassembler disassembler() const = 0;
    virtual std::optional<std::uint64_t> entryPoint() const = 0;
    virtual std::optional<EntryDisassembly> entryDisassembly() const = 0;
    // Nothing for a negative offset.
    std::optional<std::uint64_t> virtualAddress(std::int64_t fileOffset) const;
    // Never negative: a larger offset is clamped to the largest signed value.
    std::optional<std::int64_t> fileOffset(std::uint64_t address) const;
    virtual bool isExecutableAddress(std::uint64_t address) const;
    bool isMapped(std::uint64_t address) const;
    // The name that stands exactly at the address.
    virtual std::optional<std::string> symbolName(std::uint64_t address) const = 0;
    // The code-flow label with a custom name in place of its name.
    std::optional<CodeLabel> label(std::uint64_t address) const;
    virtual AnalyzerDisassembler disassemblerForAddress(std::uint64_t) const { return disassembler(); }
    // Lower-case hexadecimal without leading zeros.
    virtual std::string addressText(std::uint64_t address) const;

    const std::shared_ptr<const DebugSymbols>& debugSymbols() const { return debugSymbols_; }
    AnalyzerPtr withDebugSymbols(std::shared_ptr<const DebugSymbols> symbols) const;
    const std::vector<std::uint64_t>& extraSeeds() const { return extraSeeds_; }
    const std::map<std::uint64_t, std::string>& customNames() const { return customNames_; }
    // Keeps the code flow.
    AnalyzerPtr withCustomNames(std::map<std::uint64_t, std::string> names) const;
    // Appends even an address that is already a seed.
    AnalyzerPtr addingSeed(std::uint64_t address) const;

    virtual std::optional<std::uint64_t> functionStart(std::uint64_t address) const = 0;
    virtual std::optional<std::string> functionSignature(std::uint64_t) const { return std::nullopt; }
    virtual std::optional<LocalVariableInfo> localVariable(std::uint64_t, std::int64_t, int) const {
        return std::nullopt;
    }
    // Resolved C++ virtual calls among the instructions at the addresses.
    virtual std::map<std::uint64_t, VirtualCall> virtualCalls(const std::vector<std::uint64_t>&,
                                                             const AddressByteReader&) const {
        return {};
    }
    virtual std::optional<ExecutableModule> module(std::uint64_t) const { return std::nullopt; }
    virtual std::vector<ExecutableModule> modules() const { return {}; }
    virtual std::optional<SectionBanner> sectionBanner(std::uint64_t) const { return std::nullopt; }
    // Every name for the symbol search, in source order, duplicates kept.
    virtual std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const = 0;
    virtual std::optional<std::uint64_t> moduleFirstCodeAddress(std::int64_t) const { return std::nullopt; }
    virtual std::optional<SourceLine> sourceLine(std::uint64_t) const { return std::nullopt; }

    bool assumesInitialData() const { return settings_.assumesInitialData; }
    AnalyzerPtr withAssumesInitialData(bool value) const;
    bool tracksStack() const { return settings_.tracksStack; }
    RegisterAssumption registerAssumption() const { return settings_.registerAssumption; }
    AnalyzerPtr withRegisterAssumption(RegisterAssumption value) const;
    AnalyzerPtr withTracksStack(bool value) const;
    const std::unordered_map<std::uint64_t, bool>& branchOverrides() const { return settings_.branchOverrides; }
    // An absent outcome removes the override.
    AnalyzerPtr withBranchOverride(std::uint64_t address, std::optional<bool> taken) const;
    const X86AnalysisSettings& analysisSettings() const { return settings_; }

    virtual std::optional<CallPathSeeds> callPathSeeds(std::uint64_t, const CallGraph&,
                                                       const AddressByteReader&) const {
        return std::nullopt;
    }
    virtual std::optional<ExecutionContext> executionContext(std::uint64_t, const std::vector<CallGraph::Edge>&,
                                                             const std::vector<std::uint64_t>&,
                                                             const CallGraph&) const {
        return std::nullopt;
    }
    // From the context when it has a state there, else from the code flow.
    virtual std::optional<MachineState> machineState(std::uint64_t, const ExecutionContext*) const {
        return std::nullopt;
    }
    // Builds and extends the code flow until it covers a call path to the
    // target and answers the context there; the enlarged analyzer is handed
    // out through `updated`.
    virtual std::optional<ExecutionContext> executionContextFollowingCalls(AnalyzerPtr& updated, std::uint64_t,
                                                                           const CallGraph&,
                                                                           const std::shared_ptr<const Bytes>&,
                                                                           const AddressByteReader&) const {
        updated = clone();
        return std::nullopt;
    }
    // Appends the addresses that are not seeds yet, in order.
    AnalyzerPtr addingSeeds(const std::vector<std::uint64_t>& addresses) const;
    virtual std::optional<std::uint64_t> owningFunction(std::uint64_t address) const = 0;
    virtual std::vector<std::uint64_t> knownFunctionStarts() const = 0;
    // Nothing when the progress callback cancelled.
    virtual std::optional<CallGraph> buildCallGraph(const std::shared_ptr<const Bytes>& bytes,
                                                    const CallGraphProgress& progress) const = 0;
    virtual std::optional<std::string> referenceName(std::uint64_t) const { return std::nullopt; }
    virtual std::optional<std::uint64_t> addressForName(const std::string& name) const = 0;
    virtual std::optional<std::string> callTargetName(const X86DecodedInstruction&,
                                                      const std::optional<MachineState>&) const {
        return std::nullopt;
    }
    virtual std::optional<CallAnnotation> callAnnotation(const X86DecodedInstruction&, const MachineState&) const {
        return std::nullopt;
    }
    virtual std::optional<std::string> originText(const Origin&, std::uint64_t) const { return std::nullopt; }
    virtual Architecture architecture() const = 0;
    bool supportsCodeFlow() const { return true; }
    virtual std::shared_ptr<const CodeFlow> codeFlow() const = 0;
    // A copy whose code flow is built from the bytes.
    virtual AnalyzerPtr withCodeFlow(const std::shared_ptr<const Bytes>& bytes) const = 0;

    std::uint64_t epoch() const { return epoch_; }
    // A fresh epoch, unique in the process.
    static std::uint64_t nextEpoch();

    // The custom names, the inspection's imports and exports, then the flow's labels.
    std::vector<std::pair<std::uint64_t, std::string>> commonSymbols() const;
    // The first exact match of one source of names, in the source's order.
    std::optional<std::uint64_t> customNameAddress(const std::string& name) const;
    std::optional<std::uint64_t> labelAddress(const std::string& name) const;
    // An import whose text equals the name or ends in ":" and the name.
    std::optional<std::uint64_t> importAddress(const std::string& name) const;
    std::optional<std::uint64_t> exportAddress(const std::string& name) const;

protected:
    ExecutableAnalyzer(std::shared_ptr<const ExecutableInspection> inspection,
                       std::shared_ptr<const ExecutableAddressMap> addressMap);
    ExecutableAnalyzer(const ExecutableAnalyzer&) = default;
    ExecutableAnalyzer& operator=(const ExecutableAnalyzer&) = default;

    // A copy of the whole record.
    virtual std::shared_ptr<ExecutableAnalyzer> clone() const = 0;
    virtual void dropCodeFlow() = 0;
    // The label map of the code flow; nothing without one.
    virtual const std::map<std::uint64_t, CodeLabel>* flowLabels() const = 0;
    // A copy with one field changed through `change`, the flow dropped and a new epoch.
    template <typename Change>
    AnalyzerPtr changed(Change change) const {
        auto copy = clone();
        change(*copy);
        copy->dropCodeFlow();
        copy->epoch_ = nextEpoch();
        return copy;
    }

    std::shared_ptr<const ExecutableInspection> inspection_;
    std::shared_ptr<const ExecutableAddressMap> addressMap_;
    std::shared_ptr<const DebugSymbols> debugSymbols_;
    std::vector<std::uint64_t> extraSeeds_;
    std::map<std::uint64_t, std::string> customNames_;
    X86AnalysisSettings settings_;
    std::uint64_t epoch_ = 0;
};

// Lower-case hexadecimal without leading zeros.
std::string hexAddressText(std::uint64_t address);

} // namespace kx
