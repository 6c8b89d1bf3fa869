#pragma once

#include "analysis/ExecutableAnalyzer.h"
#include "executables/MachOExecutable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// An analyzer of one slice of a thin or universal Mach-O file.
class MachOAnalyzer {
public:
    virtual ~MachOAnalyzer() = default;
    virtual const MachOExecutable& machO() const = 0;
    virtual const MachOSlice& slice() const = 0;
};

// The rules the Mach-O analyzers share, over one analyzer and its slice: the
// entry point and its screen, names from custom names, imports and the
// slice's symbols (never exports), function starts, seeds and banners.
class MachOFormatRules {
public:
    MachOFormatRules(const ExecutableAnalyzer& analyzer, const MachOExecutable& machO, const MachOSlice& slice)
        : analyzer_(analyzer), machO_(machO), slice_(slice) {}

    // An LC_MAIN offset or a thread-state address, only where it maps to file contents.
    std::optional<std::uint64_t> entryPoint() const;
    std::optional<EntryDisassembly> entryDisassembly() const;
    // The custom name, the import, the slice's symbol.
    std::optional<std::string> symbolName(std::uint64_t address) const;
    // Custom names, labels, the slice's symbols, imports.
    std::optional<std::uint64_t> addressForName(const std::string& name) const;
    // The last function start at or below the address when both lie in one
    // executable range.
    std::optional<std::uint64_t> tableOwningFunction(std::uint64_t address) const;
    // Nothing for an address that is not code; else its owner or the address itself.
    std::optional<std::uint64_t> functionStart(std::uint64_t address) const;
    std::vector<std::uint64_t> knownFunctionStarts() const;
    // The entry point, the exports, the executable function starts, the extra seeds; repeats kept.
    std::vector<std::uint64_t> codeSeeds() const;
    // Custom names, imports, the slice's symbols, the flow's labels.
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols(const std::map<std::uint64_t, CodeLabel>* labels) const;
    // The code section that starts exactly at the address, numbered among all sections.
    std::optional<SectionBanner> sectionBanner(std::uint64_t address) const;
    // Inside the file-backed part of a "__TEXT" segment.
    bool isCodeAddress(std::uint64_t address) const;

    // The inspection with the imports and exports of the slice, which for a
    // slice other than the preferred one differ from those read first.
    static std::shared_ptr<const ExecutableInspection> sliceInspection(const ExecutableInspection& inspection,
                                                                       const MachOSlice& slice);

private:
    bool isExecutable(std::uint64_t address) const;

    const ExecutableAnalyzer& analyzer_;
    const MachOExecutable& machO_;
    const MachOSlice& slice_;
};

} // namespace kx
