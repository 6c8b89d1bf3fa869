#pragma once

#include "executables/CodeViewInfo.h"
#include "executables/ExecutableDiagnostic.h"
#include "executables/Executable.h"
#include "executables/ExecutableField.h"
#include "executables/ExecutableSection.h"
#include "executables/RuntimeFunctionTable.h"
#include "executables/SectionIndex.h"
#include "executables/SectionList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kx {

// A stretch of PE RVAs backed one to one by file bytes: the headers, or the
// part of one section's raw data that lies in the file.
struct RVARegion {
    std::uint64_t start = 0;     // first RVA
    std::uint64_t end = 0;       // exclusive
    std::uint64_t fileStart = 0; // file offset of start

    bool holds(std::uint64_t rva) const { return rva >= start && rva < end; }
    // File offset of length bytes at rva, when they stay inside the region.
    std::optional<std::int64_t> fileOffset(std::uint64_t rva, std::int64_t length) const {
        if (length <= 0 || !holds(rva) || end - rva < static_cast<std::uint64_t>(length)) return std::nullopt;
        return static_cast<std::int64_t>(fileStart + (rva - start));
    }
};

// What an executable reader makes of a byte buffer: a field tree for display
// plus the model and tables the code analyzers use.
struct ExecutableInspection {
    std::optional<Executable> executable;
    std::string format = "MZ / DOS (16 Bit)";
    std::vector<ExecutableField> groups;
    // Every defect found, in reading order. Past maxDiagnostics only a kind
    // not yet listed is kept; the others are counted.
    std::vector<ExecutableDiagnostic> diagnostics;
    std::uint64_t droppedDiagnostics = 0;
    std::set<std::string> diagnosticKinds; // every kind reported, dropped ones included
    static constexpr std::size_t maxDiagnostics = 1000;
    SectionList sections;            // PE section table
    std::uint64_t sizeOfHeaders = 0; // PE SizeOfHeaders
    std::int64_t fileSize = 0;
    std::map<std::uint64_t, std::string> importsByAddress;
    std::map<std::uint64_t, std::string> exportsByAddress;
    std::optional<std::uint64_t> imageBase; // PE optional header's image base
    std::optional<CodeViewInfo> codeView;
    RuntimeFunctionTable runtimeFunctions; // sorted by begin
    // The RVAs of the words that base relocations patch as whole pointers
    // (32-bit ones in PE32, 64-bit ones in PE32+), ascending. Nothing when the
    // image has no relocations or their table could not be read whole: then
    // no word can be told to hold no pointer.
    std::optional<std::vector<std::uint32_t>> pointerRelocations;
    // Lookup index over `sections`; the reader builds it once the table is
    // read. Without one (or after the table changed size) lookups walk the table.
    std::shared_ptr<const SectionIndex> sectionIndex;

    void indexSections() { sectionIndex = std::make_shared<const SectionIndex>(sections); }
    // The first section whose range in space holds position.
    std::optional<SectionIndex::Hit> sectionHolding(SectionIndex::Space space, std::uint64_t position) const;

    // The region that holds a PE RVA: the headers below sizeOfHeaders, else
    // the first section whose raw data holds it; nothing for RVAs of 2^32
    // and above.
    std::optional<RVARegion> regionForRVA(std::uint64_t rva) const;
    // File offset of length bytes at a PE RVA, when they lie wholly in the
    // headers or in the raw data of the first section that holds the RVA,
    // and in the file.
    std::optional<std::int64_t> fileOffsetForRVA(std::uint64_t rva, std::int64_t length) const;
    // The RVA of a file offset: headers map to themselves, the rest through
    // the first section whose raw data holds it.
    std::optional<std::uint64_t> rvaForFileOffset(std::int64_t offset) const;
    // The runtime function whose range holds the RVA.
    std::optional<RuntimeFunction> runtimeFunctionContaining(std::uint32_t rva) const;

    // The top-level group with this name, or nothing.
    const ExecutableField* group(const std::string& name) const {
        for (const auto& g : groups)
            if (g.name == name) return &g;
        return nullptr;
    }
    void addDiagnostic(ExecutableDiagnostic diagnostic);
    // The localized texts of the diagnostics, in order of first occurrence,
    // each text once: the summary shown above the field tree.
    std::vector<std::string> warnings() const;
    bool hasWarning(const std::string& text) const;
};

// RVA lookups of a walk whose RVAs mostly fall in the region of the one
// before: answers as fileOffsetForRVA, searching only on leaving the region.
class RVARegionCache {
public:
    explicit RVARegionCache(const ExecutableInspection& inspection) : inspection_(inspection) {}

    std::optional<std::int64_t> fileOffset(std::uint64_t rva, std::int64_t length) {
        if (!region_.holds(rva)) region_ = inspection_.regionForRVA(rva).value_or(RVARegion{});
        return region_.fileOffset(rva, length);
    }

private:
    const ExecutableInspection& inspection_;
    RVARegion region_; // empty until the first lookup
};

} // namespace kx
