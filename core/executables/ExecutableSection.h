#pragma once

#include "executables/SectionName.h"

#include <algorithm>
#include <cstdint>

namespace kx {

// One PE section header as the model keeps it: 32 bytes, since crafted
// tables hold tens of thousands. The format's values are all 32-bit.
struct ExecutableSection {
    SectionName name;                  // up to the first zero byte of the 8-byte name, or the long name it refers to
    std::uint32_t rva = 0;             // VirtualAddress
    std::uint32_t virtualSize = 0;     // VirtualSize
    std::uint32_t rawOffset = 0;       // PointerToRawData
    std::uint32_t rawSize = 0;         // SizeOfRawData
    std::uint32_t characteristics = 0;

    static constexpr std::uint32_t memExecute = 0x20000000;

    // Ends as 64-bit values: the 32-bit sums can pass 2^32.
    std::uint64_t rawEnd() const { return std::uint64_t{rawOffset} + rawSize; }
    // The RVAs the loader maps: the virtual size, or the raw size when larger.
    std::uint32_t mappedSize() const { return std::max(virtualSize, rawSize); }

    bool operator==(const ExecutableSection&) const = default;
};

static_assert(sizeof(ExecutableSection) == 32);

} // namespace kx
