/*
 * Answers questions about addresses in a PE image: names, function starts, source lines, modules,
 * section banners and pointers to code held in data. Most queries turn the virtual address into an
 * image-relative one with rva() and ask the debug symbols first; the function queries then turn to
 * the runtime function table. symbols() can be null, so its result is tested before use. For
 * pointers in data, pointerRanges() picks the file ranges, scanDataCodePointers() reads the words
 * there, and splitDataCodePointers() separates function starts from addresses inside functions.
 */
#include "analysis/PEFormatAnalyzer.h"

#include "analysis/DisassemblyAnnotations.h"
#include "debuginfo/NameUndecorator.h"
#include "debuginfo/PathComponents.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

// The lower bound is tested first so that the subtraction cannot wrap. With an image base of
// 0x140000000, address 0x140001000 gives 0x1000, while one more than 0xFFFFFFFF above the base
// gives nothing, since it would not fit 32 bits.
std::optional<std::uint32_t> PEFormatRules::rva(std::uint64_t address) const {
    const std::uint64_t base = imageBase();
    if (address < base || address - base > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(address - base);
}

// A symbol that carries the shared string literal name is shown as a preview of its text instead.
// Each step that fails on the way hands back the shared name, so such a symbol never loses its
// label.
std::optional<std::string> PEFormatRules::labelName(std::uint64_t address, ByteView image) const {
    auto name = analyzer_.symbolName(address);
    if (name != NameUndecorator::stringLiteralName) return name;
    const auto offset = analyzer_.fileOffset(address);
    if (!offset || std::uint64_t(*offset) >= image.size()) return name;
    const std::uint64_t start = std::uint64_t(*offset);
    // Up to the end of the section that holds it, as the previews read.
    const auto end = analyzer_.addressMap().regionEnd(FileOffset(start));
    // An end at or before the start would make the unsigned count below wrap to a huge value.
    if (!end || end->value <= start) return name;
    // The smallest of three bounds: the rest of the section, the rest of the image and the preview
    // read limit. The first two keep the subspan inside both.
    const std::uint64_t count =
        std::min({end->value - start, image.size() - start, std::uint64_t(stringPreviewReadLimit)});
    const auto text = stringLiteralPreview(image.subspan(std::size_t(start), std::size_t(count)), stringPreviewMinimum,
                                           stringPreviewMaximum);
    return text ? text : name;
}

// The order sets the priority: a custom name hides an import, an import hides an export, and debug
// symbols come last. The first three maps are keyed by full address, so they also answer when
// there are no debug symbols.
std::optional<std::string> PEFormatRules::plainSymbolName(std::uint64_t address) const {
    if (const auto it = analyzer_.customNames().find(address); it != analyzer_.customNames().end()) return it->second;
    const ExecutableInspection& inspection = analyzer_.inspection();
    if (const auto it = inspection.importsByAddress.find(address); it != inspection.importsByAddress.end())
        return it->second;
    if (const auto it = inspection.exportsByAddress.find(address); it != inspection.exportsByAddress.end())
        return it->second;
    const auto relative = rva(address);
    if (!relative || !symbols()) return std::nullopt;
    if (const auto symbol = symbols()->symbolAtRVA(*relative)) return symbol->name;
    return std::nullopt;
}

// The subtraction is unsigned and relies on the nearest symbol lying at or before the address. A
// symbol at 0x1000 asked about 0x1010 gives its name and 0x10.
std::optional<std::pair<std::string, std::uint64_t>> PEFormatRules::symbolOffset(std::uint64_t address) const {
    const auto relative = rva(address);
    if (!relative || !symbols()) return std::nullopt;
    const auto symbol = symbols()->nearestCodeSymbol(*relative);
    if (!symbol) return std::nullopt;
    return std::pair(symbol->name, static_cast<std::uint64_t>(*relative - symbol->rva));
}

// The first source that knows the name wins. Debug symbols come before imports and exports here
// but after them in plainSymbolName(), so a name and its address need not map back to each other
// when the sources disagree.
std::optional<std::uint64_t> PEFormatRules::addressForName(const std::string& name) const {
    if (const auto address = analyzer_.customNameAddress(name)) return address;
    if (const auto address = analyzer_.labelAddress(name)) return address;
    if (symbols())
        if (const auto relative = symbols()->rvaForName(name)) return imageBase() + *relative;
    if (const auto address = analyzer_.importAddress(name)) return address;
    return analyzer_.exportAddress(name);
}

// An executable address always gets an answer: the start of the nearest code symbol, else of the
// runtime function around it, else the address itself. Callers therefore cannot tell a known start
// from the fallback by the result alone.
std::optional<std::uint64_t> PEFormatRules::functionStart(std::uint64_t address) const {
    if (!analyzer_.isExecutableAddress(address)) return std::nullopt;
    const auto relative = rva(address);
    if (relative && symbols())
        if (const auto symbol = symbols()->nearestCodeSymbol(*relative); symbol && DebugSymbol::isCode(symbol->kind))
            return imageBase() + symbol->rva;
    if (relative)
        if (const auto entry = analyzer_.inspection().runtimeFunctionContaining(*relative))
            return imageBase() + entry->begin;
    return address;
}

// Stricter than functionStart(): the symbol must contain the address, not just be the nearest, and
// there is no fallback to the address itself. Executability is not tested, so an address in a data
// section can be asked about too.
std::optional<std::uint64_t> PEFormatRules::tableOwningFunction(std::uint64_t address) const {
    const auto relative = rva(address);
    if (!relative) return std::nullopt;
    if (symbols())
        if (const auto symbol = symbols()->symbolContaining(*relative)) return imageBase() + symbol->rva;
    if (const auto entry = analyzer_.inspection().runtimeFunctionContaining(*relative))
        return imageBase() + entry->begin;
    return std::nullopt;
}

std::vector<std::uint64_t> PEFormatRules::debugFunctionStarts() const {
    std::vector<std::uint64_t> starts;
    if (symbols())
        for (const std::uint32_t relative : symbols()->functionStarts())
            if (analyzer_.isExecutableAddress(imageBase() + relative)) starts.push_back(imageBase() + relative);
    return starts;
}

// The two sources are simply joined: a function known to both appears twice and the result is not
// in address order, so a caller that needs a sorted set must make one.
std::vector<std::uint64_t> PEFormatRules::knownFunctionStarts() const {
    std::vector<std::uint64_t> starts = debugFunctionStarts();
    for (const RuntimeFunction& entry : analyzer_.inspection().runtimeFunctions)
        if (analyzer_.isExecutableAddress(imageBase() + entry.begin)) starts.push_back(imageBase() + entry.begin);
    return starts;
}

std::optional<std::string> PEFormatRules::functionSignature(std::uint64_t address) const {
    const auto relative = rva(address);
    if (!relative || !symbols()) return std::nullopt;
    return symbols()->signature(*relative);
}

std::optional<SourceLine> PEFormatRules::sourceLine(std::uint64_t address) const {
    const auto relative = rva(address);
    if (!relative || !symbols()) return std::nullopt;
    const auto line = symbols()->sourceLine(*relative);
    if (!line) return std::nullopt;
    return SourceLine{line->first, line->second};
}

// The full paths are compared, but just their last components are kept. A module whose object file
// is empty or the same as its name gets no library.
ExecutableModule PEFormatRules::makeModule(std::int64_t index, const DebugModule& module) const {
    ExecutableModule result{index, pathLastComponent(module.name), std::nullopt};
    if (!module.objectFile.empty() && module.objectFile != module.name)
        result.library = pathLastComponent(module.objectFile);
    return result;
}

std::optional<ExecutableModule> PEFormatRules::module(std::uint64_t address) const {
    const auto relative = rva(address);
    if (!relative || !symbols()) return std::nullopt;
    const auto index = symbols()->moduleIndex(*relative);
    // The index comes from a separate lookup, so it is checked against the list before it is used
    // as a subscript.
    if (!index || *index >= symbols()->modules().size()) return std::nullopt;
    return makeModule(*index, symbols()->modules()[*index]);
}

std::vector<ExecutableModule> PEFormatRules::modules() const {
    std::vector<ExecutableModule> result;
    if (!symbols()) return result;
    for (const auto& entry : symbols()->modulesWithCode()) result.push_back(makeModule(entry.index, entry.module));
    return result;
}

std::optional<std::uint64_t> PEFormatRules::moduleFirstCodeAddress(std::int64_t index) const {
    if (!symbols()) return std::nullopt;
    const auto it = symbols()->firstCodeRVAByModule().find(index);
    if (it == symbols()->firstCodeRVAByModule().end()) return std::nullopt;
    return imageBase() + it->second;
}

// Debug symbols are appended to the common ones without dropping repeats, so one address may
// appear under several names.
std::vector<std::pair<std::uint64_t, std::string>> PEFormatRules::allSymbols() const {
    auto result = analyzer_.commonSymbols();
    if (symbols())
        for (const DebugSymbol& symbol : symbols()->symbols()) result.emplace_back(imageBase() + symbol.rva, symbol.name);
    return result;
}

std::optional<SectionBanner> PEFormatRules::sectionBanner(std::uint64_t address) const {
    int index = 0;
    for (const ExecutableSection& section : analyzer_.inspection().sections) {
        // Counted before the filter, so the number is the one-based place among all sections: code
        // in the third section reports 3 even when the first two hold data.
        ++index;
        if (imageBase() + section.rva != address || !(section.characteristics & ExecutableSection::memExecute)) continue;
        return SectionBanner{index, section.name.str(), address, section.virtualSize, section.rawOffset, section.rawSize};
    }
    return std::nullopt;
}

std::optional<EntryDisassembly> PEFormatRules::entryDisassembly() const {
    if (!entryPoint()) return std::nullopt;
    const auto offset = analyzer_.inspection().fileOffsetForRVA(pe_.entryPointRVA(), 1);
    if (!offset) return std::nullopt;
    return EntryDisassembly{*offset, localized("exe_pe_entrypoint_disassembly_title")};
}

// One mask tests both flags, and either of them excludes the section. Characteristics of
// 0x42000040 are refused for the 0x02000000 bit alone.
bool PEFormatRules::mayHoldCodePointers(const ExecutableSection& section) {
    constexpr std::uint32_t memDiscardable = 0x02000000;
    return !(section.characteristics & (ExecutableSection::memExecute | memDiscardable)) && section.name != ".rsrc" &&
           section.name != ".reloc";
}

// An address that is itself a start is not held by its own function. With a function at 0x1000,
// 0x1010 gives that function and 0x1000 does not. When the symbol starts exactly at the address,
// the runtime table is still asked, as its entry may begin earlier.
std::optional<std::uint64_t> PEFormatRules::functionStrictlyHolding(std::uint64_t address) const {
    const auto relative = rva(address);
    if (!relative) return std::nullopt;
    if (symbols())
        if (const auto symbol = symbols()->symbolContaining(*relative); symbol && symbol->rva < *relative)
            return imageBase() + symbol->rva;
    if (const auto entry = analyzer_.inspection().runtimeFunctionContaining(*relative); entry && entry->begin < *relative)
        return imageBase() + entry->begin;
    return std::nullopt;
}

// Whatever no known function strictly holds counts as a start, including code that neither the
// symbols nor the runtime table cover. Order and repeats are kept.
DataCodePointers PEFormatRules::splitDataCodePointers(const std::vector<std::uint64_t>& values) const {
    DataCodePointers split;
    for (const std::uint64_t value : values) {
        if (const auto function = functionStrictlyHolding(value)) split.inside.push_back({value, *function});
        else split.starts.push_back(value);
    }
    return split;
}

// Gives file offsets, not addresses. An absent relocation list means the whole raw data of each
// suitable section, whereas an empty list means no range at all. The slots must be ascending for
// the binary search. With a section at 0x2000, raw offset 0x600 and width 8, slots 0x2010 and
// 0x2018 become the one range 0x610 to 0x620.
std::vector<std::pair<std::uint64_t, std::uint64_t>>
PEFormatRules::pointerRanges(const std::vector<ExecutableSection>& sections,
                             const std::optional<std::vector<std::uint32_t>>& pointerRelocations, std::uint64_t width) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const ExecutableSection& section : sections) {
        if (!mayHoldCodePointers(section) || section.rawSize == 0) continue;
        if (!pointerRelocations) {
            ranges.emplace_back(section.rawOffset, section.rawEnd());
            continue;
        }
        // The patched words inside the section's file bytes; adjacent ones make one range.
        const auto& slots = *pointerRelocations;
        const std::uint64_t first = section.rva;
        const std::uint64_t last = first + section.rawSize;
        for (auto it = std::lower_bound(slots.begin(), slots.end(), first); it != slots.end() && *it < last; ++it) {
            // The word would run past the raw data, and as the slots ascend, so would the ones
            // after it.
            if (last - *it < width) break;
            const std::uint64_t at = section.rawOffset + (*it - first);
            // A slot that starts before the last range ends meets neither condition and is
            // dropped, so ranges never overlap: after 0x610 to 0x618, a slot at 0x614 adds
            // nothing.
            if (!ranges.empty() && ranges.back().second == at) ranges.back().second = at + width;
            else if (ranges.empty() || ranges.back().second < at) ranges.emplace_back(at, at + width);
        }
    }
    return ranges;
}

// Without a relocation list nothing can be ruled out. With one, the address must be exactly the
// start of a slot.
bool PEFormatRules::mayHoldPointer(std::uint64_t address) const {
    const auto& slots = analyzer_.inspection().pointerRelocations;
    if (!slots) return true;
    const auto relative = rva(address);
    return relative && std::binary_search(slots->begin(), slots->end(), *relative);
}

DataCodePointers PEFormatRules::scanDataCodePointers(ByteView bytes) const {
    std::vector<std::uint64_t> found;
    const std::uint64_t width = pe_.is64() ? 8 : 4;
    const ExecutableInspection& inspection = analyzer_.inspection();
    for (const auto& [start, end] : pointerRanges(inspection.sections, inspection.pointerRelocations, width)) {
        // Section headers may claim more raw data than the bytes at hand.
        const std::uint64_t limit = std::min<std::uint64_t>(end, bytes.size());
        // Rounds the start up to a multiple of the width, so 0x605 with width 8 begins at 0x608.
        // The test against start ends the loop if that rounding wrapped.
        for (std::uint64_t at = (start + width - 1) / width * width; at >= start && rangeFits(at, width, limit); at += width) {
            const std::uint64_t value = width == 8 ? readUInt64LE(bytes, static_cast<std::int64_t>(at))
                                                   : readUInt32LE(bytes, static_cast<std::int64_t>(at));
            if (value >= imageBase() && analyzer_.isExecutableAddress(value)) found.push_back(value);
        }
    }
    return splitDataCodePointers(found);
}

} // namespace kx
