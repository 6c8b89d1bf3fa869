/*
 * Builds call graphs over small byte arrays and checks the edges, function starts, taken addresses
 * and counts that come out. A test sets up the host first, with its seeds, known starts and
 * address map, then constructs a CallGraphBuilder on it and calls run, whose callback can follow
 * progress or stop the work. The last tests look at the builder's code ranges and the size of its
 * visited set, which have to stay in proportion to the file whatever the map claims.
 */
#include "FlowTestSupport.h"

#include "analysis/CallGraphBuilder.h"

#include <gtest/gtest.h>

using namespace kx;
using namespace kx::test;

namespace {

TEST(CallGraphBuilder, EdgesSitesAndTakenAddresses) {
    auto host = hostOver(sampleCode(), {0x1000});
    // Makes the jump at 0x100E a tail jump, with an edge of its own. CodeRangesAreCutToTheFile
    // runs the same code without this start and gets only the call edge.
    host->knownStarts = {0x1030};
    CallGraphBuilder builder(shared(sampleCode()), host);
    const auto graph = builder.run({});
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->edges, (std::vector<CallGraph::Edge>{{0x1000, 0x1000, 0x1050, false}, {0x100E, 0x1000, 0x1030, true}}));
    EXPECT_EQ(graph->indirectSites, (std::vector<CallGraph::IndirectSite>{{0x100C, 0x1000}}));
    // The code only mentions 0x1040 and never calls it, so it is taken but is not among the
    // function starts.
    EXPECT_EQ(graph->addressTaken, (std::unordered_set<std::uint64_t>{0x1040}));
    EXPECT_EQ(graph->functionStarts, (std::unordered_set<std::uint64_t>{0x1000, 0x1030, 0x1050}));
    // The three starts and the taken address 0x1040 make four.
    EXPECT_EQ(graph->functionCount, 4);
    EXPECT_EQ(graph->instructionCount, 7);
}

// Addresses in the code ranges live in bit sets, the rest (and all of them
// when ranges overlap) in hash sets: the graph is the same either way.
TEST(CallGraphBuilder, SetsAgreeInsideOutsideAndOverOverlappingRanges) {
    struct Case {
        const char* name;
        int rangeCopies;
        std::vector<std::uint64_t> seeds;
        std::unordered_set<std::uint64_t> starts;
        std::int64_t functions;
    };
    const Case cases[] = {
        {"one range", 1, {0x1000}, {0x1000, 0x1030, 0x1050}, 4},
        {"overlapping ranges", 3, {0x1000}, {0x1000, 0x1030, 0x1050}, 4},
        {"a seed outside the code", 1, {0x9000, 0x1000}, {0x9000, 0x1000, 0x1030, 0x1050}, 5},
        {"both", 2, {0x9000, 0x1000}, {0x9000, 0x1000, 0x1030, 0x1050}, 5},
    };
    for (const Case& c : cases) {
        auto host = hostOver(sampleCode(), c.seeds);
        host->knownStarts = {0x1030};
        // Set before the builder is constructed, since the builder already has its ranges before
        // run is called.
        host->map.rangeCopies = c.rangeCopies;
        const auto graph = CallGraphBuilder(shared(sampleCode()), host).run({});
        ASSERT_TRUE(graph) << c.name;
        EXPECT_EQ(graph->edges, (std::vector<CallGraph::Edge>{{0x1000, 0x1000, 0x1050, false}, {0x100E, 0x1000, 0x1030, true}}))
            << c.name;
        EXPECT_EQ(graph->addressTaken, (std::unordered_set<std::uint64_t>{0x1040})) << c.name;
        // A seed at 0x9000 is kept as a start and adds one to the function count, but no
        // instruction is read there, so the instruction count stays at 7.
        EXPECT_EQ(graph->functionStarts, c.starts) << c.name;
        EXPECT_EQ(graph->functionCount, c.functions) << c.name;
        EXPECT_EQ(graph->instructionCount, 7) << c.name;
    }
}

TEST(CallGraphBuilder, DataPointersAreSeedsAndTaken) {
    auto host = hostOver(sampleCode(), {});
    // The only way into the code here, as the host has no seeds. Unlike an address taken by an
    // instruction, it also becomes a function start, and its single instruction is decoded.
    host->dataPointers = {0x1040};
    const auto graph = CallGraphBuilder(shared(sampleCode()), host).run({});
    ASSERT_TRUE(graph);
    EXPECT_TRUE(graph->addressTaken.contains(0x1040));
    EXPECT_TRUE(graph->functionStarts.contains(0x1040));
    EXPECT_EQ(graph->instructionCount, 1);
}

TEST(CallGraphBuilder, AFourByteImmediateIsZeroExtended) {
    // mov eax, 0x80001010 at 0x80001000; the code lies above 2 GiB.
    Bytes code = hexBytes("B8 10 10 00 80 C3");
    code.resize(0x20, 0xCC);
    // Puts a ret at 0x80001010, so that the immediate points at code inside the range.
    code[0x10] = 0xC3;
    auto host = hostOver(code, {0x80001000});
    host->map.base = host->map.codeStart = 0x80001000;
    host->map.codeEnd = 0x80001020;
    const auto graph = CallGraphBuilder(shared(code), host).run({});
    ASSERT_TRUE(graph);
    // Sign extension would turn the immediate into 0xFFFFFFFF80001010, which is outside the code
    // range, and the set would be empty.
    EXPECT_EQ(graph->addressTaken, (std::unordered_set<std::uint64_t>{0x80001010}));
}

// A run of 45,000 nops and a ret.
Bytes longRun() {
    // Each nop is one byte and one instruction, so the run has 45,001 instructions.
    Bytes code(45000, 0x90);
    code.push_back(0xC3);
    return code;
}

TEST(CallGraphBuilder, ReportsProgressEveryTwentyThousandInstructions) {
    const Bytes code = longRun();
    std::vector<std::int64_t> reports;
    const auto graph = CallGraphBuilder(shared(code), hostOver(code, {0x1000})).run([&](std::int64_t n) {
        reports.push_back(n);
        return true;
    });
    ASSERT_TRUE(graph);
    // Reports come at full multiples only: there is none for the remaining 5,001 instructions at
    // the end.
    EXPECT_EQ(reports, (std::vector<std::int64_t>{20000, 40000}));
    EXPECT_EQ(graph->instructionCount, 45001);
}

TEST(CallGraphBuilder, AStopGivesNoGraph) {
    const Bytes code = longRun();
    // Returning false stops the run, once at the first report and once at the second. Work already
    // done must not come back as a partial graph.
    for (const std::int64_t stopAt : {20000, 40000}) {
        const auto graph = CallGraphBuilder(shared(code), hostOver(code, {0x1000})).run([&](std::int64_t n) {
            return n < stopAt;
        });
        EXPECT_FALSE(graph) << "stopped at " << stopAt;
    }
}

TEST(CallGraphBuilder, CodeRangesAreCutToTheFile) {
    // A section that claims 4 GiB of code over a file of 0x60 bytes.
    auto host = hostOver(sampleCode(), {0x1000});
    host->map.declaredCodeSize = std::uint64_t(1) << 32;
    CallGraphBuilder builder(shared(sampleCode()), host);
    EXPECT_EQ(builder.ranges(), (std::vector<CallGraphBuilder::CodeRange>{{0x1000, 0x1060, 0}}));
    // One bit for each address: 0x60 is 96 bits, which fit in two 64-bit words. The claimed 4 GiB
    // would need 67,108,864 words.
    EXPECT_LE(builder.visitedWords(), 2u);
    const auto graph = builder.run({});
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->edges.size(), 1u);
    EXPECT_FALSE(builder.rangesCapped());
}

TEST(CallGraphBuilder, RangesOverTheSameBytesAreCapped) {
    auto host = hostOver(sampleCode(), {0x1000});
    host->map.rangeCopies = 100000;
    CallGraphBuilder builder(shared(sampleCode()), host);
    EXPECT_TRUE(builder.rangesCapped());
    // The bound is four bits for each byte of the file, here 96 * 4 / 64 + 1 = 7 words, however
    // many copies the map lists.
    EXPECT_LE(builder.visitedWords(), sampleCode().size() * 4 / 64 + 1);
    // Capping the ranges limits memory but does not make the run fail.
    EXPECT_TRUE(builder.run({}));
}

} // namespace
