#pragma once

#include "document/ByteSearch.h"
#include "document/ByteStore.h"
#include "hexlayout/DisplayOptions.h"
#include "foundation/CancelFlag.h"
#include "foundation/Executor.h"
#include "foundation/Observable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kx {

class SectorSource;

// A half-open range of byte offsets.
struct ByteRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    std::int64_t length() const { return upper - lower; }
    bool empty() const { return upper <= lower; }
    bool operator==(const ByteRange&) const = default;
};

// What the Find command calls: shows the window's search bar.
struct HexSearchActions {
    std::function<void()> toggle;
};

// The search bar's model of one window. Main thread only; the scans run on
// the executor's background threads and hand their results back through
// postToMain, where a cancelled task's result is dropped.
class HexSearchState {
public:
    explicit HexSearchState(Executor& executor);
    ~HexSearchState();
    HexSearchState(const HexSearchState&) = delete;
    HexSearchState& operator=(const HexSearchState&) = delete;

    Observable<bool> isShowing{false};
    Observable<HexSearchMode> mode{HexSearchMode::number};
    Observable<HexSearchDirection> direction{HexSearchDirection::forward};
    Observable<std::string> query;
    Observable<std::optional<ByteRange>> currentRange;
    Observable<bool> lastSearchFoundNothing{false};
    // The last search over a source stopped at a failed read; it is not
    // reported as "no match".
    Observable<bool> lastSearchReadFailed{false};
    Observable<bool> invalidQuery{false};
    Observable<bool> isSearching{false};
    // Identifier of the last task started; nothing once cancelled.
    Observable<std::optional<std::uint64_t>> searchTask;
    // Raised on every show(); the bar focuses its field when it changes.
    Observable<std::int64_t> focusRequestID{0};

    void show(HexSearchMode mode);
    void switchMode(HexSearchMode mode);
    void cancelSearch();
    void close();
    void resetResults();
    std::optional<Bytes> makePattern(Endianness endianness, TextEncodingMode encoding) const;

    // Searches a document's bytes from the caret (or from the current match),
    // reading them in chunks like a source.
    void search(ByteStoreSnapshot bytes, std::int64_t caretOffset, HexSearchDirection direction, Endianness endianness,
                TextEncodingMode encoding);
    // Searches a sector source in chunks from the start offset.
    void searchSource(std::shared_ptr<SectorSource> source, std::uint64_t startOffset, HexSearchDirection direction,
                      Endianness endianness, TextEncodingMode encoding);

    void dropMatchIfMoved(std::int64_t offset);

private:
    struct Task {
        std::uint64_t id = 0;
        CancelFlag cancel;
    };

    // Applies a task's result on the main thread.
    void finishSearch(const std::shared_ptr<Task>& task, const SourceSearchResult& result, std::int64_t patternLength);
    // Clears the match and prepares the pattern; nothing when the query
    // yields none (the state is then updated).
    std::optional<Bytes> preparePattern(Endianness endianness, TextEncodingMode encoding);
    std::int64_t startFor(std::int64_t origin, HexSearchDirection direction, std::int64_t patternLength) const;
    std::shared_ptr<Task> beginTask();

    Executor& executor_;
    std::shared_ptr<Task> task_;
    std::uint64_t nextTaskId_ = 1;
    // Background work holds this weakly; once the state is gone its results
    // are dropped.
    std::shared_ptr<HexSearchState*> self_;
};

} // namespace kx
