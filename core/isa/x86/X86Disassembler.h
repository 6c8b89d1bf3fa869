#pragma once

#include <cstdint>
#include <optional>

#include "foundation/Bytes.h"
#include "isa/Disassembler.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"
#include "isa/x86/X86Listing.h"

namespace kx {

// x86 disassemblers by how much of the instruction set their mode admits.
class X86Disassembler {
public:
    using Instruction = X86DecodedInstruction;
    using Listing = X86Listing;
    virtual ~X86Disassembler() = default;
    virtual int addressDigits() const = 0;
    virtual X86Listing disassemble(ByteView bytes, std::uint64_t base) const = 0;
};

class X86ProtectedDisassembler : public X86Disassembler {};
class X8664Disassembler : public X86ProtectedDisassembler {};

} // namespace kx
