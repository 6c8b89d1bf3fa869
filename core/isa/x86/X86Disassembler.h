#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/Bytes.h"
#include "isa/x86/Disassembler.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"

namespace kx {

// x86 disassemblers by how much of the instruction set their mode admits.
class X86Disassembler {
public:
    using Instruction = X86DecodedInstruction;
    virtual ~X86Disassembler() = default;
    virtual int addressDigits() const = 0;
    virtual std::vector<X86DecodedInstruction> disassemble(ByteView bytes, std::uint64_t base) const = 0;
};

class X86ProtectedDisassembler : public X86Disassembler {};
class X8664Disassembler : public X86ProtectedDisassembler {};

// The listing loop shared by the three modes: every byte lands in exactly one
// entry; what does not decode becomes a one-byte "db" entry.
std::vector<X86DecodedInstruction> x86Listing(ByteView bytes, std::uint64_t base, X86AddressMode mode,
                                              std::optional<std::uint64_t> codeSegment);

// The data entry for one undecodable byte.
X86DecodedInstruction x86DataEntry(std::uint64_t id, std::uint64_t address, std::uint8_t byte,
                                   std::optional<std::uint64_t> segment);

} // namespace kx
