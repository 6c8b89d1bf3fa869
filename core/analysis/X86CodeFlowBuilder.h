#pragma once

#include "analysis/CodeFlowAnalysis.h"
#include "analysis/CodeXref.h"
#include "analysis/MachineStatePool.h"
#include "analysis/X86AnalysisHost.h"
#include "analysis/X86InstructionStore.h"
#include "foundation/Bytes.h"
#include "foundation/ChunkedLog.h"
#include "foundation/LargeArray.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kx {

// The references to each address, each address's in the order of the
// referring instruction's address, then kind. Discovery logs them flat; the
// first read after an add sorts what was added and merges it into one sorted
// array, and reads search that. No list per address: a whole image refers to
// millions.
class XrefTable {
public:
    void add(std::uint64_t target, CodeXref xref) { added_.push_back({target, xref}); }
    // The number of addresses referred to.
    std::size_t size() const {
        seal();
        return targets_;
    }
    bool contains(std::uint64_t target) const;
    // The references to an address, none where it has none.
    std::vector<CodeXref> referencesTo(std::uint64_t target) const;
    // The same for an address known to have some; throws std::out_of_range otherwise.
    std::vector<CodeXref> at(std::uint64_t target) const;
    // Each address referred to, ascending.
    template <class F>
    void forEachTarget(F&& f) const {
        seal();
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (i == 0 || entries_[i].target != entries_[i - 1].target) f(entries_[i].target);
    }
    void seal() const;

private:
    struct Entry {
        std::uint64_t target = 0;
        CodeXref xref;
    };
    std::pair<LargeArray<Entry>::const_iterator, LargeArray<Entry>::const_iterator> range(std::uint64_t target) const;

    mutable LargeArray<Entry> entries_; // sorted, as of the last seal
    mutable ChunkedLog<Entry> added_;   // since then, in any order
    mutable std::size_t targets_ = 0;   // distinct addresses, as of the last seal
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
    void decodeStream(const WorkItem& item, std::deque<WorkItem>& work);
    void recordBranchXref(const X86DecodedInstruction& instruction);
    void recordXrefs(const X86DecodedInstruction& instruction);
    void recordDataSegment(const X86DecodedInstruction& instruction, const MachineState& after);
    void collectRealModeDataReferences();
    // The anchor states and the jump targets. Uses up the branch targets discovery logged: once per build.
    std::pair<SharedMachineStates, SortedAddresses> propagateStates();

    MachineState streamInitialState(std::optional<std::uint64_t> segment, bool atEntryPoint) const;
    // The state a function starts from; in real mode, its code segment is known.
    MachineState functionEntryState(std::optional<std::uint64_t> codeSegment) const;
    // The single instruction at an address as real-mode discovery decodes it.
    std::optional<X86DecodedInstruction> decodeInstruction(std::uint64_t address) const;
    bool hasInstruction(std::uint64_t address) const { return instructions.contains(address); }

    std::shared_ptr<const Bytes> bytes;
    std::shared_ptr<const X86AnalysisHost> host;
    // Also the set of decoded instruction starts, each with its function and stream start.
    X86InstructionStore instructions;
    // Complete once discovery is done.
    SortedAddresses callTargets;
    SortedAddresses jumpTargets;
    XrefTable rawXrefs;
    std::unordered_map<std::uint64_t, std::uint64_t> segmentOf;
    std::unordered_map<std::uint64_t, std::uint64_t> dataTargets;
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

    // What propagation needs of the branches discovery decoded, so that it
    // need not decode every instruction to find them: the direct targets of
    // jumps (conditional or not) and of calls, and where a jump's target is
    // unresolved.
    struct BranchTargets {
        ChunkedLog<std::uint64_t> jumps;
        ChunkedLog<std::uint64_t> calls;
        ChunkedLog<std::uint64_t> unresolvedJumps;
    };
    BranchTargets branchTargets_;
    std::vector<std::uint64_t> seeds_;
    std::optional<std::uint64_t> entryPoint_;
    CallCleanupRule callCleanup_;
    MachineStatePool statePool_;
};

} // namespace kx
