#pragma once

#include <cstdint>

namespace kx {

// Asks the property grid to select and show the row of a byte offset. A
// request acts once per id, so repeating an offset needs a fresh id.
struct PropertyGridRevealRequest {
    std::uint64_t offset = 0;
    std::int64_t id = 0;
    bool operator==(const PropertyGridRevealRequest&) const = default;
};

} // namespace kx
