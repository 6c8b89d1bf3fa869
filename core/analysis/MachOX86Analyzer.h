/*
 * Adapts the shared x86 analysis to Mach-O slices. Entry, name, seed and banner questions go to a
 * MachOFormatRules object built for the call, which reads back through this analyzer and its
 * slice. Function ownership and labels combine those rules with the x86 code. The two final
 * classes add just the processor mode and a clone of their own type.
 */
#pragma once

#include "analysis/MachOAnalyzer.h"
#include "analysis/X86ExecutableAnalyzer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// The x86 analyzers of a Mach-O slice: 64-bit for x86-64, 32-bit for every
// other processor type that the user picks.
class MachOX86Analyzer : public X86ExecutableAnalyzer, public MachOAnalyzer {
public:
    MachOX86Analyzer(const ExecutableInspection& inspection, MachOExecutable machO, MachOSlice slice);

    const MachOExecutable& machO() const override { return *machO_; }
    const MachOSlice& slice() const override { return *slice_; }
    // Holds references to this analyzer, the file and the slice, so the result must not outlive
    // the analyzer.
    MachOFormatRules rules() const { return MachOFormatRules(*this, *machO_, *slice_); }

    // ExecutableAnalyzer
    std::optional<std::uint64_t> entryPoint() const override { return rules().entryPoint(); }
    std::optional<EntryDisassembly> entryDisassembly() const override { return rules().entryDisassembly(); }
    std::optional<std::string> symbolName(std::uint64_t address) const override { return rules().symbolName(address); }
    std::optional<std::uint64_t> functionStart(std::uint64_t address) const override {
        return rules().functionStart(address);
    }
    std::optional<SectionBanner> sectionBanner(std::uint64_t address) const override {
        return rules().sectionBanner(address);
    }
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const override {
        return rules().allSymbols(flowLabels());
    }
    // The function-start table first, then the base class's answer when the table has no match.
    std::optional<std::uint64_t> owningFunction(std::uint64_t address) const override;
    std::vector<std::uint64_t> knownFunctionStarts() const override { return rules().knownFunctionStarts(); }
    std::optional<std::uint64_t> addressForName(const std::string& name) const override {
        return rules().addressForName(name);
    }

    // X86AnalysisHost
    X86ImageKind kind() const override { return X86ImageKind::machO; }
    std::vector<std::uint64_t> codeSeeds() const override { return rules().codeSeeds(); }
    // The table alone, without the fallback of owningFunction: empty when the last start at or
    // below the address lies in another executable range.
    std::optional<std::uint64_t> boundingFunction(std::uint64_t address) const override {
        return rules().tableOwningFunction(address);
    }
    std::map<std::uint64_t, CodeLabel> makeLabels(const X86CodeFlowBuilder& builder) const override;

private:
    // Shared and const, so the copies made by clone() point to the same parsed file and slice
    // instead of duplicating them.
    std::shared_ptr<const MachOExecutable> machO_;
    std::shared_ptr<const MachOSlice> slice_;
};

// Every slice that is neither x86-64 nor arm64, disassembled as 32-bit x86.
class MachO32ExecutableAnalyzer final : public MachOX86Analyzer {
public:
    using MachOX86Analyzer::MachOX86Analyzer;
    X86AddressMode mode() const override { return X86AddressMode::protected32; }

protected:
    // Copies the object as its final type, so the copy keeps its mode.
    std::shared_ptr<ExecutableAnalyzer> clone() const override {
        return std::make_shared<MachO32ExecutableAnalyzer>(*this);
    }
};

// Decodes the slice in 64-bit mode; all other behavior comes from the shared base.
class MachO64ExecutableAnalyzer final : public MachOX86Analyzer {
public:
    using MachOX86Analyzer::MachOX86Analyzer;
    X86AddressMode mode() const override { return X86AddressMode::long64; }

protected:
    std::shared_ptr<ExecutableAnalyzer> clone() const override {
        return std::make_shared<MachO64ExecutableAnalyzer>(*this);
    }
};

} // namespace kx
