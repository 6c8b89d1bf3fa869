#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "analysis/A64MachineState.h"
#include "isa/arm64/A64InstructionSet.h"

namespace kx::test {

// Executes each instruction word in turn, the first at address, the next 4 bytes on.
inline void runA64(A64MachineState& state, std::initializer_list<std::uint32_t> words, std::uint64_t address = 0x1000,
                   const A64MachineState::MemoryReader& read = {}) {
    for (std::uint32_t word : words) {
        const std::optional<A64Decoded> d = A64InstructionSet::decode(word);
        if (!d) throw std::runtime_error("no A64 instruction: " + std::to_string(word));
        state.execute(word, *d->form, address, read);
        address += 4;
    }
}

inline std::optional<bool> a64BranchTaken(const A64MachineState& state, std::uint32_t word) {
    const std::optional<A64Decoded> d = A64InstructionSet::decode(word);
    if (!d) throw std::runtime_error("no A64 instruction: " + std::to_string(word));
    return state.branchTaken(word, *d->form);
}

// A state with the given registers fully known and every other one unknown.
inline A64MachineState a64Known(std::initializer_list<std::pair<int, std::uint64_t>> values, bool tracksStack = true) {
    A64MachineState s = A64MachineState::init(tracksStack);
    for (const auto& [n, v] : values) s.writeRegister(n, KnownBits::exact(v), true);
    return s;
}

} // namespace kx::test
