#pragma once

#include "analysis/CodeFlowAnalysis.h"
#include "analysis/CodeXref.h"
#include "analysis/MachineStatePool.h"
#include "analysis/X86AnalysisHost.h"
#include "analysis/X86InstructionStore.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kx {

// The references to each address, each address's in the order they were
// added. Discovery logs them flat and they are grouped by address once, at
// the first read after an add.
class XrefTable {
public:
    using value_type = std::pair<std::uint64_t, std::vector<CodeXref>>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    void add(std::uint64_t target, CodeXref xref) { pending_.push_back({target, xref}); }
    const_iterator begin() const {
        seal();
        return groups_.begin();
    }
    const_iterator end() const {
        seal();
        return groups_.end();
    }
    // The number of addresses referred to.
    std::size_t size() const {
        seal();
        return groups_.size();
    }
    const_iterator find(std::uint64_t target) const;
    bool contains(std::uint64_t target) const { return find(target) != end(); }
    // The references to an address known to have some; throws std::out_of_range otherwise.
    const std::vector<CodeXref>& at(std::uint64_t target) const;
    // The references to an address, none yet where it has none.
    std::vector<CodeXref>& operator[](std::uint64_t target);
    void seal() const;

private:
    struct Pending {
        std::uint64_t target = 0;
        CodeXref xref;
    };
    mutable std::vector<value_type> groups_; // by address
    mutable std::vector<Pending> pending_;   // added since the last seal
};

// The working record of one x86 code-flow build: discovery decodes streams
// from a work list, propagation carries machine states to the anchors until
// nothing changes. The analyzers' label naming reads the finished record.
class X86CodeFlowBuilder {
public:
    struct WorkItem {
        std::uint64_t address = 0;
        std::uint64_t function = 0;
        std::optional<std::uint64_t> segment; // real-mode code segment
    };

    X86CodeFlowBuilder(std::shared_ptr<const Bytes> bytes, std::shared_ptr<const X86AnalysisHost> host);

    // Discovery, the real-mode data references, propagation and labels.
    static CodeFlowAnalysis buildCodeFlow(std::shared_ptr<const Bytes> bytes,
                                          std::shared_ptr<const X86AnalysisHost> host);

    void discover(const std::vector<std::uint64_t>& seeds);
    void decodeStream(const WorkItem& item, std::vector<WorkItem>& work);
    void recordBranchXref(const X86DecodedInstruction& instruction);
    void recordXrefs(const X86DecodedInstruction& instruction);
    void recordDataSegment(const X86DecodedInstruction& instruction, const MachineState& after);
    void collectRealModeDataReferences();
    // The anchor states and the jump targets.
    std::pair<SharedMachineStates, SortedAddresses> propagateStates();

    MachineState streamInitialState(std::optional<std::uint64_t> segment, bool atEntryPoint) const;
    MachineState functionEntryState(std::uint64_t address) const;
    // The single instruction at an address as real-mode discovery decodes it.
    std::optional<X86DecodedInstruction> decodeInstruction(std::uint64_t address) const;
    bool hasInstruction(std::uint64_t address) const { return instructions.contains(address); }

    std::shared_ptr<const Bytes> bytes;
    std::shared_ptr<const X86AnalysisHost> host;
    // Also the set of decoded instruction starts.
    X86InstructionStore instructions;
    // Both complete once discovery is done.
    AddressTable owningFunction;
    SortedAddresses callTargets;
    SortedAddresses jumpTargets;
    XrefTable rawXrefs;
    std::unordered_map<std::uint64_t, std::uint64_t> segmentOf;
    std::unordered_map<std::uint64_t, std::uint64_t> dataTargets;
    AddressTable streamStart;
    SharedMachineStates streamInitialStates;
    std::unordered_set<std::uint64_t> codeBytes;
    std::unordered_set<std::uint64_t> dataSegments;
    std::optional<ImageMemory> memory;

private:
    struct Decoded {
        X86DecodedInstruction instruction;
        std::uint64_t fileOffset = 0;
    };
    std::optional<Decoded> decodeAt(std::uint64_t address, std::optional<std::uint64_t> segment) const;
    void execute(MachineState& state, const X86DecodedInstruction& instruction) const;
    void addXref(std::uint64_t target, std::uint64_t from, CodeXrefType type);
    bool isMapped(std::uint64_t address) const;

    // The branches discovery decoded, so that propagation need not decode every instruction to find them.
    struct Branch {
        std::uint64_t address = 0;
        std::optional<std::uint64_t> target;
        BranchKind kind = BranchKind::none;
        bool indirect = false;
    };
    ChunkedLog<Branch> branches_;
    // The function and stream start of each decoded instruction, in decoding order.
    struct Placement {
        std::uint64_t address = 0;
        std::uint64_t function = 0;
        std::uint64_t streamStart = 0;
    };
    ChunkedLog<Placement> placements_;
    std::vector<std::uint64_t> seeds_;
    std::optional<std::uint64_t> entryPoint_;
    CallCleanupRule callCleanup_;
    MachineStatePool statePool_;
};

} // namespace kx
