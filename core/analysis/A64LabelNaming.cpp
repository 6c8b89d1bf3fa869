/*
 * Turns a finished ARM64 code flow into one named label per address. makeLabels first gathers
 * addresses from the references, the marked slots, the marks outside them and the debug function
 * starts, then visits them in ascending order. The entry point is tried first, then a name from
 * nameAt, and last a name made from what stands there: a thunk, a stub, another function, a branch
 * target or data.
 */
#include "analysis/A64LabelNaming.h"

#include "analysis/A64CodeFlowBuilder.h"
#include "analysis/A64CodeWords.h"
#include "executables/ExecutableInspection.h"
#include "isa/arm64/A64Disassembler.h"

#include <algorithm>
#include <set>

namespace kx {

std::map<std::uint64_t, CodeLabel> A64LabelNaming::makeLabels(const A64CodeFlowBuilder& builder,
                                                              const ExecutableInspection& inspection) const {
    std::map<std::uint64_t, std::vector<CodeXref>> xrefs;
    for (const auto& r : builder.references) xrefs[r.target].push_back({r.from, r.type});
    std::set<std::uint64_t> addresses;
    for (auto& [target, list] : xrefs) {
        std::sort(list.begin(), list.end());
        addresses.insert(target);
    }
    // A slot stands for one 4-byte word: in a range that starts at 0x1000, the kind of 0x1008 is
    // at index base + 2.
    for (const auto& range : builder.slots.ranges)
        for (std::uint64_t a = range.lower; a < range.upper; a += 4)
            if (builder.targetKind[std::size_t(range.base + std::int64_t((a - range.lower) / 4))] != 0) addresses.insert(a);
    for (const auto& entry : builder.outsideTargetKind) addresses.insert(entry.first);
    addresses.insert(debugFunctionStarts.begin(), debugFunctionStarts.end());

    const ByteView image(*builder.bytes);
    std::set<std::string> thunkNames;
    std::map<std::uint64_t, CodeLabel> labels;
    for (const std::uint64_t a : addresses) {
        CodeLabel label{a, {}, {}};
        // The set yields each address once, so its list can be moved out.
        if (const auto it = xrefs.find(a); it != xrefs.end()) label.xrefs = std::move(it->second);
        const std::uint8_t kind = builder.kindOf(a);
        const bool isImportOrExport = inspection.importsByAddress.contains(a) || inspection.exportsByAddress.contains(a);
        // An entry point that is also an import or export goes on to nameAt, so that its symbol
        // name can win.
        if (entryPoint == a && !isImportOrExport) {
            label.name = "entrypoint";
        } else if (auto name = nameAt(a)) {
            label.name = std::move(*name);
        } else if (kind & A64CodeFlowBuilder::functionStartBit) {
            // Only the function's first instruction decides: a direct jump makes it a thunk, a
            // return a stub. If it can't be decoded, flow stays empty and the name is sub_.
            std::optional<A64Disassembler::Flow> flow;
            if (a % 4 == 0 && builder.slots.slot(a))
                if (const auto word = readA64WordAtAddress(builder.addressMap(), image, a))
                    if (const auto decoded = A64InstructionSet::decode(*word))
                        flow = A64Disassembler::flow(*word, *decoded->form, decoded->alias, a);
            if (flow && flow->kind == BranchKind::jump && flow->target && !flow->isIndirect) {
                const std::string base = nameAt(*flow->target).value_or("sub_" + addressText(*flow->target));
                label.name = base + "_thunk";
                // Addresses ascend, so the lowest thunk to a target keeps the short name and later
                // ones append their own address.
                if (!thunkNames.insert(label.name).second) {
                    label.name = base + "_thunk_" + addressText(a);
                    thunkNames.insert(label.name);
                }
            } else if (flow && flow->kind == BranchKind::ret) {
                label.name = "stub_" + addressText(a);
            } else {
                label.name = "sub_" + addressText(a);
            }
        } else {
            label.name = (kind & A64CodeFlowBuilder::branchTargetBit ? "loc_" : "data_") + addressText(a);
        }
        labels.emplace(a, std::move(label));
    }
    return labels;
}

} // namespace kx
