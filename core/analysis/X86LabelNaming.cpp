/*
 * Names the addresses that a finished code flow calls, jumps to or refers to, together with the
 * function starts from the debug information. They are first merged into one ascending list, and
 * each then takes the first rule that fits: entry point, exact name, call target, position inside
 * a symbol, and last a plain loc_ or data_ name. The callbacks nameAt, firstInstruction and
 * addressText are called unchecked and must be set; symbolOffset may be empty.
 */
#include "analysis/X86LabelNaming.h"

#include "analysis/X86CodeFlowBuilder.h"
#include "executables/ExecutableInspection.h"

#include <algorithm>
#include <set>
#include <vector>

namespace kx {

std::map<std::uint64_t, CodeLabel> X86LabelNaming::makeLabels(const X86CodeFlowBuilder& builder,
                                                              const ExecutableInspection& inspection) const {
    // In address order without repeats; a whole image has too many for a node each.
    std::vector<std::uint64_t> addresses(builder.callTargets.begin(), builder.callTargets.end());
    addresses.reserve(addresses.size() + builder.jumpTargets.size() + builder.rawXrefs.size() +
                      debugFunctionStarts.size());
    addresses.insert(addresses.end(), builder.jumpTargets.begin(), builder.jumpTargets.end());
    builder.rawXrefs.forEachTarget([&](std::uint64_t target) { addresses.push_back(target); });
    addresses.insert(addresses.end(), debugFunctionStarts.begin(), debugFunctionStarts.end());
    std::sort(addresses.begin(), addresses.end());
    // unique drops only equal neighbours, so the sort must come first.
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());

    std::set<std::string> thunkNames;
    std::map<std::uint64_t, CodeLabel> labels;
    for (const std::uint64_t a : addresses) {
        CodeLabel label{a, {}, {}};
        label.xrefs = builder.rawXrefs.referencesTo(a); // by referring address, then kind
        const bool isImportOrExport = inspection.importsByAddress.contains(a) || inspection.exportsByAddress.contains(a);
        // An entry point that is also an import or export falls through, so a name from nameAt
        // wins over the generic word.
        if (entryPoint == a && !isImportOrExport) {
            label.name = "entrypoint";
        } else if (auto name = nameAt(a)) {
            label.name = std::move(*name);
        } else if (builder.callTargets.contains(a)) {
            const auto first = firstInstruction(a);
            const auto target = first ? first->directTarget() : std::nullopt;
            if (first && first->branchKind() == BranchKind::jump && target) {
                const std::string base = nameAt(*target).value_or("sub_" + addressText(*target));
                label.name = base + "_thunk";
                // The first thunk to a target gets the short name, say malloc_thunk; as addresses
                // ascend, that is the lowest one, and later ones add their own address.
                if (!thunkNames.insert(label.name).second) {
                    label.name = base + "_thunk_" + addressText(a);
                    thunkNames.insert(label.name);
                }
            } else if (first && first->branchKind() == BranchKind::ret) {
                label.name = "stub_" + addressText(a);
            } else {
                label.name = "sub_" + addressText(a);
            }
        } else if (const auto inside = symbolOffset ? symbolOffset(a) : std::nullopt; inside && inside->second > 0) {
            // The distance is in decimal: 16 bytes into main gives "main + 16 bytes".
            label.name = inside->first + " + " + std::to_string(inside->second) + " bytes";
        } else {
            label.name = (builder.jumpTargets.contains(a) ? "loc_" : "data_") + addressText(a);
        }
        // Addresses arrive in ascending order, so the end is the right hint and no search is
        // needed.
        labels.emplace_hint(labels.end(), a, std::move(label));
    }
    return labels;
}

} // namespace kx
