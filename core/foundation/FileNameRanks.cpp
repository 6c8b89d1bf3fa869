#include "foundation/FileNameRanks.h"

#include <unicode/coleitr.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Built into kx_foundation and into the program that makes the generated
// table at build time, so that both make the table by one rule.

namespace kx {
namespace {

// An assigned character that is no combining mark, no digit and no
// compatibility form (those expand into what they stand for).
bool isPlainCharacter(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    const auto type = u_charType(c);
    const auto decomposition = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    return u_getCombiningClass(c) == 0 && type != U_DECIMAL_DIGIT_NUMBER && type != U_UNASSIGNED &&
           (decomposition == U_DT_NONE || decomposition == U_DT_CANONICAL);
}

// The weights of one level of a key's section, its runs of common weights
// written out: a run at the section's end is written from low up, one
// before a higher weight from high down (to middle), and other weights lie
// above high. False where a byte reads as none of these.
bool readLevel(std::string_view section, std::uint8_t low, std::uint8_t middle, std::uint8_t high,
               std::vector<std::uint8_t>& weights) {
    for (std::size_t i = 0; i < section.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(section[i]);
        if (b >= low && b <= middle) {
            if (i + 1 != section.size()) return false;
            weights.insert(weights.end(), static_cast<std::size_t>(b - low + 1), FileNameRanks::kTailCommon);
        } else if (b > middle && b <= high) {
            if (i + 1 == section.size() || static_cast<std::uint8_t>(section[i + 1]) <= high) return false;
            weights.insert(weights.end(), static_cast<std::size_t>(high - b + 1), FileNameRanks::kTailCommon);
        } else if (b > high) {
            weights.push_back(b);
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<icu::Collator> FileNameRanks::fileNameCollator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

std::unique_ptr<icu::Collator> FileNameRanks::primaryCollator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_OFF, status);
    collator->setStrength(icu::Collator::PRIMARY);
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

FileNameRanks FileNameRanks::fromCollator() {
    FileNameRanks ranks;
    const std::unique_ptr<icu::Collator> primary = primaryCollator();
    if (!primary) return ranks;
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
    if (zero.size() < 2) return ranks;
    // One weight of two or three bytes and the terminating zero, from one
    // collation element: a key of two weights whose lead bytes are the same
    // may be as short (the lead byte is not repeated), such as that of U+00DF (sharp s),
    // which weighs as "ss". Weights from the ideographs' lead byte on are
    // left to the collator.
    const auto* rules = dynamic_cast<const icu::RuleBasedCollator*>(primary.get());
    if (!rules) return ranks;
    auto isOneWeight = [&](char32_t cp, const std::string& key) {
        if ((key.size() != 3 && key.size() != 4) || key[0] == zero[0] ||
            static_cast<std::uint8_t>(key[0]) >= kIdeographLead)
            return false;
        const icu::UnicodeString text(static_cast<UChar32>(cp));
        const std::unique_ptr<icu::CollationElementIterator> elements(rules->createCollationElementIterator(text));
        if (!elements) return false;
        UErrorCode status = U_ZERO_ERROR;
        int weights = 0;
        for (std::int32_t ce = elements->next(status); U_SUCCESS(status) && ce != icu::CollationElementIterator::NULLORDER;
             ce = elements->next(status))
            if (icu::CollationElementIterator::primaryOrder(ce) != 0 && (ce & 0xC0) != 0xC0) ++weights;
        return U_SUCCESS(status) && weights == 1;
    };
    // A Latin letter whose first level is an ASCII letter's takes that
    // letter's rank; one of a weight of its own (a letter with a stroke) is
    // ranked by it.
    std::vector<std::pair<char32_t, char32_t>> asAscii;
    for (char32_t cp = 0xC0; cp < 0x250; ++cp) {
        auto key = keyOf(cp);
        const auto same = std::find_if(weighed.begin(), weighed.begin() + static_cast<std::ptrdiff_t>(asciiCount),
                                       [&](const auto& a) { return a.first == key; });
        if (same != weighed.begin() + static_cast<std::ptrdiff_t>(asciiCount)) {
            if ((same->second | 0x20) >= 'a' && (same->second | 0x20) <= 'z') asAscii.emplace_back(cp, same->second);
        } else if (isPlainCharacter(cp) && isOneWeight(cp, key)) {
            weighed.emplace_back(std::move(key), cp);
        }
    }
    std::vector<char32_t> ignorable;
    for (char32_t cp = 0x370; cp < kLimit; ++cp) {
        if ((cp >= 0x500 && cp < 0x600) || !isPlainCharacter(cp)) continue;
        auto key = keyOf(cp);
        // A character without a first-level weight (a tatweel) adds nothing to it.
        if (key.size() == 1) ignorable.push_back(cp);
        if (isOneWeight(cp, key)) weighed.emplace_back(std::move(key), cp);
    }
    std::vector<std::string> keys;
    for (const auto& [key, cp] : weighed) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Ranks from 1; the ideographs' weights must follow them all.
    auto rankOf = [&](const std::string& key) {
        return static_cast<std::uint32_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin()) + 1;
    };
    for (const auto& [key, cp] : weighed) ranks.rank[cp] = static_cast<std::uint16_t>(rankOf(key));
    for (const char32_t cp : ignorable) ranks.rank[cp] = kIgnorable;
    for (const auto& [cp, ascii] : asAscii) ranks.rank[cp] = ranks.rank[ascii];
    ranks.lastRankedKey = keys.back();
    for (const auto& [key, cp] : weighed)
        if ((cp < '0' || cp > '9') && key[0] == zero[0]) return ranks;
    ranks.digitRank = static_cast<std::uint8_t>(ranks.rank[U'0']);
    if (ranks.rank[U'0'] == 0 || ranks.rank[U'0'] >= kWideRank) return ranks;
    // Every rank of a byte of its own stays below the marks for digits and sequences.
    for (char32_t cp = 0; cp < 0x80; ++cp)
        if (ranks.rank[cp] >= kWideRank) return ranks;
    // The wide ranks' lead bytes stay below every ideograph's.
    if (kWideRank + (static_cast<std::uint32_t>(keys.size()) >> 16) >= kIdeographLead) return ranks;
    ranks.usable = true;
    return ranks;
}

FileNameRanks::Tails FileNameRanks::tailsFromCollator() const {
    Tails tails;
    for (Tail& tail : tails.tail) tail[0] = kNoTail;
    const std::unique_ptr<icu::Collator> collator = fileNameCollator();
    UErrorCode status = U_ZERO_ERROR;
    // Keys of all levels, digits as characters: whose sections the tails are read from.
    std::unique_ptr<icu::Collator> tertiary(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (!usable || !collator || U_FAILURE(status) || !tertiary) return tails;
    // The secondary and tertiary sections of a text's key.
    auto sections = [&](const icu::UnicodeString& text, std::string& secondary, std::string& third) {
        std::string key(256, '\0');
        const std::int32_t length =
            tertiary->getSortKey(text, reinterpret_cast<std::uint8_t*>(key.data()), static_cast<std::int32_t>(key.size()));
        if (length < 3 || length > static_cast<std::int32_t>(key.size())) return false;
        key.resize(static_cast<std::size_t>(length));
        const std::size_t first = key.find('\x01');
        const std::size_t second = first == std::string::npos ? first : key.find('\x01', first + 1);
        if (second == std::string::npos || key.back() != '\0') return false;
        secondary = key.substr(first + 1, second - first - 1);
        third = key.substr(second + 1, key.size() - second - 2);
        return true;
    };
    for (char32_t cp = 0; cp < kLimit; ++cp) {
        if (rank[cp] == 0 || (cp >= '0' && cp <= '9')) continue;
        std::string secondary, third;
        std::vector<std::uint8_t> s, t;
        if (!sections(icu::UnicodeString(static_cast<UChar32>(cp)), secondary, third) ||
            !readLevel(secondary, 0x05, 0x25, 0x45, s) || !readLevel(third, 0x05, 0x65, 0xC5, t) ||
            s.size() > kTailWeights || t.size() > kTailWeights)
            continue;
        Tail& tail = tails.tail[cp];
        tail.fill(0);
        tail[0] = static_cast<std::uint8_t>(s.size());
        std::copy(s.begin(), s.end(), tail.begin() + 1);
        tail[1 + kTailWeights] = static_cast<std::uint8_t>(t.size());
        std::copy(t.begin(), t.end(), tail.begin() + 2 + kTailWeights);
    }
    tails.ideographsCommon = true;
    for (char32_t cp = kFirstIdeograph; cp <= kLastIdeograph && tails.ideographsCommon; ++cp) {
        std::string secondary, third;
        tails.ideographsCommon = sections(icu::UnicodeString(static_cast<UChar32>(cp)), secondary, third) &&
                                 secondary == "\x05" && third == "\x05";
    }
    // The tails hold only where they order as the collator: every pair of
    // characters of one rank, alone and before and after another character,
    // and every character without a first-level weight within a word.
    auto tailOrder = [&](std::u32string_view a, std::u32string_view b) {
        std::string sa, ta, sb, tb;
        for (const char32_t c : a) appendTail(tails.tail[c], sa, ta);
        for (const char32_t c : b) appendTail(tails.tail[c], sb, tb);
        const int bySecondary = sa.compare(sb);
        const int order = bySecondary != 0 ? bySecondary : ta.compare(tb);
        return (order > 0) - (order < 0);
    };
    auto collatorOrder = [&](std::u32string_view a, std::u32string_view b) {
        icu::UnicodeString x, y;
        for (const char32_t c : a) x.append(static_cast<UChar32>(c));
        for (const char32_t c : b) y.append(static_cast<UChar32>(c));
        UErrorCode compared = U_ZERO_ERROR;
        const UCollationResult order = collator->compare(x, y, compared);
        return U_FAILURE(compared) ? 2 : static_cast<int>(order);
    };
    std::vector<std::vector<char32_t>> byRank(kIgnorable + 1);
    for (char32_t cp = 0; cp < kLimit; ++cp)
        if (tails.tail[cp][0] != kNoTail) byRank[rank[cp]].push_back(cp);
    for (const auto& group : byRank) {
        for (const char32_t x : group) {
            for (const char32_t y : group) {
                if (tailOrder(std::u32string{x}, std::u32string{y}) != collatorOrder(std::u32string{x}, std::u32string{y}) ||
                    tailOrder(std::u32string{x, y}, std::u32string{y, x}) != collatorOrder(std::u32string{x, y}, std::u32string{y, x}))
                    return tails;
                for (const char32_t other : {U'a', U'Z', U'\u0431', U'\u00E9'}) {
                    if (tails.tail[other][0] == kNoTail) return tails;
                    const std::u32string before{other, x}, beforeOther{other, y}, after{x, other}, afterOther{y, other};
                    if (tailOrder(before, beforeOther) != collatorOrder(before, beforeOther) ||
                        tailOrder(after, afterOther) != collatorOrder(after, afterOther))
                        return tails;
                }
            }
        }
    }
    for (const char32_t cp : byRank[kIgnorable]) {
        const std::u32string with{U'\u0628', cp, U'\u0628'}, without{U'\u0628', U'\u0628'};
        if (collatorOrder(with, without) != 0 || tailOrder(with, without) != 0) return tails;
    }
    tails.usable = true;
    return tails;
}

void FileNameRanks::weighIdeographBlock(icu::Collator* primary, char32_t first, std::uint32_t* weights) const {
    // The weight whose three bytes begin at key, or kUnranked where they are
    // not one from kIdeographLead on above every ranked character's.
    auto weightOfKey = [&](const std::uint8_t* key) {
        if (key[0] < kIdeographLead || key[1] < 2 || key[2] < 2 ||
            std::string_view(reinterpret_cast<const char*>(key), 3) <= lastRankedKey)
            return kUnranked;
        return (std::uint32_t{key[0]} << 16) | (std::uint32_t{key[1]} << 8) | key[2];
    };
    std::uint8_t key[3 * kIdeographBlock + 1] = {};
    bool together = false;
    if (primary) {
        char16_t text[kIdeographBlock];
        for (char32_t i = 0; i < kIdeographBlock; ++i) text[i] = static_cast<char16_t>(first + i);
        const std::int32_t length =
            primary->getSortKey(text, static_cast<std::int32_t>(kIdeographBlock), key, static_cast<std::int32_t>(sizeof key));
        together = length == static_cast<std::int32_t>(sizeof key);
        for (char32_t i = 0; together && i < kIdeographBlock; ++i) together = weightOfKey(key + 3 * i) != kUnranked;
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
        weights[i] = weight;
    }
}

} // namespace kx
