#include "foundation/FileNameOrder.h"

#include <unicode/coll.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>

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
        for (std::size_t i = 0; i < name.size();) {
            const auto c = static_cast<unsigned char>(name[i]);
            if (c >= '0' && c <= '9') {
                std::size_t end = i;
                while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
                if (end - i > kMaxDigits) return nullptr;
                std::size_t first = i;
                while (first < end && name[first] == '0') ++first;
                *out++ = static_cast<char>(digitRank_);
                *out++ = static_cast<char>(end - first);
                out = std::copy(name.begin() + static_cast<std::ptrdiff_t>(first), name.begin() + static_cast<std::ptrdiff_t>(end), out);
                i = end;
                continue;
            }
            char32_t cp = c;
            std::size_t length = 1;
            if (c >= 0x80) {
                // Two-byte sequences reach U+07FF, past every ranked letter.
                if ((c & 0xE0) != 0xC0 || i + 1 >= name.size()) return nullptr;
                const auto next = static_cast<unsigned char>(name[i + 1]);
                if ((next & 0xC0) != 0x80) return nullptr;
                cp = (char32_t{c & 0x1Fu} << 6) | (next & 0x3Fu);
                if (cp < 0x80) return nullptr;  // an overlong form is no character
                length = 2;
            }
            if (cp >= kLimit || rank_[cp] == 0) return nullptr;
            *out++ = static_cast<char>(rank_[cp]);
            i += length;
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
        usable_ = true;
    }

    std::array<std::uint8_t, kLimit> rank_{};  // 0: not ranked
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

// The first 16 bytes of a key as two numbers that compare as the bytes do
// (zeros past its end), so that most comparisons take no memory access.
std::pair<std::uint64_t, std::uint64_t> keyHead(std::string_view key) {
    unsigned char bytes[16] = {};
    std::memcpy(bytes, key.data(), std::min<std::size_t>(key.size(), sizeof bytes));
    std::uint64_t head[2];
    std::memcpy(head, bytes, sizeof head);
    static_assert(std::endian::native == std::endian::little);
    return {__builtin_bswap64(head[0]), __builtin_bswap64(head[1])};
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
    std::string keys(3 * nameBytes, '\0');
    std::vector<std::size_t> ends;
    ends.reserve(names.size());
    char* out = keys.data();
    for (const std::string_view name : names) {
        out = collator ? quick.writeKey(name, out) : nullptr;
        if (!out) return orderByCollationKeys(names);
        ends.push_back(static_cast<std::size_t>(out - keys.data()));
    }
    struct Ranked {
        std::pair<std::uint64_t, std::uint64_t> head;
        std::string_view key;
        std::size_t index;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(names.size());
    for (std::size_t i = 0, start = 0; i < names.size(); start = ends[i], ++i) {
        const auto key = std::string_view(keys).substr(start, ends[i] - start);
        ranked.push_back({keyHead(key), key, i});
    }
    // Equal names keep their order: the index decides last, so an unstable sort will do.
    std::sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
        if (a.head.first != b.head.first) return a.head.first < b.head.first;
        if (a.head.second != b.head.second) return a.head.second < b.head.second;
        if (const int byRank = a.key.compare(b.key); byRank != 0) return byRank < 0;
        if (collatedLess(*collator, names[a.index], names[b.index])) return true;
        if (collatedLess(*collator, names[b.index], names[a.index])) return false;
        return a.index < b.index;
    });
    std::vector<std::size_t> order;
    order.reserve(names.size());
    for (const Ranked& r : ranked) order.push_back(r.index);
    return order;
}

} // namespace kx
