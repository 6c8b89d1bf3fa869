#include "analysis/A64LocalFlow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "analysis/A64FlowCache.h"
#include "analysis/A64FlowSource.h"
#include "analysis/A64ImageReader.h"

#include "A64TestSupport.h"

namespace kx {
namespace {
namespace a64_local_flow {

using S = A64MachineState;

namespace w {
constexpr std::uint32_t stpFrame = 0xA9BF7BFD; // stp x29, x30, [sp, #-16]!
constexpr std::uint32_t movX0_0 = 0xD2800000;  // mov x0, #0
constexpr std::uint32_t addX0_1 = 0x91000400;  // add x0, x0, #1
constexpr std::uint32_t cmpX0_10 = 0xF100281F; // cmp x0, #10
constexpr std::uint32_t bneBack8 = 0x54FFFFC1; // b.ne #-8
constexpr std::uint32_t ret = 0xD65F03C0;
constexpr std::uint32_t brX16 = 0xD61F0200;
constexpr std::uint32_t nop = 0xD503201F;
constexpr std::uint32_t udf = 0x00000000;
constexpr std::uint32_t brk = 0xD4200000;
constexpr std::uint32_t hlt = 0xD4400000;
constexpr std::uint32_t cbzX0_8 = 0xB4000040; // cbz x0, #8
constexpr std::uint32_t b8 = 0x14000002;      // b #8
constexpr std::uint32_t bl8 = 0x94000002;     // bl #8
constexpr std::uint32_t movX1_1 = 0xD2800021; // mov x1, #1
constexpr std::uint32_t movX1_2 = 0xD2800041; // mov x1, #2
} // namespace w

using FakeSource = test::A64WordSource;

TEST(A64LocalFlowTest, StateAfterTheFrameSetup) {
    FakeSource src({w::stpFrame, w::nop, w::ret});
    const std::optional<S> s = src.at(0x1004);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->spDelta, -16);
    EXPECT_EQ(s->stack.at(-16).entryRegister, 29);
    EXPECT_EQ(s->stack.at(-8).entryRegister, 30);
    // An address inside the word answers for the word.
    EXPECT_EQ(src.at(0x1006), s);
    EXPECT_EQ(src.at(0x1000), S::init(true));
    EXPECT_EQ(src.startComputations, 1);
}

TEST(A64LocalFlowTest, NothingOutsideOwnedOrReachedCode) {
    FakeSource src({w::nop, w::ret, w::nop, w::ret, w::nop});
    src.ownerFrom[0x1010] = 0; // the last slot has no owner
    EXPECT_TRUE(src.at(0x1004));
    EXPECT_FALSE(src.at(0x1008)); // after a return, nothing leads there
    EXPECT_FALSE(src.at(0x1010));
    EXPECT_FALSE(src.at(0x2000));
}

TEST(A64LocalFlowTest, LoopReachesItsFixpoint) {
    FakeSource src({w::movX0_0, w::addX0_1, w::cmpX0_10, w::bneBack8, w::ret});
    const std::optional<S> head = src.at(0x1004);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->x[0], KnownBits{}); // the back edge made it unknown
    const std::optional<S> exit = src.at(0x1010);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->flags.z, std::nullopt);
    EXPECT_EQ(exit->spDelta, 0);
}

TEST(A64LocalFlowTest, IndirectJumpBlanksEveryJoinPoint) {
    // 0x1000 stp; 0x1004 cbz x0 -> 0x100C; 0x1008 br x16; 0x100C nop; 0x1010 ret
    FakeSource src({w::stpFrame, w::cbzX0_8, w::brX16, w::nop, w::ret});
    const std::optional<S> straight = src.at(0x1008);
    ASSERT_TRUE(straight);
    EXPECT_EQ(straight->spDelta, -16);
    const std::optional<S> join = src.at(0x100C);
    ASSERT_TRUE(join);
    EXPECT_FALSE(join->spDelta);
    EXPECT_TRUE(join->entryOf.empty());
    EXPECT_TRUE(join->stack.empty());
}

TEST(A64LocalFlowTest, DecidedBranchesWalkOneSide) {
    // 0x1000 mov x0, #0; 0x1004 cbz x0 -> 0x100C; 0x1008 mov x1, #1; 0x100C mov x1, #2; 0x1010 ret
    const std::vector<std::uint32_t> code{w::movX0_0, w::cbzX0_8, w::movX1_1, w::movX1_2, w::ret};
    FakeSource taken(code);
    EXPECT_FALSE(taken.at(0x1008));
    EXPECT_TRUE(taken.at(0x100C));
    FakeSource forced(code);
    forced.overrides[0x1004] = false;
    ASSERT_TRUE(forced.at(0x1008));
    const std::optional<S> after = forced.at(0x1010);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->x[1], KnownBits::exact(2));
}

TEST(A64LocalFlowTest, StopsAtOtherFunctionsAndTrapInstructions) {
    // 0x1000 b -> 0x1008 (another function's start); 0x1004 nop; 0x1008 ret
    FakeSource tail({w::b8, w::nop, w::ret});
    tail.starts = {0x1000, 0x1008};
    EXPECT_TRUE(tail.at(0x1000));
    EXPECT_FALSE(tail.at(0x1004));
    // 0x1000 bl; 0x1004 is another start: the path ends before it.
    FakeSource call({w::bl8, w::ret, w::ret});
    call.starts = {0x1000, 0x1004};
    call.ownerFrom[0x1004] = 0x1000; // the code flow merged them into one function
    EXPECT_TRUE(call.at(0x1000));
    // Asked there, the flow runs from the nearer start with the entry state.
    EXPECT_EQ(call.at(0x1004), S::init(true));

    for (std::uint32_t trap : {w::udf, w::brk, w::hlt}) {
        FakeSource src({w::movX0_0, trap, w::nop});
        EXPECT_TRUE(src.at(0x1004)) << std::hex << trap;
        EXPECT_FALSE(src.at(0x1008)) << std::hex << trap;
    }
}

TEST(A64LocalFlowTest, CacheEvictsByInsertionOrder) {
    A64FlowCache cache;
    int builds = 0;
    auto build = [&builds] {
        ++builds;
        return A64LocalFlow{};
    };
    for (std::uint64_t s = 0; s < 24; ++s) cache.flow(s, build);
    EXPECT_EQ(builds, 24);
    cache.flow(0, build); // a hit moves nothing
    EXPECT_EQ(builds, 24);
    cache.flow(24, build);
    EXPECT_EQ(cache.size(), 24u);
    EXPECT_FALSE(cache.contains(0));
    EXPECT_TRUE(cache.contains(1));
    cache.flow(0, build);
    EXPECT_EQ(builds, 26);
    EXPECT_FALSE(cache.contains(1));
}

// State queries from many threads over one cache give what one thread gives; the sanitizer
// lanes (and a ThreadSanitizer build of this test) watch the shared cache.
TEST(A64LocalFlowTest, ConcurrentQueriesShareTheCache) {
    std::vector<std::uint32_t> code;
    std::unordered_set<std::uint64_t> starts;
    for (int f = 0; f < 40; ++f) {
        starts.insert(0x1000 + std::uint64_t(code.size()) * 4);
        for (std::uint32_t word : {w::stpFrame, w::movX0_0, w::addX0_1, w::cmpX0_10, w::bneBack8, w::ret})
            code.push_back(word);
    }
    FakeSource reference(code);
    reference.starts = starts;
    std::vector<std::optional<S>> expected;
    for (std::size_t i = 0; i < code.size(); ++i) expected.push_back(reference.at(0x1000 + 4 * i));

    FakeSource shared(code);
    shared.starts = starts;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < code.size(); ++i) {
                    const std::size_t k = (i * 7 + std::size_t(t) * 13) % code.size();
                    if (shared.at(0x1000 + 4 * k) != expected[k]) ++mismatches;
                }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_LE(shared.cache.size(), A64FlowCache::capacity);
}

struct FlatMap : ExecutableAddressMap {
    VirtualAddress imageBase() const override { return VirtualAddress(0x1000); }
    std::optional<VirtualAddress> virtualAddress(FileOffset o) const override { return VirtualAddress(o.value + 0x1000); }
    std::optional<FileOffset> fileOffset(VirtualAddress a) const override { return FileOffset(a.value - 0x1000); }
    bool isMapped(VirtualAddress) const override { return true; }
    std::optional<bool> isExecutable(VirtualAddress) const override { return true; }
    std::optional<FileOffset> regionEnd(FileOffset) const override { return FileOffset(16); }
    std::vector<AddressRegion<VirtualAddress>> executableRanges() const override { return {}; }
};

TEST(A64LocalFlowTest, ImageReaderReadsOnlyCodeBytes) {
    const Bytes bytes{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB};
    FlatMap map;
    A64ImageReader reader{bytes, [](std::uint64_t a) { return a >= 0x1000 && a < 0x100C; },
                          [](std::uint64_t a) -> std::optional<std::int64_t> {
                              if (a < 0x1000) return std::nullopt;
                              return std::int64_t(a - 0x1000);
                          },
                          &map};
    EXPECT_EQ(reader.read(0x1000, 4), 0x89ABCDEFu);
    EXPECT_EQ(reader.read(0x1000, 8), 0x0123456789ABCDEFu);
    EXPECT_EQ(reader.read(0x1001, 2), 0xABCDu);
    EXPECT_EQ(reader.read(0x1007, 1), 0x01u);
    EXPECT_EQ(reader.read(0x1000, 3), std::nullopt);
    EXPECT_EQ(reader.read(0x1008, 8), std::nullopt); // the last byte leaves the code
    EXPECT_EQ(reader.read(~std::uint64_t(0) - 2, 8), std::nullopt);
    A64ImageReader past = reader;
    past.isCodeAddress = [](std::uint64_t) { return true; };
    EXPECT_EQ(past.read(0x100C, 8), std::nullopt); // beyond the region's end
    EXPECT_EQ(past.read(0x1010, 4), std::nullopt); // beyond the file
}

} // namespace a64_local_flow
} // namespace
} // namespace kx
