// The search engine the disk windows use, over a PE built with a data array
// larger than one scan step, with texts planted in it after linking.
#include "CodeFixture.h"
#include "SessionTestSupport.h"

#include "session/AnalyzerSearchEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace kx;
using kx::test::CodeFixture;
using kx::test::SessionHarness;

namespace {

constexpr std::uint64_t step = 0x400000;
constexpr std::uint64_t stepRead = step + 0x200;
constexpr const char* acrossEdge = "needle across the chunk edge";
constexpr std::uint64_t acrossEdgeOffset = step - 10;
constexpr const char* secondStep = "needle in the second step";
constexpr std::uint64_t secondStepOffset = step + 0x80000;

struct Built {
    CodeFixture fixture;
    Bytes bytes;
};

// The fixture's program with 5 MiB of initialized data, so that the file is
// longer than one step; the texts are written into that data.
const Built& built() {
    static const test::TemporaryFolder folder;
    static const Built made = [] {
        Built result{test::buildCodeFixture(folder.path(), "x86_64",
                                            std::string(test::kCodeFixtureSource) +
                                                "char padding[0x500000] = {1};\n"),
                     {}};
        Bytes bytes = test::readFileBytes(result.fixture.exe);
        for (const auto& [offset, text] : {std::pair{acrossEdgeOffset, acrossEdge}, {secondStepOffset, secondStep}}) {
            if (offset + std::strlen(text) > bytes.size()) throw std::runtime_error("fixture too short");
            std::memcpy(bytes.data() + offset, text, std::strlen(text));
        }
        test::writeFileBytes(result.fixture.exe, bytes);
        result.bytes = std::move(bytes);
        return result;
    }();
    return made;
}

class AnalyzerSearchEngineTest : public testing::Test {
protected:
    void SetUp() override {
        harness.openImage(built().fixture.exe);
        // The names come with the program's PDB, loaded with the entry point.
        harness->code().openEntryPoint();
        harness.run();
        analyzer = harness->code().currentAnalyzer();
        ASSERT_TRUE(analyzer);
        // Both texts lie in the data array, not in code.
        const auto padding = analyzer->fileOffset(built().fixture.at("padding"));
        ASSERT_TRUE(padding);
        ASSERT_LT(std::uint64_t(*padding), acrossEdgeOffset);
        ASSERT_GT(std::uint64_t(*padding) + 0x500000, secondStepOffset);
    }
    // Scans the file bytes, recording each read.
    std::vector<CodeSearchHit> scan(const std::string& query, std::int64_t limit) {
        const SourceByteReader read = [&](std::uint64_t offset, std::int64_t count) {
            reads.emplace_back(offset, count);
            if (offset >= bytes.size() || count <= 0) return Bytes();
            const auto end = std::min<std::uint64_t>(bytes.size(), offset + std::uint64_t(count));
            return Bytes(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(end));
        };
        return engine.scanStrings(query, bytes.size(), limit, read, *analyzer);
    }
    std::uint64_t fileOffsetOf(const std::string& name) const {
        return std::uint64_t(analyzer->fileOffset(built().fixture.at(name)).value_or(-1));
    }

    SessionHarness harness;
    AnalyzerPtr analyzer;
    AnalyzerSearchEngine engine;
    std::vector<std::pair<std::uint64_t, std::int64_t>> reads;
    Bytes bytes = built().bytes;
};

TEST_F(AnalyzerSearchEngineTest, SymbolsRankExactMatchesFirstWithinTheLimit) {
    const auto index = engine.buildSymbolIndex(*analyzer);
    ASSERT_TRUE(index);
    const auto middle = engine.searchSymbols(*index, " MIDDLE\t", 500);
    ASSERT_FALSE(middle.empty());
    EXPECT_EQ(middle[0], (CodeSearchHit{0, CodeSearchHit::Kind::symbol, "middle", built().fixture.at("middle"), {}, {}}));

    const auto all = engine.searchSymbols(*index, "e", 500);
    ASSERT_GT(all.size(), 2u);
    const auto two = engine.searchSymbols(*index, "e", 2);
    EXPECT_EQ(two, std::vector(all.begin(), all.begin() + 2));

    EXPECT_TRUE(engine.searchSymbols(*index, " \t", 500).empty());
    EXPECT_TRUE(engine.searchSymbols(*index, "e", 0).empty());
    // An index of another engine is not read as this engine's.
    struct Foreign final : CodeSearchEngine::SymbolIndex {};
    EXPECT_TRUE(engine.searchSymbols(Foreign{}, "middle", 500).empty());
}

TEST_F(AnalyzerSearchEngineTest, StringsStreamInStepsAndATextOverTheEdgeIsFoundOnce) {
    const auto hits = scan("NEEDLE", 500);
    const std::int64_t edge = std::int64_t(acrossEdgeOffset);
    const std::int64_t second = std::int64_t(secondStepOffset);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0], (CodeSearchHit{0, CodeSearchHit::Kind::string, "\"" + std::string(acrossEdge) + "\"",
                                      analyzer->virtualAddress(edge), edge, "ASCII"}));
    EXPECT_EQ(hits[1], (CodeSearchHit{1, CodeSearchHit::Kind::string, "\"" + std::string(secondStep) + "\"",
                                      analyzer->virtualAddress(second), second, "ASCII"}));
    // The part of the edge text from the step boundary on is not a second hit.
    EXPECT_EQ(scan("chunk edge", 500).size(), 1u);

    // Never the whole source at once: steps of 4 MiB, each with the overlap.
    ASSERT_GE(reads.size(), 2u);
    for (const auto& [offset, count] : reads) {
        EXPECT_EQ(offset % step, 0u);
        EXPECT_LE(std::uint64_t(count), stepRead);
    }
}

TEST_F(AnalyzerSearchEngineTest, StringsStopAtTheLimitAndSkipCode) {
    // The limit ends the scan before the second step is read.
    reads.clear();
    EXPECT_EQ(scan("needle", 1).size(), 1u);
    EXPECT_EQ(reads.size(), 1u);
    EXPECT_TRUE(scan("needle", 0).empty());

    // A text in code is no hit; the same text in data is.
    const std::string inCode = "needle planted over code";
    const std::uint64_t code = fileOffsetOf("leaf");
    ASSERT_LT(code + inCode.size(), bytes.size());
    std::copy(inCode.begin(), inCode.end(), bytes.begin() + std::ptrdiff_t(code));
    EXPECT_TRUE(scan("planted over", 500).empty());
    std::copy(inCode.begin(), inCode.end(), bytes.begin() + std::ptrdiff_t(fileOffsetOf("padding") + 16));
    EXPECT_EQ(scan("planted over", 500).size(), 1u);
}

TEST_F(AnalyzerSearchEngineTest, AStringRightAfterTheCodePaddingIsFound) {
    // lld-link fills the code section with 0xCC up to the file alignment,
    // bytes that count as text: the string must not be read as their tail.
    const auto& sections = analyzer->inspection().sections;
    const auto data = std::find_if(sections.begin(), sections.end(), [](const auto& s) { return s.name == ".rdata"; });
    ASSERT_NE(data, sections.end());
    ASSERT_EQ(bytes.at(data->rawOffset - 1), 0xCC);
    const std::string text = "needle after the padding";
    std::copy(text.begin(), text.end(), bytes.begin() + std::ptrdiff_t(data->rawOffset));
    const auto hits = scan("after the padding", 500);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].fileOffset, std::int64_t(data->rawOffset));
}

} // namespace
