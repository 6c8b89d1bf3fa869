/*
 * Discovers code by working through a growing list of paths, each an address paired with the
 * function it belongs to. followPath decodes words in sequence, claims them for that function,
 * records references and queues branch targets. A claimed word is never taken again, so list order
 * decides who owns shared code and the walk must end. finish then moves the collected arrays into
 * the analysis result.
 */
#include "analysis/A64CodeFlowBuilder.h"

#include "analysis/A64CodeWords.h"
#include "analysis/A64PageTable.h"
#include "executables/ExecutableAddressMap.h"
#include "isa/arm64/A64Disassembler.h"

#include <limits>
#include <string>

namespace kx {

// Members initialise in declaration order: slots reads the size through bytes, already set, and
// the map before it is moved into map_, which is declared last. Reordering the fields would break
// this.
A64CodeFlowBuilder::A64CodeFlowBuilder(std::shared_ptr<const Bytes> imageBytes,
                                       std::shared_ptr<const ExecutableAddressMap> map)
    : bytes(std::move(imageBytes)), slots(A64CodeSlots::forImage(*map, bytes->size())), map_(std::move(map)) {
    const auto count = static_cast<std::size_t>(slots.count);
    words.assign(count, 0);
    owner.assign(count, 0);
    targetKind.assign(count, 0);
}

void A64CodeFlowBuilder::markTarget(std::uint64_t address, std::uint8_t bits) {
    // A misaligned address must not use a slot, because slot() rounds down and 0x1002 would mark
    // the instruction at 0x1000.
    const auto slot = address % 4 == 0 ? slots.slot(address) : std::nullopt;
    if (slot) targetKind[std::size_t(*slot)] |= bits;
    else outsideTargetKind[address] |= bits;
}

std::uint8_t A64CodeFlowBuilder::kindOf(std::uint64_t address) const {
    if (address % 4 == 0)
        if (const auto slot = slots.slot(address)) return targetKind[std::size_t(*slot)];
    const auto it = outsideTargetKind.find(address);
    return it == outsideTargetKind.end() ? 0 : it->second;
}

void A64CodeFlowBuilder::run(const std::vector<std::uint64_t>& seeds) {
    std::vector<WorkItem> work;
    work.reserve(seeds.size());
    // Seeds enter before anything they lead to, so where two seeds run into the same code, the one
    // whose path is followed earlier keeps it.
    for (const std::uint64_t s : seeds) work.push_back({s, s});
    for (const std::uint64_t s : seeds) markTarget(s, functionStartBit);
    for (std::size_t i = 0; i < work.size(); ++i) followPath(work[i], work); // by value: the list grows
}

void A64CodeFlowBuilder::followPath(WorkItem item, std::vector<WorkItem>& work) {
    if (item.function % 4 != 0) return;
    const auto functionSlot = slots.slot(item.function);
    // An owner value is the start's slot plus 1 in 32 bits: a start beyond 16 GiB of code owns nothing.
    if (!functionSlot || *functionSlot >= std::int64_t(std::numeric_limits<std::uint32_t>::max())) return;
    const auto ownerValue = static_cast<std::uint32_t>(*functionSlot + 1);
    if (item.address % 4 != 0) return;
    const ByteView image(*bytes);
    A64PageTable pages;
    for (std::uint64_t a = item.address;; a += 4) {
        const auto slot = slots.slot(a);
        // Meeting a claimed word ends the path, which is also what stops loops in the code from
        // being followed forever.
        if (!slot || owner[std::size_t(*slot)] != 0) return;
        const auto word = readA64WordAtAddress(*map_, image, a);
        if (!word) return;
        const auto decoded = A64InstructionSet::decode(*word);
        // The word is stored and claimed only after it decodes, so data behind code stays unowned.
        if (!decoded) return;
        words[std::size_t(*slot)] = *word;
        owner[std::size_t(*slot)] = ownerValue;
        ++instructionCount;
        const A64Disassembler::Flow flow = A64Disassembler::flow(*word, *decoded->form, decoded->alias, a);

        if (flow.kind != BranchKind::none) {
            if (flow.target)
                references.push_back({*flow.target, a, flow.kind == BranchKind::call ? CodeXrefType::call : CodeXrefType::jump});
        } else {
            // ADRP yields only the base of a page, not the data meant, so its target is left to
            // the page table below.
            if (flow.target && !decoded->form->name.starts_with("ADRP") && map_->isMapped(VirtualAddress(*flow.target))) {
                const bool isAdr = decoded->form->mnemonic() == "adr";
                references.push_back({*flow.target, a, isAdr ? CodeXrefType::offset : CodeXrefType::read});
                dataTargets[a] = *flow.target;
            }
            // When both lookups name data for one instruction, this later one overwrites the
            // dataTargets entry, while both references stay recorded.
            if (const auto r = pages.dataReference(*decoded, flow.target); r && map_->isMapped(VirtualAddress(r->address))) {
                references.push_back({r->address, a, r->type});
                dataTargets[a] = r->address;
            }
        }

        switch (flow.kind) {
        case BranchKind::none:
            if (a64StopsProcessor(*decoded)) return;
            break;
        case BranchKind::call:
            // A callee may change the registers that held pages, so none are carried past the
            // call.
            pages.clear();
            if (flow.target) {
                work.push_back({*flow.target, *flow.target});
                markTarget(*flow.target, functionStartBit);
            }
            break;
        case BranchKind::jump: {
            if (!flow.target || flow.isIndirect) return;
            // A function that starts with a jump is taken as a forwarder. If 0x1000 begins with a
            // branch to 0x2000, then 0x2000 becomes a function of its own, unless boundingFunction
            // places it inside 0x1000. The same branch at 0x1004 keeps 0x2000 in function 0x1000.
            const bool leading = a == item.address && item.address == item.function &&
                                 !(boundingFunction && boundingFunction(*flow.target) == item.function);
            work.push_back({*flow.target, leading ? *flow.target : item.function});
            markTarget(*flow.target, leading ? functionStartBit : branchTargetBit);
            return;
        }
        case BranchKind::jcc:
            pages.clear();
            if (flow.target) {
                work.push_back({*flow.target, item.function});
                markTarget(*flow.target, branchTargetBit);
            }
            break;
        case BranchKind::ret: return;
        }
    }
}

// Leaves the builder emptied of its slots and arrays, so kindOf has to be asked before this, for
// instance while the labels are prepared. Target kinds and references are not carried into the
// result.
A64CodeFlowAnalysis A64CodeFlowBuilder::finish(std::map<std::uint64_t, CodeLabel> labels) && {
    A64CodeFlowAnalysis flow;
    flow.labels = std::move(labels);
    flow.slots = std::move(slots);
    flow.words = std::move(words);
    flow.owner = std::move(owner);
    flow.dataTargets = std::move(dataTargets);
    flow.instructionCount = instructionCount;
    flow.fileBytes = std::move(bytes);
    return flow;
}

} // namespace kx
