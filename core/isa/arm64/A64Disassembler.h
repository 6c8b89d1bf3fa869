#pragma once

// ARM64 listing: 4-byte little-endian words decoded and rendered, with their control flow.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/Bytes.h"
#include "isa/arm64/A64DecodedInstruction.h"
#include "isa/x86/BranchKind.h"

namespace kx {

class A64Disassembler {
public:
    using Instruction = A64DecodedInstruction;

    struct Flow {
        BranchKind kind = BranchKind::none;
        std::optional<std::uint64_t> target;
        bool isIndirect = false;
    };

    int addressDigits() const { return 16; }
    std::vector<A64DecodedInstruction> disassemble(ByteView bytes, std::uint64_t base) const;
    // The entry for the word at a byte offset inside the buffer (offset <= size).
    A64DecodedInstruction instruction(ByteView bytes, std::size_t offset, std::uint64_t address) const;

    static Flow flow(std::uint32_t word, const A64Form& form, const A64Form* alias, std::uint64_t address);
    static BranchKind branchKind(std::string_view family, std::string_view baseMnemonic);
};

} // namespace kx
