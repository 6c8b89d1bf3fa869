// The ARM64 code slots, flow builder, label naming and call graph over a small program
// assembled by llvm-mc-16 and linked at 0x1000 by ld.lld (words copied from llvm-objdump-16).
#include "FlowTestSupport.h"

#include "analysis/A64CallGraphBuilder.h"
#include "analysis/A64CodeFlowBuilder.h"
#include "analysis/A64CodeSlots.h"
#include "analysis/A64LabelNaming.h"
#include "analysis/ExecutableAnalyzer.h"
#include "executables/ExecutableInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace kx {
namespace {
namespace a64_code_flow {

constexpr std::uint32_t nop = 0xd503201f;

// f0 0x1000:  adrp x0, 0x2000; add x0, x0, #0x10; ldr x1, [x0, #8]; adrp x2, 0x2000;
//             ldr q3, [x2, #0x20]; str x3, [x2, #0x18]; bl f1; ldr x3, [x2]; cbz x1, 0x1030;
//             b 0x1038; nop; nop; 0x1030 ret; nop; 0x1038 udf #0; nop
// f1 0x1040:  b f2; nop; nop; nop
// f2 0x1050:  blr x8; br x16; nop
// f3 0x1100:  adrp x2, 0x2000; 4 x nop; ldr x3, [x2]; ret
// f4 0x1200:  adrp x2, 0x2000; 5 x nop; ldr x3, [x2]; bl 0xa21c; ret
// f5 0x1300:  adr x0, 0x2040; ldr x1, 0x2048; adrp x2, 0x2000; prfm pldl1keep, [x2, #8];
//             ldr x4, [x2, #8]; add x5, x2, #1, lsl #12; ret
// f6 0x1400:  adrp x9, 0x1000; add x9, x9, #0x500; ret
// 0x1500, 0x1600: ret
const std::vector<std::pair<std::uint64_t, std::vector<std::uint32_t>>> programWords{
    {0x1000, {0xb0000000, 0x91004000, 0xf9400401, 0xb0000002, 0x3dc00843, 0xf9000c43, 0x9400000a, 0xf9400043,
              0xb4000081, 0x14000005, nop, nop, 0xd65f03c0, nop, 0x00000000, nop, 0x14000004, nop, nop, nop,
              0xd63f0100, 0xd61f0200, nop}},
    {0x1100, {0xb0000002, nop, nop, nop, nop, 0xf9400043, 0xd65f03c0}},
    {0x1200, {0xb0000002, nop, nop, nop, nop, nop, 0xf9400043, 0x94002400, 0xd65f03c0}},
    {0x1300, {0x10006a00, 0x58006a21, 0xb0000002, 0xf9800440, 0xf9400444, 0x91400445, 0xd65f03c0}},
    {0x1400, {0x90000009, 0x91140129, 0xd65f03c0}},
    {0x1500, {0xd65f03c0}},
    {0x1600, {0xd65f03c0}},
    {0x1700, {0x17fffe54}}, // b 0x1050, a second thunk when seeded
};

// Code in [0x1000, 0x2000), data in [0x2000, 0x3000), nothing mapped beyond.
struct Program {
    std::shared_ptr<test::FlatAddressMap> map = std::make_shared<test::FlatAddressMap>();
    std::shared_ptr<Bytes> bytes = std::make_shared<Bytes>(0x2000, 0);

    Program() {
        map->fileSize = bytes->size();
        map->codeEnd = 0x2000;
        for (const auto& [address, words] : programWords)
            for (std::size_t i = 0; i < words.size(); ++i) putWord(address - 0x1000 + 4 * i, words[i], 4);
    }
    void putWord(std::uint64_t offset, std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) (*bytes)[offset + std::size_t(i)] = std::uint8_t(value >> (8 * i));
    }
};

const std::vector<std::uint64_t> seeds{0x1000, 0x1000, 0x1100, 0x1200, 0x1300};

TEST(A64CodeSlots, NumbersAlignedWordsOfEachRangeInOrder) {
    const auto slots = A64CodeSlots::init({{0x1001, 6}, {0x1000, 0x10}, {0x2002, 0x0E}, {0x1008, 0x10}});
    ASSERT_EQ(slots.ranges.size(), 3u); // the first holds no whole aligned word
    EXPECT_EQ(slots.ranges[1], (A64CodeSlots::Range{0x2004, 0x2010, 4}));
    EXPECT_EQ(slots.count, 11);
    const std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>> cases{
        {0x1000, 0}, {0x100C, 3}, {0x1010, 9}, {0x2004, 4}, {0x2008, 5}, {0x2010, std::nullopt}, {0xFFC, std::nullopt}};
    for (const auto& [address, slot] : cases) EXPECT_EQ(slots.slot(address), slot) << std::hex << address;
    for (std::int64_t s = 0; s < slots.count; ++s) EXPECT_EQ(slots.slot(slots.address(s)), s == 7 ? 2 : s == 8 ? 3 : s); // overlaps go to the first range
    EXPECT_EQ(slots.address(5), 0x2008u);
    EXPECT_EQ(A64CodeSlots::init({}).count, 0);
}

TEST(A64CodeSlots, RangesAtTheTopOfTheAddressSpaceAndTheBudget) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(A64CodeSlots::init({{top - 2, 8}}).count, 0);
    const auto cut = A64CodeSlots::init({{top - 0xF, 0x100}});
    EXPECT_EQ(cut.count, 3);
    const auto capped = A64CodeSlots::init({{0, 0x100}, {0x1000, 0x100}}, 8);
    EXPECT_EQ(capped.count, 8);
    EXPECT_TRUE(capped.capped);
}

TEST(A64CodeSlots, ImageRangesAreCutToTheFileAndBounded) {
    test::FlatAddressMap map;
    map.fileSize = 0x2000;
    map.codeEnd = 0x2000;
    map.declaredCodeSize = std::uint64_t(1) << 40; // a section header that claims a terabyte
    EXPECT_EQ(A64CodeSlots::forImage(map, map.fileSize).count, 0x800);
    map.rangeCopies = 1000; // the same bytes mapped over and over
    const auto slots = A64CodeSlots::forImage(map, map.fileSize);
    EXPECT_LE(slots.count, 0x2000);
    EXPECT_TRUE(slots.capped);

    // The builder's arrays follow the slots, however large the declared ranges.
    Program program;
    program.map->declaredCodeSize = std::uint64_t(1) << 40;
    program.map->rangeCopies = 1000;
    A64CodeFlowBuilder builder(program.bytes, program.map);
    EXPECT_LE(builder.words.size(), 0x2000u);
    builder.run(seeds);
    EXPECT_EQ(builder.instructionCount, 38);
}

class A64Flow : public testing::Test {
protected:
    A64Flow() : builder(program.bytes, program.map) { builder.run(seeds); }

    std::optional<std::uint64_t> owner(std::uint64_t address) const {
        const auto slot = builder.slots.slot(address);
        if (!slot || builder.owner[std::size_t(*slot)] == 0) return std::nullopt;
        return builder.slots.address(std::int64_t(builder.owner[std::size_t(*slot)]) - 1);
    }
    std::optional<std::uint64_t> dataTarget(std::uint64_t address) const {
        const auto it = builder.dataTargets.find(address);
        return it == builder.dataTargets.end() ? std::nullopt : std::optional(it->second);
    }

    Program program;
    A64CodeFlowBuilder builder;
};

TEST_F(A64Flow, OwnersFollowCallsBranchesAndPathEnds) {
    const std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> cases{
        {0x1000, 0x1000}, {0x1024, 0x1000},      // the duplicate seed claims nothing more
        {0x1028, std::nullopt},                  // after the unconditional branch
        {0x1030, 0x1000}, {0x1034, std::nullopt}, // conditional target, then the return
        {0x1038, 0x1000}, {0x103C, std::nullopt}, // a later B's target belongs to its function; udf ends
        {0x1040, 0x1040}, {0x1044, std::nullopt}, // the call target
        {0x1050, 0x1050}, {0x1054, 0x1050},      // a leading B starts a function; blr goes on
        {0x1058, std::nullopt},                  // br ends the path
        {0x1500, std::nullopt},                  // data references start no code
    };
    for (const auto& [address, start] : cases) EXPECT_EQ(owner(address), start) << std::hex << address;
    EXPECT_EQ(builder.instructionCount, 38);

    using B = A64CodeFlowBuilder;
    const std::vector<std::pair<std::uint64_t, std::uint8_t>> kinds{
        {0x1000, B::functionStartBit}, {0x1040, B::functionStartBit}, {0x1050, B::functionStartBit},
        {0x1030, B::branchTargetBit},  {0x1038, B::branchTargetBit},  {0xa21c, B::functionStartBit},
        {0x1004, 0}};
    for (const auto& [address, bits] : kinds) EXPECT_EQ(builder.kindOf(address), bits) << std::hex << address;
    EXPECT_EQ(builder.outsideTargetKind.size(), 1u);
}

TEST_F(A64Flow, PagesOfADRPNameTheDataTheCodeForms) {
    const std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> cases{
        {0x1000, std::nullopt}, // ADRP itself
        {0x1004, 0x2010},       // ADD to the page
        {0x1008, std::nullopt}, // the ADD overwrote x0
        {0x1010, 0x2020},       // a 128-bit load scales its offset by 16
        {0x1014, 0x2018},       // a store
        {0x101C, std::nullopt}, // the call emptied the table
        {0x1114, 0x2000},       // four instructions in between
        {0x1218, std::nullopt}, // five: the page aged out
        {0x1300, 0x2040},       // ADR
        {0x1304, 0x2048},       // literal load
        {0x130C, std::nullopt}, // PRFM
        {0x1310, 0x2008},       // PRFM left x2 alone
        {0x1314, std::nullopt}, // 0x3000 is not mapped
    };
    for (const auto& [address, target] : cases) EXPECT_EQ(dataTarget(address), target) << std::hex << address;

    std::map<std::uint64_t, CodeXrefType> types;
    for (const auto& r : builder.references) types[r.from] = r.type;
    EXPECT_EQ(types.at(0x1004), CodeXrefType::offset);
    EXPECT_EQ(types.at(0x1010), CodeXrefType::read);
    EXPECT_EQ(types.at(0x1014), CodeXrefType::write);
    EXPECT_EQ(types.at(0x1300), CodeXrefType::offset);
    EXPECT_EQ(types.at(0x1304), CodeXrefType::read);
    EXPECT_EQ(types.at(0x1018), CodeXrefType::call);
    EXPECT_EQ(types.at(0x1020), CodeXrefType::jump);
}

TEST_F(A64Flow, LabelsAndTheFinishedFlow) {
    A64LabelNaming naming;
    naming.entryPoint = 0x1000;
    naming.nameAt = [](std::uint64_t a) -> std::optional<std::string> {
        if (a == 0x1100) return std::string("counted");
        return std::nullopt;
    };
    naming.addressText = hexAddressText;
    const auto labels = naming.makeLabels(builder, ExecutableInspection{});
    const std::vector<std::pair<std::uint64_t, std::string>> names{
        {0x1000, "entrypoint"},    {0x1100, "counted"},  {0x1040, "sub_1050_thunk"}, {0x1050, "sub_1050"},
        {0x1030, "loc_1030"},      {0x1038, "loc_1038"}, {0xa21c, "sub_a21c"},       {0x2010, "data_2010"},
    };
    for (const auto& [address, name] : names) EXPECT_EQ(labels.at(address).name, name) << std::hex << address;

    A64CodeFlowBuilder withSecondThunk(program.bytes, program.map);
    auto more = seeds;
    more.push_back(0x1700);
    withSecondThunk.run(more);
    EXPECT_EQ(naming.makeLabels(withSecondThunk, ExecutableInspection{}).at(0x1700).name, "sub_1050_thunk_1700");
    EXPECT_EQ(labels.at(0x2000).xrefs, (std::vector<CodeXref>{{0x1114, CodeXrefType::read}}));

    const A64CodeFlowAnalysis flow = std::move(builder).finish(labels);
    EXPECT_EQ(flow.instructionContaining(0x1006)->mnemonic(), "add");
    EXPECT_EQ(flow.instructionContaining(0x1006)->address(), 0x1004u);
    EXPECT_FALSE(flow.instructionContaining(0x1028)); // would decode, but the flow never came
    EXPECT_EQ(flow.functionContaining(0x1006), 0x1000u);
    EXPECT_EQ(flow.functionContaining(0x1057), 0x1050u);
    EXPECT_FALSE(flow.functionContaining(0x1028));
    EXPECT_EQ(flow.dataTarget(0x1004), 0x2010u);
    EXPECT_FALSE(flow.dataTarget(0x1006));
    EXPECT_TRUE(flow.coveringInstruction(0x1018));
    EXPECT_EQ(flow.flowCache->size(), 0u);
}

TEST(A64CallGraph, EdgesIndirectSitesAndCodeAddressesInData) {
    Program program;
    program.putWord(0x1100, 0x1600, 8); // a code pointer at 0x2100
    program.putWord(0x110C, 0x1500, 8); // not 8-aligned: never read
    program.putWord(0x1118, 0x1502, 8); // not a word address
    const std::vector<A64CallGraphBuilder::DataRange> data{{0x1000, 0x2000}};
    const auto fromData = A64CallGraphBuilder::dataCodePointers(ByteView(*program.bytes), data, {0x1600}, *program.map);
    EXPECT_EQ(fromData, (std::vector<std::uint64_t>{0x1600}));

    A64CallGraphBuilder builder(program.bytes, program.map);
    const auto graph = builder.run({0x1000, 0x1100, 0x1200, 0x1300, 0x1400, 0x1001}, fromData, nullptr);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->edges, (std::vector<CallGraph::Edge>{
                                {0x1018, 0x1000, 0x1040, false},
                                {0x121c, 0x1200, 0xa21c, false},
                                {0x1040, 0x1040, 0x1050, true},
                            }));
    EXPECT_EQ(graph->indirectSites, (std::vector<CallGraph::IndirectSite>{{0x1050, 0x1050}}));
    // ADRP+ADD into code and the pointer in data; data addresses formed the same way are not.
    EXPECT_EQ(graph->addressTaken, (std::unordered_set<std::uint64_t>{0x1500, 0x1600}));
    // Seeds, the pointer, the call targets, the address-taken code and the unaligned seed.
    EXPECT_EQ(graph->functionCount, 11);
    EXPECT_EQ(graph->instructionCount, 38 + 3 + 2);

}

TEST(A64CallGraph, ProgressStopsTheRunWithoutAGraph) {
    auto map = std::make_shared<test::FlatAddressMap>();
    const std::size_t words = 2 * A64CallGraphBuilder::progressInterval + 1;
    Bytes code;
    for (std::size_t i = 0; i < words; ++i) code.insert(code.end(), {0x1f, 0x20, 0x03, 0xd5}); // nop
    code.insert(code.end(), {0xc0, 0x03, 0x5f, 0xd6}); // ret
    map->fileSize = code.size();
    map->codeEnd = map->base + code.size();
    const auto bytes = std::make_shared<const Bytes>(std::move(code));
    std::vector<std::int64_t> reports;
    const auto all = A64CallGraphBuilder(bytes, map).run({0x1000}, {}, [&](std::int64_t n) {
        reports.push_back(n);
        return true;
    });
    ASSERT_TRUE(all);
    EXPECT_EQ(all->instructionCount, std::int64_t(words) + 1);
    EXPECT_EQ(reports, (std::vector<std::int64_t>{20000, 40000}));
    EXPECT_FALSE(A64CallGraphBuilder(bytes, map).run({0x1000}, {}, [](std::int64_t) { return false; }));
}

TEST(A64CallGraph, DataRangesSkipCodeAndZeroFillWithoutWrapping) {
    std::vector<ExecutableSection> sections{
        {".text", 0x1000, 0x100, 0x400, 0x200, ExecutableSection::memExecute},
        {".data", 0x2000, 0x100, 0x600, 0x200, 0},
        {".rsrc", 0x3000, 0x100, 0x800, 0x200, 0},
        {".reloc", 0x4000, 0x100, 0xA00, 0x200, 0},
        {".bss", 0x5000, 0x100, 0, 0, 0},
        {".high", 0x6000, 0x100, 0xFFFFFFFB, 0x100, 0}, // its end passes 2^32
    };
    EXPECT_EQ(A64CallGraphBuilder::dataRangesPE(sections),
              (std::vector<A64CallGraphBuilder::DataRange>{{0x600, 0x800}, {0xFFFFFFFB, 0x1000000FB}}));

    MachOSlice slice;
    slice.segments.push_back({"__DATA", 0, 0, 0, 0, 0, 0, {}});
    auto section = [](std::uint32_t flags, std::int64_t offset, std::uint64_t size) {
        return MachOSection{"s", "__DATA", 0, size, offset, flags, 0, 0};
    };
    slice.segments[0].sections = {section(0, 0x100, 0x40),         section(0x1, 0x200, 0x40),
                                  section(0x80000400, 0x300, 0x40), section(0x400, 0x400, 0x40),
                                  section(0, 0x500, 0),             section(0, INT64_MAX, 0x40),
                                  section(0x12, 0x600, 0x40),       section(0xC, 0x700, 0x40)};
    EXPECT_EQ(A64CallGraphBuilder::dataRangesMachO(slice),
              (std::vector<A64CallGraphBuilder::DataRange>{{0x100, 0x140}, {std::uint64_t(INT64_MAX), std::uint64_t(INT64_MAX) + 0x40}}));
}

} // namespace a64_code_flow
} // namespace
} // namespace kx
