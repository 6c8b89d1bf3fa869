// libFuzzer entry for the x86 decoder and its instruction texts: the input is
// a byte stream, decoded in all three modes in listing order (an undecodable
// byte is skipped as a listing's data entry would be). One record and one
// text buffer serve every instruction: an input allocates nothing but what
// the decoder would.
#include "isa/x86/X86InstructionDecoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::string text;
    kx::X86DecodedInstruction insn;
    const kx::ByteView bytes(data, size);
    for (auto mode : {kx::X86AddressMode::real16, kx::X86AddressMode::protected32, kx::X86AddressMode::long64}) {
        const std::uint64_t base = mode == kx::X86AddressMode::long64 ? 0x7FFFFFFFFFF0ull : 0xFFF0;
        const auto segment = mode == kx::X86AddressMode::real16 ? std::optional<std::uint64_t>(0xF000) : std::nullopt;
        std::size_t offset = 0;
        while (offset < size) {
            if (!kx::X86InstructionDecoder(bytes, offset, base + offset, mode, segment).decode(insn)) {
                ++offset;
                continue;
            }
            text.clear();
            insn.appendText(text);
            (void)insn.targetOperandText();
            volatile std::size_t sink = text.size() + insn.mnemonic().size();
            (void)sink;
            offset += insn.length();
        }
    }
    return 0;
}
