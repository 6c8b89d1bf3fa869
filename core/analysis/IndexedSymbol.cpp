/*
 * Builds a symbol index and searches it by part of a name. Names and queries pass through the same
 * lower-casing, so matching is a plain comparison of UTF-8 bytes. The index pays for that
 * conversion once per name; a search then scans all entries, ranks the matches, sorts them and
 * cuts the list.
 */
#include "analysis/IndexedSymbol.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>
#include <utility>

namespace kx {

namespace {

icu::UnicodeString icuText(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

} // namespace

std::string lowerCasedText(std::string_view text) {
    std::string out;
    // The root locale turns "I" into "i"; Turkish rules would give a dotless letter and miss
    // matches.
    icuText(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string_view trimmedSearchQuery(std::string_view query) {
    const auto first = query.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return query.substr(first, query.find_last_not_of(" \t") - first + 1);
}

std::vector<IndexedSymbol> IndexedSymbol::buildIndex(const std::vector<std::pair<std::uint64_t, std::string>>& symbols) {
    std::vector<IndexedSymbol> index;
    // The views point into the names of symbols, which outlives this set.
    std::set<std::pair<std::uint64_t, std::string_view>> seen;
    for (const auto& [address, name] : symbols) {
        // The key is the pair, so one name at two addresses gives two entries.
        if (name.empty() || !seen.emplace(address, name).second) continue;
        index.push_back({name, lowerCasedText(name), address, icuText(name).countChar32()});
    }
    return index;
}

std::vector<SearchHit> IndexedSymbol::search(std::string_view query, const std::vector<IndexedSymbol>& index,
                                             std::size_t limit) {
    const std::string needle = lowerCasedText(trimmedSearchQuery(query));
    // An empty needle would be found in every name.
    if (needle.empty()) return {};
    struct Ranked {
        int rank;
        std::int32_t length;
        const IndexedSymbol* symbol;
    };
    std::vector<Ranked> ranked;
    for (const IndexedSymbol& symbol : index) {
        // For "main", the name "main" ranks 0, "mainloop" 1 and "_main" 2. Equality must be tested
        // first, since an equal name also starts with the needle.
        int rank = 2;
        if (symbol.lowercased == needle) rank = 0;
        else if (symbol.lowercased.starts_with(needle)) rank = 1;
        else if (symbol.lowercased.find(needle) == std::string::npos) continue;
        ranked.push_back({rank, symbol.characterCount, &symbol});
    }
    // Being stable, the sort leaves full ties in index order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.length != b.length) return a.length < b.length;
        return a.symbol->address < b.symbol->address;
    });
    std::vector<SearchHit> hits;
    for (const Ranked& entry : ranked) {
        // The limit is applied after sorting, so the best matches are the ones kept.
        if (hits.size() >= limit) break;
        hits.push_back({static_cast<int>(hits.size()), SearchHit::Kind::symbol, entry.symbol->name,
                        entry.symbol->address, std::nullopt, {}});
    }
    return hits;
}

} // namespace kx
