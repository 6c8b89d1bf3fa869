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
template <typename Item, typename NameOf>
void sortByFileName(std::vector<Item>& items, NameOf nameOf) {
    if (items.size() < 2) return;
    std::vector<std::string_view> names;
    names.reserve(items.size());
    for (const Item& item : items) names.push_back(nameOf(item));
    const std::vector<std::size_t> order = fileNameOrder(names);
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

} // namespace kx
