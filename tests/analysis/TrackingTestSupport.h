/*
 * Builds the inputs for machine-state tests: decoded instructions, step contexts and operands. A
 * test can take whole encodings through MachineState::execute with run, or combine contextFor with
 * the operand builders to call a single push, pop or write without decoding.
 */
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analysis/MachineState.h"
#include "TestSupport.h"
#include "foundation/Bytes.h"
#include "isa/x86/X86InstructionDecoder.h"

namespace kx::test {

constexpr auto R16 = X86AddressMode::real16;
constexpr auto P32 = X86AddressMode::protected32;
constexpr auto L64 = X86AddressMode::long64;


// One instruction from its encoding; throws when the bytes do not decode.
inline X86DecodedInstruction decodeHex(X86AddressMode mode, std::string_view hex, std::uint64_t address = 0x1000) {
    const Bytes b = hexBytes(hex);
    X86DecodedInstruction out;
    // Throwing stops the test at a mistyped encoding instead of stepping a blank instruction.
    if (!X86InstructionDecoder(b, 0, address, mode).decode(out)) throw std::runtime_error("no instruction: " + std::string(hex));
    return out;
}

// The defaults give a step without image or stack tracking. The image is borrowed and must outlive
// the run.
struct StepSettings {
    const ImageMemory* image = nullptr;
    bool assumesInitialData = false;
    bool tracksStack = false;
    CallCleanupRule callCleanup;
};

// Executes each encoded instruction in turn.
inline void run(MachineState& state, X86AddressMode mode, std::initializer_list<std::string_view> hexes,
                const StepSettings& settings = {}) {
    // Each instruction is decoded at the default address 0x1000, so relative targets do not
    // advance along the list.
    for (std::string_view hex : hexes)
        state.execute(decodeHex(mode, hex), mode, settings.image, settings.assumesInitialData, settings.tracksStack,
                      settings.callCleanup);
}

inline MachineState::Context contextFor(X86AddressMode mode, bool tracksStack = false, const ImageMemory* image = nullptr) {
    MachineState::Context c;
    c.mode = mode;
    c.tracksStack = tracksStack;
    c.image = image;
    return c;
}

// The size is in bytes: reg(3, 2) is bx and reg(4, 4) is esp.
inline X86Operand reg(int number, int size) { return X86Operand::Reg{number, size}; }

inline X86Operand mem(std::optional<int> base, std::int64_t disp, int size) {
    X86MemoryOperand m;
    m.base = base;
    // A zero displacement counts as absent, as in a plain [esp].
    m.hasDisp = disp != 0;
    m.disp = disp;
    m.sizeBytes = size;
    return X86Operand::Mem{m};
}

inline X86Operand absolute(std::uint64_t address, int size) {
    X86MemoryOperand m;
    m.hasDisp = true;
    // Addresses from 2^63 up turn negative here, while resolvedAddress keeps the unsigned value.
    m.disp = std::int64_t(address);
    m.resolvedAddress = address;
    m.sizeBytes = size;
    return X86Operand::Mem{m};
}

constexpr std::uint64_t all = ~std::uint64_t(0);

} // namespace kx::test
