// User names and the search panel's scopes of the disk session, over the
// PE fixture with an in-memory names file and a plain search engine.
#include "CodeFixture.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kx {
namespace {
namespace names_search {
using kx::test::CodeFixture;
using kx::test::SessionHarness;

// Built on the first call and shared by the whole suite. The folder is static too, because the
// tests open and read the executable in it again and again.
const CodeFixture& fixture() {
    static const test::TemporaryFolder folder;
    static const CodeFixture built = test::buildCodeFixture(folder.path(), "i686");
    return built;
}

// Names files kept in memory, by identity.
class MemoryNamesStore final : public CustomNamesStore {
public:
    std::map<std::string, Names> files;
    // When false, save() fails before it touches files, so a test can see what the session does
    // with a name it could not store.
    bool writable = true;

    // The identity depends on the title, the file size and the length of the head, which stay the
    // same when the unchanged fixture is opened again. That is how a second session finds the
    // names saved by the first.
    std::string fileName(const std::string& title, ByteView head, std::int64_t fileSize) const override {
        return title + "-" + std::to_string(fileSize) + "-" + std::to_string(head.size());
    }
    Names load(const std::string& identity) const override {
        const auto found = files.find(identity);
        return found == files.end() ? Names{} : found->second;
    }
    // An empty set erases its entry instead of storing an empty one, so files.empty() tells a test
    // that the last name was removed.
    bool save(const Names& names, const std::string& identity, const std::string&) override {
        if (!writable) return false;
        if (names.empty()) files.erase(identity);
        else files[identity] = names;
        return true;
    }
};

// Names matched by substring; strings found in chunks of 512 bytes.
class PlainSearchEngine final : public CodeSearchEngine {
public:
    // searchSymbols() casts the base reference it gets back to this type without a check, so it
    // must be given an index that buildSymbolIndex() of this engine made.
    struct Index : SymbolIndex {
        std::vector<std::pair<std::uint64_t, std::string>> names;
    };
    // Mutable because buildSymbolIndex() is const; the tests read it to tell a reused index from a
    // new one.
    mutable int indexBuilds = 0;
    // Runs after each chunk the scan read.
    std::function<void()> afterChunk;

    std::shared_ptr<const SymbolIndex> buildSymbolIndex(const ExecutableAnalyzer& analyzer) const override {
        ++indexBuilds;
        auto index = std::make_shared<Index>();
        // The index holds its own list of names. A name set later is not in it until another index
        // is built.
        index->names = analyzer.allSymbols();
        return index;
    }
    std::vector<CodeSearchHit> searchSymbols(const SymbolIndex& index, const std::string& query,
                                             std::int64_t limit) const override {
        std::vector<CodeSearchHit> hits;
        for (const auto& [address, name] : static_cast<const Index&>(index).names)
            if (name.find(query) != std::string::npos && std::int64_t(hits.size()) < limit)
                hits.push_back({std::int64_t(hits.size()), CodeSearchHit::Kind::symbol, name, address, {}, {}});
        return hits;
    }
    std::vector<CodeSearchHit> scanStrings(const std::string& query, std::uint64_t total, std::int64_t limit,
                                           const SourceByteReader& read, const ExecutableAnalyzer&) const override {
        constexpr std::int64_t chunk = 512;
        std::vector<CodeSearchHit> hits;
        for (std::uint64_t at = 0; at < total && std::int64_t(hits.size()) < limit; at += chunk) {
            const Bytes bytes = read(at, chunk);
            // The scan has no cancel flag of its own; a reader that returns nothing ends it before
            // the total is reached.
            if (bytes.empty()) break;
            const std::string text(bytes.begin(), bytes.end());
            // The search resumes one character after the last match, so overlapping matches count:
            // "AA" in "AAA" is found at 0 and 1. A match at 20 in the third chunk gets the file
            // offset 1024 + 20 = 1044.
            for (auto found = text.find(query); found != std::string::npos; found = text.find(query, found + 1))
                hits.push_back({std::int64_t(hits.size()), CodeSearchHit::Kind::string, query, {},
                                std::int64_t(at + found), {}});
            if (afterChunk) afterChunk();
        }
        return hits;
    }
};

// The store and the engine belong to the test, not to the session. Calling open() again therefore
// acts like a restart of the program with the saved names still there.
class NamesSearchTest : public testing::Test {
protected:
    void SetUp() override { open(); }
    // The store and the engine are set before the image is opened. The queued work is run at the
    // end because the tests read cachedAnalyzer directly. When a test calls this itself, a failed
    // ASSERT leaves only this method, not the test.
    void open() {
        harness.session = harness.makeSession();
        harness->setCustomNamesStore(store);
        harness->setCodeSearchEngine(engine);
        harness.openImage(fixture().exe);
        harness->code().openEntryPoint();
        harness.run();
        ASSERT_TRUE(harness->code().cachedAnalyzer.get());
    }
    std::uint64_t at(const std::string& name) const { return fixture().at(name); }
    // The session keeps user names by their distance from the image base, while the analyzer uses
    // full addresses. With the base 0x400000, the address 0x401010 has the key 0x1010.
    std::uint64_t key(const std::string& name) const {
        return at(name) - harness.session->code().customNamesImageBase.get();
    }

    SessionHarness harness;
    std::shared_ptr<MemoryNamesStore> store = std::make_shared<MemoryNamesStore>();
    std::shared_ptr<PlainSearchEngine> engine = std::make_shared<PlainSearchEngine>();
};

TEST_F(NamesSearchTest, NamesSetAndRemovedSurviveAReload) {
    EXPECT_EQ(harness->code().customNamesImageBase.get(), 0x400000u);
    const auto generation = harness->loadGeneration.get();
    // Blanks at the ends are dropped and the one inside becomes an underscore, so "  my func " is
    // kept as "my_func".
    EXPECT_TRUE(harness->code().setCustomName("  my func ", at("middle")));
    EXPECT_EQ(harness->loadGeneration.get(), generation + 1);
    EXPECT_EQ(harness->code().customNames.get(), (CustomNamesStore::Names{{key("middle"), "my_func"}}));
    EXPECT_EQ(harness->code().cachedAnalyzer.get()->customNames().at(at("middle")), "my_func");
    EXPECT_EQ(harness->code().cachedAnalyzer.get()->addressForName("my_func"), at("middle"));

    open();
    EXPECT_EQ(harness->code().customNames.get(), (CustomNamesStore::Names{{key("middle"), "my_func"}}));
    EXPECT_EQ(harness->code().cachedAnalyzer.get()->customNames().at(at("middle")), "my_func");
    // A name is accepted even though the kind asks for a file offset.
    EXPECT_TRUE(harness->code().goTo("my_func", DiskCodeModel::GoToKind::fileOffset));

    // A name of blanks removes it; the last name removed deletes the file.
    EXPECT_TRUE(harness->code().setCustomName(" ", at("middle")));
    EXPECT_TRUE(store->files.empty());
    open();
    EXPECT_TRUE(harness->code().customNames.get().empty());
    EXPECT_TRUE(harness->code().cachedAnalyzer.get()->customNames().empty());
}

TEST_F(NamesSearchTest, DisabledNamesReachNoAnalyzerUntilANameIsSet) {
    ASSERT_TRUE(harness->code().setCustomName("first", at("leaf")));
    harness->code().setCustomNamesEnabled(false);
    EXPECT_TRUE(harness->code().cachedAnalyzer.get()->customNames().empty());
    // Switching names off empties only the analyzer's map; the session still holds the name, so it
    // comes back with the next one set.
    EXPECT_EQ(harness->code().customNames.get().size(), 1u);
    ASSERT_TRUE(harness->code().setCustomName("second", at("twice")));
    EXPECT_TRUE(harness->code().customNamesEnabled.get());
    EXPECT_EQ(harness.settings.boolValue(analysis_setting_keys::customNamesEnabled), true);
    EXPECT_EQ(harness->code().cachedAnalyzer.get()->customNames().size(), 2u);

    // Below the image base no name can be kept; any distance above it can.
    const std::uint64_t base = harness->code().customNamesImageBase.get();
    // Keys are unsigned distances from the base, and an address below it has none.
    EXPECT_FALSE(harness->code().setCustomName("low", base - 1));
    // The distance 0x100000010 does not fit in 32 bits; a key cut to 32 bits would become 0x10 and
    // fail the lookups below.
    const std::uint64_t high = base + (std::uint64_t{1} << 32) + 0x10;
    EXPECT_TRUE(harness->code().setCustomName("high", high));
    EXPECT_EQ(harness->code().customNames.get().at(high - base), "high");
    EXPECT_EQ(harness->code().cachedAnalyzer.get()->customNames().at(high), "high");
    store->writable = false;
    // The result reports the failed save, yet the name still reaches the analyzer of the open
    // session.
    EXPECT_FALSE(harness->code().setCustomName("kept", at("add")));
    EXPECT_EQ(harness->code().cachedAnalyzer.get()->customNames().at(at("add")), "kept");
}

TEST_F(NamesSearchTest, RenameTargetIsTheOwningFunction) {
    ASSERT_TRUE(harness->code().goTo("middle", DiskCodeModel::GoToKind::address));
    harness.run();
    const auto& shown = harness->code().disassemblyInstructions.get();
    ASSERT_GE(shown.size(), 3u);
    // The third instruction lies past the function's start, so the address must come from the
    // owning function and not from the instruction itself.
    auto target = harness->code().renameTarget(*shown[2]);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->address, at("middle"));
    EXPECT_FALSE(target->isUserName);
    EXPECT_EQ(target->name, "middle");
    harness->code().setCustomName("mine", at("middle"));
    EXPECT_EQ(harness->code().renameTarget(*shown[2]), (DiskCodeModel::RenameTarget{at("middle"), "mine", true}));
}

TEST_F(NamesSearchTest, SymbolIndexIsBuiltOncePerAnalysisState) {
    auto hits = harness->code().symbolSearchEntries("twice", 10);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().address, at("twice"));
    harness->code().symbolSearchEntries("leaf", 10);
    EXPECT_EQ(engine->indexBuilds, 1);
    // A user name raises the load generation: the next search sees it.
    harness->code().setCustomName("renamed_leaf", at("leaf"));
    hits = harness->code().symbolSearchEntries("renamed", 10);
    EXPECT_EQ(engine->indexBuilds, 2);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().address, at("leaf"));
}

TEST_F(NamesSearchTest, StringScanFindsTextAndStopsWhenClosed) {
    const Bytes file = test::readFileBytes(fixture().exe);
    const std::string text = "hello from kestrel";
    // Found in the raw bytes without the engine, so the test does not compare the scan with
    // itself.
    const auto expected = std::search(file.begin(), file.end(), text.begin(), text.end()) - file.begin();

    // The optional tells a callback that never ran from one that ran with no hits.
    std::optional<std::vector<CodeSearchHit>> received;
    // The returned handle has to be kept, since dropping it closes the search.
    auto search = harness->code().runSearch(text, 10, [&](auto hits) { received = std::move(hits); });
    harness.run();
    ASSERT_TRUE(received);
    ASSERT_EQ(received->size(), 1u);
    EXPECT_EQ(received->front().fileOffset, expected);

    // Closing the search after the first chunk: no further read, no hits.
    received.reset();
    auto& reads = harness.sources->lastSource->reads;
    reads.clear();
    search = harness->code().runSearch(text, 10, [&](auto hits) { received = std::move(hits); });
    // Set after runSearch() has returned, so that search already holds the handle the hook drops.
    // The scan itself waits for harness.run().
    engine->afterChunk = [&] { search.reset(); };
    harness.run();
    EXPECT_FALSE(received);
    EXPECT_EQ(reads.size(), 1u);
}

TEST(CodeSearch, NothingWithoutAnExecutable) {
    SessionHarness harness;
    harness->setCodeSearchEngine(std::make_shared<PlainSearchEngine>());
    // The bytes are all the letter A, so "AAAA" does occur in them. The empty result comes from
    // the lack of an executable, not from the lack of a match.
    harness.install(std::make_shared<MemorySectorSource>(Bytes(4096, 0x41)));
    EXPECT_TRUE(harness->code().symbolSearchEntries("A", 10).empty());
    std::optional<std::vector<CodeSearchHit>> received;
    auto search = harness->code().runSearch("AAAA", 10, [&](auto hits) { received = std::move(hits); });
    // No harness.run() comes before this: the callback has to run inside runSearch(), with no
    // background work queued.
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->empty());
    EXPECT_EQ(harness.executor.pendingBackground(), 0u);
}

} // namespace names_search
} // namespace
} // namespace kx
