/*
 * Connects the x86 analyzer base to a Mach-O slice: it supplies the slice's inspection and address
 * map, lets the function-start table decide ownership first, and hands the label naming its
 * lookups.
 */
#include "analysis/MachOX86Analyzer.h"

#include "analysis/X86CodeFlowBuilder.h"
#include "analysis/X86LabelNaming.h"
#include "executables/MachOAddressMap.h"

namespace kx {

// The base is built before the members, so it reads the slice before the last initializer moves
// it.
MachOX86Analyzer::MachOX86Analyzer(const ExecutableInspection& inspection, MachOExecutable machO, MachOSlice slice)
    : X86ExecutableAnalyzer(MachOFormatRules::sliceInspection(inspection, slice),
                            std::make_shared<const MachOAddressMap>(slice, inspection.fileSize)),
      machO_(std::make_shared<const MachOExecutable>(std::move(machO))),
      slice_(std::make_shared<const MachOSlice>(std::move(slice))) {}

std::optional<std::uint64_t> MachOX86Analyzer::owningFunction(std::uint64_t address) const {
    if (const auto start = rules().tableOwningFunction(address)) return start;
    return X86ExecutableAnalyzer::owningFunction(address);
}

std::map<std::uint64_t, CodeLabel> MachOX86Analyzer::makeLabels(const X86CodeFlowBuilder& builder) const {
    // The callbacks borrow this analyzer and the builder, so naming must not outlive this call.
    X86LabelNaming naming;
    naming.entryPoint = entryPoint();
    naming.nameAt = [this](std::uint64_t address) { return symbolName(address); };
    naming.firstInstruction = [this, &builder](std::uint64_t address) {
        return firstInstructionAt(address, ByteView(*builder.bytes));
    };
    naming.addressText = hexAddressText;
    return naming.makeLabels(builder, *inspection_);
}

} // namespace kx
