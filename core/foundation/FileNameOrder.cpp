#include "foundation/FileNameOrder.h"

#include "foundation/LargeArray.h"

#include <unicode/coll.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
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
// from the collator itself once: each printable ASCII character, each Latin
// letter up to U+024F whose first level is that of an ASCII letter (an
// accented letter weighs as its base letter there), and each Greek, Cyrillic
// and Arabic character of one first-level weight (no combining mark, no
// digit) gets the rank of its weight, digits aside; a CJK ideograph of
// U+4E00 to U+9FFF stands for its own weight, looked up when first met,
// which lies above every rank. The first level decides wherever two names
// differ in it, so comparing ranks orders such names as collating them does;
// only names whose ranks tie need the collator.
class QuickOrder {
public:
    // Characters below this are ranked from the table.
    static constexpr char32_t kLimit = 0x700;
    static constexpr char32_t kFirstIdeograph = 0x4E00;
    static constexpr char32_t kLastIdeograph = 0x9FFF;
    // Ideographs weighed together; the range holds whole blocks of them.
    static constexpr char32_t kIdeographBlock = 64;
    static_assert((kLastIdeograph + 1 - kFirstIdeograph) % kIdeographBlock == 0);
    // Longer digit runs are left to the collator, which splits them.
    static constexpr std::size_t kMaxDigits = 64;

    static const QuickOrder& shared() {
        static const QuickOrder order;
        return order;
    }

    // The name's first-level key, written from `out` on (room for three
    // bytes per byte of the name): per character its rank, in one byte
    // below kWideRank and else in three (a lead byte from kWideRank on and
    // two more), and a digit run as the digits' rank, its length without
    // leading zeros and those digits, so that runs compare by value.
    // Answers the key's end, or null for a name it cannot rank.
    char* writeKey(std::string_view name, char* out) const {
        if (!usable_) return nullptr;
        const char* p = name.data();
        const char* const end = p + name.size();
        while (p < end) {
            const std::uint8_t mark = byteRank_[static_cast<unsigned char>(*p)];
            if (mark < kLeadByte2) {
                if (mark == 0) return nullptr;
                *out++ = static_cast<char>(mark);
                ++p;
                continue;
            }
            if (mark == kDigit) {
                const char* runEnd = p;
                while (runEnd < end && *runEnd >= '0' && *runEnd <= '9') ++runEnd;
                if (static_cast<std::size_t>(runEnd - p) > kMaxDigits) return nullptr;
                while (p < runEnd && *p == '0') ++p;
                *out++ = static_cast<char>(digitRank_);
                *out++ = static_cast<char>(runEnd - p);
                out = std::copy(p, runEnd, out);
                p = runEnd;
                continue;
            }
            std::uint32_t rank = 0;
            if (mark == kLeadByte2) {
                // C2 to DB begin the two-byte sequences up to U+06FF (C0 and
                // C1 begin only overlong forms, which are no characters).
                if (end - p < 2) return nullptr;
                const auto next = static_cast<unsigned char>(p[1]);
                if ((next & 0xC0) != 0x80) return nullptr;
                const char32_t cp = (char32_t{static_cast<unsigned char>(*p) & 0x1Fu} << 6) | (next & 0x3Fu);
                if (cp >= kLimit || rank_[cp] == 0) return nullptr;
                rank = rank_[cp];
                p += 2;
                if (rank == kIgnorable) continue;
            } else {
                // E4 to E9 begin the three-byte sequences of U+4000 to U+9FFF.
                if (end - p < 3) return nullptr;
                const auto second = static_cast<unsigned char>(p[1]);
                const auto third = static_cast<unsigned char>(p[2]);
                if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) return nullptr;
                const char32_t cp = (char32_t{static_cast<unsigned char>(*p) & 0x0Fu} << 12) |
                                    (char32_t{second & 0x3Fu} << 6) | (third & 0x3Fu);
                if (cp < kFirstIdeograph || cp > kLastIdeograph) return nullptr;
                const std::uint32_t weight = ideographWeight(cp);
                if (weight == kUnranked) return nullptr;
                // The weight's three bytes, all above every rank's lead.
                *out++ = static_cast<char>(weight >> 16);
                *out++ = static_cast<char>((weight >> 8) & 0xFF);
                *out++ = static_cast<char>(weight & 0xFF);
                p += 3;
                continue;
            }
            if (rank < kWideRank) {
                *out++ = static_cast<char>(rank);
            } else {
                const std::uint32_t wide = rank - kWideRank;
                *out++ = static_cast<char>(kWideRank + (wide >> 16));
                *out++ = static_cast<char>((wide >> 8) & 0xFF);
                *out++ = static_cast<char>(wide & 0xFF);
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
        // The characters ranked by their own weight, and their first levels.
        std::vector<std::pair<std::string, char32_t>> weighed;
        for (char32_t cp = 0x20; cp < 0x7F; ++cp) {
            auto key = keyOf(cp);
            // An empty first level (or none that fits) would make the
            // character vanish from it: such characters are left to the collator.
            if (key.size() > 1) weighed.emplace_back(std::move(key), cp);
        }
        const std::size_t asciiCount = weighed.size();
        // Digit runs stand for numbers, whose weights all begin with the
        // byte the digits' weights begin with; no other character's may.
        const std::string zero = keyOf(U'0');
        if (zero.size() < 2) return;
        std::vector<char32_t> ignorable;
        for (char32_t cp = 0x370; cp < kLimit; ++cp) {
            if ((cp >= 0x500 && cp < 0x600) || !isPlainCharacter(cp)) continue;
            auto key = keyOf(cp);
            // A character without a first-level weight (a tatweel) adds nothing to it.
            if (key.size() == 1) ignorable.push_back(cp);
            // One weight of two or three bytes and the terminating zero (such
            // characters have no expansion into several weights: a test
            // holds them against the collator's elements). Weights from the
            // ideographs' lead byte on are left to the collator.
            if ((key.size() == 3 || key.size() == 4) && key[0] != zero[0] &&
                static_cast<std::uint8_t>(key[0]) < kIdeographLead)
                weighed.emplace_back(std::move(key), cp);
        }
        std::vector<std::string> keys;
        for (const auto& [key, cp] : weighed) keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        // Ranks from 1; the ideographs' weights must follow them all.
        auto rankOf = [&](const std::string& key) {
            return static_cast<std::uint32_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin()) + 1;
        };
        for (const auto& [key, cp] : weighed) rank_[cp] = static_cast<std::uint16_t>(rankOf(key));
        for (const char32_t cp : ignorable) rank_[cp] = kIgnorable;
        lastRankedKey_ = keys.back();
        for (const auto& [key, cp] : weighed)
            if ((cp < '0' || cp > '9') && key[0] == zero[0]) return;
        digitRank_ = rank_[U'0'];
        if (digitRank_ == 0 || digitRank_ >= kWideRank) return;
        // Every rank of a byte of its own stays below the byte marks.
        for (char32_t cp = 0; cp < 0x80; ++cp)
            if (rank_[cp] >= kWideRank) return;
        for (char32_t cp = 0xC0; cp < 0x250; ++cp) {
            const auto key = keyOf(cp);
            const auto same = std::find_if(weighed.begin(), weighed.begin() + static_cast<std::ptrdiff_t>(asciiCount),
                                           [&](const auto& a) { return a.first == key; });
            if (same != weighed.begin() + static_cast<std::ptrdiff_t>(asciiCount) &&
                ((same->second | 0x20) >= 'a' && (same->second | 0x20) <= 'z'))
                rank_[cp] = rank_[same->second];
        }
        // The wide ranks' lead bytes stay below every ideograph's.
        if (kWideRank + (static_cast<std::uint32_t>(keys.size()) >> 16) >= kIdeographLead) return;
        ideographWeights_ = std::make_unique<std::atomic<std::uint32_t>[]>(kLastIdeograph - kFirstIdeograph + 1);
        for (char32_t c = 0; c < 0x80; ++c) byteRank_[c] = static_cast<std::uint8_t>(rank_[c]);
        for (char32_t c = '0'; c <= '9'; ++c) byteRank_[c] = kDigit;
        for (char32_t c = 0xC2; c <= 0xDB; ++c) byteRank_[c] = kLeadByte2;
        for (char32_t c = 0xE4; c <= 0xE9; ++c) byteRank_[c] = kLeadByte3;
        usable_ = true;
    }

    // An assigned character that is no combining mark, no digit and no
    // compatibility form (those expand into what they stand for).
    static bool isPlainCharacter(char32_t cp) {
        const auto c = static_cast<UChar32>(cp);
        const auto type = u_charType(c);
        const auto decomposition = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        return u_getCombiningClass(c) == 0 && type != U_DECIMAL_DIGIT_NUMBER && type != U_UNASSIGNED &&
               (decomposition == U_DT_NONE || decomposition == U_DT_CANONICAL);
    }

    // An ideograph's first-level weight as three bytes, looked up once per
    // process and character (the collator orders the ideographs by radical
    // and stroke, no formula gives it), or kUnranked where it is not three
    // bytes from kIdeographLead on, above every ranked character's weight.
    std::uint32_t ideographWeight(char32_t cp) const {
        std::atomic<std::uint32_t>& known = ideographWeights_[cp - kFirstIdeograph];
        const std::uint32_t weight = known.load(std::memory_order_relaxed);
        if (weight != 0) return weight;
        weighIdeographBlock(cp - (cp - kFirstIdeograph) % kIdeographBlock);
        return known.load(std::memory_order_relaxed);
    }

    // The weights of the kIdeographBlock ideographs from first on, from one
    // key of them all: a folder that holds one of them likely holds more, and
    // a key costs the collator far more to begin than a character. Where that
    // key is not one weight of three bytes a character, each is looked up on
    // its own.
    void weighIdeographBlock(char32_t first) const {
        icu::Collator* primary = threadPrimaryCollator();
        std::uint8_t key[3 * kIdeographBlock + 1] = {};
        bool together = false;
        if (primary) {
            char16_t text[kIdeographBlock];
            for (char32_t i = 0; i < kIdeographBlock; ++i) text[i] = static_cast<char16_t>(first + i);
            const std::int32_t length =
                primary->getSortKey(text, static_cast<std::int32_t>(kIdeographBlock), key, static_cast<std::int32_t>(sizeof key));
            together = length == static_cast<std::int32_t>(sizeof key);
            for (char32_t i = 0; together && i < kIdeographBlock; ++i)
                together = weightOfKey(key + 3 * i) != kUnranked;
        }
        for (char32_t i = 0; i < kIdeographBlock; ++i) {
            std::uint32_t weight = kUnranked;
            if (together) {
                weight = weightOfKey(key + 3 * i);
            } else if (primary) {
                const icu::UnicodeString text(static_cast<UChar32>(first + i));
                std::uint8_t own[8] = {};
                if (primary->getSortKey(text, own, static_cast<std::int32_t>(sizeof own)) == 4) weight = weightOfKey(own);
            }
            ideographWeights_[first + i - kFirstIdeograph].store(weight, std::memory_order_relaxed);
        }
    }

    // The weight whose three bytes begin at key, or kUnranked where they are
    // not one from kIdeographLead on above every ranked character's.
    std::uint32_t weightOfKey(const std::uint8_t* key) const {
        if (key[0] < kIdeographLead || key[1] < 2 || key[2] < 2 ||
            std::string_view(reinterpret_cast<const char*>(key), 3) <= lastRankedKey_)
            return kUnranked;
        return (std::uint32_t{key[0]} << 16) | (std::uint32_t{key[1]} << 8) | key[2];
    }

    static icu::Collator* threadPrimaryCollator() {
        thread_local const std::unique_ptr<icu::Collator> collator = [] {
            const icu::Collator* prototype = fileNameCollatorPrototype();
            std::unique_ptr<icu::Collator> primary(prototype ? prototype->clone() : nullptr);
            UErrorCode status = U_ZERO_ERROR;
            if (primary) {
                primary->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_OFF, status);
                primary->setStrength(icu::Collator::PRIMARY);
            }
            return U_SUCCESS(status) ? std::move(primary) : nullptr;
        }();
        return collator.get();
    }

    // Marks in byteRank_ above every rank of a byte of its own.
    static constexpr std::uint8_t kWideRank = 0xF0;
    static constexpr std::uint8_t kLeadByte2 = 0xFD;
    static constexpr std::uint8_t kLeadByte3 = 0xFE;
    static constexpr std::uint8_t kDigit = 0xFF;

    std::array<std::uint16_t, kLimit> rank_{};  // 0: not ranked
    // For each byte of a name: its character's rank when it is one by
    // itself, a mark for a digit or a sequence's lead, else 0.
    std::array<std::uint8_t, 256> byteRank_{};
    static constexpr std::uint8_t kIdeographLead = 0xF8;
    static constexpr std::uint16_t kIgnorable = 0xFFFF;
    static constexpr std::uint32_t kUnranked = 1;
    // The ideographs' weights as they are looked up; 0: not yet.
    std::unique_ptr<std::atomic<std::uint32_t>[]> ideographWeights_;
    std::string lastRankedKey_;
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

// The indexes of the n ranked names in the order of their heads, ties by
// tieLess; scratch holds n more.
template <typename TieLess>
std::vector<std::size_t> sortedIndexes(Ranked* ranked, std::size_t n, Ranked* scratch, const TieLess& tieLess) {
    sortByHead(ranked, ranked + n, 0, scratch, tieLess);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = ranked[i].index;
    return order;
}

template <typename TieLess>
std::vector<std::size_t> sortedIndexes(std::vector<Ranked>& ranked, const TieLess& tieLess) {
    std::vector<Ranked> scratch(ranked.size());
    return sortedIndexes(ranked.data(), ranked.size(), scratch.data(), tieLess);
}

// The quick order's working memory in one block. A large folder's is fresh
// memory, a page fault per 4 KiB touched: from kHugeFrom on the block is made
// large enough to lie in huge pages, a fault per 2 MiB. Each thread keeps its
// last block up to kKeptBytes for the next order, which then touches no fresh
// page at all.
class OrderWorkspace {
public:
    static constexpr std::size_t kHugeFrom = std::size_t{1} << 20;
    static constexpr std::size_t kHugeBlock = std::size_t{4} << 20;
    static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

    explicit OrderWorkspace(std::size_t bytes) {
        Block& kept = keptBlock();
        if (kept.data && kept.bytes >= bytes) {
            swap(block_, kept);
        } else {
            block_.bytes = bytes >= kHugeFrom ? std::max(bytes, kHugeBlock) : bytes;
            block_.data = static_cast<char*>(allocateLargeArray(block_.bytes, alignof(Ranked)));
        }
    }
    ~OrderWorkspace() {
        Block& kept = keptBlock();
        if (block_.bytes <= kKeptBytes && block_.bytes >= kept.bytes) swap(block_, kept);
    }
    OrderWorkspace(const OrderWorkspace&) = delete;
    OrderWorkspace& operator=(const OrderWorkspace&) = delete;

    // The next count items of T, aligned for T.
    template <typename T> T* take(std::size_t count) {
        used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        T* at = reinterpret_cast<T*>(block_.data + used_);
        used_ += count * sizeof(T);
        return at;
    }

private:
    struct Block {
        char* data = nullptr;
        std::size_t bytes = 0;
        Block() = default;
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        ~Block() {
            if (data) freeLargeArray(data, bytes, alignof(Ranked));
        }
        friend void swap(Block& a, Block& b) noexcept {
            std::swap(a.data, b.data);
            std::swap(a.bytes, b.bytes);
        }
    };
    static Block& keptBlock() {
        thread_local Block kept;
        return kept;
    }

    Block block_;
    std::size_t used_ = 0;
};

// Where a name may be cut for its key head: before a character that never
// continues a contraction, is no combining mark and is no digit (a digit run
// is weighed as one number). The collator's key of the part before such a
// place then begins the key of the whole name, up to the end of the first
// level. These are ASCII characters other than digits, CJK ideographs and
// Hangul syllables; a test holds them against the collator's set of such
// continuing characters.
bool isKeyCutBefore(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp != 0x7F && (cp < '0' || cp > '9');
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3);
}

// The byte length of the first part of name that holds at least kMinimum
// characters and ends where isKeyCutBefore allows, or the whole name's.
std::size_t keyHeadPart(std::string_view name) {
    constexpr std::size_t kMinimum = 10;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < name.size();) {
        const auto lead = static_cast<unsigned char>(name[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (characters >= kMinimum && at + length <= name.size()) {
            char32_t cp = lead;
            if (length == 3) {
                cp = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(name[at + 1]) & 0x3Fu) << 6) |
                     (static_cast<unsigned char>(name[at + 2]) & 0x3Fu);
                // Only a well-formed sequence names the character it seems to.
                if ((name[at + 1] & 0xC0) != 0x80 || (name[at + 2] & 0xC0) != 0x80) cp = 0;
            } else if (length != 1) {
                cp = 0;
            }
            if (cp != 0 && isKeyCutBefore(cp)) return at;
        }
        at += length;
        ++characters;
    }
    return name.size();
}

// Orders names the table cannot rank by the first 16 bytes of their
// collation keys, made straight from the UTF-8 bytes of a first part of each
// name (a few characters), and by the collator where the heads tie. Keys hold
// no zero byte, so a key that ends early is padded with zeros and goes before
// every key it begins; the part's key stands for the name's only where its
// first level fills the head (no level separator, byte 1, in it).
std::vector<std::size_t> orderByKeyHeads(const std::vector<std::string_view>& names, icu::Collator& collator) {
    constexpr std::int32_t kHeadBytes = 16;
    constexpr char kLevelSeparator = 1;
    std::vector<Ranked> ranked;
    ranked.reserve(names.size());
    const UCollator* c = collator.toUCollator();
    auto headOf = [&](std::string_view text, char* head) {
        UCharIterator iterator;
        uiter_setUTF8(&iterator, text.data(), static_cast<std::int32_t>(text.size()));
        std::uint32_t state[2] = {0, 0};
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t length =
            ucol_nextSortKeyPart(c, &iterator, state, reinterpret_cast<std::uint8_t*>(head), kHeadBytes, &status);
        return U_FAILURE(status) ? -1 : std::clamp(length, 0, kHeadBytes);
    };
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        char head[kHeadBytes] = {};
        const std::size_t part = keyHeadPart(name);
        std::int32_t length = headOf(name.substr(0, part), head);
        if (part < name.size() && (length < kHeadBytes || std::memchr(head, kLevelSeparator, kHeadBytes))) {
            std::memset(head, 0, sizeof head);
            length = headOf(name, head);
        }
        if (length < 0) return orderByCollationKeys(names);
        ranked.push_back(rankedHead(head, static_cast<std::size_t>(length), i));
    }
    const auto tieLess = [&](const Ranked& a, const Ranked& b) {
        if (collatedLess(collator, names[a.index], names[b.index])) return true;
        if (collatedLess(collator, names[b.index], names[a.index])) return false;
        return a.index < b.index;
    };
    return sortedIndexes(ranked, tieLess);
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
    const std::size_t n = names.size();
    OrderWorkspace workspace(2 * n * sizeof(Ranked) + n * sizeof(std::uint32_t) + room + alignof(Ranked));
    Ranked* const ranked = workspace.take<Ranked>(n);
    Ranked* const scratch = workspace.take<Ranked>(n);
    // Key i lies from ends[i - 1] (0 for the first) to ends[i].
    std::uint32_t* const ends = workspace.take<std::uint32_t>(n);
    char* const keys = workspace.take<char>(room);
    char* out = keys;
    for (std::size_t i = 0; i < n; ++i) {
        out = quick.writeKey(names[i], out);
        if (!out) return orderByKeyHeads(names, *collator);
        ends[i] = static_cast<std::uint32_t>(out - keys);
    }
    std::memset(out, 0, kHeadBytes);
    auto keyOf = [&](std::uint32_t i) {
        const std::uint32_t start = i == 0 ? 0 : ends[i - 1];
        return std::string_view(keys + start, ends[i] - start);
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::string_view key = keyOf(i);
        ranked[i] = rankedHead(key.data(), key.size(), i);
    }
    // Where heads tie: by the whole keys, then by the collator; equal names
    // keep their order, the index deciding last.
    const auto tieLess = [&](const Ranked& a, const Ranked& b) {
        if (const int byRank = keyOf(a.index).compare(keyOf(b.index)); byRank != 0) return byRank < 0;
        if (collatedLess(*collator, names[a.index], names[b.index])) return true;
        if (collatedLess(*collator, names[b.index], names[a.index])) return false;
        return a.index < b.index;
    };
    return sortedIndexes(ranked, n, scratch, tieLess);
}

} // namespace kx
