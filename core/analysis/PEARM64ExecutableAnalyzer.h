/*
 * Joins the ARM64 code flow and call graph of A64Analyzer with lookups in a PE image. Nearly every
 * query builds a short-lived PEFormatRules over this analyzer and its image and forwards to it,
 * and the rules read the debug symbols back from the analyzer. The function starts found this way
 * also feed codeSeeds, so table data steers the code flow as well as the names.
 */
#pragma once

#include "analysis/A64Analyzer.h"
#include "analysis/PEFormatAnalyzer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// The analyzer of a PE32+ image for ARM64: the PE names, function tables and PDB queries, with
// the ARM64 code flow and call graph.
class PEARM64ExecutableAnalyzer final : public A64Analyzer, public PEFormatAnalyzer {
public:
    PEARM64ExecutableAnalyzer(std::shared_ptr<const ExecutableInspection> inspection, PEExecutable pe);

    const PEExecutable& pe() const override { return *pe_; }
    // The returned object holds references to this analyzer and to *pe_, so use it at once and
    // don't keep it beyond the analyzer's life.
    PEFormatRules rules() const { return PEFormatRules(*this, *pe_); }
    bool isCodeAddress(std::uint64_t address) const override { return isExecutableAddress(address); }
    // The entry point (also for an entry RVA of 0), the exports, the known function starts, the
    // extra seeds.
    std::vector<std::uint64_t> codeSeeds() const override;

    // With an image base of 0x140000000 and an entry RVA of 0x1000 this gives 0x140001000. It is
    // empty for a library whose entry RVA is 0, so callers must test it.
    std::optional<std::uint64_t> entryPoint() const override { return rules().entryPoint(); }
    std::optional<EntryDisassembly> entryDisassembly() const override { return rules().entryDisassembly(); }
    std::optional<std::string> symbolName(std::uint64_t address) const override {
        return rules().plainSymbolName(address);
    }
    std::optional<std::uint64_t> functionStart(std::uint64_t address) const override {
        return rules().functionStart(address);
    }
    std::optional<std::string> functionSignature(std::uint64_t address) const override {
        return rules().functionSignature(address);
    }
    std::optional<ExecutableModule> module(std::uint64_t address) const override { return rules().module(address); }
    std::vector<ExecutableModule> modules() const override { return rules().modules(); }
    std::optional<SectionBanner> sectionBanner(std::uint64_t address) const override {
        return rules().sectionBanner(address);
    }
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const override { return rules().allSymbols(); }
    std::optional<std::uint64_t> moduleFirstCodeAddress(std::int64_t index) const override {
        return rules().moduleFirstCodeAddress(index);
    }
    std::optional<SourceLine> sourceLine(std::uint64_t address) const override { return rules().sourceLine(address); }
    // codeSeeds adds these to the code flow's starting points, so a change here also changes which
    // code is followed.
    std::vector<std::uint64_t> knownFunctionStarts() const override { return rules().knownFunctionStarts(); }
    std::optional<std::uint64_t> addressForName(const std::string& name) const override {
        return rules().addressForName(name);
    }

protected:
    // The copy shares the parsed image through pe_ instead of duplicating it.
    std::shared_ptr<ExecutableAnalyzer> clone() const override {
        return std::make_shared<PEARM64ExecutableAnalyzer>(*this);
    }
    std::optional<std::uint64_t> tableOwningFunction(std::uint64_t address) const override {
        return rules().tableOwningFunction(address);
    }
    // The byte view goes unused because the ranges follow from the section table and the pointer
    // relocations alone.
    std::vector<A64CallGraphBuilder::DataRange> dataRanges(ByteView) const override {
        return A64CallGraphBuilder::dataRangesPE(inspection_->sections, inspection_->pointerRelocations);
    }
    bool mayHoldPointer(std::uint64_t address) const override { return rules().mayHoldPointer(address); }
    DataCodePointers splitDataCodePointers(std::vector<std::uint64_t> values) const override {
        return rules().splitDataCodePointers(values);
    }
    std::vector<std::uint64_t> debugFunctionStarts() const override { return rules().debugFunctionStarts(); }
    std::optional<std::string> labelName(std::uint64_t address, ByteView image) const override {
        return rules().labelName(address, image);
    }

private:
    // Const because clones point at the same image: a change made through one would show in the
    // others.
    std::shared_ptr<const PEExecutable> pe_;
};

} // namespace kx
