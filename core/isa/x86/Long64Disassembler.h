/*
 * Lists 64-bit x86 code by handing the bytes to X86Listing in long64 mode, with sixteen-digit
 * addresses.
 */
#pragma once

#include "isa/x86/X86Disassembler.h"

namespace kx {

class Long64Disassembler final : public X8664Disassembler {
public:
    int addressDigits() const override { return 16; }
    X86Listing disassemble(ByteView bytes, std::uint64_t base) const override {
        return X86Listing(bytes, base, X86AddressMode::long64, std::nullopt);
    }
};

} // namespace kx
