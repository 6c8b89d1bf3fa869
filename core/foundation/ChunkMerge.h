#pragma once

#include "foundation/ChunkedLog.h"
#include "foundation/LargeArray.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

namespace kx {

// Sorts each chunk of a log where it lies and merges the chunks, after the
// items of an array sorted before, into one array of the final size: no
// buffer as large as the items and no array grown by copying. Equal items
// keep the order they were added in, the sorted array's first. Empties the
// log.
template <class T, class Less>
LargeArray<T> mergeSortedChunks(LargeArray<T>& sorted, ChunkedLog<T>& added, Less less) {
    struct Run {
        std::span<T> items;
        std::size_t order = 0;
    };
    std::vector<Run> runs;
    if (!sorted.empty()) runs.push_back({std::span<T>(sorted.data(), sorted.size()), 0});
    added.forEachChunk([&](std::span<T> chunk) {
        if (!std::is_sorted(chunk.begin(), chunk.end(), less)) std::stable_sort(chunk.begin(), chunk.end(), less);
        runs.push_back({chunk, runs.size()});
    });
    LargeArray<T> merged;
    merged.reserve(sorted.size() + added.size());
    // A heap of the runs by their first item not yet taken, of equal ones the
    // earlier run: the least on top.
    const auto later = [&](const Run& a, const Run& b) {
        if (less(b.items.front(), a.items.front())) return true;
        if (less(a.items.front(), b.items.front())) return false;
        return a.order > b.order;
    };
    std::make_heap(runs.begin(), runs.end(), later);
    while (!runs.empty()) {
        std::pop_heap(runs.begin(), runs.end(), later);
        Run& run = runs.back();
        // The items of the least run that come before the first item of any
        // other go at once: chunks logged in order are copied whole.
        std::size_t take = run.items.size();
        if (runs.size() > 1) {
            const Run& next = runs.front();
            const auto before = [&](const T& item) {
                if (less(item, next.items.front())) return true;
                return !less(next.items.front(), item) && run.order < next.order;
            };
            take = 1;
            while (take < run.items.size() && before(run.items[take])) ++take;
        }
        std::move(run.items.begin(), run.items.begin() + static_cast<std::ptrdiff_t>(take), std::back_inserter(merged));
        run.items = run.items.subspan(take);
        if (run.items.empty()) runs.pop_back();
        else std::push_heap(runs.begin(), runs.end(), later);
    }
    added.clear();
    return merged;
}

} // namespace kx
