/*
 * Keeps registers and flags as value bits paired with a mask of the known ones. A register write
 * also drops what was recorded about the old content, so that origins, stack distances and frame
 * cells do not outlast the value they describe.
 */
#include "analysis/MachineState.h"

#include <iterator>

namespace kx {

int MachineState::wordSize(X86AddressMode mode) {
    switch (mode) {
    case X86AddressMode::real16: return 2;
    case X86AddressMode::protected32: return 4;
    case X86AddressMode::long64: return 8;
    }
    return 4;
}

void MachineState::writeRegister(int index, int sizeBytes, bool highByte, std::uint64_t value, std::uint64_t known) {
    // High-byte registers are numbered 4 to 7 and stand for bits 8 to 15 of registers 0 to 3.
    if (highByte) index -= 4;
    if (index < 0 || index >= registerCount) return;
    origins[std::size_t(index)].reset();
    stackRelative[std::size_t(index)].reset();
    // Frame cells are keyed by offset from these two registers, so a new base value makes them
    // stale.
    if (index == framePointer || index == stackPointer) {
        if (index == stackPointer) spDelta.reset();
        std::erase_if(frame, [index](const auto& entry) { return entry.first.base == index; });
    }
    KnownBits& reg = gpr[std::size_t(index)];
    const std::uint64_t m = KnownBits::widthMask(8 * sizeBytes);
    if (sizeBytes == 4) {
        // A 32-bit write clears the upper half in every mode.
        reg = {value & m, known | ~m};
    } else if (sizeBytes >= 8) {
        reg = {value, known};
    } else {
        // Narrow writes keep the other bits: 0x12 written to the high byte of 0x3456 gives 0x1256.
        const int s = highByte ? 8 : 0;
        reg.value = (reg.value & ~(m << s)) | ((value & m) << s);
        reg.known = (reg.known & ~(m << s)) | ((known & m) << s);
    }
}

KnownBits MachineState::readRegister(int number, int sizeBytes, bool highByte) const {
    int shift = 0;
    if (highByte) {
        number -= 4;
        shift = 8;
    }
    // An invalid number reads as fully unknown.
    if (number < 0 || number >= registerCount) return {};
    const KnownBits& reg = gpr[std::size_t(number)];
    const std::uint64_t m = KnownBits::widthMask(8 * sizeBytes);
    return {(reg.value >> shift) & m, (reg.known >> shift) & m};
}

void MachineState::setFlag(std::uint64_t flag, bool on) {
    flags.known |= flag;
    if (on) flags.value |= flag;
    else flags.value &= ~flag;
}

} // namespace kx
