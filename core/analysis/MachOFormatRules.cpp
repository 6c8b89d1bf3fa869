/*
 * Answers address and name questions for one Mach-O slice by combining the analyzer's address map,
 * custom names and inspection with the slice's own tables. The function-start table serves both
 * the ownership lookup and the code seeds, each time checked against the executable ranges.
 * sliceInspection has to run first, while the analyzer is being built, since the name lookups and
 * seeds read imports and exports from the inspection it prepares.
 */
#include "analysis/MachOAnalyzer.h"

#include "executables/MachOConstants.h"
#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

constexpr std::uint32_t sectionTypeMask = 0xFF;
constexpr std::uint32_t sectionTypeZeroFill = 1;
constexpr std::uint32_t sectionTypeGBZeroFill = 12;
constexpr std::uint32_t sectionTypeThreadLocalZeroFill = 18;

} // namespace

// An address for which the map gives no answer counts as not executable.
bool MachOFormatRules::isExecutable(std::uint64_t address) const {
    return analyzer_.addressMap().isExecutable(VirtualAddress(address)).value_or(false);
}

std::optional<std::uint64_t> MachOFormatRules::entryPoint() const {
    if (!slice_.entryPoint) return std::nullopt;
    if (const auto* offset = std::get_if<MachOEntryFileOffset>(&*slice_.entryPoint))
        return analyzer_.virtualAddress(offset->value);
    // A thread-state address counts only where it lies in file contents.
    const auto offset = analyzer_.fileOffset(std::get<MachOEntryVirtualAddress>(*slice_.entryPoint).value);
    // The address goes to a file offset and back, so the result is the address the map gives for
    // that offset.
    if (!offset) return std::nullopt;
    return analyzer_.virtualAddress(*offset);
}

std::optional<EntryDisassembly> MachOFormatRules::entryDisassembly() const {
    if (!slice_.entryPoint) return std::nullopt;
    std::optional<std::int64_t> offset;
    if (const auto* fileOffset = std::get_if<MachOEntryFileOffset>(&*slice_.entryPoint)) {
        // The same test as in entryPoint(): an offset that maps to no address gives no entry
        // screen.
        if (analyzer_.virtualAddress(fileOffset->value)) offset = fileOffset->value;
    } else {
        offset = analyzer_.fileOffset(std::get<MachOEntryVirtualAddress>(*slice_.entryPoint).value);
    }
    if (!offset) return std::nullopt;
    std::string title = machO_.isFat ? localizedFormat("exe_macho_slice_entrypoint_disassembly_title",
                                                       {cpuTypeName(slice_.cpuType, slice_.cpuSubtype)})
                                     : localized("exe_macho_entrypoint_disassembly_title");
    return EntryDisassembly{*offset, std::move(title)};
}

std::optional<std::string> MachOFormatRules::symbolName(std::uint64_t address) const {
    // The first map that holds the address wins, so a custom name hides an import or a symbol
    // there.
    for (const auto* names : {&analyzer_.customNames(), &analyzer_.inspection().importsByAddress, &slice_.symbolNames})
        if (const auto it = names->find(address); it != names->end()) return it->second;
    return std::nullopt;
}

std::optional<std::uint64_t> MachOFormatRules::addressForName(const std::string& name) const {
    if (const auto address = analyzer_.customNameAddress(name)) return address;
    if (const auto address = analyzer_.labelAddress(name)) return address;
    // Symbols are keyed by address, so a name needs a linear scan; when several addresses share
    // it, the first in map order wins.
    for (const auto& [address, text] : slice_.symbolNames)
        if (text == name) return address;
    return analyzer_.importAddress(name);
}

std::optional<std::uint64_t> MachOFormatRules::tableOwningFunction(std::uint64_t address) const {
    const auto& starts = slice_.functionStarts;
    // Needs the starts in ascending order. The search finds the first start above the address, so
    // the one before it is the candidate: with starts 0x1000 and 0x1400, address 0x13FF gives
    // 0x1000 and 0x1400 gives itself.
    const auto after = std::upper_bound(starts.begin(), starts.end(), address);
    if (after == starts.begin() || !isExecutable(address)) return std::nullopt;
    const std::uint64_t candidate = *std::prev(after);
    // Without the test for a shared range, the last function of one range would also claim the
    // code of the next.
    for (const auto& range : analyzer_.addressMap().executableRanges()) {
        if (range.contains(VirtualAddress(candidate)) && range.contains(VirtualAddress(address))) return candidate;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> MachOFormatRules::functionStart(std::uint64_t address) const {
    if (!isExecutable(address)) return std::nullopt;
    // The call reaches the analyzer's own override, so an x86 slice consults the function-start
    // table before the base class.
    return analyzer_.owningFunction(address).value_or(address);
}

std::vector<std::uint64_t> MachOFormatRules::knownFunctionStarts() const {
    std::vector<std::uint64_t> starts;
    for (const std::uint64_t start : slice_.functionStarts)
        if (isExecutable(start)) starts.push_back(start);
    return starts;
}

std::vector<std::uint64_t> MachOFormatRules::codeSeeds() const {
    std::vector<std::uint64_t> seeds;
    if (const auto entry = entryPoint()) seeds.push_back(*entry);
    // Exports and extra seeds go in as they are, while the function starts arrive already filtered
    // for executable addresses.
    for (const auto& entry : analyzer_.inspection().exportsByAddress) seeds.push_back(entry.first);
    const auto starts = knownFunctionStarts();
    seeds.insert(seeds.end(), starts.begin(), starts.end());
    seeds.insert(seeds.end(), analyzer_.extraSeeds().begin(), analyzer_.extraSeeds().end());
    return seeds;
}

std::vector<std::pair<std::uint64_t, std::string>> MachOFormatRules::allSymbols(
    const std::map<std::uint64_t, CodeLabel>* labels) const {
    std::vector<std::pair<std::uint64_t, std::string>> symbols;
    // Nothing is merged: an address named in several maps yields one pair for each of them.
    for (const auto* names : {&analyzer_.customNames(), &analyzer_.inspection().importsByAddress, &slice_.symbolNames})
        symbols.insert(symbols.end(), names->begin(), names->end());
    if (labels)
        for (const auto& [address, label] : *labels) symbols.emplace_back(address, label.name);
    return symbols;
}

std::optional<SectionBanner> MachOFormatRules::sectionBanner(std::uint64_t address) const {
    int index = 0;
    for (const MachOSegment& segment : slice_.segments)
        for (const MachOSection& section : segment.sections) {
            // Counted before the filter, so data sections take numbers too: a code section behind
            // two data sections gets 3.
            ++index;
            if (section.address != address ||
                (section.flags & (MachOSectionAttribute::pureInstructions | MachOSectionAttribute::someInstructions)) == 0)
                continue;
            const std::uint32_t type = section.flags & sectionTypeMask;
            const bool zeroFill = type == sectionTypeZeroFill || type == sectionTypeGBZeroFill ||
                                  type == sectionTypeThreadLocalZeroFill;
            // A negative file offset becomes 0, and a zero-fill section keeps its memory size but
            // reports no file bytes.
            return SectionBanner{index,
                                 section.segmentName + "," + section.name,
                                 section.address,
                                 section.size,
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(section.fileOffset, 0)),
                                 zeroFill ? 0 : section.size};
        }
    return std::nullopt;
}

bool MachOFormatRules::isCodeAddress(std::uint64_t address) const {
    return std::any_of(slice_.segments.begin(), slice_.segments.end(), [&](const MachOSegment& segment) {
        // The lower bound is tested first so that the unsigned subtraction cannot wrap, and
        // comparing the distance avoids an overflow in vmAddress + fileSize. With 0x1000 and
        // 0x800, 0x17FF is inside and 0x1800 is not.
        return segment.name == "__TEXT" && address >= segment.vmAddress && address - segment.vmAddress < segment.fileSize;
    });
}

std::shared_ptr<const ExecutableInspection> MachOFormatRules::sliceInspection(const ExecutableInspection& inspection,
                                                                              const MachOSlice& slice) {
    // Only the copy is changed, so the caller's inspection keeps its own imports and exports.
    auto copy = std::make_shared<ExecutableInspection>(inspection);
    copy->importsByAddress = slice.importSlots;
    copy->exportsByAddress = slice.exports;
    return copy;
}

} // namespace kx
