/*
 * Runs pattern searches off the main thread and publishes their outcome through observables. A
 * search drops a stale match, cancels the scan before it, turns the query into bytes, picks a
 * start from the caret or the current match, and hands the scan to the executor; finishSearch then
 * applies the result on the main thread. The current match doubles as the position the next search
 * continues from, so these steps depend on their order.
 */
#include "document/HexSearchState.h"

#include "disk/SectorSource.h"
#include "document/ByteStoreSectorSource.h"

#include <algorithm>
#include <limits>

namespace kx {

HexSearchState::HexSearchState(Executor& executor)
    : executor_(executor), self_(std::make_shared<HexSearchState*>(this)) {}

// Does not wait for a running scan: the flag asks it to stop, and once self_ is gone a late result
// finds nothing to lock.
HexSearchState::~HexSearchState() {
    if (task_) task_->cancel.cancel();
}

void HexSearchState::show(HexSearchMode newMode) {
    mode.set(newMode);
    isShowing.set(true);
    focusRequestID.set(focusRequestID.get() + 1);
}

// Ignored while the bar is hidden. The query text stays, and the next search reads it under the
// new mode.
void HexSearchState::switchMode(HexSearchMode newMode) {
    if (!isShowing.get() || newMode == mode.get()) return;
    mode.set(newMode);
    cancelSearch();
    currentRange.set(std::nullopt);
    lastSearchFoundNothing.set(false);
    lastSearchReadFailed.set(false);
    invalidQuery.set(false);
}

void HexSearchState::cancelSearch() {
    if (task_) task_->cancel.cancel();
    // The background closure shares the task, so its flag outlives this reset and finishSearch
    // still sees it set.
    task_.reset();
    searchTask.set(std::nullopt);
    isSearching.set(false);
}

// Goes further than resetResults: the bar is hidden and the query and direction return to their
// defaults, while the mode is kept.
void HexSearchState::close() {
    cancelSearch();
    isShowing.set(false);
    currentRange.set(std::nullopt);
    lastSearchFoundNothing.set(false);
    lastSearchReadFailed.set(false);
    invalidQuery.set(false);
    query.set(std::string());
    direction.set(HexSearchDirection::forward);
}

void HexSearchState::resetResults() {
    cancelSearch();
    currentRange.set(std::nullopt);
    lastSearchFoundNothing.set(false);
    lastSearchReadFailed.set(false);
    invalidQuery.set(false);
}

std::optional<Bytes> HexSearchState::makePattern(Endianness endianness, TextEncodingMode encoding) const {
    if (mode.get() == HexSearchMode::text) return textQueryBytes(query.get(), encoding);
    return numberQueryBytes(query.get(), endianness);
}

// With a match at [10, 14), offset 10 keeps it and the search continues past it; offset 12 drops
// it, so the search starts at 12.
void HexSearchState::dropMatchIfMoved(std::int64_t offset) {
    const auto& range = currentRange.get();
    if (range && range->lower != offset) {
        currentRange.set(std::nullopt);
        lastSearchFoundNothing.set(false);
    }
}

std::optional<Bytes> HexSearchState::preparePattern(Endianness endianness, TextEncodingMode encoding) {
    auto pattern = makePattern(endianness, encoding);
    if (!pattern || pattern->empty()) {
        currentRange.set(std::nullopt);
        // An empty query is no error; only text that yields no bytes is flagged.
        invalidQuery.set(!query.get().empty());
        return std::nullopt;
    }
    invalidQuery.set(false);
    return pattern;
}

// With a match at [10, 14) and a 4-byte pattern, forward starts at 14 and backward at 6, so the
// same match is not found again.
std::int64_t HexSearchState::startFor(std::int64_t origin, HexSearchDirection dir, std::int64_t patternLength) const {
    const auto& range = currentRange.get();
    if (!range) return origin;
    return dir == HexSearchDirection::forward ? range->upper : range->lower - patternLength;
}

// Call cancelSearch first: a replaced task that was not cancelled would still pass the check in
// finishSearch.
std::shared_ptr<HexSearchState::Task> HexSearchState::beginTask() {
    task_ = std::make_shared<Task>();
    task_->id = nextTaskId_++;
    searchTask.set(task_->id);
    isSearching.set(true);
    return task_;
}

void HexSearchState::search(ByteStoreSnapshot bytes, std::int64_t caretOffset, HexSearchDirection dir,
                            Endianness endianness, TextEncodingMode encoding) {
    searchSource(std::make_shared<ByteStoreSectorSource>(std::move(bytes)),
                 static_cast<std::uint64_t>(std::max<std::int64_t>(caretOffset, 0)), dir, endianness, encoding);
}

void HexSearchState::searchSource(std::shared_ptr<SectorSource> source, std::uint64_t startOffset,
                                  HexSearchDirection dir, Endianness endianness, TextEncodingMode encoding) {
    if (!source) return;
    // Source offsets are unsigned but ranges are signed; capping before the cast keeps a huge
    // value from turning negative.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto origin = static_cast<std::int64_t>(std::min(startOffset, kMax));
    dropMatchIfMoved(origin);
    cancelSearch();
    auto pattern = preparePattern(endianness, encoding);
    if (!pattern) return;
    const auto length = static_cast<std::int64_t>(pattern->size());
    const auto limit = static_cast<std::int64_t>(std::min(source->totalByteCount(), kMax));
    // A pattern longer than the source, say 3 bytes in 2, is answered at once as not found,
    // without a task.
    if (limit == 0 || limit < length) {
        currentRange.set(std::nullopt);
        lastSearchFoundNothing.set(true);
        lastSearchReadFailed.set(false);
        return;
    }
    const auto start = std::min(startFor(origin, dir, length), limit);
    auto task = beginTask();
    std::weak_ptr<HexSearchState*> weakSelf = self_;
    auto& executor = executor_;
    executor_.runInBackground([&executor, weakSelf, task, source = std::move(source), pattern = std::move(*pattern),
                               start, dir, limit, length] {
        // A 4-byte match can have at most 3 bytes on one side of a chunk border, hence length - 1.
        const auto result =
            findPatternInSource(*source, pattern, start, dir, limit, searchChunkSize, length - 1, &task->cancel);
        if (weakSelf.expired()) return;
        executor.postToMain([weakSelf, task, result, length] {
            if (auto self = weakSelf.lock()) (*self)->finishSearch(task, result, length);
        });
    });
}

void HexSearchState::finishSearch(const std::shared_ptr<Task>& task, const SourceSearchResult& result,
                                  std::int64_t patternLength) {
    // Cancelling and this check share the main thread, so a result already posted by a superseded
    // scan cannot overwrite newer state.
    if (task->cancel.isCancelled() || result.cancelled) return;
    isSearching.set(false);
    if (result.position) {
        currentRange.set(ByteRange{*result.position, *result.position + patternLength});
        lastSearchFoundNothing.set(false);
        lastSearchReadFailed.set(false);
    } else if (result.readFailed) {
        currentRange.set(std::nullopt);
        lastSearchFoundNothing.set(false);
        lastSearchReadFailed.set(true);
    } else {
        currentRange.set(std::nullopt);
        lastSearchFoundNothing.set(true);
        lastSearchReadFailed.set(false);
    }
}

} // namespace kx
