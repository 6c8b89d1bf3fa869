/*
 * Translates between RVAs and file offsets through the section table, and collects diagnostics
 * without letting them grow unbounded. Both directions try the headers first, where the two
 * numbers are equal, and then ask sectionHolding() for the section that answers.
 */
#include "executables/ExecutableInspection.h"

#include "foundation/CheckedMath.h"
#include "foundation/LocatedDiagnosticText.h"

#include <algorithm>

namespace kx {

std::optional<SectionIndex::Hit> ExecutableInspection::sectionHolding(SectionIndex::Space space,
                                                                 std::uint64_t position) const {
    // The index is trusted only while it covers as many sections as the table has; otherwise the
    // sections themselves are scanned.
    if (sectionIndex && sectionIndex->sectionCount() == sections.size()) return sectionIndex->find(space, position);
    return SectionIndex::scan(sections, space, position);
}

std::optional<RVARegion> ExecutableInspection::regionForRVA(std::uint64_t rva) const {
    if (rva >= (1ull << 32)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize, 0));
    if (rva < sizeOfHeaders) return RVARegion{0, std::min(sizeOfHeaders, size), 0};
    const auto hit = sectionHolding(SectionIndex::Space::rawRVA, rva);
    if (!hit) return std::nullopt;
    // The stretch where this section answers, inside its raw data in the file.
    const auto& s = sections[hit->section];
    // Raw data may run past the end of the file: 0x400 bytes at 0x1000 in a file of 0x1200 leave
    // 0x200, so a section at RVA 0x2000 ends at 0x2200 here.
    const std::uint64_t inFile = s.rawOffset < size ? std::min<std::uint64_t>(s.rawSize, size - s.rawOffset) : 0;
    const std::uint64_t start = std::max(hit->start, sizeOfHeaders);
    const std::uint64_t end = std::min(hit->end, s.rva + inFile);
    // An RVA beyond the raw data can put end below start; the region is then empty, not reversed.
    return RVARegion{start, std::max(start, end), s.rawOffset + (start - s.rva)};
}

std::optional<std::int64_t> ExecutableInspection::fileOffsetForRVA(std::uint64_t rva, std::int64_t length) const {
    const auto region = regionForRVA(rva);
    return region ? region->fileOffset(rva, length) : std::nullopt;
}

std::optional<std::uint64_t> ExecutableInspection::rvaForFileOffset(std::int64_t offset) const {
    if (offset < 0) return std::nullopt;
    const auto o = static_cast<std::uint64_t>(offset);
    if (o < sizeOfHeaders) return o;
    const auto hit = sectionHolding(SectionIndex::Space::fileOffset, o);
    if (!hit) return std::nullopt;
    const auto& s = sections[hit->section];
    // With raw offset 0x400 and RVA 0x1000, offset 0x450 becomes 0x1050.
    return o - s.rawOffset + s.rva;
}

std::optional<RuntimeFunction> ExecutableInspection::runtimeFunctionContaining(std::uint32_t rva) const {
    return runtimeFunctions.containing(rva);
}

void ExecutableInspection::addDiagnostic(ExecutableDiagnostic diagnostic) {
    // The first diagnostic of a kind is kept even when the list is full, so the list can exceed
    // maxDiagnostics, but no kind goes missing.
    const bool newKind = diagnosticKinds.insert(diagnostic.kind).second;
    if (diagnostics.size() < maxDiagnostics || newKind)
        diagnostics.push_back(std::move(diagnostic));
    else
        ++droppedDiagnostics;
}

std::vector<std::string> ExecutableInspection::warnings() const {
    std::vector<std::string> texts;
    for (const auto& d : diagnostics) {
        std::string text = diagnosticMessage(d);
        // Equal texts are reported once, at their first place.
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
    }
    return texts;
}

bool ExecutableInspection::hasWarning(const std::string& text) const {
    const auto texts = warnings();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace kx
