#include "document/ByteDiff.h"

#include "foundation/PageAlignedBuffer.h"

#include <algorithm>
#include <cstring>
#include <optional>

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

namespace {

// Gathers the differing runs of two byte sequences fed piece by piece at
// increasing offsets; a run open at the end of one piece goes on in the next.
class DiffCollector {
public:
    // Compares a and b over [0, n) at the given offset; false at the cap.
    bool feed(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint64_t offset) {
        std::size_t i = 0;
        while (i < n) {
            if (!openStart_) {
                i = firstDifference(a, b, i, n);
                if (i >= n) break;
                openStart_ = offset + i;
            }
            while (i < n && a[i] != b[i]) ++i;
            if (i < n && !closeRun(offset + i)) return false;
        }
        return true;
    }
    // Closes a run open at the shorter length and adds the longer one's tail.
    ByteDiff finish(std::uint64_t documentSize, std::uint64_t otherSize) {
        const std::uint64_t common = std::min(documentSize, otherSize);
        if (openStart_ && !closeRun(common)) return std::move(diff_);
        if (documentSize != otherSize) append(common, std::max(documentSize, otherSize));
        return std::move(diff_);
    }
    ByteDiff& diff() { return diff_; }

private:
    bool closeRun(std::uint64_t end) {
        const std::uint64_t start = *openStart_;
        openStart_.reset();
        return append(start, end);
    }
    bool append(std::uint64_t lower, std::uint64_t upper) {
        if (diff_.ranges.size() >= kMaxDiffRanges) {
            diff_.isTruncated = true;
            return false;
        }
        diff_.ranges.push_back({static_cast<std::int64_t>(lower), static_cast<std::int64_t>(upper)});
        diff_.differingByteCount += static_cast<std::int64_t>(upper - lower);
        return true;
    }

    ByteDiff diff_;
    std::optional<std::uint64_t> openStart_;
};

} // namespace

ByteDiff computeByteDiff(ByteView document, ByteView other) {
    DiffCollector collector;
    if (!collector.feed(document.data(), other.data(), std::min(document.size(), other.size()), 0))
        return std::move(collector.diff());
    return collector.finish(document.size(), other.size());
}

ByteDiff computeByteDiff(const ByteStoreSnapshot& document, const ByteStoreSnapshot& other, std::int64_t chunkSize,
                         const CancelFlag* cancel) {
    DiffCollector collector;
    const std::int64_t common = std::min(document.size(), other.size());
    chunkSize = std::clamp<std::int64_t>(chunkSize, 1, common > 0 ? common : 1);
    // Two page-aligned buffers for the whole run, read into directly: no
    // allocation, zero-filling or copy per chunk, and chunks small enough to
    // stay in the cache between the read and the comparison.
    PageAlignedBuffer a(static_cast<std::size_t>(chunkSize)), b(static_cast<std::size_t>(chunkSize));
    for (std::int64_t at = 0; at < common; at += chunkSize) {
        if (cancel && cancel->isCancelled()) return std::move(collector.diff());
        const auto n = static_cast<std::size_t>(std::min(chunkSize, common - at));
        const std::size_t gotA = document.readInto(at, a.first(n));
        const std::size_t gotB = other.readInto(at, b.first(n));
        // A short read leaves the rest unknown: the comparison stops there.
        if (gotA != n || gotB != n) {
            collector.feed(a.data(), b.data(), std::min(gotA, gotB), static_cast<std::uint64_t>(at));
            auto diff = std::move(collector.diff());
            diff.readFailed = true;
            return diff;
        }
        if (!collector.feed(a.data(), b.data(), n, static_cast<std::uint64_t>(at))) return std::move(collector.diff());
    }
    return collector.finish(static_cast<std::uint64_t>(document.size()), static_cast<std::uint64_t>(other.size()));
}

} // namespace kx
