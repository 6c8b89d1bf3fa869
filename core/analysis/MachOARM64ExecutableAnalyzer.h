#pragma once

#include "analysis/A64Analyzer.h"
#include "analysis/MachOAnalyzer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// The analyzer of an arm64 Mach-O slice: the slice's entry point, names, function starts,
// seeds and banners, with the ARM64 code flow and call graph.
class MachOARM64ExecutableAnalyzer final : public A64Analyzer, public MachOAnalyzer {
public:
    MachOARM64ExecutableAnalyzer(const ExecutableInspection& inspection, MachOExecutable machO, MachOSlice slice);

    const MachOExecutable& machO() const override { return *machO_; }
    const MachOSlice& slice() const override { return *slice_; }
    MachOFormatRules rules() const { return MachOFormatRules(*this, *machO_, *slice_); }
    // Inside the file-backed part of a "__TEXT" segment.
    bool isCodeAddress(std::uint64_t address) const override { return rules().isCodeAddress(address); }
    // Entry point, exports, executable function starts, extra seeds.
    std::vector<std::uint64_t> codeSeeds() const override { return rules().codeSeeds(); }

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
    std::vector<std::uint64_t> knownFunctionStarts() const override { return rules().knownFunctionStarts(); }
    std::optional<std::uint64_t> addressForName(const std::string& name) const override {
        return rules().addressForName(name);
    }

protected:
    std::shared_ptr<ExecutableAnalyzer> clone() const override {
        return std::make_shared<MachOARM64ExecutableAnalyzer>(*this);
    }
    std::optional<std::uint64_t> tableOwningFunction(std::uint64_t address) const override {
        return rules().tableOwningFunction(address);
    }
    // Code pointers come only from the places that hold them, the rebase slots and the fixup
    // targets: a dylib is based at 0, so any small number in data would land inside a function.
    std::vector<A64CallGraphBuilder::DataRange> dataRanges(ByteView image) const override {
        return A64CallGraphBuilder::rebaseSlotsMachO(image, *slice_);
    }
    std::vector<std::uint64_t> knownCodePointers() const override { return slice_->rebaseCodeTargets; }

private:
    std::shared_ptr<const MachOExecutable> machO_;
    std::shared_ptr<const MachOSlice> slice_;
};

} // namespace kx
