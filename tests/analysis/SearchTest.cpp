// Symbol and string search: ranking, the text-run rules, the streamed scan
// across its 4 MiB steps and the background task.
#include "analysis/IndexedSymbol.h"
#include "analysis/StringScanner.h"
#include "analysis/StringSearchTask.h"
#include "foundation/ManualExecutor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kx {
namespace {
namespace string_search {

std::vector<std::string> texts(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const SearchHit& hit : hits) out.push_back(hit.text);
    return out;
}

TEST(SymbolSearch, IndexKeepsEachAddressAndNameOnce) {
    const auto index = IndexedSymbol::buildIndex(
        {{0x10, "CreateFileA"}, {0x10, "CreateFileA"}, {0x20, "CreateFileA"}, {0x30, ""}, {0x10, "Other"}});
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0].lowercased, "createfilea");
    EXPECT_EQ(index[1].address, 0x20u);
    EXPECT_EQ(index[2].name, "Other");
}

TEST(SymbolSearch, Ranking) {
    const auto index = IndexedSymbol::buildIndex({
        {0x500, "my_Sleep"},
        {0x400, "SleepEx"},
        {0x300, "sleep"},
        {0x200, "SleepEy"},
        {0x100, "SleepEx"},
        {0x600, "Sleep\nlines"},
        {0x700, "\xC3\x84rger"},
        {0x800, "unrelated"},
    });
    struct Case {
        const char* query;
        std::vector<std::string> expected;
        std::size_t limit = 500;
    };
    const Case cases[] = {
        // Exact match in other case first, then prefixes shorter first and
        // lower address first, then names that only contain the query.
        {"SLEEP", {"sleep", "SleepEx", "SleepEy", "SleepEx", "Sleep\nlines", "my_Sleep"}},
        {" \tSLEEP\t ", {"sleep", "SleepEx", "SleepEy", "SleepEx", "Sleep\nlines", "my_Sleep"}},
        {"sleep\n", {"Sleep\nlines"}},
        {"sleep", {"sleep", "SleepEx"}, 2},
        {"\xC3\xA4RG", {"\xC3\x84rger"}},
        {"  ", {}},
        {"", {}},
        {"nothing", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(IndexedSymbol::search(c.query, index, c.limit)), c.expected) << c.query;
    const auto hits = IndexedSymbol::search("sleepex", index, 500);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0], (SearchHit{0, SearchHit::Kind::symbol, "SleepEx", 0x100, std::nullopt, ""}));
    EXPECT_EQ(hits[1].id, 1);
    EXPECT_EQ(hits[1].address, 0x400u);
}

ByteView view(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

std::vector<std::string> singleByteTexts(std::string_view chunk, std::string_view query) {
    std::vector<std::string> out;
    for (const auto& found : StringScanner::scanSingleByte(view(chunk), StringScanner::Query(query), StringScanner::stride))
        out.push_back(found.text);
    return out;
}

TEST(StringScanner, SingleByteRuns) {
    using V = std::vector<std::string>;
    const std::string text200(200, 'k');
    struct Case {
        std::string chunk;
        const char* query;
        V expected;
    };
    const Case cases[] = {
        {std::string("\0abc\0", 5), "ab", {}},
        {std::string("\0abcd\0", 6), "ab", {"\"abcd\""}},
        {std::string("\0Find\tMe\x01", 9), "find\tme", {"\"Find\tMe\""}},
        // More than a quarter of high bytes: skipped; exactly a quarter: considered.
        {"ab\xE9\xE9\xE9" "cdx", "ab", {}},
        {"ab\xE9\xE9" "cdxy", "ab", {"\"ab\xC3\xA9\xC3\xA9" "cdxy\""}},
        // UTF-8 text matched without case and accents.
        {"\x01" "Un Caf\xC3\xA9 CR\xC3\x88ME chaud\x01", "cafe creme", {"\"Un Caf\xC3\xA9 CR\xC3\x88ME chaud\""}},
        // Not UTF-8: Windows-1252 (0x80 is the euro sign).
        {"\x01price \x80 10\x01", "PRICE", {"\"price \xE2\x82\xAC 10\""}},
        // Not Windows-1252 either (0x81): ISO Latin-1.
        {"\x01zone \x81\xE9t\xE9 here\x01", "ZONE", {"\"zone \xC2\x81\xC3\xA9t\xC3\xA9 here\""}},
        // A query with a letter outside ASCII never matches a pure-ASCII run.
        {"\x01" "cafe creme\x01", "caf\xC3\xA9", {}},
        {"\x01" + text200 + "\x01", "kkk", {"\"" + std::string(160, 'k') + "\xE2\x80\xA6\""}},
        {"one\x01two\x7Fthree\x01", "t", {"\"three\""}},
    };
    for (const Case& c : cases) EXPECT_EQ(singleByteTexts(c.chunk, c.query), c.expected) << c.chunk;
}

TEST(StringScanner, RunsEndWhereARegionEnds) {
    // Code padded with 0xCC up to a string at the start of the next section.
    const std::string chunk = "\xC3\xCC\xCC\xCC" "KESTREL_MARKER\x01";
    const StringScanner::Query query("kestrel");
    const auto found = StringScanner::scanSingleByte(view(chunk), query, StringScanner::stride, nullptr, {4});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (StringScanner::Found{4, "\"KESTREL_MARKER\"", false}));
    EXPECT_EQ(StringScanner::scanSingleByte(view(chunk), query, StringScanner::stride, nullptr, {8}).size(), 0u)
        << "a run cut short of the query";
    const std::string units("x\0y\0w\0i\0d\0e\0", 12);
    const auto wide = StringScanner::scanUTF16(view(units), StringScanner::Query("wide"), StringScanner::stride, nullptr, {4});
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0], (StringScanner::Found{4, "\"wide\"", true}));
    // A unit whose high byte lies past the break: the walk steps over it
    // (it used to start an empty run there and never move on).
    const std::string straddling("xyzc\0w\0i\0d\0e\0", 13);
    const auto after = StringScanner::scanUTF16(view(straddling), StringScanner::Query("wide"), StringScanner::stride,
                                                nullptr, {4});
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], (StringScanner::Found{5, "\"wide\"", true}));
}

TEST(StringScanner, UTF16Runs) {
    const std::string odd = std::string("\x01W\0i\0d\0e\0\0\0", 12);       // starts at an odd position
    const std::string latin = std::string("\xE9\0t\0\xE9\0s\0\0\0", 10);    // ISO Latin-1 units
    const std::string three = std::string("a\0b\0c\0\0\0", 8);
    const StringScanner::Query wide("wide");
    const auto found = StringScanner::scanUTF16(view(odd), wide, StringScanner::stride);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (StringScanner::Found{1, "\"Wide\"", true}));
    const auto accented = StringScanner::scanUTF16(view(latin), StringScanner::Query("ETES"), StringScanner::stride);
    ASSERT_EQ(accented.size(), 1u);
    EXPECT_EQ(accented[0].text, "\"\xC3\xA9t\xC3\xA9s\"");
    EXPECT_TRUE(StringScanner::scanUTF16(view(three), StringScanner::Query("abc"), StringScanner::stride).empty());
    EXPECT_TRUE(StringScanner::asciiRunContains(view("Hello World"), "o w"));
    EXPECT_FALSE(StringScanner::asciiRunContains(view("Hello"), "HELLO"));
}

// A source of file bytes whose offsets map to address = offset + 0x10000,
// except unmapped [0x2000, 0x3000); [0, 0x1000) is code.
class FlatSource : public AnalyzerQueries {
public:
    Bytes bytes;
    mutable std::vector<std::pair<std::uint64_t, std::size_t>> reads;

    explicit FlatSource(std::size_t size) : bytes(size, 0) {}
    void put(std::size_t offset, std::string_view text) { std::memcpy(bytes.data() + offset, text.data(), text.size()); }

    bool isMapped(std::uint64_t a) const override { return virtualAddress(std::int64_t(a) - 0x10000).has_value(); }
    bool isExecutableAddress(std::uint64_t a) const override { return a < 0x11000; }
    std::optional<std::int64_t> fileOffset(std::uint64_t a) const override { return std::int64_t(a) - 0x10000; }
    std::optional<std::uint64_t> virtualAddress(std::int64_t o) const override {
        if (o < 0 || std::uint64_t(o) >= bytes.size() || (o >= 0x2000 && o < 0x3000)) return std::nullopt;
        return std::uint64_t(o) + 0x10000;
    }
    std::optional<std::int64_t> regionEnd(std::int64_t) const override { return std::int64_t(bytes.size()); }
    std::unique_ptr<DecodedInstruction> firstInstruction(std::uint64_t, ByteView) const override { return nullptr; }

    StringScanner::ChunkReader reader() const {
        return [this](std::uint64_t offset, std::size_t count) {
            reads.emplace_back(offset, count);
            const std::size_t end = std::min<std::size_t>(bytes.size(), offset + count);
            return Bytes(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(end));
        };
    }
    std::vector<SearchHit> search(std::string_view query, std::size_t limit = 500) const {
        return StringScanner::search(query, bytes.size(), limit, reader(), *this, CancelFlag());
    }
};

TEST(StringScanner, HitsSkipCodeAndUnmappedBytes) {
    FlatSource source(0x4000);
    source.put(0x800, "marker in code");
    source.put(0x2800, "marker unmapped");
    source.put(0x3000, "marker data");
    source.put(0x3100, std::string("m\0a\0r\0k\0e\0r\0", 12));
    const auto hits = source.search("MARKER");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0], (SearchHit{0, SearchHit::Kind::string, "\"marker data\"", 0x13000, 0x3000, "ASCII"}));
    EXPECT_EQ(hits[1], (SearchHit{1, SearchHit::Kind::string, "\"marker\"", 0x13100, 0x3100, "UTF-16"}));
    EXPECT_TRUE(source.search(" \t ").empty());
    EXPECT_TRUE(source.reads.size() == 1u); // an empty query reads nothing
}

TEST(StringScanner, RunCrossingAStepBoundaryIsFoundOnce) {
    constexpr std::size_t step = StringScanner::stride;
    FlatSource source(4 * step + 0x10000);
    const auto utf16 = [](std::string_view text) {
        std::string out;
        for (const char c : text) out += std::string(1, c) + std::string(1, '\0');
        return out;
    };
    // Across the first boundary, with the query again in the part after it.
    const std::string across = "0123needle and needle again";
    source.put(step - 10, across);
    // UTF-16 across the second boundary at an odd position, the same way;
    // then a run that starts in the overlap and is found by the next step.
    source.put(2 * step - 9, utf16("wneedle and needle"));
    source.put(2 * step + 200, "needle in the overlap");
    // Across the third: longer than the overlap, the query only beyond it.
    source.put(3 * step - 10, std::string(1000, 'x') + "needle" + std::string(100, 'x'));
    // Across the fourth: longer than the overlap, the query before it and after.
    source.put(4 * step - 10, "needle" + std::string(2000, 'y') + "needle");

    const auto hits = source.search("needle");
    std::vector<std::pair<std::int64_t, std::string>> found;
    for (const SearchHit& hit : hits) found.emplace_back(*hit.fileOffset, hit.detail);
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {std::int64_t(step - 10), "ASCII"},
        {std::int64_t(2 * step - 9), "UTF-16"},
        {std::int64_t(2 * step + 200), "ASCII"},
        {std::int64_t(3 * step), "ASCII"},
        {std::int64_t(4 * step - 10), "ASCII"},
    };
    EXPECT_EQ(found, expected);
    ASSERT_EQ(hits.size(), expected.size());
    EXPECT_EQ(hits[0].text, "\"" + across + "\"");
    EXPECT_EQ(hits[1].text, "\"wneedle and needle\"");
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].id, int(i));
    // Steps of 4 MiB, each read with 512 bytes more.
    ASSERT_EQ(source.reads.size(), 5u);
    EXPECT_EQ(source.reads[1], (std::pair<std::uint64_t, std::size_t>(step, step + StringScanner::overlap)));
}

TEST(StringScanner, LimitAndCancelStopReading) {
    constexpr std::size_t step = StringScanner::stride;
    FlatSource source(3 * step);
    for (std::size_t at = 0x3000; at < 0x3000 + 600 * 16; at += 16) source.put(at, "hit hit");
    source.put(2 * step, "hit later");
    const auto hits = source.search("hit", 500);
    EXPECT_EQ(hits.size(), 500u);
    EXPECT_EQ(source.reads.size(), 1u);
    EXPECT_EQ(hits.back().fileOffset, 0x3000 + 499 * 16);

    source.reads.clear();
    CancelFlag cancelled;
    cancelled.cancel();
    EXPECT_TRUE(StringScanner::search("hit", source.bytes.size(), 500, source.reader(), source, cancelled).empty());
    EXPECT_TRUE(source.reads.empty());
}

TEST(StringSearchTask, RunsInTheBackgroundAndStopsWhenCancelledOrClosed) {
    auto source = std::make_shared<FlatSource>(0x4000);
    source->put(0x3000, "wanted text");
    ManualExecutor executor;
    std::vector<std::vector<SearchHit>> results;
    const auto done = [&](std::vector<SearchHit> hits) { results.push_back(std::move(hits)); };
    const auto start = [&](StringSearchTask& task, const char* query) {
        task.start(query, source->bytes.size(), 500, source->reader(), source, done);
    };
    {
        StringSearchTask task(executor);
        start(task, "wanted");
        EXPECT_TRUE(task.isRunning());
        EXPECT_TRUE(results.empty()); // nothing runs on the caller's thread
        executor.runUntilIdle();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(texts(results[0]), std::vector<std::string>{"\"wanted text\""});
        EXPECT_FALSE(task.isRunning());

        // A new query replaces the running search: only its result arrives.
        start(task, "wanted");
        start(task, "text");
        executor.runUntilIdle();
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(texts(results[1]), std::vector<std::string>{"\"wanted text\""});

        // Cancelled before it ran: it reads nothing and reports nothing.
        source->reads.clear();
        start(task, "wanted");
        task.cancel();
        executor.runUntilIdle();
        EXPECT_EQ(results.size(), 2u);
        EXPECT_TRUE(source->reads.empty());

        // Cancelled while its result waits for the main thread.
        start(task, "wanted");
        executor.runOneBackground();
        task.cancel();
        executor.runUntilIdle();
        EXPECT_EQ(results.size(), 2u);

        // Closed while running.
        start(task, "wanted");
    }
    executor.runUntilIdle();
    EXPECT_EQ(results.size(), 2u);
}

} // namespace string_search
} // namespace
} // namespace kx
