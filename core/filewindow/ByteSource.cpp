/*
 * Copies the part of a request that lies inside a contiguous view.
 */
#include "filewindow/ByteSource.h"

#include <algorithm>
#include <cstring>

namespace kx {

std::size_t ByteViewSource::read(std::int64_t offset, std::span<std::uint8_t> out) const {
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= bytes_.size()) return 0;
    // The check above keeps this subtraction from wrapping.
    std::size_t count = std::min(out.size(), bytes_.size() - static_cast<std::size_t>(offset));
    if (count) std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

} // namespace kx
