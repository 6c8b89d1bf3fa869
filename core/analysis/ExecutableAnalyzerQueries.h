#pragma once

#include "analysis/AddressMapQueries.h"
#include "analysis/AnalyzerQueries.h"
#include "analysis/ExecutableAnalyzer.h"

namespace kx {

// The annotation and search questions answered by an executable's analyzer:
// its own executable test and code flow, and decoding with the disassembler
// of each address, so that DOS code decodes in the segment it runs in.
// Holds the analyzer, so it may outlive the caller's copy.
class ExecutableAnalyzerQueries : public AnalyzerQueries {
public:
    explicit ExecutableAnalyzerQueries(AnalyzerPtr analyzer)
        : analyzer_(std::move(analyzer)), flow_(analyzer_->codeFlow()),
          regions_(analyzer_->addressMap(), X86AddressMode::protected32) {}

    bool isMapped(std::uint64_t address) const override { return analyzer_->isMapped(address); }
    bool isExecutableAddress(std::uint64_t address) const override { return analyzer_->isExecutableAddress(address); }
    std::optional<std::int64_t> fileOffset(std::uint64_t address) const override {
        return analyzer_->fileOffset(address);
    }
    std::optional<std::uint64_t> virtualAddress(std::int64_t fileOffset) const override {
        return analyzer_->virtualAddress(fileOffset);
    }
    std::optional<std::int64_t> regionEnd(std::int64_t fileOffset) const override {
        return regions_.regionEnd(fileOffset);
    }
    const CodeFlow* codeFlow() const override { return flow_.get(); }
    std::unique_ptr<DecodedInstruction> firstInstruction(std::uint64_t address, ByteView bytes) const override;

private:
    AnalyzerPtr analyzer_;
    std::shared_ptr<const CodeFlow> flow_;
    // Only its file regions are asked.
    AddressMapQueries regions_;
};

} // namespace kx
