/*
 * Lists 16-bit real-mode x86 code through X86Listing, with four-digit addresses and an optional
 * code segment that is read afresh on each call.
 */
#pragma once

#include "isa/x86/X86Disassembler.h"

namespace kx {

class RealMode16Disassembler final : public X86Disassembler {
public:
    RealMode16Disassembler() = default;
    explicit RealMode16Disassembler(std::optional<std::uint64_t> codeSegment) : codeSegment(codeSegment) {}

    std::optional<std::uint64_t> codeSegment;

    int addressDigits() const override { return 4; }
    X86Listing disassemble(ByteView bytes, std::uint64_t base) const override {
        return X86Listing(bytes, base, X86AddressMode::real16, codeSegment);
    }
};

} // namespace kx
