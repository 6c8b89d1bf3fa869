#pragma once

#include "analysis/AnalyzerQueries.h"
#include "executables/ExecutableAddressMap.h"
#include "isa/x86/X86AddressMode.h"

namespace kx {

// AnalyzerQueries of a flat x86 image (PE, Mach-O): everything from its
// address map, decoding in one mode.
class AddressMapQueries : public AnalyzerQueries {
public:
    AddressMapQueries(const ExecutableAddressMap& map, X86AddressMode mode, const CodeFlow* flow = nullptr)
        : map_(map), mode_(mode), flow_(flow) {}

    bool isMapped(std::uint64_t address) const override;
    bool isExecutableAddress(std::uint64_t address) const override;
    std::optional<std::int64_t> fileOffset(std::uint64_t address) const override;
    std::optional<std::uint64_t> virtualAddress(std::int64_t fileOffset) const override;
    std::optional<std::int64_t> regionEnd(std::int64_t fileOffset) const override;
    const CodeFlow* codeFlow() const override { return flow_; }
    std::unique_ptr<DecodedInstruction> firstInstruction(std::uint64_t address, ByteView bytes) const override;
    // The first x86 instruction of the bytes, or null; real-mode code in its code segment.
    static std::unique_ptr<DecodedInstruction> decodeFirst(std::uint64_t address, ByteView bytes, X86AddressMode mode,
                                                           std::optional<std::uint64_t> codeSegment = std::nullopt);

private:
    const ExecutableAddressMap& map_;
    X86AddressMode mode_;
    const CodeFlow* flow_;
};

} // namespace kx
