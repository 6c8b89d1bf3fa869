#pragma once

#include "isa/DecodedInstruction.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kx {

// A finished code flow as the disassembly view and the analyzers read it.
class CodeFlow {
public:
    virtual ~CodeFlow() = default;
    // The instruction that covers the address.
    virtual std::shared_ptr<const DecodedInstruction> coveringInstruction(std::uint64_t address) const = 0;
    // The data address of the plain memory operand of the instruction at exactly this address.
    virtual std::optional<std::uint64_t> dataTarget(std::uint64_t address) const = 0;
};

} // namespace kx
