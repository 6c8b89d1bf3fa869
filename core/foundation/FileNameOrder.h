#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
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

// Sorts items by the name nameOf gives them, keeping the order of equal
// names, as a stable sort with fileNameLess would, but making each name's
// collation key once instead of collating on every comparison.
template <typename Item, typename NameOf>
void sortByFileName(std::vector<Item>& items, NameOf nameOf) {
    if (items.size() < 2) return;
    std::string keys;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // start and length in keys
    spans.reserve(items.size());
    for (const Item& item : items) {
        const std::size_t start = keys.size();
        appendFileNameSortKey(nameOf(item), keys);
        spans.emplace_back(start, keys.size() - start);
    }
    auto keyOf = [&](std::size_t i) { return std::string_view(keys).substr(spans[i].first, spans[i].second); };
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keyOf(a) < keyOf(b); });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

} // namespace kx
