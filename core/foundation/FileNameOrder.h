#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

// Ordering of file names as file browsers show them: digit runs compare by
// value ("file2" < "file10"), case and accents weigh less than letters.
// Falls back to byte order when the collator is unavailable. Thread-safe.
bool fileNameLess(std::string_view a, std::string_view b);

// The name's collation key, appended to keys: comparing two keys byte by
// byte (shorter first on a common prefix) orders them as fileNameLess
// orders their names. Thread-safe.
void appendFileNameSortKey(std::string_view name, std::string& keys);

// The indexes of the names in the order a stable sort with fileNameLess
// gives them. Names of Latin letters, digits and ASCII punctuation are
// ordered by their letters first, from a small table, and collated only
// where those tie; other names by their collation keys. Thread-safe.
std::vector<std::size_t> fileNameOrder(const std::vector<std::string_view>& names);

// Sorts items by the name nameOf gives them, keeping the order of equal
// names, as a stable sort with fileNameLess would.
template <typename Items, typename NameOf>
void sortByFileName(Items& items, NameOf nameOf) {
    using Item = typename Items::value_type;
    if (items.size() < 2) return;
    std::vector<std::string_view> names;
    names.reserve(items.size());
    for (const Item& item : items) names.push_back(nameOf(item));
    std::vector<std::size_t> order = fileNameOrder(names);
    // In place, a cycle of the permutation at a time: position k takes the
    // item at order[k], and a position done points at itself.
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        Item held = std::move(items[start]);
        std::size_t k = start;
        while (order[k] != start) {
            const std::size_t from = order[k];
            // The item after this one lies anywhere: fetched while this one moves.
            if (order[from] != start) __builtin_prefetch(&items[order[from]]);
            items[k] = std::move(items[from]);
            order[k] = k;
            k = from;
        }
        items[k] = std::move(held);
        order[k] = k;
    }
}

} // namespace kx
