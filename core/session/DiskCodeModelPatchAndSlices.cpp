// Patching the shown code and choosing the slice of a universal Mach-O file.
#include "session/DiskCodeModel.h"

#include "analysis/MachOAnalyzer.h"
#include "executables/MachOConstants.h"
#include "foundation/CheckedMath.h"
#include "isa/arm64/A64Assembler.h"
#include "session/DiskSession.h"

#include <algorithm>

namespace kx {
namespace {

CodePatchContext patchContext(const AnalyzerPtr& analyzer) {
    CodePatchContext context;
    context.architecture = static_cast<int>(analyzer->architecture());
    context.addressForName = [analyzer](const std::string& name) { return analyzer->addressForName(name); };
    context.hasLabel = [analyzer](std::uint64_t address) { return analyzer->label(address).has_value(); };
    context.fileOffset = [analyzer](std::uint64_t address) -> std::optional<std::uint64_t> {
        const auto offset = analyzer->fileOffset(address);
        if (!offset || *offset < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*offset);
    };
    context.makeARM64Assembler = [analyzer]() -> std::unique_ptr<CodeAssembler> {
        return std::make_unique<A64Assembler>([analyzer](const std::string& name) { return analyzer->addressForName(name); });
    };
    return context;
}

// The patch over the shown code; the list keeps the instructions it points at alive.
struct ShownPatch {
    DiskCodeModel::InstructionList instructions;
    CodePatch patch;
};

std::optional<ShownPatch> shownPatch(const DiskCodeModel& model) {
    const auto& analyzer = model.cachedAnalyzer.get();
    if (!analyzer) return std::nullopt;
    DiskCodeModel::InstructionList instructions = model.disassemblyInstructions.get();
    std::vector<const DecodedInstruction*> shown;
    shown.reserve(instructions.size());
    for (const auto& instruction : instructions) shown.push_back(instruction.get());
    return ShownPatch{std::move(instructions), CodePatch(patchContext(analyzer), std::move(shown))};
}

} // namespace

// ---- Patches

std::optional<DiskCodeModel::PatchTarget> DiskCodeModel::patchTargetForSelection() const {
    const auto screen = session_.currentScreen();
    const auto selected = selectedDisassemblyAddress.get();
    if (!session_.isEditingEnabled() || !screen || screen->kind.kindCase() != DiskScreenKind::Case::disassembly || !selected ||
        !cachedAnalyzer.get())
        return std::nullopt;
    for (const auto& instruction : disassemblyInstructions.get())
        if (instruction->address() == *selected) {
            PatchTarget target{instruction};
            if (!assemblerForCurrentAnalyzer(target)) return std::nullopt;
            return target;
        }
    return std::nullopt;
}

std::unique_ptr<CodeAssembler> DiskCodeModel::assemblerForCurrentAnalyzer(const PatchTarget& target) const {
    const auto patch = shownPatch(*this);
    if (!patch || !target.instruction) return nullptr;
    return patch->patch.assembler(*target.instruction);
}

std::int64_t DiskCodeModel::patchCapacity(const PatchTarget& target) const {
    const auto patch = shownPatch(*this);
    if (!target.instruction) return 0;
    return patch ? patch->patch.capacity(*target.instruction)
                 : static_cast<std::int64_t>(target.instruction->bytes().size());
}

bool DiskCodeModel::stagePatch(const PatchTarget& target, Bytes bytes, std::string fieldDescription) {
    const auto patch = shownPatch(*this);
    const auto& open = session_.source.get();
    if (!patch || !target.instruction || !open || !session_.isEditingEnabled()) return false;
    auto staged = patch->patch.prepare(*target.instruction, std::move(bytes));
    // The analyzer maps addresses by the file's own tables; the bytes must still lie in the session_.source.
    if (!staged || !rangeFits(staged->offset, staged->bytes.size(), open->totalByteCount())) return false;
    session_.addPendingEdit(staged->offset, std::move(staged->bytes), std::move(fieldDescription));
    // The listing decodes the staged bytes on its next load.
    if (const auto screen = session_.currentScreen(); screen && screen->kind.kindCase() == DiskScreenKind::Case::disassembly)
        session_.reloadCurrentScreen();
    return true;
}

bool DiskCodeModel::stagePatch(const CodePatch& patch, const DecodedInstruction& instruction, Bytes bytes,
                             std::string fieldDescription) {
    auto staged = patch.prepare(instruction, std::move(bytes));
    if (!staged) return false;
    session_.addPendingEdit(staged->offset, std::move(staged->bytes), std::move(fieldDescription));
    return true;
}

// ---- Slices of a universal file

std::optional<std::string> DiskCodeModel::selectedSliceTitle() const {
    const auto* machO = dynamic_cast<const MachOAnalyzer*>(cachedAnalyzer.get().get());
    if (!machO) return std::nullopt;
    return cpuTypeName(machO->slice().cpuType, machO->slice().cpuSubtype);
}

void DiskCodeModel::selectSlice(const MachOSlice& slice) {
    const auto entries = sliceMenuEntries();
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const MachOSlice& entry) { return entry.fileOffset == slice.fileOffset; }))
        return;
    selectedSliceOffset.set(slice.fileOffset);
    refreshAnalyzer();
    showEntryPointDisassembly();
}

} // namespace kx
