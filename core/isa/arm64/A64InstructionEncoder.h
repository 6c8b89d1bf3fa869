#pragma once

// The field values of the assembler's mnemonics: each group checks the operand pattern and
// hands field values to forms of the encoding table. Aliases go through the instruction they
// stand for ("cmp" is "subs" to the zero register); the decoder shows them under their alias.

#include <cstdint>
#include <string_view>
#include <vector>

#include "isa/arm64/A64AsmOperand.h"

namespace kx {

class A64InstructionEncoder {
public:
    // Candidate words in the order the group produces them; empty when no encoding fits. Throws
    // AssemblerError::noEncoding when a required register operand is missing, not a register,
    // or the stack pointer or zero register where the group does not take it.
    static std::vector<std::uint32_t> encodeCandidates(std::string_view mnemonic, std::uint64_t address,
                                                       const std::vector<A64AsmOperand>& operands);
    static A64AsmRegister registerOperand(const std::vector<A64AsmOperand>& operands, std::size_t index, bool allowSP,
                                          bool allowZR);
};

} // namespace kx
