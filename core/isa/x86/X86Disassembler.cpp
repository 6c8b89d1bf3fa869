/*
 * Sweeps a byte range from front to back and lists what it finds. Where decoding fails, a single
 * byte becomes a data entry and decoding is tried again at the next byte, so every input byte
 * lands in exactly one entry.
 */
#include "isa/x86/X86Disassembler.h"

#include "isa/x86/X86InstructionDecoder.h"
#include "isa/x86/X86InstructionText.h"

namespace kx {

X86DecodedInstruction x86DataEntry(std::uint64_t id, std::uint64_t address, std::uint8_t byte,
                                   std::optional<std::uint64_t> segment) {
    X86DecodedInstruction::Fields f;
    f.id = id;
    f.address = address;
    f.bytes = {byte};
    f.text = "db " + intelHexText(byte);
    f.mnemonic = "db";
    f.segment = segment;
    return X86DecodedInstruction(std::move(f));
}

std::vector<X86DecodedInstruction> x86Listing(ByteView bytes, std::uint64_t base, X86AddressMode mode,
                                              std::optional<std::uint64_t> codeSegment) {
    std::vector<X86DecodedInstruction> listing;
    if (bytes.empty()) return listing;
    // Room for an average of three bytes per instruction; the vector still grows if they are
    // shorter.
    listing.reserve(bytes.size() / 3 + 1);
    const auto segment = mode == X86AddressMode::real16 ? codeSegment : std::nullopt;
    std::size_t offset = 0;
    std::uint64_t id = 0;
    while (offset < bytes.size()) {
        X86InstructionDecoder decoder(bytes, offset, base + offset, mode, true, segment);
        auto insn = decoder.decode(id);
        // A zero length counts as failure, since it would leave offset unchanged and the loop
        // without end.
        if (insn && insn->length() > 0) {
            offset += insn->length();
            listing.push_back(std::move(*insn));
        } else {
            listing.push_back(x86DataEntry(id, base + offset, bytes[offset], codeSegment));
            offset += 1;
        }
        ++id;
    }
    return listing;
}


} // namespace kx
