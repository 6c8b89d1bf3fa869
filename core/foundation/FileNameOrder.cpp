#include "foundation/FileNameOrder.h"

#include "foundation/FileNameRanks.h"
#include "foundation/ThreadScratch.h"

#include <unicode/coll.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <span>
#include <utility>

namespace kx {
namespace {

// Whether the generated ranks hold for the ICU this process runs with: its
// version is checked before they are first used, the collator's own once a
// collator is made (a tie to break or a name the table cannot rank).
std::atomic<bool> generatedRanksDiffer{false};

bool generatedRanksHold() {
    static const bool sameIcu = [] {
        UVersionInfo version;
        u_getVersion(version);
        return std::memcmp(version, kGeneratedFileNameRanks.icuVersion, sizeof version) == 0;
    }();
    return sameIcu && !generatedRanksDiffer.load(std::memory_order_relaxed);
}

const icu::Collator* fileNameCollatorPrototype() {
    static const std::unique_ptr<icu::Collator> prototype = [] {
        std::unique_ptr<icu::Collator> collator = FileNameRanks::fileNameCollator();
        if (collator) {
            UVersionInfo version;
            ucol_getVersion(collator->toUCollator(), version);
            if (std::memcmp(version, kGeneratedFileNameRanks.collatorVersion, sizeof version) != 0)
                generatedRanksDiffer.store(true, std::memory_order_relaxed);
        }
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

// Names ranked by FileNameRanks: per character of a name the bytes of its
// rank in a key, from the generated table (constant data, nothing to make
// on first use) or, where this process runs another ICU, from a table made
// from its collator, the ideographs then weighed as they are met.
class QuickOrder {
public:
    // Longer digit runs are left to the collator, which splits them.
    static constexpr std::size_t kMaxDigits = 64;

    static const QuickOrder& shared() {
        if (generatedRanksHold()) {
            static const QuickOrder generated(kGeneratedFileNameRanks);
            return generated;
        }
        static const QuickOrder built(FileNameRanks::fromCollator());
        return built;
    }

    bool usable() const { return usable_; }
    // Whether it is the generated table's, which a differing collator may yet prove wrong.
    bool generated() const { return ideographKeys_ != nullptr; }

    // The name's first-level key, written from `out` on (room for three
    // bytes per byte of the name and 4 more): per character its rank, in one
    // byte below kWideRank and else in three (a lead byte from kWideRank on
    // and two more), an ideograph's weight in three from kIdeographLead on,
    // and a digit run as the digits' rank, its length without leading zeros
    // and those digits, so that runs compare by value. Answers the key's
    // end, or null for a name it cannot rank.
    char* writeKey(std::string_view name, char* out) const {
        const auto* p = reinterpret_cast<const unsigned char*>(name.data());
        const auto* const end = p + name.size();
        // A sequence cut by the name's end: a lead byte last, or one of three
        // bytes or more last but one. Past that, every sequence begun has
        // its bytes within the name.
        if (p < end && (end[-1] >= 0xC0 || (end - p >= 2 && end[-2] >= 0xE0))) return nullptr;
        while (p < end) {
            const unsigned lead = *p;
            std::uint32_t entry;
            if (lead < 0x80) {
                entry = keys_[lead];
                ++p;
            } else if (lead - 0xC2u < 0x1Au) {
                // C2 to DB begin the two-byte sequences up to U+06FF (C0 and
                // C1 begin only overlong forms, which are no characters).
                if ((p[1] & 0xC0) != 0x80) return nullptr;
                entry = keys_[((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu)];
                p += 2;
            } else if (lead - 0xE4u < 6u) {
                // E4 to E9 begin the three-byte sequences of U+4000 to U+9FFF.
                if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return nullptr;
                const char32_t cp = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
                if (cp < FileNameRanks::kFirstIdeograph) return nullptr;
                if (!writeIdeograph(cp, out)) return nullptr;
                out += 3;
                p += 3;
                continue;
            } else {
                return nullptr;
            }
            const std::uint32_t length = entry >> 24;
            if (length <= 3) {
                std::memcpy(out, &entry, 4);
                out += length;
                continue;
            }
            if (length != kDigitMark) return nullptr;
            const unsigned char* run = p - 1;
            const unsigned char* runEnd = p;
            while (runEnd < end && static_cast<unsigned>(*runEnd - '0') < 10u) ++runEnd;
            if (static_cast<std::size_t>(runEnd - run) > kMaxDigits) return nullptr;
            while (run < runEnd && *run == '0') ++run;
            *out++ = static_cast<char>(digitRank_);
            *out++ = static_cast<char>(runEnd - run);
            out = std::copy(run, runEnd, out);
            p = runEnd;
        }
        return out;
    }

    // Orders two names whose first-level keys are the same by their
    // characters' weights below the first level, as the collator would
    // (-1, 0 or 1), or answers kTailsUnknown where a character has no tail
    // in the table (the collator then decides). Digit runs are passed over:
    // names of the same key hold the same numbers, whose weights there are
    // common, leading zeros or not.
    static constexpr int kTailsUnknown = 2;
    int compareTails(std::string_view a, std::string_view b) const {
        if (!tails_) return kTailsUnknown;
        std::string secondaryA, tertiaryA, secondaryB, tertiaryB;
        if (!appendTails(a, secondaryA, tertiaryA) || !appendTails(b, secondaryB, tertiaryB)) return kTailsUnknown;
        int order = secondaryA.compare(secondaryB);
        if (order == 0) order = tertiaryA.compare(tertiaryB);
        return (order > 0) - (order < 0);
    }

private:
    explicit QuickOrder(const GeneratedFileNameRanks& generated) : ideographKeys_(generated.ideographWeights) {
        if (!generated.usable) return;
        fillKeys(generated.rank, generated.digitRank);
        if (generated.tailsUsable) {
            tails_ = generated.tails;
            ideographTailsCommon_ = generated.ideographTailsCommon;
        }
    }

    // The name's tails, for a name writeKey could rank (its sequences are whole).
    bool appendTails(std::string_view name, std::string& secondary, std::string& tertiary) const {
        const auto* p = reinterpret_cast<const unsigned char*>(name.data());
        const auto* const end = p + name.size();
        while (p < end) {
            char32_t cp = *p;
            if (cp < 0x80) {
                ++p;
                if (cp >= '0' && cp <= '9') continue;
            } else if (cp - 0xC2u < 0x1Au && end - p >= 2) {
                cp = ((cp & 0x1Fu) << 6) | (p[1] & 0x3Fu);
                p += 2;
            } else if (cp - 0xE4u < 6u && end - p >= 3) {
                p += 3;
                if (!ideographTailsCommon_) return false;
                secondary += static_cast<char>(FileNameRanks::kTailCommon);
                tertiary += static_cast<char>(FileNameRanks::kTailCommon);
                continue;
            } else {
                return false;
            }
            if (cp >= FileNameRanks::kLimit) return false;
            FileNameRanks::Tail tail;
            std::copy(tails_[cp], tails_[cp] + FileNameRanks::kTailBytes, tail.begin());
            if (tail[0] == FileNameRanks::kNoTail) return false;
            FileNameRanks::appendTail(tail, secondary, tertiary);
        }
        return true;
    }

    explicit QuickOrder(FileNameRanks ranks) : built_(std::move(ranks)) {
        if (!built_.usable) return;
        ideographWeights_ = std::make_unique<std::atomic<std::uint32_t>[]>(FileNameRanks::kIdeographs);
        fillKeys(built_.rank.data(), built_.digitRank);
    }

    // Per code point below kLimit the bytes of its rank in a key.
    void fillKeys(const std::uint16_t* rank, std::uint8_t digitRank) {
        for (char32_t cp = 0; cp < FileNameRanks::kLimit; ++cp) {
            const std::uint32_t r = rank[cp];
            if (r == 0) {
                keys_[cp] = kUnrankedEntry;
            } else if (r == FileNameRanks::kIgnorable) {
                keys_[cp] = 0;
            } else if (r < FileNameRanks::kWideRank) {
                keys_[cp] = (1u << 24) | r;
            } else {
                const std::uint32_t wide = r - FileNameRanks::kWideRank;
                keys_[cp] = (3u << 24) | ((wide & 0xFF) << 16) | (((wide >> 8) & 0xFF) << 8) |
                            (FileNameRanks::kWideRank + (wide >> 16));
            }
        }
        for (char32_t c = '0'; c <= '9'; ++c) keys_[c] = kDigitMark << 24;
        digitRank_ = digitRank;
        usable_ = true;
    }

    // Writes the ideograph's weight's three bytes (and one more), or answers
    // false where it has none the order can use.
    bool writeIdeograph(char32_t cp, char* out) const {
        if (ideographKeys_) {
            const std::uint8_t* key = ideographKeys_ + 3 * (cp - FileNameRanks::kFirstIdeograph);
            std::memcpy(out, key, 4);
            return key[0] != 0;
        }
        const std::uint32_t weight = ideographWeight(cp);
        if (weight == FileNameRanks::kUnranked) return false;
        out[0] = static_cast<char>(weight >> 16);
        out[1] = static_cast<char>((weight >> 8) & 0xFF);
        out[2] = static_cast<char>(weight & 0xFF);
        return true;
    }

    // An ideograph's weight, looked up once per process and block of
    // characters (the collator orders the ideographs by radical and stroke,
    // no formula gives it): a folder that holds one of them likely holds more.
    std::uint32_t ideographWeight(char32_t cp) const {
        std::atomic<std::uint32_t>& known = ideographWeights_[cp - FileNameRanks::kFirstIdeograph];
        const std::uint32_t weight = known.load(std::memory_order_relaxed);
        if (weight != 0) return weight;
        const char32_t first = cp - (cp - FileNameRanks::kFirstIdeograph) % FileNameRanks::kIdeographBlock;
        std::uint32_t weights[FileNameRanks::kIdeographBlock];
        built_.weighIdeographBlock(threadPrimaryCollator(), first, weights);
        for (char32_t i = 0; i < FileNameRanks::kIdeographBlock; ++i)
            ideographWeights_[first + i - FileNameRanks::kFirstIdeograph].store(weights[i], std::memory_order_relaxed);
        return known.load(std::memory_order_relaxed);
    }

    static icu::Collator* threadPrimaryCollator() {
        thread_local const std::unique_ptr<icu::Collator> collator = FileNameRanks::primaryCollator();
        return collator.get();
    }

    // An entry of keys_: the key bytes in memory order in the low three
    // bytes, their count in the high byte, or one of these marks there.
    static constexpr std::uint32_t kDigitMark = 0xFE;
    static constexpr std::uint32_t kUnrankedEntry = 0xFFu << 24;

    std::array<std::uint32_t, FileNameRanks::kLimit> keys_{};
    // The generated ideographs' weights, three bytes each (zeros: none).
    const std::uint8_t* ideographKeys_ = nullptr;
    // Where the table is made at run time: the ranks and the ideographs'
    // weights as they are looked up (0: not yet).
    FileNameRanks built_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> ideographWeights_;
    std::uint8_t digitRank_ = 0;
    bool usable_ = false;
    // The generated tails (none where the table is made at run time).
    const std::uint8_t (*tails_)[FileNameRanks::kTailBytes] = nullptr;
    bool ideographTailsCommon_ = false;
};

// Orders by the names' collation keys, made once per name.
std::vector<std::size_t> orderByCollationKeys(const FileNameList& names) {
    std::string keys;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // start and length in keys
    spans.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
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

};

// The head of the key at key, of that length, with at least 16 bytes
// readable from key on (what lies past its end counts as zeros).
Ranked rankedHead(const char* key, std::size_t length, std::uint32_t index) {
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t word[2];
    std::memcpy(word, key, sizeof word);
    Ranked r{__builtin_bswap64(word[0]), __builtin_bswap64(word[1]), index};
    if (length < 16) r.low = length <= 8 ? 0 : r.low & (~std::uint64_t{0} << (8 * (16 - length)));
    if (length < 8) r.high = length == 0 ? 0 : r.high & (~std::uint64_t{0} << (8 * (8 - length)));
    return r;
}

// Sorts the n heads at from by head, and equal heads by tieLess, writing
// their indexes in that order to order: a most significant byte first radix
// sort of the heads from byte `byte` on (the bytes before it are the same
// throughout), with comparisons for short stretches. Each pass moves the
// heads between from and to (room for n more), and each stretch sorted
// writes its indexes, so that no pass copies them back.
template <typename Index, typename TieLess>
void sortByHead(Ranked* from, Ranked* to, Index* order, std::ptrdiff_t n, int byte, const TieLess& tieLess) {
    constexpr std::ptrdiff_t kCompareBelow = 48;
    auto writeOrder = [&] {
        for (std::ptrdiff_t i = 0; i < n; ++i) order[i] = from[i].index;
    };
    if (n < kCompareBelow) {
        std::sort(from, from + n, [&](const Ranked& a, const Ranked& b) {
            if (a.high != b.high) return a.high < b.high;
            if (a.low != b.low) return a.low < b.low;
            return tieLess(a, b);
        });
        writeOrder();
        return;
    }
    std::array<std::uint32_t, 256> count;
    std::uint64_t Ranked::*word = &Ranked::high;
    int shift = 0;
    for (;;) {
        if (byte == 16) {
            std::sort(from, from + n, tieLess);
            writeOrder();
            return;
        }
        word = byte < 8 ? &Ranked::high : &Ranked::low;
        shift = 8 * (7 - byte % 8);
        count.fill(0);
        for (const Ranked* r = from; r != from + n; ++r) ++count[(r->*word >> shift) & 0xFF];
        if (count[(from->*word >> shift) & 0xFF] != static_cast<std::uint32_t>(n)) break;
        // A byte all heads share decides nothing: on to the first that differs.
        std::uint64_t high = 0, low = 0;
        for (const Ranked* r = from; r != from + n; ++r) {
            high |= r->high ^ from->high;
            low |= r->low ^ from->low;
        }
        byte = std::max(byte + 1, high ? std::countl_zero(high) / 8 : low ? 8 + std::countl_zero(low) / 8 : 16);
    }
    std::array<std::uint32_t, 256> at;
    at[0] = 0;
    for (std::size_t v = 1; v < 256; ++v) at[v] = at[v - 1] + count[v - 1];
    for (const Ranked* r = from; r != from + n; ++r) to[at[(r->*word >> shift) & 0xFF]++] = *r;
    std::ptrdiff_t start = 0;
    for (const std::uint32_t c : count) {
        if (c == 1) order[start] = to[start].index;
        else if (c > 1) sortByHead(to + start, from + start, order + start, c, byte + 1, tieLess);
        start += c;
    }
}

// The indexes of the n ranked names in the order of their heads, ties by
// tieLess; scratch holds n more.
template <typename TieLess>
std::vector<std::size_t> sortedIndexes(std::vector<Ranked>& ranked, const TieLess& tieLess) {
    std::vector<Ranked> scratch(ranked.size());
    std::vector<std::size_t> order(ranked.size());
    sortByHead(ranked.data(), scratch.data(), order.data(), static_cast<std::ptrdiff_t>(ranked.size()), 0, tieLess);
    return order;
}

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
std::vector<std::size_t> orderByKeyHeads(const FileNameList& names, icu::Collator& collator) {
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

namespace {

// Keys take three bytes per byte of a name at most, and 16 more are read past each key's start.
constexpr std::size_t kKeyHeadBytes = 16;
std::size_t keyRoom(std::size_t nameBytes) { return 3 * nameBytes + kKeyHeadBytes; }

// The order of a way other than the quick one, written to order.
void writeOrder(const std::vector<std::size_t>& from, std::uint32_t* order) {
    for (std::size_t i = 0; i < from.size(); ++i) order[i] = static_cast<std::uint32_t>(from[i]);
}

} // namespace

std::size_t fileNameOrderScratchBytes(std::size_t count, std::size_t nameBytes) {
    return 2 * count * sizeof(Ranked) + count * sizeof(std::uint32_t) + keyRoom(nameBytes) + 2 * alignof(Ranked);
}

void fileNameOrderInto(const FileNameList& names, std::size_t nameBytes, ThreadScratch& workspace,
                       std::uint32_t* order) {
    const QuickOrder& quick = QuickOrder::shared();
    const std::size_t room = keyRoom(nameBytes);
    if (!quick.usable() || names.size() > std::numeric_limits<std::uint32_t>::max() ||
        room > std::numeric_limits<std::uint32_t>::max())
        return writeOrder(orderByCollationKeys(names), order);
    const std::size_t n = names.size();
    Ranked* const ranked = workspace.take<Ranked>(n);
    Ranked* const scratch = workspace.take<Ranked>(n);
    // Key i lies from ends[i - 1] (0 for the first) to ends[i].
    std::uint32_t* const ends = workspace.take<std::uint32_t>(n);
    char* const keys = workspace.take<char>(room);
    char* out = keys;
    for (std::uint32_t i = 0; i < n; ++i) {
        char* const start = out;
        out = quick.writeKey(names[i], out);
        // One name the table cannot rank would need the collator against
        // every other: then the whole list goes by collation key heads.
        if (!out) {
            icu::Collator* collator = threadCollator();
            return writeOrder(collator ? orderByKeyHeads(names, *collator) : orderByCollationKeys(names), order);
        }
        ends[i] = static_cast<std::uint32_t>(out - keys);
        ranked[i] = rankedHead(start, static_cast<std::size_t>(out - start), i);
    }
    auto keyOf = [&](std::uint32_t i) {
        const std::uint32_t start = i == 0 ? 0 : ends[i - 1];
        return std::string_view(keys + start, ends[i] - start);
    };
    // Where heads tie: by the whole keys, then by the collator, made only
    // now; equal names keep their order, the index deciding last.
    icu::Collator* collator = nullptr;
    bool noCollator = false;
    const auto tieLess = [&](const Ranked& a, const Ranked& b) {
        if (const int byRank = keyOf(a.index).compare(keyOf(b.index)); byRank != 0) return byRank < 0;
        if (const int byTails = quick.compareTails(names[a.index], names[b.index]); byTails != QuickOrder::kTailsUnknown)
            return byTails != 0 ? byTails < 0 : a.index < b.index;
        if (!collator && !noCollator) {
            collator = threadCollator();
            noCollator = !collator;
        }
        if (noCollator) return a.index < b.index;
        if (collatedLess(*collator, names[a.index], names[b.index])) return true;
        if (collatedLess(*collator, names[b.index], names[a.index])) return false;
        return a.index < b.index;
    };
    sortByHead(ranked, scratch, order, static_cast<std::ptrdiff_t>(n), 0, tieLess);
    // Without a collator names go in byte order; with one that is not the
    // generated table's, by a table made from it.
    if (noCollator) return writeOrder(orderByCollationKeys(names), order);
    if (collator && quick.generated() && !generatedRanksHold()) {
        ThreadScratch again(fileNameOrderScratchBytes(n, nameBytes));
        fileNameOrderInto(names, nameBytes, again, order);
    }
}

std::vector<std::size_t> fileNameOrder(const std::vector<std::string_view>& names) {
    std::size_t nameBytes = 0;
    for (const std::string_view name : names) nameBytes += name.size();
    ThreadScratch workspace(fileNameOrderScratchBytes(names.size(), nameBytes));
    if (names.size() > std::numeric_limits<std::uint32_t>::max()) return orderByCollationKeys(FileNameList(names));
    std::vector<std::uint32_t> order(names.size());
    fileNameOrderInto(FileNameList(names), nameBytes, workspace, order.data());
    return std::vector<std::size_t>(order.begin(), order.end());
}

} // namespace kx
