#pragma once

#include <cstdint>

namespace kx {

// One function range of a PE exception table: [begin, end) as RVAs.
struct RuntimeFunction {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;

    bool operator==(const RuntimeFunction&) const = default;
};

} // namespace kx
