/*
 * Holds the few header values that describe a PE image, with the optional header kept as a variant
 * of its 32-bit and 64-bit forms. The accessors hide which form is held, so callers need not
 * unpack the variant.
 */
#pragma once

#include "executables/ExecutableSection.h"
#include "executables/MZHeader.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace kx {

struct COFFHeader {
    std::uint16_t machine = 0;
    std::uint16_t numberOfSections = 0;
    std::uint16_t optionalHeaderSize = 0;
    std::uint16_t characteristics = 0;

    bool operator==(const COFFHeader&) const = default;
};

struct PE32OptionalHeader {
    std::uint32_t imageBase = 0;
    std::uint32_t entryPointRVA = 0;
    bool operator==(const PE32OptionalHeader&) const = default;
};

struct PE32PlusOptionalHeader {
    std::uint64_t imageBase = 0;
    std::uint32_t entryPointRVA = 0;
    bool operator==(const PE32PlusOptionalHeader&) const = default;
};

// pe32 or pe32Plus.
using PEOptionalHeader = std::variant<PE32OptionalHeader, PE32PlusOptionalHeader>;

struct PEExecutable {
    MZExecutable dos;
    COFFHeader coff;
    PEOptionalHeader optionalHeader;
    // The section table lives once, in ExecutableInspection::sections.

    static constexpr std::uint16_t machineI386 = 0x14C;
    static constexpr std::uint16_t machineAMD64 = 0x8664;
    static constexpr std::uint16_t machineARM64 = 0xAA64;

    // The form of optional header held decides this, not coff.machine.
    bool is64() const { return std::holds_alternative<PE32PlusOptionalHeader>(optionalHeader); }
    std::uint64_t imageBase() const {
        // std::visit needs one return type for both alternatives, so the 32-bit base is widened to
        // 64 bits.
        return std::visit([](const auto& h) { return static_cast<std::uint64_t>(h.imageBase); }, optionalHeader);
    }
    std::uint32_t entryPointRVA() const {
        return std::visit([](const auto& h) { return h.entryPointRVA; }, optionalHeader);
    }

    // Different optional header forms compare unequal even when their numbers agree.
    bool operator==(const PEExecutable&) const = default;
};

} // namespace kx
