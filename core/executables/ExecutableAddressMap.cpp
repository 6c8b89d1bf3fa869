/*
 * Checks byte ranges against the file region around them, relying on the regionEnd() each concrete
 * map supplies.
 */
#include "executables/ExecutableAddressMap.h"

#include "foundation/CheckedMath.h"

namespace kx {

bool ExecutableAddressMap::containsFileRange(std::int64_t offset, std::int64_t count) const {
    if (offset < 0) return false;
    const auto end = regionEnd(FileOffset(static_cast<std::uint64_t>(offset)));
    if (!end) return true;
    return rangeFits(offset, count, end->value);
}

} // namespace kx
