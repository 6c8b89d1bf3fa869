// The search panel's model: symbol ranking, the pause before a string scan
// on a fake clock, the status line, opening hits, and stopping on close.
#include "CodeViewImage.h"

#include "codeviews/SearchModel.h"
#include "foundation/Localizer.h"
#include "foundation/ManualExecutor.h"

#include <gtest/gtest.h>

using namespace kx;
using namespace std::chrono_literals;

namespace {

// A source filled by hand that records what the model asks of it. The tests change its fields
// between queries and then read the counters and lists to see which calls were made.
class FakeSource : public SearchSource {
public:
    // Raising this is what tells the model that the symbols it has indexed are out of date.
    std::int64_t generation = 1;
    std::vector<std::pair<std::uint64_t, std::string>> symbols;
    // Empty unless a test fills it, so by default there is nothing to scan in the strings scope.
    std::optional<StringScan> scan;
    int symbolReads = 0;
    std::vector<std::pair<std::uint64_t, std::string>> shownCode;
    std::vector<std::int64_t> jumps;

    std::int64_t loadGeneration() const override { return generation; }
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const override {
        // The interface makes this method const, so the counter is reached through a cast. That is
        // allowed because the tests never declare a source const.
        ++const_cast<FakeSource*>(this)->symbolReads;
        return symbols;
    }
    std::optional<StringScan> stringScan() const override { return scan; }
    void showCodeAt(std::uint64_t address, const std::string& title) override { shownCode.emplace_back(address, title); }
    void jumpToOffset(std::int64_t offset) override { jumps.push_back(offset); }
};

// The source over the PE fixture, counting the chunks the scan reads.
struct ImageSource : FakeSource {
    // Held by shared pointer because the reader below may be copied into queued work. The count
    // stays valid in every copy, and the reader needs no pointer to this object.
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    ImageSource() {
        const auto& img = test::codeViewImage();
        symbols = img.analyzer->allSymbols();
        const auto bytes = img.bytes;
        const auto counter = reads;
        scan = StringScan{bytes->size(),
                          [bytes, counter](std::uint64_t offset, std::size_t count) {
                              // Counted before the range check, so a zero means that the reader
                              // was not called at all.
                              ++*counter;
                              // This check must come before the subtraction below, which is
                              // unsigned and would wrap for an offset past the end.
                              if (offset >= bytes->size()) return Bytes{};
                              // A read near the end is cut short: in an image of 100 bytes, offset
                              // 90 with a count of 64 gives 10 bytes.
                              const std::size_t n = std::min<std::size_t>(count, bytes->size() - offset);
                              return Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(offset),
                                           bytes->begin() + static_cast<std::ptrdiff_t>(offset + n));
                          },
                          std::make_shared<test::AnalyzerHeldQueries>(img.analyzer)};
    }
};

std::vector<std::string> texts(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const SearchHit& h : hits) out.push_back(h.text);
    return out;
}

TEST(SearchModel, SymbolsRankExactThenPrefixThenContainedShorterFirst) {
    ManualExecutor executor;
    FakeSource source;
    // The list is out of order on purpose. For the query leaf, Leaf is the exact match, both leafy
    // entries are prefixes and myleaf only contains it, while tree and the empty name drop out.
    source.symbols = {{0x30, "myleaf"}, {0x20, "leafy"}, {0x10, "Leaf"}, {0x05, "leafy"}, {0x40, "tree"}, {0x50, ""}};
    SearchModel model(executor, source);
    // The blanks around the query are trimmed and case is ignored.
    model.setQuery("  LEAF\t");
    EXPECT_EQ(texts(model.hits.get()), (std::vector<std::string>{"Leaf", "leafy", "leafy", "myleaf"}));
    EXPECT_EQ(model.hits.get()[1].address, 0x05u); // equal names: lower address first
    // The id is the hit's position in the ranked list, not in the source.
    EXPECT_EQ(model.hits.get()[3].id, 3);
    EXPECT_FALSE(model.isSearching.get());
    // Symbol searches finish inside setQuery, with no background work and no pause.
    EXPECT_EQ(executor.pendingBackground(), 0u);
}

TEST(SearchModel, SymbolIndexIsRebuiltOnlyForANewGeneration) {
    ManualExecutor executor;
    FakeSource source;
    source.symbols = {{0x10, "alpha"}};
    SearchModel model(executor, source);
    model.setQuery("al");
    model.setQuery("alp");
    // The second query is answered from the index built for the first.
    EXPECT_EQ(source.symbolReads, 1);
    source.symbols = {{0x20, "alps"}};
    model.setQuery("alps");
    // The old index still knows only alpha, and so finds nothing although the source has changed.
    EXPECT_TRUE(model.hits.get().empty());
    source.generation = 2;
    // The trailing blank changes the typed text but not the trimmed query, so the hit comes from
    // the index being read again for generation 2.
    model.setQuery("alps ");
    EXPECT_EQ(texts(model.hits.get()), (std::vector<std::string>{"alps"}));
}

TEST(SearchModel, StatusLine) {
    ManualExecutor executor;
    FakeSource source;
    source.symbols = {{1, "aa"}, {2, "ab"}, {3, "ac"}};
    // The last argument limits the hits to 3, the number of symbols that the query a matches
    // below.
    SearchModel model(executor, source, 3);
    model.setQuery(" \t ");
    EXPECT_EQ(model.statusText(), localized("search_hint"));
    model.setQuery("ab");
    EXPECT_EQ(model.statusText(), localizedFormat("search_hit_count", {1}));
    // All three symbols match and fill the list, so the line reports the limit instead of a count.
    model.setQuery("a");
    EXPECT_EQ(model.statusText(), localizedFormat("search_limit_reached", {3}));
    // If the lookup merely handed back its key, the comparisons above could pass without a real
    // text.
    EXPECT_NE(localized("search_limit_reached"), "search_limit_reached");
}

// The published line changes with the query and the scope even where the
// hit list stays as it was.
TEST(SearchModel, StatusIsPublishedForEveryInput) {
    ManualExecutor executor;
    FakeSource source;
    source.symbols = {{1, "aa"}};
    SearchModel model(executor, source);
    std::vector<std::string> published;
    // The subscription is kept in a variable so that it lasts through the test. It reports later
    // changes only: the hint already showing is not the first entry in the list.
    const Subscription watch = model.status.subscribe([&](const std::string& text) { published.push_back(text); });
    EXPECT_EQ(model.status.get(), localized("search_hint"));
    model.setQuery("zz");  // no hits, as before
    model.setQuery("");
    model.setScope(SearchModel::Scope::strings);
    model.setQuery("z");  // one character: no scan, no hits
    model.setQuery("aa");
    // This runs out the pause for aa. The source has no string scan, so the count stays at zero.
    executor.advance(250ms);
    executor.runUntilIdle();
    const std::string none = localizedFormat("search_hit_count", {0});
    // Three changes come from five inputs because an equal text is not published again. zz gives
    // the zero count, the empty query the hint, the scope change the same hint, z the zero count,
    // and aa the same count.
    EXPECT_EQ(published, (std::vector<std::string>{none, localized("search_hint"), none}));
    EXPECT_EQ(model.status.get(), model.statusText());
}

TEST(SearchModel, TypingStartsOneScanAfterThePause) {
    ManualExecutor executor;
    ImageSource source;
    SearchModel model(executor, source);
    model.setScope(SearchModel::Scope::strings);
    model.setQuery("k"); // one character: no scan
    EXPECT_FALSE(model.isSearching.get());
    // Each query restarts the pause. The steps of 100 ms add up to more than 250 ms in all, yet no
    // scan is queued because no single pause runs its full length.
    for (const char* typed : {"ke", "kes", "kest", "kestrel"}) {
        model.setQuery(typed);
        executor.advance(100ms);
        EXPECT_EQ(executor.pendingBackground(), 0u) << typed;
    }
    // The model already counts as searching during the pause, before any work is queued.
    EXPECT_TRUE(model.isSearching.get());
    // Together with the 100 ms after the last word this makes the full 250 ms, and only one job is
    // queued for the four queries.
    executor.advance(150ms);
    EXPECT_EQ(executor.pendingBackground(), 1u);
    // A queued job does not start until the executor is told to run it.
    EXPECT_EQ(*source.reads, 0);
    executor.runUntilIdle();
    EXPECT_FALSE(model.isSearching.get());
    ASSERT_EQ(model.hits.get().size(), 1u);
    // Refers into the published list, so it is good only while the hits are not replaced. Opening
    // a hit below leaves them alone.
    const SearchHit& hit = model.hits.get()[0];
    // A match inside a string yields the whole string, in quotes.
    EXPECT_EQ(hit.text, "\"Hello kestrel strings\"");
    EXPECT_EQ(hit.detail, "ASCII");
    const auto& img = test::codeViewImage();
    ASSERT_TRUE(hit.address && hit.fileOffset);
    // The address and the file offset must name the same place, and it lies in data, not in code.
    EXPECT_EQ(img.analyzer->fileOffset(*hit.address), hit.fileOffset);
    EXPECT_FALSE(img.analyzer->isExecutableAddress(*hit.address));

    // Nothing is selected, so the first hit opens. It has an address and therefore goes to the
    // code view, with its text as the title.
    model.openSelectedOrFirst();
    EXPECT_EQ(source.shownCode, (std::vector<std::pair<std::uint64_t, std::string>>{{*hit.address, hit.text}}));
}

TEST(SearchModel, PreviousHitsStayWhileTheNextScanRuns) {
    ManualExecutor executor;
    ImageSource source;
    SearchModel model(executor, source);
    model.setScope(SearchModel::Scope::strings);
    model.setQuery("hello");
    executor.advance(250ms);
    executor.runUntilIdle();
    ASSERT_EQ(model.hits.get().size(), 1u);
    // This query is still in its pause, so the one hit belongs to hello. Keeping it spares the
    // list from going blank between two searches.
    model.setQuery("hello k");
    EXPECT_TRUE(model.isSearching.get());
    EXPECT_EQ(model.hits.get().size(), 1u);
    // A query too short to scan has no later result to wait for, so it also ends the search that
    // was pending.
    model.setQuery("x"); // too short: empties at once
    EXPECT_TRUE(model.hits.get().empty());
    EXPECT_FALSE(model.isSearching.get());
    EXPECT_EQ(model.statusText(), localizedFormat("search_hit_count", {0}));
}

TEST(SearchModel, ClosingStopsTheScan) {
    ManualExecutor executor;
    ImageSource source;
    {
        SearchModel model(executor, source);
        model.setScope(SearchModel::Scope::strings);
        model.setQuery("kestrel");
        executor.advance(250ms);
        ASSERT_EQ(executor.pendingBackground(), 1u);
        // The job is already queued and will still be run below. It has to notice the closing by
        // itself and leave without reading or publishing.
        model.close();
        EXPECT_FALSE(model.isSearching.get());
        executor.runUntilIdle();
        EXPECT_TRUE(model.hits.get().empty());
    }
    EXPECT_EQ(*source.reads, 0); // stopped before the first window

    {
        SearchModel model(executor, source);
        model.setScope(SearchModel::Scope::strings);
        // Here the model goes away while the pause is still running, without a call to close().
        model.setQuery("kestrel");
    } // closed during the pause: no scan is ever queued
    // Well past the pause, to show that the timer was dropped and not just late.
    executor.advance(1000ms);
    EXPECT_EQ(executor.pendingBackground(), 0u);

    {
        SearchModel model(executor, source);
        model.setScope(SearchModel::Scope::strings);
        model.setQuery("kestrel");
        executor.advance(250ms);
    } // destroyed with the scan queued
    // The job outlives the model here, so it must not touch the model when it runs.
    executor.runUntilIdle();
    // The count covers all three blocks, since they share one source.
    EXPECT_EQ(*source.reads, 0);
}

TEST(SearchModel, ScopeChangeClearsAndSearchesAgain) {
    ManualExecutor executor;
    ImageSource source;
    SearchModel model(executor, source);
    model.setQuery("leaf");
    ASSERT_FALSE(model.hits.get().empty());
    // Set by hand so that the change of scope has a selection to clear.
    model.selection.set(0);
    model.setScope(SearchModel::Scope::strings);
    EXPECT_TRUE(model.hits.get().empty());
    EXPECT_FALSE(model.selection.get());
    // The query is kept across the change, so leaf is now waiting out its pause as a string
    // search.
    EXPECT_TRUE(model.isSearching.get());
    EXPECT_STREQ(model.placeholderKey(), "search_placeholder_strings");
}

TEST(SearchModel, OpeningHits) {
    ManualExecutor executor;
    FakeSource source;
    SearchModel model(executor, source);
    model.openSelectedOrFirst(); // empty list: nothing
    source.symbols = {{0x10, "one"}, {0x20, "one_more"}};
    model.setQuery("one");
    // The exact match one ranks first, which puts one_more at position 1.
    model.selection.set(1);
    model.openSelectedOrFirst();
    model.selection.set(7); // no such hit: the first
    model.openSelectedOrFirst();
    // Unlike a stale selection, an explicit position outside the list does not fall back to the
    // first hit. The list below has two entries, not three.
    model.openHit(9);
    EXPECT_EQ(source.shownCode,
              (std::vector<std::pair<std::uint64_t, std::string>>{{0x20, "one_more"}, {0x10, "one"}}));
    // Hits with an address go to the code view, so no jump to a file offset is made.
    EXPECT_TRUE(source.jumps.empty());
}

} // namespace
