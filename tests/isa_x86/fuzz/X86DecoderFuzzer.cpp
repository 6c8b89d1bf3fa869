// libFuzzer entry for the x86 decoder and its instruction texts: the input is
// a byte stream, listed in all three modes.
#include "isa/x86/X86Disassembler.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kx::ByteView bytes(data, size);
    for (auto mode : {kx::X86AddressMode::real16, kx::X86AddressMode::protected32, kx::X86AddressMode::long64}) {
        const std::uint64_t base = mode == kx::X86AddressMode::long64 ? 0x7FFFFFFFFFF0ull : 0xFFF0;
        const auto segment = mode == kx::X86AddressMode::real16 ? std::optional<std::uint64_t>(0xF000) : std::nullopt;
        for (const auto& instruction : kx::X86Listing(bytes, base, mode, segment)) {
            volatile std::size_t sink = instruction.text().size() + instruction.mnemonic().size();
            (void)sink;
        }
    }
    return 0;
}
