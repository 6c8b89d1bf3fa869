// libFuzzer entry for the x86 assembler: the input is one typed line,
// assembled in all three modes.
#include "isa/x86/X86Assembler.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const kx::X86SymbolResolver symbols = [](const std::string& name) -> std::optional<std::uint64_t> {
        if (name == "start") return 0x401000;
        return std::nullopt;
    };
    for (auto mode : {kx::X86AddressMode::real16, kx::X86AddressMode::protected32, kx::X86AddressMode::long64}) {
        kx::X86Assembler assembler(mode, std::nullopt, symbols);
        // A line that does not assemble is answered with AssemblerError.
        try {
            (void)assembler.assemble(line, 0x401000);
        } catch (const kx::AssemblerError&) {
        }
        (void)assembler.completions(line);
    }
    return 0;
}
