#pragma once

#include <cstdint>
#include <string>

namespace kx {

// One PE section header as the model keeps it.
struct ExecutableSection {
    std::string name;              // up to the first zero byte of the 8-byte name
    std::uint64_t rva = 0;         // VirtualAddress
    std::uint64_t virtualSize = 0; // VirtualSize
    std::uint64_t rawOffset = 0;   // PointerToRawData
    std::uint64_t rawSize = 0;     // SizeOfRawData
    std::uint32_t characteristics = 0;

    static constexpr std::uint32_t memExecute = 0x20000000;

    bool operator==(const ExecutableSection&) const = default;
};

} // namespace kx
