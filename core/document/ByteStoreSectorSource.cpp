#include "document/ByteStoreSectorSource.h"

#include <limits>

namespace kx {

Bytes ByteStoreSectorSource::read(std::uint64_t offset, std::int64_t count) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return snapshot_.read(static_cast<std::int64_t>(offset), count);
}

} // namespace kx
