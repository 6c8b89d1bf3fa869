#pragma once

#include "foundation/ThreadScratch.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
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
// gives them. Names of the scripts a table made from the collator ranks
// (Latin, Greek, Cyrillic, Arabic, CJK ideographs, digits and ASCII
// punctuation) are ordered by their first level from it, and collated only
// where those tie; other names by their collation keys. Thread-safe.
std::vector<std::size_t> fileNameOrder(const std::vector<std::string_view>& names);

// Names read where they lie, item by item: the items of a list and a
// function of no state that gives an item's name.
class FileNameList {
public:
    FileNameList(const void* items, std::size_t count, std::string_view (*nameAt)(const void* items, std::size_t i))
        : items_(items), count_(count), nameAt_(nameAt) {}
    explicit FileNameList(std::span<const std::string_view> names)
        : FileNameList(names.data(), names.size(), [](const void* items, std::size_t i) {
              return static_cast<const std::string_view*>(items)[i];
          }) {}

    std::size_t size() const { return count_; }
    std::string_view operator[](std::size_t i) const { return nameAt_(items_, i); }

private:
    const void* items_;
    std::size_t count_;
    std::string_view (*nameAt_)(const void* items, std::size_t i);
};

// The same order written to order (room for one index a name), with the
// working memory taken from scratch, which must hold
// fileNameOrderScratchBytes(names.size(), nameBytes) more bytes; nameBytes is
// the names' length in all.
std::size_t fileNameOrderScratchBytes(std::size_t count, std::size_t nameBytes);
void fileNameOrderInto(const FileNameList& names, std::size_t nameBytes, ThreadScratch& scratch, std::uint32_t* order);

// Sorts items by the name nameOf gives them, keeping the order of equal
// names, as a stable sort with fileNameLess would. nameOf holds no state (a
// lambda that captures nothing). The order lies in the thread's working
// memory with the sort's own, and the names are read from the items.
template <typename Items, typename NameOf>
void sortByFileName(Items& items, NameOf nameOf) {
    using Item = typename Items::value_type;
    const std::size_t n = items.size();
    if (n < 2) return;
    std::size_t nameBytes = 0;
    for (const auto& item : items) nameBytes += std::string_view(nameOf(item)).size();
    ThreadScratch scratch(n * sizeof(std::uint32_t) + alignof(std::uint32_t) + fileNameOrderScratchBytes(n, nameBytes));
    std::uint32_t* const order = scratch.take<std::uint32_t>(n);
    const FileNameList names(items.data(), n, [](const void* list, std::size_t i) {
        return std::string_view(NameOf{}(static_cast<const Item*>(list)[i]));
    });
    fileNameOrderInto(names, nameBytes, scratch, order);
    // In place, a cycle of the permutation at a time: position k takes the
    // item at order[k], and a position done points at itself.
    for (std::size_t start = 0; start < n; ++start) {
        if (order[start] == start) continue;
        Item held = std::move(items[start]);
        std::size_t k = start;
        while (order[k] != start) {
            const std::size_t from = order[k];
            // The item after this one lies anywhere: fetched while this one moves.
            if (order[from] != start) __builtin_prefetch(&items[order[from]]);
            items[k] = std::move(items[from]);
            order[k] = static_cast<std::uint32_t>(k);
            k = from;
        }
        items[k] = std::move(held);
        order[k] = static_cast<std::uint32_t>(k);
    }
}

} // namespace kx
