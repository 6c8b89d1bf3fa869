/*
 * Drives HexSearchState on a manually pumped executor, so background work and its delivery happen
 * only when a test runs them. A test sets mode and query, starts a search over a snapshot or a
 * sector source, drains the executor and then reads the range and flags. The cancellation and
 * lifetime tests rely on the gap before the drain to act while a search is still pending.
 */
#include "document/HexSearchState.h"

#include "disk/MemorySectorSource.h"
#include "foundation/ManualExecutor.h"

#include <gtest/gtest.h>

namespace kx {

namespace {

using Dir = HexSearchDirection;

// The store is a temporary that is gone when this returns, so the snapshot has to keep its bytes
// alive for searches that run later.
ByteStoreSnapshot snapshot(std::string_view s) { return ByteStore(Bytes(s.begin(), s.end())).snapshot(); }

struct SearchFixture : ::testing::Test {
    // Must stay declared before state, which is constructed from it; members are destroyed in
    // reverse, so the executor also outlives the state.
    ManualExecutor executor;
    HexSearchState state{executor};

    // Runs one search to its end. Nothing is reset between calls, so a range left by the previous
    // call affects where the next one starts.
    void searchText(std::string_view bytes, std::int64_t caret, Dir dir) {
        state.search(snapshot(bytes), caret, dir, Endianness::little, TextEncodingMode::ascii);
        executor.runUntilIdle();
    }
};

TEST_F(SearchFixture, ShowSwitchAndClose) {
    state.show(HexSearchMode::text);
    EXPECT_TRUE(state.isShowing.get());
    EXPECT_EQ(state.mode.get(), HexSearchMode::text);
    EXPECT_EQ(state.focusRequestID.get(), 1);
    // Showing again in the same mode still raises the focus request, from 1 to 2.
    state.show(HexSearchMode::text);
    EXPECT_EQ(state.focusRequestID.get(), 2);

    state.currentRange.set(ByteRange{1, 2});
    state.switchMode(HexSearchMode::number);
    EXPECT_EQ(state.mode.get(), HexSearchMode::number);
    EXPECT_FALSE(state.currentRange.get());

    state.query.set("abc");
    state.direction.set(Dir::backward);
    // Closing empties the query and restores the forward direction but keeps the mode, so number
    // is still set after the ignored switch below.
    state.close();
    EXPECT_FALSE(state.isShowing.get());
    EXPECT_EQ(state.query.get(), "");
    EXPECT_EQ(state.direction.get(), Dir::forward);
    state.switchMode(HexSearchMode::text);  // hidden: nothing
    EXPECT_EQ(state.mode.get(), HexSearchMode::number);
}

TEST_F(SearchFixture, EmptyQueryClearsWithoutInvalidFlag) {
    state.mode.set(HexSearchMode::text);
    state.currentRange.set(ByteRange{0, 1});
    searchText("abc", 0, Dir::forward);
    EXPECT_FALSE(state.currentRange.get());
    EXPECT_FALSE(state.invalidQuery.get());
    state.mode.set(HexSearchMode::number);
    // A prefix without digits is not an empty query: it raises the invalid flag, and no search
    // stays running.
    state.query.set("0x");
    searchText("abc", 0, Dir::forward);
    EXPECT_TRUE(state.invalidQuery.get());
    EXPECT_FALSE(state.isSearching.get());
}

TEST_F(SearchFixture, SuccessiveSearchesStepThroughMatchesAndWrap) {
    state.mode.set(HexSearchMode::text);
    state.query.set("AAAA");
    searchText("AAAAAA", 0, Dir::forward);
    EXPECT_EQ(state.currentRange.get(), (ByteRange{0, 4}));
    EXPECT_FALSE(state.isSearching.get());
    // The caret still sits on the start of the found range, so the search goes on from its end.
    // The two bytes left there cannot hold four, hence the same match again.
    searchText("AAAAAA", 0, Dir::forward);  // starts at 4, wraps to 0
    EXPECT_EQ(state.currentRange.get(), (ByteRange{0, 4}));

    state.query.set("ab");
    // Drops the range 0 to 4. With it in place, a caret at 0 would continue from 4 and miss the
    // match at 0.
    state.resetResults();
    searchText("ab..ab..ab", 0, Dir::forward);
    EXPECT_EQ(state.currentRange.get(), (ByteRange{0, 2}));
    searchText("ab..ab..ab", 0, Dir::forward);
    EXPECT_EQ(state.currentRange.get(), (ByteRange{4, 6}));
    searchText("ab..ab..ab", 4, Dir::backward);
    EXPECT_EQ(state.currentRange.get(), (ByteRange{0, 2}));
    searchText("ab..ab..ab", 0, Dir::backward);  // wraps to the last match
    EXPECT_EQ(state.currentRange.get(), (ByteRange{8, 10}));

    // A caret moved away from the match starts the next search there.
    searchText("ab..ab..ab", 5, Dir::forward);
    // Continuing from the end of the current match, 10, would have wrapped to 0 to 2; starting at
    // caret 5 finds 8 to 10.
    EXPECT_EQ(state.currentRange.get(), (ByteRange{8, 10}));

    state.query.set("zz");
    searchText("ab..ab..ab", 8, Dir::forward);
    EXPECT_FALSE(state.currentRange.get());
    EXPECT_TRUE(state.lastSearchFoundNothing.get());
}

TEST_F(SearchFixture, ACancelledSearchLeavesTheStateAsCancelLeftIt) {
    state.mode.set(HexSearchMode::text);
    state.query.set("b");
    state.search(snapshot("ab"), 0, Dir::forward, Endianness::little, TextEncodingMode::ascii);
    // Both are set by search itself, before the executor has run anything.
    EXPECT_TRUE(state.isSearching.get());
    EXPECT_TRUE(state.searchTask.get());
    state.cancelSearch();
    executor.runUntilIdle();
    EXPECT_FALSE(state.isSearching.get());
    EXPECT_FALSE(state.currentRange.get());
    // A cancelled search is not reported as one without matches.
    EXPECT_FALSE(state.lastSearchFoundNothing.get());

    // A newer search supersedes an older one whose result arrives late.
    state.search(snapshot("ab"), 0, Dir::forward, Endianness::little, TextEncodingMode::ascii);
    executor.runOneBackground();  // first result waits on the main queue
    state.query.set("a");
    state.search(snapshot("ab"), 0, Dir::forward, Endianness::little, TextEncodingMode::ascii);
    executor.runUntilIdle();
    // The older search for b would give 1 to 2, so the final range must come from the search for
    // a.
    EXPECT_EQ(state.currentRange.get(), (ByteRange{0, 1}));
}

TEST_F(SearchFixture, ResultOfAStateThatIsGoneIsDropped) {
    // Held on the heap so that it can be destroyed while its search is queued; the fixture's
    // executor lives on.
    auto owned = std::make_unique<HexSearchState>(executor);
    owned->mode.set(HexSearchMode::text);
    owned->query.set("a");
    owned->search(snapshot("a"), 0, Dir::forward, Endianness::little, TextEncodingMode::ascii);
    owned.reset();
    executor.runUntilIdle();  // must not touch the freed state
    SUCCEED();
}

TEST_F(SearchFixture, SourceSearchFindsAcrossPassesAndReportsReadFailures) {
    Bytes bytes(100, 0);
    bytes[40] = 0x12;
    bytes[41] = 0x34;
    auto source = std::make_shared<MemorySectorSource>(bytes);
    // The pattern matches the bytes in written order, 0x12 then 0x34, although little endian is
    // passed.
    state.query.set("0x1234");
    // A start inside the only occurrence finds it in the wrapped pass.
    state.searchSource(source, 41, Dir::forward, Endianness::little, TextEncodingMode::ascii);
    executor.runUntilIdle();
    EXPECT_EQ(state.currentRange.get(), (ByteRange{40, 42}));
    // Caret 40 is the start of the current match and nothing matches before it, so the backward
    // search wraps round to the same place.
    state.searchSource(source, 40, Dir::backward, Endianness::little, TextEncodingMode::ascii);
    executor.runUntilIdle();
    EXPECT_EQ(state.currentRange.get(), (ByteRange{40, 42}));

    source->failReads(0, 100);
    state.resetResults();
    state.searchSource(source, 0, Dir::forward, Endianness::little, TextEncodingMode::ascii);
    executor.runUntilIdle();
    // A failed read is kept apart from an empty result: only the read flag is set, and there is no
    // range.
    EXPECT_TRUE(state.lastSearchReadFailed.get());
    EXPECT_FALSE(state.lastSearchFoundNothing.get());
    EXPECT_FALSE(state.currentRange.get());
    state.resetResults();
    EXPECT_FALSE(state.lastSearchReadFailed.get());
}

TEST_F(SearchFixture, SourceShorterThanThePatternNeedsNoTask) {
    auto source = std::make_shared<MemorySectorSource>(Bytes{0x12});
    state.query.set("0x1234");
    // One byte cannot hold a two-byte pattern, so the answer is there on return, without running
    // the executor or reading the source.
    state.searchSource(source, 0, Dir::forward, Endianness::little, TextEncodingMode::ascii);
    EXPECT_TRUE(state.lastSearchFoundNothing.get());
    EXPECT_FALSE(state.isSearching.get());
    EXPECT_EQ(executor.pendingBackground(), 0u);
    EXPECT_EQ(source->readCount(), 0u);
}

} // namespace
} // namespace kx
