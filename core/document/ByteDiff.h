#pragma once

#include "document/ByteStore.h"
#include "document/HexSearchState.h"
#include "foundation/Bytes.h"
#include "foundation/CancelFlag.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx {

// The differences between two byte buffers: maximal runs of differing
// positions, ascending; bytes past the shorter buffer form one more range.
struct ByteDiff {
    std::vector<ByteRange> ranges;
    std::int64_t differingByteCount = 0;  // summed over the kept ranges
    bool isTruncated = false;             // more differences than the cap; the scan stopped
    bool readFailed = false;              // a read came back short; the scan stopped there

    bool operator==(const ByteDiff&) const = default;
};

inline constexpr std::size_t kMaxDiffRanges = 100'000;

ByteDiff computeByteDiff(ByteView document, ByteView other);
// The same over two snapshots, read in chunks of chunkSize bytes; stops early
// (with what it found) when cancelled.
ByteDiff computeByteDiff(const ByteStoreSnapshot& document, const ByteStoreSnapshot& other,
                         std::int64_t chunkSize = std::int64_t{256} << 10, const CancelFlag* cancel = nullptr);

// The first position in [from, to) where a and b differ, or `to`.
std::size_t firstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t to);

} // namespace kx
