#include "executables/ExecutableAddressMap.h"

namespace kx {

bool ExecutableAddressMap::containsFileRange(std::int64_t offset, std::int64_t count) const {
    if (offset < 0) return false;
    const auto end = regionEnd(FileOffset(static_cast<std::uint64_t>(offset)));
    if (!end) return true;
    if (count < 0) return false;
    const auto start = static_cast<std::uint64_t>(offset);
    // Compared as count <= end - offset so that offset + count cannot wrap.
    if (end->value < start) return false;
    return static_cast<std::uint64_t>(count) <= end->value - start;
}

} // namespace kx
