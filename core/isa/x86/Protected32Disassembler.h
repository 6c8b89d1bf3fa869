/*
 * Lists 32-bit protected-mode x86 code through X86Listing, with eight-digit addresses and no code
 * segment passed on.
 */
#pragma once

#include "isa/x86/X86Disassembler.h"

namespace kx {

class Protected32Disassembler final : public X86ProtectedDisassembler {
public:
    int addressDigits() const override { return 8; }
    X86Listing disassemble(ByteView bytes, std::uint64_t base) const override {
        return X86Listing(bytes, base, X86AddressMode::protected32, std::nullopt);
    }
};

} // namespace kx
