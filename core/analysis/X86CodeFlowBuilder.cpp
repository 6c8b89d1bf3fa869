/*
 * Finds the code of an x86 image and works out which machine state holds at its branch targets and
 * stream starts. discover decodes streams from the seeds, queues the targets it meets and records
 * references, placements and branch targets. propagateStates then turns those branch targets into
 * anchors and carries states between them until no join changes anything. In real mode a pass in
 * between derives data references from the one data segment seen. buildCodeFlow fixes this order,
 * since each pass reads tables the one before it filled, and at the end moves the results out of
 * the builder.
 */
#include "analysis/X86CodeFlowBuilder.h"

#include "analysis/AnchorSlots.h"
#include "foundation/ChunkMerge.h"
#include "isa/x86/X86InstructionDecoder.h"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <utility>

namespace kx {

namespace {

constexpr int csSegmentIndex = 1;
constexpr int dataSegmentIndex = 3;
constexpr int basePointer = 5;
// Real-mode addresses have 20 bits and wrap: FFFF:0010 gives FFFF0h + 10h = 100000h, which becomes
// 0.
constexpr std::uint64_t realModeWrapMask = 0xFFFFF;

// The number and the symbol describe the same register, so setting an exact value must also drop
// the symbol left from before.
void setCodeSegment(MachineState& state, std::uint64_t segment) {
    state.segments[csSegmentIndex] = KnownBits::exact(segment & 0xFFFF);
    state.segmentSymbols.erase(csSegmentIndex);
}

// Fills only what is missing, so a state that already has a stack offset or argument base keeps
// it.
void zeroStackOffsets(MachineState& state) {
    if (!state.spDelta) state.spDelta = 0;
    if (!state.argumentBase) state.argumentBase = 0;
}

// These read their first operand without writing it.
bool readsFirstOperandOnly(std::string_view mnemonic) {
    return mnemonic == "cmp" || mnemonic == "test" || mnemonic == "push";
}

} // namespace

// Merges the pending additions into the sorted entries. It is const because the readers call it on
// demand; with nothing pending it returns without writing, which lets a sealed table be read
// without being changed.
void XrefTable::seal() const {
    if (added_.size() == 0) return;
    // The whole entry is the key, so any sort gives the one order.
    entries_ = mergeSortedChunks(entries_, added_, [](const Entry& a, const Entry& b) {
        // The target must be compared first: range relies on all entries of one target lying next
        // to each other.
        return a.target != b.target ? a.target < b.target : a.xref < b.xref;
    });
    targets_ = 0;
    forEachTarget([&](std::uint64_t) { ++targets_; });
}

// Binary search finds the first entry and a linear walk the end. For an address without references
// both iterators are equal. A later add followed by a seal replaces the entries, so the iterators
// should not be kept across one.
std::pair<LargeArray<XrefTable::Entry>::const_iterator, LargeArray<XrefTable::Entry>::const_iterator>
XrefTable::range(std::uint64_t target) const {
    seal();
    const auto first = std::lower_bound(entries_.cbegin(), entries_.cend(), target,
                                        [](const Entry& entry, std::uint64_t a) { return entry.target < a; });
    auto last = first;
    while (last != entries_.cend() && last->target == target) ++last;
    return {first, last};
}

bool XrefTable::contains(std::uint64_t target) const {
    const auto [first, last] = range(target);
    return first != last;
}

std::vector<CodeXref> XrefTable::referencesTo(std::uint64_t target) const {
    const auto [first, last] = range(target);
    std::vector<CodeXref> xrefs;
    xrefs.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) xrefs.push_back(it->xref);
    return xrefs;
}

// Unlike referencesTo, which returns an empty vector, this throws when the address has no
// references.
std::vector<CodeXref> XrefTable::at(std::uint64_t target) const {
    auto xrefs = referencesTo(target);
    if (xrefs.empty()) throw std::out_of_range("no references to this address");
    return xrefs;
}

X86CodeFlowBuilder::X86CodeFlowBuilder(std::shared_ptr<const Bytes> fileBytes,
                                       std::shared_ptr<const X86AnalysisHost> analysisHost)
    : bytes(std::move(fileBytes)), host(std::move(analysisHost)),
      instructions(bytes, host->mode(), host->kind() == X86ImageKind::mz) {
    // May come back empty, in which case execute passes a null memory to the state.
    memory = host->imageMemory(bytes);
    entryPoint_ = host->entryPoint();
    if (host->settings().tracksStack) {
        // The lambda holds its own share of the host because buildCodeFlow copies it into the
        // flow, which outlives this builder. Without stack tracking the function stays empty.
        callCleanup_ = [h = host](const X86DecodedInstruction& call) { return h->callCleanup(call); };
    }
}

CodeFlowAnalysis X86CodeFlowBuilder::buildCodeFlow(std::shared_ptr<const Bytes> bytes,
                                                   std::shared_ptr<const X86AnalysisHost> host) {
    X86CodeFlowBuilder builder(std::move(bytes), std::move(host));
    builder.discover(builder.host->codeSeeds());
    // Needs discovery to be complete: it reads the data segments, code bytes and instruction
    // segments gathered there.
    if (builder.host->kind() == X86ImageKind::mz) builder.collectRealModeDataReferences();
    auto [anchors, targets] = builder.propagateStates();

    // Sorted before the labels read them, so that reads change nothing; once
    // propagation is done, into the memory its tables and the branches gave back.
    builder.callTargets.seal();
    builder.jumpTargets.seal();
    builder.rawXrefs.seal();
    builder.streamInitialStates.seal();
    CodeFlowAnalysis flow;
    // The labels are made from the builder's own tables, so this must come before the moves below
    // empty them.
    flow.labels = builder.host->makeLabels(builder);
    flow.instructions = std::move(builder.instructions);
    flow.segments = std::move(builder.segmentOf);
    flow.dataTargets = std::move(builder.dataTargets);
    flow.streamInitialState = std::move(builder.streamInitialStates);
    flow.anchorStates = std::move(anchors);
    flow.jumpTargets = std::move(targets);
    flow.imageMemory = std::move(builder.memory);
    flow.assumesInitialData = builder.host->settings().assumesInitialData;
    flow.tracksStack = builder.host->settings().tracksStack;
    if (flow.tracksStack) flow.callCleanup = builder.callCleanup_;
    return flow;
}

// Returns nothing if the address has no byte in the file, the bytes do not decode, or the
// instruction does not lie wholly in a mapped file range. A 5-byte instruction starting 3 bytes
// before the end of its range is thus refused. The segment matters only in real mode.
std::optional<X86CodeFlowBuilder::Decoded> X86CodeFlowBuilder::decodeAt(std::uint64_t address,
                                                                        std::optional<std::uint64_t> segment) const {
    const auto offset = host->addressMap().fileOffset(VirtualAddress(address));
    if (!offset || offset->value >= bytes->size()) return std::nullopt;
    const bool realMode = host->kind() == X86ImageKind::mz;
    X86InstructionDecoder decoder(ByteView(*bytes), static_cast<std::size_t>(offset->value), address, host->mode(),
                                  realMode ? segment : std::nullopt);
    auto instruction = decoder.decode();
    if (!instruction || instruction->length() == 0 ||
        !host->addressMap().containsFileRange(static_cast<std::int64_t>(offset->value),
                                              static_cast<std::int64_t>(instruction->length())))
        return std::nullopt;
    return Decoded{std::move(*instruction), offset->value};
}

// Decodes one address outside a stream, taking its code segment from what discovery recorded for
// that address, if anything.
std::optional<X86DecodedInstruction> X86CodeFlowBuilder::decodeInstruction(std::uint64_t address) const {
    if (!host->isExecutableAddress(address)) return std::nullopt;
    const auto segment = segmentOf.find(address);
    auto decoded = decodeAt(address, segment == segmentOf.end() ? std::nullopt : std::optional(segment->second));
    if (!decoded) return std::nullopt;
    return std::move(decoded->instruction);
}

void X86CodeFlowBuilder::execute(MachineState& state, const X86DecodedInstruction& instruction) const {
    const X86AnalysisSettings& s = host->settings();
    state.execute(instruction, host->mode(), memory ? &*memory : nullptr, s.assumesInitialData, s.tracksStack,
                  callCleanup_);
}

// The entry point takes the host's entry state, except for Mach-O, where it starts like other
// streams with nothing known. In real mode such a stream knows at most its code segment.
MachineState X86CodeFlowBuilder::streamInitialState(std::optional<std::uint64_t> segment, bool atEntryPoint) const {
    if (atEntryPoint && host->kind() != X86ImageKind::machO) return host->entryState();
    MachineState state;
    if (segment && host->kind() == X86ImageKind::mz) setCodeSegment(state, *segment);
    return state;
}

// The state propagation assumes when the caller is unknown: in real mode only the code segment,
// elsewhere possibly symbolic callee-saved registers. With stack tracking, offsets count from the
// stack pointer at entry.
MachineState X86CodeFlowBuilder::functionEntryState(std::optional<std::uint64_t> codeSegment) const {
    MachineState state;
    if (host->kind() == X86ImageKind::mz) {
        if (codeSegment) setCodeSegment(state, *codeSegment);
    } else if (host->settings().registerAssumption == RegisterAssumption::symbolicEntry) {
        state.markCalleeSavedSymbolic(host->mode());
    }
    if (host->settings().tracksStack) zeroStackOffsets(state);
    return state;
}

void X86CodeFlowBuilder::discover(const std::vector<std::uint64_t>& seeds) {
    seeds_ = seeds;
    // First in, first out; a deque hands the memory of done items to the ones queued next.
    std::deque<WorkItem> work;
    // A seed is both the address to decode and the function its instructions belong to.
    for (const std::uint64_t s : seeds) work.push_back({s, s, std::nullopt});
    if (host->kind() == X86ImageKind::mz && !work.empty()) {
        if (const auto cs = host->initialCodeSegment()) {
            // Only the first seed gets the initial code segment; the others start without one.
            work.front().segment = *cs;
            segmentOf[seeds.front()] = *cs;
        }
    }
    callTargets.insert(seeds.begin(), seeds.end());
    while (!work.empty()) {
        // Copied before the pop, because decodeStream appends to the same queue while it still
        // reads the item.
        const WorkItem item = work.front();
        work.pop_front();
        decodeStream(item, work);
    }
    instructions.seal();
}

// Decodes straight on from one address until a jump, a return, a program end, undecodable or
// non-executable bytes, or an instruction already stored. Branch targets are queued, not followed.
// The state is executed only in real mode, where it serves to find program ends and data segments;
// elsewhere it is just kept as the stream's initial state.
void X86CodeFlowBuilder::decodeStream(const WorkItem& item, std::deque<WorkItem>& work) {
    const bool realMode = host->kind() == X86ImageKind::mz;
    const bool atEntry = entryPoint_ && *entryPoint_ == item.address;
    MachineState state = streamInitialState(item.segment, atEntry);
    if (item.address == item.function) {
        if (host->settings().tracksStack) zeroStackOffsets(state);
        if (!realMode && host->settings().registerAssumption == RegisterAssumption::symbolicEntry && !atEntry)
            state.markCalleeSavedSymbolic(host->mode());
    }
    if (instructions.contains(item.address)) return;

    const auto queue = [&](const X86DecodedInstruction& instruction, std::uint64_t target, std::uint64_t function) {
        // A far branch brings its own segment, while a near one stays in the segment of this
        // stream.
        const auto segment = instruction.targetSegment() ? instruction.targetSegment() : item.segment;
        // The first far branch to a target settles its segment; later ones leave it as it is.
        if (realMode && instruction.targetSegment()) segmentOf.try_emplace(target, *instruction.targetSegment());
        work.push_back({target, function, segment});
    };

    std::uint64_t cursor = item.address;
    bool first = true;
    while (true) {
        if (!host->isExecutableAddress(cursor)) return;
        auto decoded = decodeAt(cursor, item.segment);
        if (!decoded) return;
        instructions.insert(decoded->instruction, decoded->fileOffset, item.segment,
                            X86InstructionStore::Placement{item.function, item.address});
        const X86DecodedInstruction& instruction = decoded->instruction;
        const BranchKind kind = instruction.branchKind();
        const auto target = instruction.directTarget();
        if (kind != BranchKind::none && kind != BranchKind::ret) {
            // A branch through memory, such as jmp [slot], also has a direct target, but that is
            // the address of the slot and not of code. Jumps of this kind count as unresolved, and
            // propagation later treats their whole function with care.
            const bool direct = target && !instruction.isIndirectBranch();
            if (direct) (kind == BranchKind::call ? branchTargets_.calls : branchTargets_.jumps).push_back(*target);
            else if (kind == BranchKind::jump) branchTargets_.unresolvedJumps.push_back(cursor);
        }
        // Stored once the first instruction has decoded and before it executes. So each entry
        // belongs to an address that holds an instruction, and the state is the one on arrival.
        // propagateStates depends on both.
        if (first) streamInitialStates.emplace(item.address, statePool_.share(state));
        if (realMode) {
            // Every byte is noted, not just the start, so that the data pass can reject operands
            // pointing into the middle of an instruction.
            for (std::size_t i = 0; i < instruction.length(); ++i) codeBytes.insert(cursor + i);
            if (item.segment) segmentOf[cursor] = *item.segment;
            recordBranchXref(instruction);
            // Asked before execute, because the answer depends on the registers as the instruction
            // finds them. recordDataSegment below needs the opposite, the state after the load.
            const bool terminates = host->isProgramTermination(instruction, state);
            execute(state, instruction);
            recordDataSegment(instruction, state);
            if (terminates) return;
        } else {
            recordXrefs(instruction);
        }

        switch (kind) {
        case BranchKind::call:
            if (target) {
                // The callee becomes a function of its own, and decoding goes on behind the call
                // as if it returns.
                queue(instruction, *target, *target);
                callTargets.insert(*target);
            }
            break;
        case BranchKind::none: break;
        case BranchKind::jump:
            // If the function at 401000h begins with jmp 405000h and the tables do not place
            // 405000h in it, the jump is a thunk: the target is queued as its own function and
            // counted as a call target. Any other jump target stays in the current function.
            if (target) {
                // A first jump inside the function the tables bound starts no other function.
                const bool thunk = item.address == item.function && cursor == item.address &&
                                   host->boundingFunction(*target) != item.function;
                queue(instruction, *target, thunk ? *target : item.function);
                (thunk ? callTargets : jumpTargets).insert(*target);
            }
            return;
        case BranchKind::jcc:
            if (target) {
                queue(instruction, *target, item.function);
                jumpTargets.insert(*target);
            }
            break;
        case BranchKind::ret: return;
        }
        const std::uint64_t next = cursor + instruction.length();
        // The first test stops at the top of the address space, where the sum wraps to a smaller
        // number. The second joins code decoded earlier; it compares start addresses only, so
        // instructions that overlap can both be stored.
        if (next <= cursor || instructions.contains(next)) return;
        cursor = next;
        first = false;
    }
}

void X86CodeFlowBuilder::addXref(std::uint64_t target, std::uint64_t from, CodeXrefType type) {
    rawXrefs.add(target, {from, type});
}

bool X86CodeFlowBuilder::isMapped(std::uint64_t address) const {
    return host->addressMap().isMapped(VirtualAddress(address));
}

void X86CodeFlowBuilder::recordBranchXref(const X86DecodedInstruction& instruction) {
    const auto target = instruction.directTarget();
    if (!target) return;
    // For an indirect branch the reference goes to the memory slot it reads, which is why it gets
    // a type of its own.
    const bool indirect = instruction.isIndirectBranch();
    switch (instruction.branchKind()) {
    case BranchKind::none:
    case BranchKind::ret: return;
    case BranchKind::call:
        addXref(*target, instruction.address(), indirect ? CodeXrefType::indirectCall : CodeXrefType::call);
        return;
    case BranchKind::jump:
    case BranchKind::jcc:
        addXref(*target, instruction.address(), indirect ? CodeXrefType::indirectJump : CodeXrefType::jump);
        return;
    }
}

// Branches are left to recordBranchXref, so that their target is not recorded a second time as an
// operand. For the rest, immediates that equal a mapped address become offsets and memory operands
// become reads or writes.
void X86CodeFlowBuilder::recordXrefs(const X86DecodedInstruction& instruction) {
    if (instruction.branchKind() != BranchKind::none) {
        recordBranchXref(instruction);
        return;
    }
    const bool readOnly = readsFirstOperandOnly(instruction.mnemonic());
    // Operand 0 is the destination. mov [403000h], eax is a write to 403000h, while cmp [403000h],
    // 0 is a read because cmp leaves its first operand alone.
    int position = 0;
    for (const X86Operand& operand : instruction.operands()) {
        if (const auto* imm = operand.as<X86Operand::Imm>()) {
            const auto address = static_cast<std::uint64_t>(imm->value);
            if (isMapped(address)) addXref(address, instruction.address(), CodeXrefType::offset);
        } else if (const auto* mem = operand.as<X86Operand::Mem>(); mem && mem->operand.hasDisp) {
            const X86MemoryOperand& m = mem->operand;
            std::optional<std::uint64_t> address;
            // With a register in the address, the displacement is the base of a table.
            if (m.isRipRelative || (!m.base && !m.index)) address = m.resolvedAddress;
            else address = static_cast<std::uint64_t>(m.disp);
            if (address && isMapped(*address))
                addXref(*address, instruction.address(),
                        position == 0 && !readOnly ? CodeXrefType::write : CodeXrefType::read);
        }
        ++position;
    }
}

// Expects the state after the instruction ran, when ds already holds the loaded value. A value
// with any unknown bit among the low 16 is not recorded.
void X86CodeFlowBuilder::recordDataSegment(const X86DecodedInstruction& instruction, const MachineState& after) {
    const std::string_view mnemonic = instruction.mnemonic();
    if (mnemonic != "mov" && mnemonic != "pop") return;
    const auto* seg = instruction.operands()[0].as<X86Operand::Seg>();
    if (!seg || seg->number != dataSegmentIndex) return;
    const KnownBits ds = after.segments[dataSegmentIndex];
    if ((ds.known & 0xFFFF) == 0xFFFF) dataSegments.insert(ds.value & 0xFFFF);
}

// Operands hold only 16-bit offsets here, so a segment must be supplied to make them addresses.
// That is possible only if the program loads exactly one known data segment; with none or several
// the pass does nothing.
void X86CodeFlowBuilder::collectRealModeDataReferences() {
    if (dataSegments.size() != 1) return;
    const std::uint64_t ds = *dataSegments.begin();
    const std::vector<std::uint64_t> order = instructions.sortedAddresses();
    // Addresses inside decoded instructions are refused, so code is not marked as data.
    const auto usable = [&](std::uint64_t address) { return isMapped(address) && !codeBytes.contains(address); };

    for (const std::uint64_t at : order) {
        const X86DecodedInstruction instruction = instructions.at(at);
        if (instruction.branchKind() != BranchKind::none) continue;
        const bool readOnly = readsFirstOperandOnly(instruction.mnemonic());
        const auto& operands = instruction.operands();
        for (int position = 0; position < static_cast<int>(operands.size()); ++position) {
            const X86Operand& operand = operands[static_cast<std::size_t>(position)];
            if (const auto* imm = operand.as<X86Operand::Imm>()) {
                // A pointer loaded into an index register: mov si, offset.
                if (position != 1 || instruction.mnemonic() != "mov") continue;
                const auto* reg = operands[0].as<X86Operand::Reg>();
                if (!reg || reg->sizeBytes != 2) continue;
                // By register encoding these are dx, bx, si and di, the 16-bit registers taken
                // here as likely holders of a pointer.
                if (reg->number != 2 && reg->number != 3 && reg->number != 6 && reg->number != 7) continue;
                // With ds 1000h, mov si, 0120h refers to 0120h + 10000h = 10120h.
                const std::uint64_t address =
                    ((static_cast<std::uint64_t>(imm->value) & 0xFFFF) + ds * 16) & realModeWrapMask;
                if (!usable(address)) continue;
                segmentOf[address] = ds;
                addXref(address, at, CodeXrefType::offset);
            } else if (const auto* mem = operand.as<X86Operand::Mem>();
                       mem && mem->operand.hasDisp && !mem->operand.isRipRelative) {
                const X86MemoryOperand& m = mem->operand;
                std::uint64_t segment = ds;
                if (!m.segmentOverride) {
                    // Without an override, an address based on bp uses ss, whose value this pass
                    // does not know.
                    if (m.base == basePointer) continue; // the stack segment
                } else if (*m.segmentOverride == csSegmentIndex) {
                    // A cs override reads from the segment the instruction itself runs in, or from
                    // segment 0 if none was recorded for it.
                    const auto own = segmentOf.find(at);
                    segment = own == segmentOf.end() ? 0 : own->second;
                } else if (*m.segmentOverride != dataSegmentIndex) {
                    continue;
                }
                // The same sum with the chosen segment: displacement 10h in segment 0200h gives
                // 2010h.
                const std::uint64_t address = static_cast<std::uint32_t>(
                    ((static_cast<std::uint64_t>(m.disp) & 0xFFFF) + segment * 16) & realModeWrapMask);
                if (!usable(address)) continue;
                segmentOf[address] = segment;
                // Only a plain displacement names one exact address. With a register added it is
                // the base of a table, which is worth a reference but no single target.
                if (!m.base && !m.index) dataTargets[at] = address;
                addXref(address, at, position == 0 && !readOnly ? CodeXrefType::write : CodeXrefType::read);
            }
        }
    }
}

// A worklist pass over the anchors, the places where control can arrive from elsewhere. Only
// anchors keep a state; a walk starts from one, executes instructions and hands its state to the
// anchors it meets. An anchor whose state changes is walked again, and the pass ends when the list
// is empty. Requires the sealed instructions, because roles and slots are indexed by position in
// address order.
std::pair<SharedMachineStates, SortedAddresses> X86CodeFlowBuilder::propagateStates() {
    // What each instruction is to propagation, by position in address order,
    // so that a walk steps to the next instruction without a lookup.
    constexpr std::uint8_t anchorRole = 1, targetRole = 2, functionRole = 4, inIndirectRole = 8;
    const std::size_t count = instructions.size();
    LargeArray<std::uint8_t> role(count, 0);
    const auto mark = [&](std::uint64_t address, std::uint8_t r) {
        // Targets that were never decoded have no position and are passed over.
        if (const auto index = instructions.indexOf(address)) role[*index] |= r;
    };
    std::unordered_set<std::uint64_t> indirectFunctions;
    branchTargets_.unresolvedJumps.forEach([&](std::uint64_t address) {
        const auto placement = instructions.placement(address);
        // decodeStream stores an instruction with its placement before it lists the jump, so a
        // missing one means the tables disagree.
        if (!placement) throw std::logic_error("a decoded branch without its function");
        indirectFunctions.insert(placement->function);
    });
    branchTargets_.jumps.forEach([&](std::uint64_t target) { mark(target, anchorRole | targetRole); });
    branchTargets_.calls.forEach([&](std::uint64_t target) { mark(target, anchorRole | functionRole); });
    // Read once; their memory goes back before the states take theirs.
    branchTargets_ = {};
    for (const std::uint64_t s : seeds_)
        if (s != entryPoint_) mark(s, anchorRole | functionRole);
    // Every stream with an instruction has its initial state.
    for (const auto& entry : streamInitialStates) mark(entry.first, anchorRole);
    // The instructions of functions with an unresolved jump, found once in
    // decoding order, where a stream's instructions follow one another.
    if (!indirectFunctions.empty()) {
        std::optional<std::uint64_t> function;
        bool indirect = false;
        // Neighbours in decoding order mostly share a function, so the set is asked only when the
        // function changes.
        instructions.forEachPlacement([&](std::size_t index, const X86InstructionStore::Placement& placement) {
            if (placement.function != function) {
                function = placement.function;
                indirect = indirectFunctions.contains(placement.function);
            }
            if (indirect) role[index] |= inIndirectRole;
        });
    }

    // Each anchor reached so far. Only marked anchors and the entry can be
    // reached, unless an instruction was decoded again with other targets.
    LargeArray<std::uint64_t> slotted((count + 63) / 64, 0);
    for (std::size_t i = 0; i < count; ++i)
        if (role[i] & anchorRole) slotted[i / 64] |= std::uint64_t(1) << (i % 64);
    // Set in two steps: GCC takes the conditional form for maybe uninitialized.
    std::optional<std::size_t> entryIndex;
    if (entryPoint_) entryIndex = instructions.indexOf(*entryPoint_);
    if (entryIndex) slotted[*entryIndex / 64] |= std::uint64_t(1) << (*entryIndex % 64);
    AnchorSlots anchors(std::move(slotted), count);
    // The callers know each position's address, and the store's entries lie
    // in decoding order: reading one out of address order is mostly a miss.
    std::vector<std::size_t> work;
    const auto queue = [&](std::size_t index) {
        work.push_back(index);
        instructions.prefetch(index); // the walk from it decodes it
    };
    // The first state to arrive is stored as it is; later ones are joined with it. Returning
    // without queueing when the join changes nothing is what lets loops in the code come to rest.
    const auto store = [&](std::size_t index, std::uint64_t address, const MachineState& incoming) {
        AnchorSlots::Entry& slot = anchors[index];
        if (!slot.second) {
            slot = {address, statePool_.share(incoming)};
            queue(index);
            return;
        }
        std::shared_ptr<const MachineState>& anchor = slot.second;
        MachineState merged = anchor->join(incoming);
        if (merged == *anchor) return;
        // A new shared state replaces the old one, which is never edited in place, as other
        // anchors may hold the same object from the pool.
        anchor = statePool_.share(std::move(merged));
        queue(index);
    };
    const bool realMode = host->kind() == X86ImageKind::mz;
    // Outside real mode, where a function's code segment counts, every function starts alike.
    const std::optional<MachineState> sharedEntryState =
        realMode ? std::nullopt : std::optional<MachineState>(functionEntryState(std::nullopt));
    const auto storeEntryState = [&](std::size_t index, std::uint64_t address) {
        if (sharedEntryState) store(index, address, *sharedEntryState);
        else store(index, address, functionEntryState(instructions.segmentAt(index)));
    };
    // In a function with an unresolved jump any anchor may be reached from
    // anywhere, so it starts from the function's entry state.
    const auto carryTo = [&](std::size_t index, std::uint64_t address, const MachineState& state) {
        if (role[index] & inIndirectRole) storeEntryState(index, address);
        else store(index, address, state);
    };
    const auto carry = [&](std::uint64_t target, const MachineState& state) {
        if (const auto index = instructions.indexOf(target)) carryTo(*index, target, state);
    };

    // Functions can be entered from callers nobody sees, so they start from assumed entry states
    // and not from those of their known callers.
    instructions.forEachAddress([&](std::size_t i, std::uint64_t address) {
        if (role[i] & functionRole) storeEntryState(i, address);
    });
    if (entryIndex) {
        MachineState entry = host->entryState();
        // Offsets are counted from zero at the entry point too, unless the host's state already
        // sets them.
        if (host->settings().tracksStack) zeroStackOffsets(entry);
        store(*entryIndex, *entryPoint_, entry);
    }

    const auto& overrides = host->settings().branchOverrides;
    while (!work.empty()) {
        std::size_t index = work.back();
        work.pop_back();
        const AnchorSlots::Entry& anchor = anchors[index];
        // The walk works on a copy, since the anchor's stored state must stay as the point to join
        // with, and a loop may replace it during this very walk.
        MachineState state = *anchor.second;
        std::uint64_t current = anchor.first;
        while (true) {
            if (index + 1 < count) instructions.prefetch(index + 1);
            const auto found = instructions.decodeAt(index);
            if (!found) break;
            const X86DecodedInstruction& instruction = *found;
            // Tested before execute, as in discovery, so nothing is carried past the end of the
            // program.
            if (realMode && host->isProgramTermination(instruction, state)) break;
            execute(state, instruction);
            const auto target = instruction.directTarget();
            const bool direct = target && !instruction.isIndirectBranch();
            bool goOn = true;
            switch (instruction.branchKind()) {
            case BranchKind::jump:
                // An unresolved jump carries nothing. Its possible targets are covered by the
                // entry state that anchors in such functions receive.
                if (direct) carry(*target, state);
                goOn = false;
                break;
            case BranchKind::jcc: {
                const auto forced = overrides.find(current);
                // An override for this address beats the flags. An empty result means the outcome
                // is unknown, and then both sides are followed.
                const std::optional<bool> taken = forced != overrides.end() ? std::optional<bool>(forced->second)
                                                                            : state.branchTaken(instruction.mnemonic());
                // The comparisons are written out because taken has three values: an empty
                // optional differs from both false and true, so it carries to the target and also
                // goes on. Writing !taken would mix up unknown and not taken.
                if (taken != false && direct) carry(*target, state);
                if (taken == true) goOn = false;
                break;
            }
            case BranchKind::ret: goOn = false; break;
            case BranchKind::none:
            // The walk passes over a call with the state execute left, and the callee does not
            // receive the caller's state.
            case BranchKind::call: break;
            }
            if (!goOn) break;
            const std::uint64_t next = current + instruction.length();
            // Guards against an address that wraps at the top of the 64-bit range.
            if (next <= current) break;
            // Mostly the next entry; an instruction decoded inside this one's bytes stands between.
            if (index + 1 < count && instructions.addressAt(index + 1) == next) {
                ++index;
            } else if (const auto there = instructions.indexOf(next)) {
                // The byte after this instruction is the start of another one further on; if there
                // is none, the walk ends below.
                index = *there;
            } else {
                break;
            }
            current = next;
            // Here other paths may join, so the state is handed over and the walk stops. Should
            // the join change the anchor, it is queued and the code behind it walked from there
            // with the merged state.
            if (role[index] & anchorRole) {
                carryTo(index, current, state);
                break;
            }
        }
    }

    SortedAddresses targets;
    instructions.forEachAddress([&](std::size_t i, std::uint64_t address) {
        // Only decoded targets of direct jumps and conditional jumps are listed; call targets and
        // plain stream starts are not.
        if (role[i] & targetRole) targets.insert(address);
    });
    targets.seal(); // the flow is shared and only read
    // Slots follow the address order of the instructions, which gives fromSorted the order it
    // expects.
    return {SharedMachineStates::fromSorted(anchors.takeStored()), std::move(targets)};
}

} // namespace kx
