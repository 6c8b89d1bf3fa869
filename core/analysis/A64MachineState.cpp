/*
 * Keeps the abstract ARM64 state of registers, flags and stack: sets it up at entry, reads and
 * changes it, and merges two states where paths meet. A register is described by its known bits,
 * its offset from the entry stack pointer and the entry value it holds, so overwriting it has to
 * drop the last two as well. Slot keys count from the entry stack pointer, not the current one, so
 * they stay valid while spDelta moves.
 */
#include "analysis/A64MachineState.h"

namespace kx {

A64MachineState A64MachineState::init(bool tracksStack) {
    A64MachineState s;
    if (tracksStack) s.spDelta = 0;
    for (int n = firstCalleeSaved; n < registerCount; ++n) s.entryOf[n] = n;
    return s;
}

KnownBits A64MachineState::readRegister(int n, bool is64) const {
    const int width = is64 ? 64 : 32;
    // Register 31 reads as the zero register here: value 0 with every bit of the width known.
    if (n < 0 || n >= registerCount) return KnownBits{0, KnownBits::widthMask(width)};
    return x[std::size_t(n)].truncated(width);
}

void A64MachineState::writeRegister(int n, KnownBits bits, bool is64) {
    if (n < 0 || n >= registerCount) return;
    const std::size_t i = std::size_t(n);
    if (is64) x[i] = bits;
    else {
        const KnownBits low = bits.truncated(32);
        // A 32-bit write clears the upper half, so even a wholly unknown w0 leaves bits 32 to 63
        // of x0 known to be zero.
        x[i] = {low.value, low.known | ~KnownBits::widthMask(32)};
    }
    stackRelative[i].reset();
    entryOf.erase(n);
}

void A64MachineState::clobber(int n) {
    if (n < 0 || n >= registerCount) return;
    x[std::size_t(n)] = {};
    stackRelative[std::size_t(n)].reset();
    entryOf.erase(n);
}

A64AddressBase A64MachineState::addressBase(int n) const {
    A64AddressBase b;
    if (n == zeroOrSP) {
        if (spDelta) b = {A64AddressBase::Kind::stack, *spDelta, 0};
        return b;
    }
    if (n < 0 || n > zeroOrSP) return b;
    const std::size_t i = std::size_t(n);
    if (stackRelative[i]) b = {A64AddressBase::Kind::stack, *stackRelative[i], 0};
    else if (x[i].isFullyKnown(64)) b = {A64AddressBase::Kind::absolute, 0, x[i].value};
    return b;
}

void A64MachineState::advance(int n, std::int64_t delta) {
    if (n == zeroOrSP) {
        if (spDelta) spDelta = wrappingAdd(*spDelta, delta);
        return;
    }
    if (n < 0 || n > zeroOrSP) return;
    const std::size_t i = std::size_t(n);
    if (stackRelative[i]) {
        stackRelative[i] = wrappingAdd(*stackRelative[i], delta);
        return;
    }
    // The sum wraps modulo 2^64. With even one bit unknown the whole register is forgotten.
    if (x[i].isFullyKnown(64)) x[i] = KnownBits::exact(x[i].value + static_cast<std::uint64_t>(delta));
    else clobber(n);
    entryOf.erase(n);
}

void A64MachineState::applyCall() {
    // The calling convention preserves x19 to x29 and the stack pointer, so these keep what is
    // known of them.
    for (int n = 0; n <= 18; ++n) clobber(n);
    clobber(linkRegister);
    flags = {};
    // Once a frame address has been taken, the callee may write to the slots through it.
    if (frameAddressTaken) stack.clear();
}

void A64MachineState::removeOverlapping(std::int64_t offset, std::int64_t size) {
    // Compared in 128 bits: offsets come from hostile code and may sit at the ends of the range.
    const __int128 lo = offset, hi = static_cast<__int128>(offset) + size;
    for (auto it = stack.begin(); it != stack.end();) {
        // A store of 8 bytes at -16 covers -16 up to -8: a 4-byte slot at -12 goes, a slot at -8
        // stays.
        const __int128 k = it->first, end = k + it->second.size;
        if (k >= hi || lo >= end) ++it;
        else it = stack.erase(it);
    }
}

void A64MachineState::storeSlot(std::int64_t offset, const A64StackSlot& slot) {
    removeOverlapping(offset, slot.size);
    stack[offset] = slot;
}

A64MachineState A64MachineState::join(const A64MachineState& o) const {
    A64MachineState r;
    for (std::size_t i = 0; i < std::size_t(registerCount); ++i) {
        r.x[i] = KnownBits::join(x[i], o.x[i]);
        if (stackRelative[i] == o.stackRelative[i]) r.stackRelative[i] = stackRelative[i];
    }
    r.flags = flags.join(o.flags);
    if (spDelta && spDelta == o.spDelta) r.spDelta = spDelta;
    for (const auto& [n, m] : entryOf) {
        auto it = o.entryOf.find(n);
        if (it != o.entryOf.end() && it->second == m) r.entryOf.emplace_hint(r.entryOf.end(), n, m);
    }
    for (const auto& [offset, slot] : stack) {
        auto it = o.stack.find(offset);
        // A slot survives only if both paths have it at the same offset with the same size.
        if (it == o.stack.end() || it->second.size != slot.size) continue;
        A64StackSlot joined{KnownBits::join(slot.bits, it->second.bits), slot.size, std::nullopt};
        if (slot.entryRegister == it->second.entryRegister) joined.entryRegister = slot.entryRegister;
        r.stack.emplace_hint(r.stack.end(), offset, joined);
    }
    r.frameAddressTaken = frameAddressTaken || o.frameAddressTaken;
    return r;
}

} // namespace kx
