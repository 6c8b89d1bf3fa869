#include "document/ByteSearch.h"

#include "disk/SectorSource.h"
#include "document/TextGlyphs.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kx {

namespace {

// Positions between cancellation checks: small enough that a cancelled scan
// stops within microseconds.
constexpr std::int64_t kCancelStride = 64 * 1024;

bool cancelled(const CancelFlag* cancel) {
    return cancel && cancel->isCancelled();
}

bool matchesAt(const std::uint8_t* h, const std::uint8_t* p, std::size_t n) {
    return std::memcmp(h, p, n) == 0;
}

// First match at a position in [from, to], ascending; -1 when none. The
// caller guarantees to + n <= the buffer's length.
std::int64_t scanUp(const std::uint8_t* h, const std::uint8_t* p, std::size_t n, std::int64_t from, std::int64_t to) {
    std::int64_t i = from;
#if defined(__SSE2__)
    if (n >= 2) {
        // Test the first and last pattern byte at 16 positions at once and
        // compare the rest only where both agree.
        const __m128i first = _mm_set1_epi8(static_cast<char>(p[0]));
        const __m128i last = _mm_set1_epi8(static_cast<char>(p[n - 1]));
        for (; i + 15 <= to; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n - 1));
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const int bit = __builtin_ctz(mask);
                if (matchesAt(h + i + bit + 1, p + 1, n - 2)) return i + bit;
                mask &= mask - 1;
            }
        }
    }
#endif
    if (n == 1 && i <= to) {
        const void* hit = std::memchr(h + i, p[0], static_cast<std::size_t>(to - i + 1));
        return hit ? static_cast<const std::uint8_t*>(hit) - h : -1;
    }
    for (; i <= to; ++i)
        if (h[i] == p[0] && matchesAt(h + i, p, n)) return i;
    return -1;
}

// First match at a position in [to, from], descending; -1 when none.
std::int64_t scanDown(const std::uint8_t* h, const std::uint8_t* p, std::size_t n, std::int64_t from, std::int64_t to) {
    std::int64_t i = from;
#if defined(__SSE2__)
    if (n >= 2) {
        const __m128i first = _mm_set1_epi8(static_cast<char>(p[0]));
        const __m128i last = _mm_set1_epi8(static_cast<char>(p[n - 1]));
        for (; i - 15 >= to; i -= 16) {
            const std::int64_t base = i - 15;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + base));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + base + n - 1));
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const int bit = 31 - __builtin_clz(mask);
                if (matchesAt(h + base + bit + 1, p + 1, n - 2)) return base + bit;
                mask &= ~(1u << bit);
            }
        }
    }
#endif
    if (n == 1 && i >= to) {
        const void* hit = memrchr(h + to, p[0], static_cast<std::size_t>(i - to + 1));
        return hit ? static_cast<const std::uint8_t*>(hit) - h : -1;
    }
    for (; i >= to; --i)
        if (h[i] == p[0] && matchesAt(h + i, p, n)) return i;
    return -1;
}

// Scans [from, to] in the given direction in strides, checking for
// cancellation between strides. Answers the position, -1 for none, -2 when
// cancelled.
std::int64_t scanRange(ByteView pattern, ByteView bytes, std::int64_t from, std::int64_t to, bool up,
                       const CancelFlag* cancel) {
    const auto* h = bytes.data();
    const auto* p = pattern.data();
    const auto n = pattern.size();
    if (up) {
        for (std::int64_t a = from; a <= to; a += kCancelStride) {
            if (cancelled(cancel)) return -2;
            const auto found = scanUp(h, p, n, a, std::min(to, a + kCancelStride - 1));
            if (found >= 0) return found;
        }
    } else {
        for (std::int64_t a = from; a >= to; a -= kCancelStride) {
            if (cancelled(cancel)) return -2;
            const auto found = scanDown(h, p, n, a, std::max(to, a - kCancelStride + 1));
            if (found >= 0) return found;
        }
    }
    return -1;
}

bool parseHexDigits(std::string_view digits, std::uint64_t& value) {
    if (digits.empty()) return false;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return ec == std::errc() && end == digits.data() + digits.size();
}

} // namespace

std::optional<ParsedNumberQuery> parseNumberQuery(std::string_view query) {
    ParsedNumberQuery parsed;
    if (query.size() >= 2 && query[0] == '0' && (query[1] == 'x' || query[1] == 'X')) {
        const auto rest = query.substr(2);
        if (rest.empty() || rest.size() > 16) return std::nullopt;
        // The integer reading accepts one leading "+", and "-" only for zero.
        std::string_view digits = rest;
        bool negative = false;
        if (digits.front() == '+' || digits.front() == '-') {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        std::uint64_t value = 0;
        if (!parseHexDigits(digits, value) || (negative && value != 0)) return std::nullopt;
        const auto count = rest.size();
        parsed.value = value;
        parsed.byteCount = count <= 2 ? 1 : count <= 4 ? 2 : count <= 8 ? 4 : 8;
        parsed.isHexadecimal = true;
        return parsed;
    }
    if (query.empty()) return std::nullopt;
    if (!std::all_of(query.begin(), query.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(query.data(), query.data() + query.size(), value, 10);
    if (ec != std::errc() || end != query.data() + query.size()) return std::nullopt;
    parsed.value = value;
    parsed.byteCount = value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x100000000ULL ? 4 : 8;
    return parsed;
}

std::optional<Bytes> numberQueryBytes(std::string_view query, Endianness endianness) {
    const auto parsed = parseNumberQuery(query);
    if (!parsed) return std::nullopt;
    Bytes littleEndian;
    for (int i = 0; i < parsed->byteCount; ++i) littleEndian.push_back(static_cast<std::uint8_t>(parsed->value >> (8 * i)));
    // A hexadecimal query is written most significant byte first whatever
    // the byte order; a decimal one follows the chosen byte order.
    if (parsed->isHexadecimal || endianness == Endianness::big) std::reverse(littleEndian.begin(), littleEndian.end());
    return littleEndian;
}

std::optional<Bytes> textQueryBytes(std::string_view query, TextEncodingMode encoding) {
    if (query.empty()) return std::nullopt;
    if (encoding == TextEncodingMode::utf8) return Bytes(query.begin(), query.end());
    const auto codePoints = decodeUTF8Text(query);
    if (!codePoints) return std::nullopt;
    Bytes out;
    for (char32_t cp : *codePoints) {
        if (encoding == TextEncodingMode::ascii) {
            if (cp > 0xFF) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(cp));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<std::uint8_t>(cp));
            out.push_back(static_cast<std::uint8_t>(cp >> 8));
        } else {
            const std::uint32_t v = cp - 0x10000;
            const std::uint32_t high = 0xD800 + (v >> 10), low = 0xDC00 + (v & 0x3FF);
            for (auto unit : {high, low}) {
                out.push_back(static_cast<std::uint8_t>(unit));
                out.push_back(static_cast<std::uint8_t>(unit >> 8));
            }
        }
    }
    return out;
}

bool patternMatches(std::int64_t position, ByteView pattern, ByteView bytes) {
    if (pattern.empty()) return true;
    if (position < 0 || static_cast<std::uint64_t>(position) > bytes.size() ||
        pattern.size() > bytes.size() - static_cast<std::uint64_t>(position))
        return false;
    return matchesAt(bytes.data() + position, pattern.data(), pattern.size());
}

std::optional<std::int64_t> findPattern(ByteView pattern, ByteView bytes, std::int64_t start,
                                        HexSearchDirection direction, const CancelFlag* cancel) {
    const auto n = static_cast<std::int64_t>(pattern.size());
    const auto total = static_cast<std::int64_t>(bytes.size());
    if (n == 0 || total < n) return std::nullopt;
    const std::int64_t last = total - n;
    const auto pass = [&](std::int64_t from, std::int64_t to, bool up) -> std::optional<std::optional<std::int64_t>> {
        if (up ? from > to : from < to) return std::optional<std::int64_t>();
        const auto found = scanRange(pattern, bytes, from, to, up, cancel);
        if (found == -2) return std::nullopt;  // cancelled
        if (found >= 0) return std::optional<std::int64_t>(found);
        return std::optional<std::int64_t>();
    };
    const std::int64_t clampedStart = std::max<std::int64_t>(start, 0);
    std::optional<std::optional<std::int64_t>> first, second;
    if (direction == HexSearchDirection::forward) {
        first = pass(clampedStart, last, true);
        if (!first) return std::nullopt;
        if (*first) return *first;
        second = pass(0, std::min(last + 1, clampedStart) - 1, true);
    } else {
        first = pass(std::min(last, start), 0, false);
        if (!first) return std::nullopt;
        if (*first) return *first;
        second = pass(last, std::max<std::int64_t>(start + 1, 0), false);
    }
    if (!second) return std::nullopt;
    return *second;
}

namespace {

// One pass of the chunked reader over [firstOffset, endOffset) of the source.
class ChunkedPass {
public:
    ChunkedPass(SectorSource& source, ByteView pattern, std::int64_t chunkSize, std::int64_t overlap,
                const CancelFlag* cancel)
        : source_(source), pattern_(pattern), chunk_(std::max<std::int64_t>(chunkSize, 1)),
          overlap_(std::max<std::int64_t>(overlap, 0)), cancel_(cancel) {}

    // Positions from the pass's start upwards, reading [from, end).
    SourceSearchResult up(std::int64_t from, std::int64_t end) {
        const auto n = static_cast<std::int64_t>(pattern_.size());
        Bytes buffer;
        std::int64_t carry = 0;
        for (std::int64_t offset = std::max<std::int64_t>(from, 0); offset < end;) {
            if (cancelled(cancel_)) return cancelledResult();
            const auto ask = std::min(chunk_, end - offset);
            if (!readInto(buffer, static_cast<std::size_t>(carry), offset, ask)) return failedResult();
            const auto length = static_cast<std::int64_t>(buffer.size());
            if (length >= n) {
                const auto found = scanRange(pattern_, buffer, 0, length - n, true, cancel_);
                if (found == -2) return cancelledResult();
                if (found >= 0) return {offset - carry + found, false, false};
            }
            carry = std::min(overlap_, length);
            std::memmove(buffer.data(), buffer.data() + (length - carry), static_cast<std::size_t>(carry));
            offset += ask;
        }
        return {};
    }

    // Positions from end - n downwards, reading [first, end).
    SourceSearchResult down(std::int64_t end, std::int64_t first) {
        const auto n = static_cast<std::int64_t>(pattern_.size());
        Bytes buffer, carryBytes;
        first = std::max<std::int64_t>(first, 0);
        while (end > first) {
            if (cancelled(cancel_)) return cancelledResult();
            const auto ask = std::min(chunk_, end - first);
            const auto offset = end - ask;
            if (!readInto(buffer, 0, offset, ask)) return failedResult();
            buffer.insert(buffer.end(), carryBytes.begin(), carryBytes.end());
            const auto length = static_cast<std::int64_t>(buffer.size());
            if (length >= n) {
                const auto found = scanRange(pattern_, buffer, length - n, 0, false, cancel_);
                if (found == -2) return cancelledResult();
                if (found >= 0) return {offset + found, false, false};
            }
            const auto keep = std::min(overlap_, length);
            carryBytes.assign(buffer.begin(), buffer.begin() + keep);
            end = offset;
        }
        return {};
    }

private:
    // Reads count bytes at offset into buffer after its first `keep` bytes.
    // Fewer bytes than asked inside the searched range count as a failure:
    // skipping them would hide matches.
    bool readInto(Bytes& buffer, std::size_t keep, std::int64_t offset, std::int64_t count) {
        Bytes data = source_.read(static_cast<std::uint64_t>(offset), count);
        if (static_cast<std::int64_t>(data.size()) != count) return false;
        buffer.resize(keep);
        buffer.insert(buffer.end(), data.begin(), data.end());
        return true;
    }
    static SourceSearchResult cancelledResult() { return {std::nullopt, false, true}; }
    static SourceSearchResult failedResult() { return {std::nullopt, true, false}; }

    SectorSource& source_;
    ByteView pattern_;
    std::int64_t chunk_;
    std::int64_t overlap_;
    const CancelFlag* cancel_;
};

bool finished(const SourceSearchResult& r) {
    return r.position || r.readFailed || r.cancelled;
}

} // namespace

SourceSearchResult findPatternBackwardInSource(SectorSource& source, ByteView pattern, std::int64_t last,
                                               std::int64_t first, std::int64_t chunkSize, std::int64_t overlap,
                                               const CancelFlag* cancel) {
    const auto n = static_cast<std::int64_t>(pattern.size());
    if (n == 0 || last < first || last < 0) return {};
    ChunkedPass pass(source, pattern, chunkSize, overlap, cancel);
    return pass.down(last + n, first);
}

SourceSearchResult findPatternInSource(SectorSource& source, ByteView pattern, std::int64_t start,
                                       HexSearchDirection direction, std::int64_t limit, std::int64_t chunkSize,
                                       std::int64_t overlap, const CancelFlag* cancel) {
    const auto n = static_cast<std::int64_t>(pattern.size());
    if (n == 0 || limit < n) return {};
    const std::int64_t last = limit - n;
    ChunkedPass pass(source, pattern, chunkSize, overlap, cancel);
    if (direction == HexSearchDirection::forward) {
        auto result = pass.up(start, limit);
        if (finished(result) || start <= 0) return result;
        return pass.up(0, std::min(start + n - 1, limit));
    }
    if (start >= 0) {
        auto result = pass.down(std::min(start, last) + n, 0);
        if (finished(result)) return result;
    }
    return findPatternBackwardInSource(source, pattern, last, std::max<std::int64_t>(start + 1, 0), chunkSize,
                                       overlap, cancel);
}

} // namespace kx
