#include "document/ByteSearch.h"

#include "disk/SectorSource.h"
#include "document/InterleavedSliceReader.h"
#include "foundation/ByteWriters.h"
#include "hexlayout/TextGlyphs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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

// Byte i of a text read forward from `origin`, or backward from it.
struct ForwardText {
    const std::uint8_t* origin;
    std::uint8_t operator[](std::int64_t i) const { return origin[i]; }
};
struct BackwardText {
    const std::uint8_t* origin;
    std::uint8_t operator[](std::int64_t i) const { return origin[-i]; }
};

// Two-way string matching (Crochemore and Perrin): at most about 2 x text
// length byte comparisons whatever the pattern, with O(1) state. A
// non-periodic pattern also skips ahead on its last byte, which makes
// ordinary data sublinear.
class TwoWayMatcher {
public:
    explicit TwoWayMatcher(Bytes pattern) : p_(std::move(pattern)) {
        const auto n = p_.size();
        const auto [s1, period1] = maximalSuffix(false);
        const auto [s2, period2] = maximalSuffix(true);
        // The later of the two suffixes starts a critical factorization.
        suffix_ = s1 > s2 ? s1 : s2;
        period_ = s1 > s2 ? period1 : period2;
        periodic_ = suffix_ + period_ <= n && std::memcmp(p_.data(), p_.data() + period_, suffix_) == 0;
        if (!periodic_) period_ = std::max(suffix_, n - suffix_) + 1;
        shift_.fill(n);
        for (std::size_t i = 0; i < n; ++i) shift_[p_[i]] = n - 1 - i;
    }

    // The first alignment j in [0, lastAlign] where text[j ...] holds the
    // pattern, or -1; text[lastAlign + n - 1] must be readable.
    template <class Text>
    std::int64_t find(const Text& text, std::int64_t lastAlign) const {
        const auto n = p_.size();
        const std::uint8_t* p = p_.data();
        std::int64_t j = 0;
        if (periodic_) {
            std::size_t memory = 0;  // leading pattern bytes known to match at j
            while (j <= lastAlign) {
                std::size_t i = std::max(suffix_, memory);
                while (i < n && p[i] == text[j + static_cast<std::int64_t>(i)]) ++i;
                if (i < n) {
                    j += static_cast<std::int64_t>(i - suffix_ + 1);
                    memory = 0;
                    continue;
                }
                std::size_t k = suffix_;
                while (k > memory && p[k - 1] == text[j + static_cast<std::int64_t>(k) - 1]) --k;
                if (k <= memory) return j;
                j += static_cast<std::int64_t>(period_);
                memory = n - period_;
            }
            return -1;
        }
        while (j <= lastAlign) {
            const std::size_t skip = shift_[text[j + static_cast<std::int64_t>(n) - 1]];
            if (skip > 0) {
                j += static_cast<std::int64_t>(skip);
                continue;
            }
            // The last byte matches; the right part, then the left part.
            std::size_t i = suffix_;
            while (i < n - 1 && p[i] == text[j + static_cast<std::int64_t>(i)]) ++i;
            if (i < n - 1) {
                j += static_cast<std::int64_t>(i - suffix_ + 1);
                continue;
            }
            std::size_t k = suffix_;
            while (k > 0 && p[k - 1] == text[j + static_cast<std::int64_t>(k) - 1]) --k;
            if (k == 0) return j;
            j += static_cast<std::int64_t>(period_);
        }
        return -1;
    }

private:
    // Start and period of the lexicographically greatest suffix, under the
    // byte order or its reverse.
    std::pair<std::size_t, std::size_t> maximalSuffix(bool reversedOrder) const {
        const auto n = static_cast<std::int64_t>(p_.size());
        std::int64_t start = -1, j = 0, k = 1, period = 1;
        while (j + k < n) {
            const std::uint8_t a = p_[static_cast<std::size_t>(j + k)];
            const std::uint8_t b = p_[static_cast<std::size_t>(start + k)];
            if (reversedOrder ? a > b : a < b) {
                j += k;
                k = 1;
                period = j - start;
            } else if (a == b) {
                if (k != period) {
                    ++k;
                } else {
                    j += period;
                    k = 1;
                }
            } else {
                start = j;
                j = start + 1;
                k = period = 1;
            }
        }
        return {static_cast<std::size_t>(start + 1), static_cast<std::size_t>(period)};
    }

    Bytes p_;
    std::size_t suffix_ = 0;  // where the right part of the factorization starts
    std::size_t period_ = 1;
    bool periodic_ = false;
    std::array<std::size_t, 256> shift_{};  // distance of each byte's last place from the end
};

// Candidate bytes a scan may check for the positions it passed before the
// two-way matcher takes over.
std::int64_t candidateBudget(std::int64_t passed, std::size_t n) { return 2 * passed + 8 * static_cast<std::int64_t>(n); }

#if defined(__x86_64__)
bool hasWideVectors() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Bit k set where position at + k holds the pattern's first byte and
// at + k + n - 1 its last, for k below 64.
__attribute__((target("avx2"))) inline std::uint64_t candidateMask(const std::uint8_t* at, std::size_t n,
                                                                   const std::uint8_t* p) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(p[0]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(p[n - 1]));
    const auto* firstBytes = reinterpret_cast<const __m256i*>(at);
    const auto* lastBytes = reinterpret_cast<const __m256i*>(at + n - 1);
    const __m256i low = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(firstBytes), first),
                                         _mm256_cmpeq_epi8(_mm256_loadu_si256(lastBytes), last));
    const __m256i high = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(firstBytes + 1), first),
                                          _mm256_cmpeq_epi8(_mm256_loadu_si256(lastBytes + 1), last));
    // Most blocks hold no candidate: one test says so.
    const __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any)) return 0;
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// The vector test of the first and last pattern bytes over 64 positions a
// step, for processors that have it: the scan then keeps pace with the
// kernel's copy into the buffer. Moves i past the blocks it tested and
// answers a match or -1 (also when the candidates used up their budget);
// n >= 2.
__attribute__((target("avx2"))) std::int64_t scanUpWide(const std::uint8_t* h, std::int64_t& i, std::int64_t from,
                                                         std::int64_t to, const std::uint8_t* p, std::size_t n,
                                                         std::int64_t& checked) {
    // The budget is looked at before each candidate: without one it only grows.
    for (; i + 63 <= to; i += 64) {
        auto mask = candidateMask(h + i, n, p);
        while (mask) {
            // Repetitive data: the matcher goes on from this block.
            if (checked > candidateBudget(i - from, n)) return -1;
            const int bit = __builtin_ctzll(mask);
            if (matchesAt(h + i + bit + 1, p + 1, n - 2)) return i + bit;
            checked += static_cast<std::int64_t>(n);
            mask &= mask - 1;
        }
    }
    return -1;
}

// The same downwards: blocks of the 64 positions ending at i.
__attribute__((target("avx2"))) std::int64_t scanDownWide(const std::uint8_t* h, std::int64_t& i, std::int64_t from,
                                                           std::int64_t to, const std::uint8_t* p, std::size_t n,
                                                           std::int64_t& checked) {
    for (; i - 63 >= to; i -= 64) {
        const std::int64_t base = i - 63;
        auto mask = candidateMask(h + base, n, p);
        while (mask) {
            if (checked > candidateBudget(from - i, n)) return -1;
            const int bit = 63 - __builtin_clzll(mask);
            if (matchesAt(h + base + bit + 1, p + 1, n - 2)) return base + bit;
            checked += static_cast<std::int64_t>(n);
            mask &= ~(std::uint64_t{1} << bit);
        }
    }
    return -1;
}
#endif

// Finds a pattern in one direction. A vector test of the first and last
// pattern bytes finds candidates fast on ordinary data; when checking the
// candidates costs more than the positions passed (repetitive data), the
// two-way matcher takes over, so every scan is linear.
class PatternScanner {
public:
    PatternScanner(ByteView pattern, bool up)
        : p_(pattern), up_(up),
          matcher_(up ? Bytes(pattern.begin(), pattern.end()) : Bytes(pattern.rbegin(), pattern.rend())) {}

    bool up() const { return up_; }
    // Positions between cancellation checks; at least a few pattern lengths,
    // so the matcher's start-up work stays small beside each stretch.
    std::int64_t stride() const { return std::max<std::int64_t>(kCancelStride, 4 * static_cast<std::int64_t>(p_.size())); }

    // First match at a position from `from` to `to`, both included, in the
    // scanner's direction; -1 when none. The caller guarantees that
    // max(from, to) + n <= the buffer's length.
    std::int64_t scan(const std::uint8_t* h, std::int64_t from, std::int64_t to) const {
        return up_ ? scanUp(h, from, to) : scanDown(h, from, to);
    }

private:
    std::int64_t scanUp(const std::uint8_t* h, std::int64_t from, std::int64_t to) const {
        const auto n = p_.size();
        const auto* p = p_.data();
        if (n == 1) {
            const void* hit = std::memchr(h + from, p[0], static_cast<std::size_t>(to - from + 1));
            return hit ? static_cast<const std::uint8_t*>(hit) - h : -1;
        }
        std::int64_t i = from;
        std::int64_t checked = 0;  // bytes spent on candidates, counted at the most
#if defined(__x86_64__)
        if (hasWideVectors())
            if (const auto found = scanUpWide(h, i, from, to, p, n, checked); found >= 0) return found;
#endif
#if defined(__SSE2__)
        const __m128i first = _mm_set1_epi8(static_cast<char>(p[0]));
        const __m128i last = _mm_set1_epi8(static_cast<char>(p[n - 1]));
        for (; i + 15 <= to && checked <= candidateBudget(i - from, n); i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n - 1));
            auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const int bit = __builtin_ctz(mask);
                if (matchesAt(h + i + bit + 1, p + 1, n - 2)) return i + bit;
                checked += static_cast<std::int64_t>(n);
                mask &= mask - 1;
            }
        }
#endif
        if (i > to) return -1;
        const auto found = matcher_.find(ForwardText{h + i}, to - i);
        return found < 0 ? -1 : i + found;
    }

    std::int64_t scanDown(const std::uint8_t* h, std::int64_t from, std::int64_t to) const {
        const auto n = p_.size();
        const auto* p = p_.data();
        if (n == 1) {
            const void* hit = memrchr(h + to, p[0], static_cast<std::size_t>(from - to + 1));
            return hit ? static_cast<const std::uint8_t*>(hit) - h : -1;
        }
        std::int64_t i = from;
        std::int64_t checked = 0;
#if defined(__x86_64__)
        if (hasWideVectors())
            if (const auto found = scanDownWide(h, i, from, to, p, n, checked); found >= 0) return found;
#endif
#if defined(__SSE2__)
        const __m128i first = _mm_set1_epi8(static_cast<char>(p[0]));
        const __m128i last = _mm_set1_epi8(static_cast<char>(p[n - 1]));
        for (; i - 15 >= to && checked <= candidateBudget(from - i, n); i -= 16) {
            const std::int64_t base = i - 15;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + base));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + base + n - 1));
            auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const int bit = 31 - __builtin_clz(mask);
                if (matchesAt(h + base + bit + 1, p + 1, n - 2)) return base + bit;
                checked += static_cast<std::int64_t>(n);
                mask &= ~(1u << bit);
            }
        }
#endif
        if (i < to) return -1;
        // The reversed pattern over the bytes read backward from the end of
        // the window at i: alignment j is the match at position i - j.
        const auto found = matcher_.find(BackwardText{h + i + static_cast<std::int64_t>(n) - 1}, i - to);
        return found < 0 ? -1 : i - found;
    }

    ByteView p_;
    bool up_;
    TwoWayMatcher matcher_;
};

// Scans [from, to] in the scanner's direction in strides, checking for
// cancellation between strides. Answers the position, -1 for none, -2 when
// cancelled.
std::int64_t scanRange(const PatternScanner& scanner, ByteView bytes, std::int64_t from, std::int64_t to,
                       const CancelFlag* cancel) {
    const auto* h = bytes.data();
    const std::int64_t stride = scanner.stride();
    if (scanner.up()) {
        for (std::int64_t a = from; a <= to; a += stride) {
            if (cancelled(cancel)) return -2;
            const auto found = scanner.scan(h, a, std::min(to, a + stride - 1));
            if (found >= 0) return found;
        }
    } else {
        for (std::int64_t a = from; a >= to; a -= stride) {
            if (cancelled(cancel)) return -2;
            const auto found = scanner.scan(h, a, std::max(to, a - stride + 1));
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
    Bytes littleEndian = littleEndianBytes(parsed->value, static_cast<std::size_t>(parsed->byteCount));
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
    const PatternScanner scanner(pattern, direction == HexSearchDirection::forward);
    const auto pass = [&](std::int64_t from, std::int64_t to, bool up) -> std::optional<std::optional<std::int64_t>> {
        if (up ? from > to : from < to) return std::optional<std::int64_t>();
        const auto found = scanRange(scanner, bytes, from, to, cancel);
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

// The part of a chunk read and scanned at a time, always into the same
// memory of its lane: it stays in the processor's cache, so the kernel
// copies into cached memory and the scan reads it from there.
constexpr std::int64_t kReadSliceBytes = 256 * 1024;

// One pass of the chunked reader over [firstOffset, endOffset) of the source.
// Each chunk arrives slice by slice, each slice with the pattern length - 1
// bytes before it (after it, going down), and is scanned while the next
// slice is read. Between chunks the carry is `overlap` bytes at the most;
// more than the pattern length - 1 would only show positions again. A match
// still waits for the rest of its chunk, since a chunk that does not read
// whole ends the pass.
class ChunkedPass final : private InterleavedSliceReader::Work {
public:
    using Slice = InterleavedSliceReader::Slice;

    // `up` chooses the direction of every pass made with this object.
    ChunkedPass(SectorSource& source, ByteView pattern, bool up, std::int64_t chunkSize, std::int64_t overlap,
                const CancelFlag* cancel)
        : source_(source), n_(static_cast<std::int64_t>(pattern.size())), up_(up), scanner_(pattern, up),
          chunk_(std::max<std::int64_t>(chunkSize, 1)), slice_(std::min(chunk_, kReadSliceBytes)),
          overlap_(std::max<std::int64_t>(overlap, 0)), cancel_(cancel), carry_(pattern.size()) {}

    // Positions from the pass's start upwards, reading [from, end).
    SourceSearchResult up(std::int64_t from, std::int64_t end) {
        from = std::max<std::int64_t>(from, 0);
        if (from >= end) return {};
        // Chunks from `from` on, each slice by slice from its start.
        auto plan = [offset = from, got = std::int64_t{0}, end, chunk = chunk_,
                     slice = slice_]() mutable -> std::optional<Slice> {
            if (offset >= end) return std::nullopt;
            const auto ask = std::min(chunk, end - offset);
            const auto length = std::min(slice, ask - got);
            const Slice next{offset + got, length, got + length == ask};
            got += length;
            if (got == ask) {
                offset += ask;
                got = 0;
            }
            return next;
        };
        return run(std::move(plan), end - from);
    }

    // Positions from end - n downwards, reading [first, end).
    SourceSearchResult down(std::int64_t end, std::int64_t first) {
        first = std::max<std::int64_t>(first, 0);
        if (end <= first) return {};
        // Chunks from `end` down, each slice by slice from its top.
        auto plan = [chunkEnd = end, low = std::int64_t{0}, offset = std::int64_t{0}, first, chunk = chunk_,
                     slice = slice_]() mutable -> std::optional<Slice> {
            if (low == 0) {
                if (chunkEnd <= first) return std::nullopt;
                low = std::min(chunk, chunkEnd - first);
                offset = chunkEnd - low;
                chunkEnd = offset;
            }
            const auto length = std::min(slice, low);
            low -= length;
            return Slice{offset + low, length, low == 0};
        };
        return run(std::move(plan), end - first);
    }

private:
    SourceSearchResult run(InterleavedSliceReader::Plan plan, std::int64_t total) {
        const std::int64_t keep = n_ - 1;
        // A pass of one slice gains nothing from a second lane, and a
        // pattern longer than a slice would make each lane's memory large.
        InterleavedSliceReader reader(source_, slice_, keep, total > slice_ && keep <= slice_, cancel_);
        carryLength_ = 0;
        std::optional<std::int64_t> found;
        bool cancelled = false;
        const auto end = reader.run(std::move(plan), *this, [&](const Slice& slice, std::int64_t answer) {
            if (answer == -2) return cancelled = true;
            if (!found && answer >= 0) found = answer;
            return slice.closesChunk && found;
        });
        switch (end) {
        case InterleavedSliceReader::End::taken:
            return cancelled ? cancelledResult() : SourceSearchResult{*found, false, false};
        // Fewer bytes than asked inside the searched range count as a
        // failure: skipping them would hide matches.
        case InterleavedSliceReader::End::unreadable: return {std::nullopt, true, false};
        case InterleavedSliceReader::End::cancelled: return cancelledResult();
        case InterleavedSliceReader::End::planEnded: break;
        }
        return {};
    }

    // The carry joins the slice: before it going up, after it going down.
    // The carry for the next slice is taken from both together.
    void arrived(int lane, std::uint8_t* data, const Slice& slice) override {
        const auto carry = carryLength_;
        const auto length = carry + slice.length;
        std::uint8_t* const bytes = up_ ? data - carry : data;
        std::memcpy(up_ ? bytes : data + slice.length, carry_.data(), static_cast<std::size_t>(carry));
        laneCarry_[static_cast<std::size_t>(lane)] = carry;
        const auto keep = n_ - 1;
        carryLength_ = std::min(slice.closesChunk ? std::min(overlap_, keep) : keep, length);
        std::memcpy(carry_.data(), up_ ? bytes + length - carryLength_ : bytes,
                    static_cast<std::size_t>(carryLength_));
    }

    // The positions whose last byte (first byte, going down) lies in the
    // slice; their answer is a position in the source.
    std::int64_t scan(int lane, std::uint8_t* data, const Slice& slice) override {
        const auto carry = laneCarry_[static_cast<std::size_t>(lane)];
        const auto length = carry + slice.length;
        if (length < n_) return -1;
        const ByteView bytes(up_ ? data - carry : data, static_cast<std::size_t>(length));
        const auto at = up_ ? scanRange(scanner_, bytes, 0, length - n_, cancel_)
                            : scanRange(scanner_, bytes, length - n_, 0, cancel_);
        if (at < 0) return at;
        return up_ ? slice.offset - carry + at : slice.offset + at;
    }

    static SourceSearchResult cancelledResult() { return {std::nullopt, false, true}; }

    SectorSource& source_;
    std::int64_t n_;
    bool up_;
    PatternScanner scanner_;
    std::int64_t chunk_;
    std::int64_t slice_;
    std::int64_t overlap_;
    const CancelFlag* cancel_;
    // The pattern length - 1 bytes that join one slice to the next, handed
    // from lane to lane with the turn.
    Bytes carry_;
    std::int64_t carryLength_ = 0;
    // The carry in front of (behind) each lane's current slice.
    std::array<std::int64_t, InterleavedSliceReader::kLanes> laneCarry_{};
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
    ChunkedPass pass(source, pattern, false, chunkSize, overlap, cancel);
    return pass.down(last + n, first);
}

SourceSearchResult findPatternInSource(SectorSource& source, ByteView pattern, std::int64_t start,
                                       HexSearchDirection direction, std::int64_t limit, std::int64_t chunkSize,
                                       std::int64_t overlap, const CancelFlag* cancel) {
    const auto n = static_cast<std::int64_t>(pattern.size());
    if (n == 0 || limit < n) return {};
    const std::int64_t last = limit - n;
    ChunkedPass pass(source, pattern, direction == HexSearchDirection::forward, chunkSize, overlap, cancel);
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
