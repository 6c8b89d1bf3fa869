#pragma once

#include "analysis/MachOAnalyzer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// The analyzer of an arm64 Mach-O slice. It answers everything the slice
// itself tells: the entry point, names, function starts, seeds, banners and
// the code-address test. ARM64 code is not followed yet: there is never a
// code flow, withCodeFlow hands back a copy without one and the call graph
// is empty, so the function starts are the only functions it knows.
class MachOARM64ExecutableAnalyzer final : public ExecutableAnalyzer, public MachOAnalyzer {
public:
    MachOARM64ExecutableAnalyzer(const ExecutableInspection& inspection, MachOExecutable machO, MachOSlice slice);

    const MachOExecutable& machO() const override { return *machO_; }
    const MachOSlice& slice() const override { return *slice_; }
    MachOFormatRules rules() const { return MachOFormatRules(*this, *machO_, *slice_); }
    // Inside the file-backed part of a "__TEXT" segment.
    bool isCodeAddress(std::uint64_t address) const { return rules().isCodeAddress(address); }
    // Entry point, exports, executable function starts, extra seeds.
    std::vector<std::uint64_t> codeSeeds() const { return rules().codeSeeds(); }

    AnalyzerDisassembler disassembler() const override { return A64Disassembler(); }
    std::optional<std::uint64_t> entryPoint() const override { return rules().entryPoint(); }
    std::optional<EntryDisassembly> entryDisassembly() const override { return rules().entryDisassembly(); }
    std::optional<std::string> symbolName(std::uint64_t address) const override { return rules().symbolName(address); }
    std::optional<std::uint64_t> functionStart(std::uint64_t address) const override {
        return rules().functionStart(address);
    }
    std::optional<SectionBanner> sectionBanner(std::uint64_t address) const override {
        return rules().sectionBanner(address);
    }
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const override { return rules().allSymbols(nullptr); }
    std::optional<std::uint64_t> owningFunction(std::uint64_t address) const override {
        return rules().tableOwningFunction(address);
    }
    std::vector<std::uint64_t> knownFunctionStarts() const override { return rules().knownFunctionStarts(); }
    std::optional<CallGraph> buildCallGraph(const std::shared_ptr<const Bytes>&, const CallGraphProgress&) const override {
        return CallGraph();
    }
    std::optional<std::uint64_t> addressForName(const std::string& name) const override {
        return rules().addressForName(name);
    }
    std::optional<std::string> originText(const Origin&, std::uint64_t) const override { return "?"; }
    Architecture architecture() const override { return Architecture::arm64; }
    std::shared_ptr<const CodeFlow> codeFlow() const override { return nullptr; }
    AnalyzerPtr withCodeFlow(const std::shared_ptr<const Bytes>&) const override { return clone(); }

protected:
    std::shared_ptr<ExecutableAnalyzer> clone() const override {
        return std::make_shared<MachOARM64ExecutableAnalyzer>(*this);
    }
    void dropCodeFlow() override {}
    const std::map<std::uint64_t, CodeLabel>* flowLabels() const override { return nullptr; }

private:
    std::shared_ptr<const MachOExecutable> machO_;
    std::shared_ptr<const MachOSlice> slice_;
};

} // namespace kx
