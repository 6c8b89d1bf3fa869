#pragma once

#include "analysis/X86ExecutableAnalyzer.h"
#include "executables/MZHeader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// The analyzer of a DOS program: real-mode code in the load module behind
// the header, addressed linearly from 0 and shown as segment:offset. The
// entry is the header's CS:IP; the program has no symbols of its own.
class MZExecutableAnalyzer final : public X86ExecutableAnalyzer {
public:
    MZExecutableAnalyzer(std::shared_ptr<const ExecutableInspection> inspection, const MZHeader& header);

    const MZHeader& mzHeader() const { return header_; }
    // ((header paragraphs + CS) x 16 + IP) cut to 20 bits: a CS:IP past 1 MiB wraps.
    std::int64_t entryFileOffset() const;
    // The segment the flow decoded the address in, else the initial code
    // segment when the address lies in its 64 KiB, else address / 16.
    std::uint64_t codeSegment(std::uint64_t address) const;

    // ExecutableAnalyzer
    std::optional<std::uint64_t> entryPoint() const override;
    std::optional<EntryDisassembly> entryDisassembly() const override;
    bool isExecutableAddress(std::uint64_t address) const override;
    std::optional<std::string> symbolName(std::uint64_t) const override { return std::nullopt; }
    AnalyzerDisassembler disassemblerForAddress(std::uint64_t address) const override {
        return RealMode16Disassembler(codeSegment(address));
    }
    // segment:offset, four digits or more each.
    std::string addressText(std::uint64_t address) const override;
    std::string formatAddress(std::uint64_t address, std::optional<std::uint64_t> segment) const override;
    std::optional<std::uint64_t> functionStart(std::uint64_t address) const override;
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const override { return commonSymbols(); }
    // Labels, imports, exports; custom names are not searched.
    std::optional<std::uint64_t> addressForName(const std::string& name) const override;
    std::vector<std::uint64_t> knownFunctionStarts() const override { return {}; }

    // X86AnalysisHost
    X86ImageKind kind() const override { return X86ImageKind::mz; }
    X86AddressMode mode() const override { return X86AddressMode::real16; }
    std::vector<std::uint64_t> codeSeeds() const override;
    // CS and SS from the header, DS and ES at the program segment prefix, SP's low 16 bits.
    MachineState entryState() const override;
    std::optional<std::uint64_t> initialCodeSegment() const override { return header_.initialCS; }
    // hlt, int 20h, int 27h, and int 21h with AH known to be 00h, 31h or 4Ch.
    bool isProgramTermination(const X86DecodedInstruction& instruction, const MachineState& state) const override;
    std::map<std::uint64_t, CodeLabel> makeLabels(const X86CodeFlowBuilder& builder) const override;

protected:
    std::shared_ptr<ExecutableAnalyzer> clone() const override {
        return std::make_shared<MZExecutableAnalyzer>(*this);
    }

private:
    MZHeader header_;
};

} // namespace kx
