#pragma once

#include "analysis/DataCodePointers.h"
#include "analysis/ExecutableAnalyzer.h"
#include "executables/PEExecutable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// An analyzer of a PE image (32-bit x86, x86-64 or ARM64).
class PEFormatAnalyzer {
public:
    virtual ~PEFormatAnalyzer() = default;
    virtual const PEExecutable& pe() const = 0;
};

// The rules the PE analyzers share, over one analyzer and its PE image:
// addresses relative to the image base, names from custom names, imports,
// exports and the PDB, function starts from the PDB and the exception
// table, the PDB queries, section banners and the entry screen.
class PEFormatRules {
public:
    PEFormatRules(const ExecutableAnalyzer& analyzer, const PEExecutable& pe) : analyzer_(analyzer), pe_(pe) {}

    std::uint64_t imageBase() const { return pe_.imageBase(); }
    // A library whose entry RVA is 0 has no entry point; a program with one starts at its
    // image base, as the loader runs it.
    std::optional<std::uint64_t> entryPoint() const {
        constexpr std::uint16_t libraryImage = 0x2000;
        if (pe_.entryPointRVA() == 0 && (pe_.coff.characteristics & libraryImage)) return std::nullopt;
        return imageBase() + pe_.entryPointRVA();
    }
    // Defined for addresses in [image base, image base + 2^32).
    std::optional<std::uint32_t> rva(std::uint64_t address) const;

    // The custom name, the import, the export, the PDB symbol that starts there.
    std::optional<std::string> plainSymbolName(std::uint64_t address) const;
    // The name of a code-flow label: the analyzer's symbol name, but a string
    // literal, which the PDB names only "`string'", by a quoted preview of its
    // text in the image.
    std::optional<std::string> labelName(std::uint64_t address, ByteView image) const;
    // The PDB symbol holding the address and the distance from its start.
    std::optional<std::pair<std::string, std::uint64_t>> symbolOffset(std::uint64_t address) const;
    // Custom names, labels, the PDB, imports, exports.
    std::optional<std::uint64_t> addressForName(const std::string& name) const;
    std::optional<std::uint64_t> functionStart(std::uint64_t address) const;
    // The PDB function, else the exception-table entry that holds the address.
    std::optional<std::uint64_t> tableOwningFunction(std::uint64_t address) const;
    std::vector<std::uint64_t> knownFunctionStarts() const;
    // The PDB's functions that start at executable addresses, in the PDB's order.
    std::vector<std::uint64_t> debugFunctionStarts() const;
    std::optional<std::string> functionSignature(std::uint64_t address) const;
    std::optional<SourceLine> sourceLine(std::uint64_t address) const;
    std::optional<ExecutableModule> module(std::uint64_t address) const;
    std::vector<ExecutableModule> modules() const;
    std::optional<std::uint64_t> moduleFirstCodeAddress(std::int64_t index) const;
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const;
    std::optional<SectionBanner> sectionBanner(std::uint64_t address) const;
    std::optional<EntryDisassembly> entryDisassembly() const;
    // Values in data that point at executable addresses, in file order:
    // pointer-sized words at aligned offsets of pointerRanges, split by
    // splitDataCodePointers.
    DataCodePointers scanDataCodePointers(ByteView bytes) const;
    // Function starts, and the addresses that lie strictly inside a function
    // the PDB or the exception table bounds (jump targets, no functions).
    DataCodePointers splitDataCodePointers(const std::vector<std::uint64_t>& values) const;
    std::optional<std::uint64_t> functionStrictlyHolding(std::uint64_t address) const;
    // File ranges [first, second) that may hold pointers: where the image has
    // base relocations only the words they patch (a word no relocation covers
    // holds no pointer), else whole sections that mayHoldCodePointers.
    static std::vector<std::pair<std::uint64_t, std::uint64_t>>
    pointerRanges(const std::vector<ExecutableSection>& sections,
                  const std::optional<std::vector<std::uint32_t>>& pointerRelocations, std::uint64_t width);
    // Whether the pointer-sized word at an address may hold a pointer by the
    // base relocations.
    bool mayHoldPointer(std::uint64_t address) const;
    // Whether the scan reads a section: not code, resources, relocations or
    // what the loader discards (debug sections full of code addresses).
    static bool mayHoldCodePointers(const ExecutableSection& section);

private:
    const DebugSymbols* symbols() const { return analyzer_.debugSymbols().get(); }
    ExecutableModule makeModule(std::int64_t index, const DebugModule& module) const;

    const ExecutableAnalyzer& analyzer_;
    const PEExecutable& pe_;
};

} // namespace kx
