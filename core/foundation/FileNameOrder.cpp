#include "foundation/FileNameOrder.h"

#include <unicode/coll.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

namespace kx {
namespace {

const icu::Collator* fileNameCollatorPrototype() {
    static const std::unique_ptr<icu::Collator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        return collator;
    }();
    return prototype.get();
}

// A collator must not be used from two threads at once; each thread uses its own clone.
icu::Collator* threadCollator() {
    thread_local const std::unique_ptr<icu::Collator> collator(
        fileNameCollatorPrototype() ? fileNameCollatorPrototype()->clone() : nullptr);
    return collator.get();
}

bool collatedLess(icu::Collator& collator, std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const auto order = collator.compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                            icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a < b;
    return order == UCOL_LESS;
}

// The collator's first level for the characters of most file names, read
// from the collator itself once: each printable ASCII character and each
// Latin letter up to U+024F whose first level is that of an ASCII letter
// (an accented letter weighs as its base letter there) gets the rank of its
// weight, digits aside. The first level decides wherever two names differ
// in it, so comparing ranks orders such names as collating them does; only
// names whose ranks tie need the collator.
class QuickOrder {
public:
    static constexpr char32_t kLimit = 0x250;
    // Longer digit runs are left to the collator, which splits them.
    static constexpr std::size_t kMaxDigits = 64;

    static const QuickOrder& shared() {
        static const QuickOrder order;
        return order;
    }

    // The name's first-level key, written from `out` on (room for three
    // bytes per byte of the name): one byte per character, a digit run as
    // the digits' rank, its length without leading zeros and those digits,
    // so that runs compare by value. Answers the key's end, or null for a
    // name it cannot rank.
    char* writeKey(std::string_view name, char* out) const {
        if (!usable_) return nullptr;
        const char* p = name.data();
        const char* const end = p + name.size();
        while (p < end) {
            const std::uint8_t rank = byteRank_[static_cast<unsigned char>(*p)];
            if (rank < kLeadByte) {
                if (rank == 0) return nullptr;
                *out++ = static_cast<char>(rank);
                ++p;
            } else if (rank == kDigit) {
                const char* runEnd = p;
                while (runEnd < end && *runEnd >= '0' && *runEnd <= '9') ++runEnd;
                if (static_cast<std::size_t>(runEnd - p) > kMaxDigits) return nullptr;
                while (p < runEnd && *p == '0') ++p;
                *out++ = static_cast<char>(digitRank_);
                *out++ = static_cast<char>(runEnd - p);
                out = std::copy(p, runEnd, out);
                p = runEnd;
            } else {
                // Two-byte sequences reach U+07FF, past every ranked letter;
                // their lead bytes C2 to DF are the ones marked (C0 and C1
                // begin only overlong forms, which are no characters).
                if (end - p < 2) return nullptr;
                const auto next = static_cast<unsigned char>(p[1]);
                if ((next & 0xC0) != 0x80) return nullptr;
                const char32_t cp = (char32_t{static_cast<unsigned char>(*p) & 0x1Fu} << 6) | (next & 0x3Fu);
                if (cp >= kLimit || rank_[cp] == 0) return nullptr;
                *out++ = static_cast<char>(rank_[cp]);
                p += 2;
            }
        }
        return out;
    }

private:
    QuickOrder() {
        const icu::Collator* prototype = fileNameCollatorPrototype();
        if (!prototype) return;
        std::unique_ptr<icu::Collator> primary(prototype->clone());
        UErrorCode status = U_ZERO_ERROR;
        primary->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_OFF, status);
        primary->setStrength(icu::Collator::PRIMARY);
        if (U_FAILURE(status)) return;
        auto keyOf = [&](char32_t cp) {
            const icu::UnicodeString text(static_cast<UChar32>(cp));
            std::string key(64, '\0');
            const std::int32_t length =
                primary->getSortKey(text, reinterpret_cast<std::uint8_t*>(key.data()), static_cast<std::int32_t>(key.size()));
            key.resize(length > 0 && length <= static_cast<std::int32_t>(key.size()) ? static_cast<std::size_t>(length) : 0);
            return key;
        };
        std::vector<std::pair<std::string, char32_t>> ascii;
        for (char32_t cp = 0x20; cp < 0x7F; ++cp) {
            auto key = keyOf(cp);
            // An empty first level (or none that fits) would make the
            // character vanish from it: such characters are left to the collator.
            if (key.size() > 1) ascii.emplace_back(std::move(key), cp);
        }
        std::sort(ascii.begin(), ascii.end());
        std::uint8_t rank = 0;
        for (std::size_t i = 0; i < ascii.size(); ++i) {
            if (i == 0 || ascii[i].first != ascii[i - 1].first) ++rank;
            rank_[ascii[i].second] = rank;
        }
        // Digit runs stand for numbers, whose weights all begin with the
        // byte the digits' weights begin with; no other character's may.
        const std::string zero = keyOf(U'0');
        if (zero.size() < 2) return;
        for (const auto& [key, cp] : ascii)
            if ((cp < '0' || cp > '9') && key[0] == zero[0]) return;
        digitRank_ = rank_[U'0'];
        if (digitRank_ == 0) return;
        for (char32_t cp = 0xC0; cp < kLimit; ++cp) {
            const auto key = keyOf(cp);
            const auto same = std::find_if(ascii.begin(), ascii.end(), [&](const auto& a) { return a.first == key; });
            if (same != ascii.end() && ((same->second | 0x20) >= 'a' && (same->second | 0x20) <= 'z'))
                rank_[cp] = rank_[same->second];
        }
        for (char32_t c = 0; c < 0x80; ++c) byteRank_[c] = rank_[c];
        for (char32_t c = '0'; c <= '9'; ++c) byteRank_[c] = kDigit;
        for (char32_t c = 0xC2; c <= 0xDF; ++c) byteRank_[c] = kLeadByte;
        usable_ = true;
    }

    // Marks in byteRank_ above every rank (fewer than 100 ASCII characters get one).
    static constexpr std::uint8_t kLeadByte = 0xFE;
    static constexpr std::uint8_t kDigit = 0xFF;

    std::array<std::uint8_t, kLimit> rank_{};  // 0: not ranked
    // For each byte of a name: its character's rank when it is one by
    // itself, a mark for a digit or a two-byte sequence's lead, else 0.
    std::array<std::uint8_t, 256> byteRank_{};
    std::uint8_t digitRank_ = 0;
    bool usable_ = false;
};

// Orders by the names' collation keys, made once per name.
std::vector<std::size_t> orderByCollationKeys(const std::vector<std::string_view>& names) {
    std::string keys;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // start and length in keys
    spans.reserve(names.size());
    for (const std::string_view name : names) {
        const std::size_t start = keys.size();
        appendFileNameSortKey(name, keys);
        spans.emplace_back(start, keys.size() - start);
    }
    auto keyOf = [&](std::size_t i) { return std::string_view(keys).substr(spans[i].first, spans[i].second); };
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keyOf(a) < keyOf(b); });
    return order;
}

// A name's place in the quick order: the first 16 bytes of its key as two
// numbers that compare as the bytes do (zeros past its end), so that most
// comparisons take no memory access, and its index.
struct Ranked {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint32_t index = 0;

    bool sameHead(const Ranked& other) const { return high == other.high && low == other.low; }
    unsigned byteOfHead(int b) const {
        return static_cast<unsigned>((b < 8 ? high >> (8 * (7 - b)) : low >> (8 * (15 - b))) & 0xFF);
    }
};

// The head of the key at key, of that length, with at least 16 bytes readable from key on.
Ranked rankedHead(const char* key, std::size_t length, std::uint32_t index) {
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t word[2];
    std::memcpy(word, key, sizeof word);
    Ranked r{__builtin_bswap64(word[0]), __builtin_bswap64(word[1]), index};
    if (length < 16) r.low = length <= 8 ? 0 : r.low & (~std::uint64_t{0} << (8 * (16 - length)));
    if (length < 8) r.high = length == 0 ? 0 : r.high & (~std::uint64_t{0} << (8 * (8 - length)));
    return r;
}

// Sorts by head, and equal heads by tieLess: a most significant byte first
// radix sort of the heads from byte `byte` on (the bytes before it are the
// same throughout), with comparisons for short stretches.
template <typename TieLess>
void sortByHead(Ranked* first, Ranked* last, int byte, Ranked* scratch, const TieLess& tieLess) {
    constexpr std::ptrdiff_t kCompareBelow = 48;
    const std::ptrdiff_t n = last - first;
    if (n < kCompareBelow) {
        std::sort(first, last, [&](const Ranked& a, const Ranked& b) {
            if (a.high != b.high) return a.high < b.high;
            if (a.low != b.low) return a.low < b.low;
            return tieLess(a, b);
        });
        return;
    }
    // Bytes all heads share decide nothing: on to the first that differs.
    std::uint64_t high = 0, low = 0;
    for (const Ranked* r = first; r != last; ++r) {
        high |= r->high ^ first->high;
        low |= r->low ^ first->low;
    }
    byte = std::max(byte, high ? std::countl_zero(high) / 8 : low ? 8 + std::countl_zero(low) / 8 : 16);
    if (byte == 16) {
        std::sort(first, last, tieLess);
        return;
    }
    std::array<std::uint32_t, 256> count{};
    for (const Ranked* r = first; r != last; ++r) ++count[r->byteOfHead(byte)];
    std::array<std::uint32_t, 256> at;
    at[0] = 0;
    for (std::size_t v = 1; v < 256; ++v) at[v] = at[v - 1] + count[v - 1];
    for (const Ranked* r = first; r != last; ++r) scratch[at[r->byteOfHead(byte)]++] = *r;
    std::copy(scratch, scratch + n, first);
    Ranked* bucket = first;
    for (const std::uint32_t c : count) {
        if (c > 1) sortByHead(bucket, bucket + c, byte + 1, scratch, tieLess);
        bucket += c;
    }
}

} // namespace

bool fileNameLess(std::string_view a, std::string_view b) {
    icu::Collator* collator = threadCollator();
    if (!collator) return a < b;
    return collatedLess(*collator, a, b);
}

void appendFileNameSortKey(std::string_view name, std::string& keys) {
    icu::Collator* collator = threadCollator();
    if (!collator) {
        keys += name;
        return;
    }
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    const std::size_t start = keys.size();
    // Most keys fit a small guess; a longer one says how long it is.
    std::int32_t room = text.length() * 4 + 16;
    for (;;) {
        keys.resize(start + static_cast<std::size_t>(room));
        const std::int32_t needed =
            collator->getSortKey(text, reinterpret_cast<std::uint8_t*>(keys.data() + start), room);
        if (needed <= room) {
            // The key ends with a zero byte that no other byte of it is.
            keys.resize(start + static_cast<std::size_t>(needed > 0 ? needed - 1 : 0));
            return;
        }
        room = needed;
    }
}

std::vector<std::size_t> fileNameOrder(const std::vector<std::string_view>& names) {
    icu::Collator* collator = threadCollator();
    const QuickOrder& quick = QuickOrder::shared();
    // One name the table cannot rank would need the collator against every
    // other: then the whole list goes by collation keys.
    std::size_t nameBytes = 0;
    for (const std::string_view name : names) nameBytes += name.size();
    // Keys take three bytes per byte of a name at most, and 16 more are read past each key's start.
    constexpr std::size_t kHeadBytes = 16;
    const std::size_t room = 3 * nameBytes + kHeadBytes;
    if (!collator || names.size() > std::numeric_limits<std::uint32_t>::max() ||
        room > std::numeric_limits<std::uint32_t>::max())
        return orderByCollationKeys(names);
    const std::unique_ptr<char[]> keys(new char[room]);
    // Key i lies from ends[i - 1] (0 for the first) to ends[i].
    std::vector<std::uint32_t> ends;
    ends.reserve(names.size());
    char* out = keys.get();
    for (const std::string_view name : names) {
        out = quick.writeKey(name, out);
        if (!out) return orderByCollationKeys(names);
        ends.push_back(static_cast<std::uint32_t>(out - keys.get()));
    }
    std::memset(out, 0, kHeadBytes);
    auto keyOf = [&](std::uint32_t i) {
        const std::uint32_t start = i == 0 ? 0 : ends[i - 1];
        return std::string_view(keys.get() + start, ends[i] - start);
    };
    std::vector<Ranked> ranked;
    ranked.reserve(names.size());
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        const std::string_view key = keyOf(i);
        ranked.push_back(rankedHead(key.data(), key.size(), i));
    }
    // Where heads tie: by the whole keys, then by the collator; equal names
    // keep their order, the index deciding last.
    const auto tieLess = [&](const Ranked& a, const Ranked& b) {
        if (const int byRank = keyOf(a.index).compare(keyOf(b.index)); byRank != 0) return byRank < 0;
        if (collatedLess(*collator, names[a.index], names[b.index])) return true;
        if (collatedLess(*collator, names[b.index], names[a.index])) return false;
        return a.index < b.index;
    };
    std::vector<Ranked> scratch(ranked.size());
    sortByHead(ranked.data(), ranked.data() + ranked.size(), 0, scratch.data(), tieLess);
    std::vector<std::size_t> order;
    order.reserve(names.size());
    for (const Ranked& r : ranked) order.push_back(r.index);
    return order;
}

} // namespace kx
