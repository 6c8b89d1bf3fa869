#pragma once

#include "analysis/CodeXref.h"
#include "isa/arm64/A64InstructionSet.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kx {

// The pages ADRP put into registers along one path of straight-line code. A page serves the
// next five instructions that are neither branches nor ADRP, unless its register is written.
class A64PageTable {
public:
    struct Reference {
        std::uint64_t address = 0;
        CodeXrefType type = CodeXrefType::read;
        friend bool operator==(const Reference&, const Reference&) = default;
    };

    void clear() { live_ = 0; }
    std::optional<std::uint64_t> page(int reg) const;

    // The data address the instruction forms from a page register (ADD of an immediate, or a
    // load or store with an unsigned offset); records the page of an ADRP, forgets written
    // registers and ages the others. label is the instruction's own pc-relative target.
    std::optional<Reference> dataReference(const A64Decoded& decoded, std::optional<std::uint64_t> label);

private:
    static constexpr int maxAge = 4;
    void remove(int reg) { live_ &= ~(std::uint32_t(1) << reg); }

    std::array<std::uint64_t, 32> pages_{};
    std::array<std::uint8_t, 32> ages_{};
    std::uint32_t live_ = 0;
};

} // namespace kx
