#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/A64MachineState.h"
#include "isa/arm64/A64Form.h"

namespace kx {

// One instruction as the executor sees it. Fields are read at their architectural bit
// positions: the encoding table names fields after its own source, not uniformly.
struct A64MachineState::Instruction {
    std::uint32_t word = 0;
    const A64Form* form = nullptr;
    std::uint64_t address = 0;
    const MemoryReader* read = nullptr;
    std::string mnemonic;  // upper case: "ADD", "LDRSW", "B."
    std::string_view family; // the table's family, named as in the architecture where they differ

    std::uint32_t bits(int lsb, int width) const { return extractBits(word, lsb, width); }
    bool bit(int n) const { return ((word >> n) & 1) != 0; }
    int rd() const { return int(bits(0, 5)); }
    int rn() const { return int(bits(5, 5)); }
    int rm() const { return int(bits(16, 5)); }
    bool sf() const { return bit(31); }
    int width() const { return sf() ? 64 : 32; }
    bool startsWith(std::string_view prefix) const { return std::string_view(mnemonic).starts_with(prefix); }
    std::optional<std::uint64_t> readMemory(std::uint64_t at, int size) const {
        if (!read || !*read) return std::nullopt;
        return (*read)(at, size);
    }
    // The symbol of the operand filled by exactly one named field; empty when there is none.
    std::string_view operandSymbol(std::string_view fieldName) const;
};

// The architecture's family name of a table family (the table keeps some under the names of
// its source's instruction classes).
std::string_view a64CanonicalFamily(std::string_view family);

} // namespace kx
