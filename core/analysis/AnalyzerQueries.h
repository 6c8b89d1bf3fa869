#pragma once

#include "analysis/CodeFlow.h"
#include "foundation/Bytes.h"
#include "isa/DecodedInstruction.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kx {

// The few questions that the disassembly annotations and the string search
// ask of an executable's analyzer: address conversion, the file region that
// holds an offset, the code flow and decoding at an address.
class AnalyzerQueries {
public:
    virtual ~AnalyzerQueries() = default;

    virtual bool isMapped(std::uint64_t address) const = 0;
    virtual bool isExecutableAddress(std::uint64_t address) const = 0;
    virtual std::optional<std::int64_t> fileOffset(std::uint64_t address) const = 0;
    // Nothing for a negative offset.
    virtual std::optional<std::uint64_t> virtualAddress(std::int64_t fileOffset) const = 0;
    // The end offset of the file region that holds the offset.
    virtual std::optional<std::int64_t> regionEnd(std::int64_t fileOffset) const = 0;
    virtual const CodeFlow* codeFlow() const { return nullptr; }
    // The first instruction that the bytes at the address decode to, with the
    // disassembler of that address.
    virtual std::unique_ptr<DecodedInstruction> firstInstruction(std::uint64_t address, ByteView bytes) const = 0;
};

} // namespace kx
