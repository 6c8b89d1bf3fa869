// Patching the shown code and choosing the slice of a universal Mach-O file.
#include "session/DiskCodeModel.h"

#include "analysis/ExecutableAnalyzerFactory.h"
#include "analysis/MachOAnalyzer.h"
#include "executables/MachOConstants.h"
#include "foundation/CheckedMath.h"
#include "isa/arm64/A64Assembler.h"
#include "session/DiskSession.h"

#include <algorithm>
#include <limits>

namespace kx {
namespace {

// Turns new bytes for a shown instruction into a pending edit, and moves the code screens between
// the slices of a universal Mach-O file. For a patch, the cached analyzer and the listing on
// display are wrapped in a CodePatch, which prepares the bytes and their file offset for the
// session's edit list. For slices, a file offset decides which slice is meant; analyzerForOffset
// makes it current and keeps the analyzer it replaces. Breadcrumb titles then look up the
// analyzer, current or kept, that can name the offset of their screen.
CodePatchContext patchContext(const AnalyzerPtr& analyzer) {
    CodePatchContext context;
    context.architecture = static_cast<int>(analyzer->architecture());
    context.addressForName = [analyzer](const std::string& name) { return analyzer->addressForName(name); };
    context.hasLabel = [analyzer](std::uint64_t address) { return analyzer->label(address).has_value(); };
    context.fileOffset = [analyzer](std::uint64_t address) -> std::optional<std::uint64_t> {
        const auto offset = analyzer->fileOffset(address);
        // A negative offset must not reach the cast: -1 would become 18446744073709551615.
        if (!offset || *offset < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*offset);
    };
    context.makeARM64Assembler = [analyzer]() -> std::unique_ptr<CodeAssembler> {
        // The assembler's name lookup holds its own reference to the analyzer, so it works after
        // the context is gone.
        return std::make_unique<A64Assembler>([analyzer](const std::string& name) { return analyzer->addressForName(name); });
    };
    return context;
}

// The patch over the shown code; the list keeps the instructions it points at alive.
struct ShownPatch {
    // Declared before the patch so that it is destroyed after it.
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
    // Moving the list leaves the instructions where they are on the heap, so the raw pointers
    // collected above stay valid.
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
            // Built just to learn whether the instruction can be assembled; the result is dropped.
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

// Without an analyzer nothing is known about the code that follows, so the capacity is the
// instruction's own size, 4 for a four-byte instruction.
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
    // The new edit list reloads the code on display.
    session_.addPendingEdit(staged->offset, std::move(staged->bytes), std::move(fieldDescription));
    return true;
}

// Works with the patch the caller holds and does not consult the model's listing.
bool DiskCodeModel::stagePatch(const CodePatch& patch, const DecodedInstruction& instruction, Bytes bytes,
                             std::string fieldDescription) {
    auto staged = patch.prepare(instruction, std::move(bytes));
    if (!staged) return false;
    session_.addPendingEdit(staged->offset, std::move(staged->bytes), std::move(fieldDescription));
    return true;
}

// ---- Slices of a universal file

namespace {

// Slices can share a CPU type and differ in the subtype, as arm64 and arm64e do, so both go into
// the name.
std::string sliceName(const MachOSlice& slice) { return cpuTypeName(slice.cpuType, slice.cpuSubtype); }

} // namespace

std::optional<std::string> DiskCodeModel::universalSliceTitle(const ExecutableAnalyzer& analyzer) {
    const auto* machO = dynamic_cast<const MachOAnalyzer*>(&analyzer);
    if (!machO || !machO->machO().isFat) return std::nullopt;
    return sliceName(machO->slice());
}

// The range is half open: a slice at 16384 with 1000 bytes holds 16384 to 17383. Subtracting after
// the lower bound was checked avoids a sum of offset and size that could overflow.
std::optional<MachOSlice> DiskCodeModel::sliceHolding(std::int64_t offset) const {
    for (const auto& slice : sliceMenuEntries())
        if (offset >= slice.fileOffset && slice.size > 0 && offset - slice.fileOffset < slice.size) return slice;
    return std::nullopt;
}

// A Mach-O file with a single architecture gets a name here too, unlike in universalSliceTitle.
// The cast gives null when there is no analyzer, so that case needs no test of its own.
std::optional<std::string> DiskCodeModel::selectedSliceTitle() const {
    const auto* machO = dynamic_cast<const MachOAnalyzer*>(cachedAnalyzer.get().get());
    if (!machO) return std::nullopt;
    return sliceName(machO->slice());
}

// Slices are matched by file offset against those of the root's file. The analyzer made here
// serves to find the entry and its title and is not stored; when it has no entry, the method
// returns before any screen or selection has changed.
void DiskCodeModel::selectSlice(const MachOSlice& slice) {
    const auto root = session_.rootNode.get();
    const auto* executable = root ? root->kind.as<DiskPartitionNodeKind::Executable>() : nullptr;
    const auto* file = executable && executable->inspection.executable
                           ? std::get_if<MachOExecutable>(&*executable->inspection.executable)
                           : nullptr;
    if (!file || codeAnalysisRefusal.get() ||
        std::none_of(file->slices.begin(), file->slices.end(),
                     [&](const MachOSlice& entry) { return entry.fileOffset == slice.fileOffset; }))
        return;
    const auto analyzer = makeExecutableAnalyzer(executable->inspection, slice);
    const auto entry = analyzer ? analyzer->entryDisassembly() : std::nullopt;
    if (!entry) return;
    std::string title = entry->title;
    if (const auto address = analyzer->virtualAddress(entry->fileOffset))
        if (const auto name = analyzer->symbolName(*address))
            title = codeScreenTitle(*name, file->isFat ? std::optional(sliceName(slice)) : std::nullopt, true);

    // Choosing the current slice again keeps its code screens. For another slice, the cut has to
    // come before showDisassembly, or it would remove the screen just opened.
    const auto* current = dynamic_cast<const MachOAnalyzer*>(cachedAnalyzer.get().get());
    if (!current || current->slice().fileOffset != slice.fileOffset) {
        // The code screens belong to the slice being left.
        cutBackToLastNonCodeScreen();
        // Older screens whose slice has no analyzer any more fall back to their stored title in
        // breadcrumbTitle.
        sliceTitleAnalyzers_.clear();
    }
    // Showing the entry makes its slice current.
    showDisassembly(entry->fileOffset, title);
}

void DiskCodeModel::analyzerForOffset(std::int64_t offset) {
    const auto slice = sliceHolding(offset);
    if (!slice) return;
    const auto cached = cachedAnalyzer.get();
    const auto* machO = dynamic_cast<const MachOAnalyzer*>(cached.get());
    if (machO && machO->slice().fileOffset == slice->fileOffset) return;
    // Kept before refreshAnalyzer replaces the cached one. The slice offset is also set first,
    // because refreshAnalyzer builds for the slice that is current by then.
    if (machO) sliceTitleAnalyzers_[machO->slice().fileOffset] = cached;
    selectedSliceOffset.set(slice->fileOffset);
    refreshAnalyzer();
}

// In a file that is not universal, the cached analyzer answers for any offset, without a slice
// title. In a universal one, an offset outside the slices, such as one in the file's header, gets
// nothing.
std::pair<AnalyzerPtr, std::optional<std::string>> DiskCodeModel::sliceAnalyzerAndTitle(std::int64_t offset) const {
    const auto& cached = cachedAnalyzer.get();
    if (!cached) return {};
    const auto* machO = dynamic_cast<const MachOAnalyzer*>(cached.get());
    if (!machO || !machO->machO().isFat) return {cached, std::nullopt};
    const auto slice = sliceHolding(offset);
    if (!slice) return {};
    if (slice->fileOffset == machO->slice().fileOffset) return {cached, sliceName(*slice)};
    const auto kept = sliceTitleAnalyzers_.find(slice->fileOffset);
    // A slice without a kept analyzer gives nothing, since the current one would read the offset
    // with another slice's tables.
    if (kept == sliceTitleAnalyzers_.end()) return {};
    return {kept->second, sliceName(*slice)};
}

// The name _main with the slice arm64 becomes _main (arm64); the localized prefix goes in front
// for the entry point.
std::string DiskCodeModel::codeScreenTitle(const std::string& name, const std::optional<std::string>& sliceTitle,
                                           bool isEntryPoint) const {
    std::string title = isEntryPoint ? session_.environment().localizer.text("path_entrypoint_prefix") : std::string();
    title += name;
    if (sliceTitle) title += " (" + *sliceTitle + ")";
    return title;
}

// The title is worked out on each call, so a name given later shows up in it. The screen's stored
// title is used when the offset has no analyzer, no address or no name.
std::string DiskCodeModel::breadcrumbTitle(const DiskScreen& screen) const {
    std::uint64_t offset = 0;
    if (const auto* code = screen.kind.as<DiskScreenKind::Disassembly>()) offset = code->offset;
    else if (const auto* jump = screen.kind.as<DiskScreenKind::HexJump>()) offset = jump->offset;
    else return screen.title;
    // The analyzers take signed offsets, and a larger value would turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return screen.title;
    const auto fileOffset = static_cast<std::int64_t>(offset);
    const auto [analyzer, sliceTitle] = sliceAnalyzerAndTitle(fileOffset);
    const auto address = analyzer ? analyzer->virtualAddress(fileOffset) : std::nullopt;
    if (!address) return screen.title;
    const auto label = analyzer->label(*address);
    // A label at the address wins over the symbol name.
    const auto name = label ? std::optional(label->name) : analyzer->symbolName(*address);
    if (!name) return screen.title;
    const auto entry = analyzer->entryDisassembly();
    return codeScreenTitle(*name, sliceTitle, entry && entry->fileOffset == fileOffset);
}

} // namespace kx
