#include "document/ByteDiff.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kx {

std::size_t firstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t to) {
    std::size_t i = from;
#if defined(__SSE2__)
    for (; i + 32 <= to; i += 32) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16));
        const __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(a0, b0), _mm_cmpeq_epi8(a1, b1));
        if (_mm_movemask_epi8(eq) != 0xFFFF) break;
    }
#endif
    for (; i + 8 <= to; i += 8) {
        std::uint64_t wa, wb;
        std::memcpy(&wa, a + i, 8);
        std::memcpy(&wb, b + i, 8);
        if (wa != wb) break;
    }
    while (i < to && a[i] == b[i]) ++i;
    return i;
}

ByteDiff computeByteDiff(ByteView document, ByteView other) {
    ByteDiff diff;
    const std::size_t common = std::min(document.size(), other.size());
    const auto* a = document.data();
    const auto* b = other.data();

    auto append = [&](std::size_t lower, std::size_t upper) {
        if (diff.ranges.size() >= kMaxDiffRanges) {
            diff.isTruncated = true;
            return false;
        }
        diff.ranges.push_back({static_cast<std::int64_t>(lower), static_cast<std::int64_t>(upper)});
        diff.differingByteCount += static_cast<std::int64_t>(upper - lower);
        return true;
    };

    std::size_t i = 0;
    while (i < common) {
        i = firstDifference(a, b, i, common);
        if (i >= common) break;
        const std::size_t start = i;
        while (i < common && a[i] != b[i]) ++i;
        if (!append(start, i)) return diff;
    }
    if (document.size() != other.size()) append(common, std::max(document.size(), other.size()));
    return diff;
}

} // namespace kx
