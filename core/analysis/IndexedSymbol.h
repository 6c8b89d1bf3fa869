#pragma once

#include "analysis/SearchHit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

// One entry of the symbol search index.
struct IndexedSymbol {
    std::string name;
    std::string lowercased;
    std::uint64_t address = 0;
    std::int32_t characterCount = 0; // code points of the name, for ranking

    // The index of (address, name) pairs in order; empty names dropped and
    // each (address, name) pair kept once.
    static std::vector<IndexedSymbol> buildIndex(const std::vector<std::pair<std::uint64_t, std::string>>& symbols);
    // Symbols whose name contains the query (blanks and tabs trimmed, case
    // ignored): exact matches first, then prefixes, then the rest; shorter
    // names, then lower addresses first. At most limit hits.
    static std::vector<SearchHit> search(std::string_view query, const std::vector<IndexedSymbol>& index,
                                         std::size_t limit);
};

// Blanks and tabs trimmed from both ends (newlines stay).
std::string_view trimmedSearchQuery(std::string_view query);
// The text lower-cased by Unicode's rules, independent of the user's locale.
std::string lowerCasedText(std::string_view text);

} // namespace kx
