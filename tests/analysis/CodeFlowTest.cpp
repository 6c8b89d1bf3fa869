/*
 * Checks the path from raw x86 bytes to answers about code flow. The builder follows code from
 * given starts, recording instructions, owners and references; the finished analysis holds states
 * at anchor addresses and answers queries, and a single function can be run again from a chosen
 * entry state. The containers underneath, for instructions, references, anchor slots and shared
 * states, are tested on their own against plain standard containers or hand-written lists. Most
 * flow tests place short byte sequences at fixed addresses, so expected addresses follow from
 * instruction lengths.
 */
#include "FlowTestSupport.h"

#include "analysis/AnchorSlots.h"
#include "analysis/X86CodeFlowBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <unordered_map>

namespace kx {
namespace {
namespace x86_code_flow {
using namespace test;

// Each recorded instruction's function, by address.
std::unordered_map<std::uint64_t, std::uint64_t> owners(const X86InstructionStore& store) {
    // An instruction without a placement is left out, so a lost owner shows up as a missing key
    // when the maps are compared.
    std::unordered_map<std::uint64_t, std::uint64_t> functions;
    for (const std::uint64_t address : store.sortedAddresses())
        if (const auto placement = store.placement(address)) functions.emplace(address, placement->function);
    return functions;
}

// 1000: xor ecx,ecx; 1002: inc ecx; call 1010; cmp ecx,100; jne 1002; ret. 1010: ret.
const Bytes loop = placed({{0x1000, "31 C9 FF C1 E8 07 00 00 00 83 F9 64 75 F4 C3"}, {0x1010, "C3"}}, 0x20);

TEST(CodeFlowBuilder, StreamsOwnersAndReferences) {
    X86CodeFlowBuilder builder(shared(sampleCode()), hostOver(sampleCode(), {0x1000}));
    builder.discover({0x1000});
    const std::unordered_map<std::uint64_t, std::uint64_t> expectedOwners{
        {0x1000, 0x1000}, {0x1005, 0x1000}, {0x100C, 0x1000}, {0x100E, 0x1000},
        {0x1030, 0x1000}, {0x1020, 0x1020}, {0x1050, 0x1050}};
    EXPECT_EQ(owners(builder.instructions), expectedOwners);
    // The start given to discover counts as a call target too. Each call target owns itself in the
    // map above, while the jump target 0x1030 stays with the function that jumps to it.
    EXPECT_EQ(builder.callTargets, (std::unordered_set<std::uint64_t>{0x1000, 0x1020, 0x1050}));
    EXPECT_EQ(builder.jumpTargets, (std::unordered_set<std::uint64_t>{0x1030}));
    EXPECT_EQ(builder.instructions.placement(0x100E)->streamStart, 0x1000u);
    EXPECT_EQ(builder.rawXrefs.at(0x1020), (std::vector<CodeXref>{{0x1000, CodeXrefType::call}}));
    EXPECT_EQ(builder.rawXrefs.at(0x1040), (std::vector<CodeXref>{{0x1005, CodeXrefType::read}}));
    EXPECT_EQ(builder.rawXrefs.at(0x1030), (std::vector<CodeXref>{{0x100E, CodeXrefType::jump}}));
    EXPECT_FALSE(builder.hasInstruction(0x1040)) << "a taken address is not code by itself";
}

TEST(CodeFlowBuilder, OperandReferences) {
    struct Case {
        const char* hex;
        std::uint64_t target;
        CodeXrefType type;
    };
    // At 0x1000, 32-bit code; 0x1100 is mapped data.
    const Case cases[] = {
        {"3B 05 00 11 00 00", 0x1100, CodeXrefType::read},      // cmp eax,[1100]
        {"39 05 00 11 00 00", 0x1100, CodeXrefType::read},      // cmp [1100],eax
        {"89 05 00 11 00 00", 0x1100, CodeXrefType::write},     // mov [1100],eax
        {"FF 35 00 11 00 00", 0x1100, CodeXrefType::read},      // push [1100]
        {"8B 04 85 00 11 00 00", 0x1100, CodeXrefType::read},   // mov eax,[eax*4+1100]
        {"68 00 11 00 00", 0x1100, CodeXrefType::offset},       // push 1100
        {"FF 15 00 11 00 00", 0x1100, CodeXrefType::indirectCall}, // call [1100]
    };
    for (const Case& c : cases) {
        // The appended ret ends the stream right after the tested instruction. Padding makes
        // 0x1100 exist in the image, and the code end at 0x1010 keeps it outside the code.
        Bytes code = hexBytes(c.hex);
        code.push_back(0xC3);
        code.resize(0x200, 0);
        auto host = hostOver(code, {0x1000});
        host->addressMode = X86AddressMode::protected32;
        host->map.codeEnd = 0x1010;
        X86CodeFlowBuilder builder(shared(code), host);
        builder.discover({0x1000});
        ASSERT_TRUE(builder.rawXrefs.contains(c.target)) << c.hex;
        // Comparing the whole list also rules out a second reference from the same instruction.
        // The comparison with memory as its first operand must count as a read, since it writes
        // only flags.
        EXPECT_EQ(builder.rawXrefs.at(c.target), (std::vector<CodeXref>{{0x1000, c.type}})) << c.hex;
    }
}

TEST(CodeFlowBuilder, RealModeDataReferencesUseTheOneDataSegment) {
    // mov ax,10h; mov ds,ax; mov si,34h; mov al,[40h]; mov [bp+4],ax; ret
    Bytes code = hexBytes("B8 10 00 8E D8 BE 34 00 A0 40 00 89 46 04 C3");
    code.resize(0x200, 0);
    auto host = mzHostOver(code);
    X86CodeFlowBuilder builder(shared(code), host);
    builder.discover({0});
    // Runs after discover because it works on the instructions recorded there: an offset alone
    // names no address until the value loaded into DS is known.
    builder.collectRealModeDataReferences();
    EXPECT_EQ(builder.dataSegments, (std::unordered_set<std::uint64_t>{0x10}));
    // Segment 10h starts at 0x100, so offset 34h becomes 0x134 and 40h becomes 0x140. The sources
    // 5 and 8 are the addresses of the mov to SI and of the load.
    EXPECT_EQ(builder.rawXrefs.at(0x134), (std::vector<CodeXref>{{5, CodeXrefType::offset}}));
    EXPECT_EQ(builder.rawXrefs.at(0x140), (std::vector<CodeXref>{{8, CodeXrefType::read}}));
    // Only the load at 8 has a data target; the constant moved to SI at 5 is a possible address
    // and gives just a reference.
    EXPECT_EQ(builder.dataTargets, (std::unordered_map<std::uint64_t, std::uint64_t>{{8, 0x140}}));
    EXPECT_EQ(builder.segmentOf.at(0x134), 0x10u);
    EXPECT_EQ(builder.rawXrefs.size(), 2u) << "a BP-based operand lies in the stack segment";
}

TEST(CodeFlowAnalysis, QueriesAndReplay) {
    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(shared(loop), hostOver(loop, {0x1000}));
    EXPECT_EQ(flow.instructions.sortedAddresses(), (std::vector<std::uint64_t>{0x1000, 0x1002, 0x1004, 0x1009, 0x100C, 0x100E, 0x1010}));
    EXPECT_EQ(flow.jumpTargets, (std::unordered_set<std::uint64_t>{0x1002}));
    // The loop head is reached both by falling in and by the jne, so a state is stored there.
    EXPECT_TRUE(flow.anchorStates.contains(0x1002));
    EXPECT_FALSE(flow.callCleanup) << "no rule without stack tracking";

    // The call at 0x1004 is five bytes long and covers 0x1006.
    EXPECT_EQ(flow.instructionContaining(0x1006)->address(), 0x1004u);
    EXPECT_FALSE(flow.instructionContaining(0x100F)) << "a gap";
    EXPECT_FALSE(flow.instructionContaining(0xFFF));
    // The ret at 0x1010 is one byte, so 0x1011 already lies past the function. In contrast, 0x1003
    // is inside the two-byte inc and belongs to the function at 0x1000.
    EXPECT_EQ(flow.functionContaining(0x1011), std::nullopt);
    EXPECT_EQ(flow.functionContaining(0x1003), 0x1000u);
    EXPECT_EQ(flow.functionContaining(0x1010), 0x1010u);
    EXPECT_FALSE(flow.machineState(0x1006, X86AddressMode::long64)) << "not an instruction start";

    const auto before = flow.machineState(0x1002, X86AddressMode::long64);
    ASSERT_TRUE(before);
    // ECX is zero on the first arrival and one on the next, so at least one of its low 32 bits has
    // to be unknown.
    EXPECT_NE(before->gpr[1].known & 0xFFFFFFFF, 0xFFFFFFFFu) << "the loop head joins ecx=0 with later passes";
    const auto atStart = flow.machineState(0x1000, X86AddressMode::long64);
    ASSERT_TRUE(atStart);
    // At an anchor the query gives back the stored state unchanged, with no instruction applied to
    // it.
    EXPECT_EQ(*atStart, *flow.anchorStates.at(0x1000));
    EXPECT_FALSE(flow.dataTarget(0x1000));
}

// Inserts out of order, a replacement and inserts after lookups, far apart and side by side.
TEST(InstructionStore, KeepsTheLatestEntryInAddressOrder) {
    // 0: nop; 1: ret; 2: mov eax,1 (5 bytes).
    const auto bytes = shared(hexBytes("90 C3 B8 01 00 00 00"));
    // Decodes from a given offset but claims any address, so entries can lie far apart without a
    // large buffer. The offset is handed to insert as well, because address and byte position are
    // unrelated here.
    const auto decoded = [&](std::size_t offset, std::uint64_t address) {
        return *X86InstructionDecoder(ByteView(*bytes), offset, address, X86AddressMode::long64).decode();
    };
    X86InstructionStore store(bytes, X86AddressMode::long64, false);
    // The highest address goes in first, so the order checked below cannot come from the order of
    // insertion.
    store.insert(decoded(2, 0x500000), 2, std::nullopt);
    store.insert(decoded(0, 0x1000), 0, std::nullopt);
    store.insert(decoded(1, 0x1001), 1, std::nullopt);
    EXPECT_TRUE(store.contains(0x1001));
    EXPECT_EQ(store.sortedAddresses(), (std::vector<std::uint64_t>{0x1000, 0x1001, 0x500000}));
    // The new mov covers 0x1000 to 0x1004, yet the ret at 0x1001 stays: entries are replaced by
    // equal start address, not by overlap.
    store.insert(decoded(2, 0x1000), 2, std::nullopt);
    store.insert(decoded(0, 0xFFF), 0, std::nullopt);
    EXPECT_EQ(store.size(), 4u) << "a replacement is no new entry";
    EXPECT_EQ(store.length(0x1000), 5u) << "the latest decode replaced the nop";
    EXPECT_EQ(store.at(0x1000).mnemonic(), "mov");
    EXPECT_EQ(store.at(0xFFF).mnemonic(), "nop");
    EXPECT_EQ(store.find(0x500000)->length(), 5u);
    // The address 0x1002 is inside the mov but starts nothing, and find answers only for starts.
    // It returns nothing on a miss, whereas at throws.
    EXPECT_FALSE(store.find(0x1002));
    EXPECT_FALSE(store.contains(0x4FFFFF));
    EXPECT_EQ(store.sortedAddresses(), (std::vector<std::uint64_t>{0xFFF, 0x1000, 0x1001, 0x500000}));
    EXPECT_THROW(store.at(0x2000), std::out_of_range);

    // Read from the bitmap of starts, position by position, as the entries say.
    std::vector<std::uint64_t> walked;
    // Positions count up from zero in address order and must agree with addressAt, because callers
    // use them as indexes.
    store.forEachAddress([&](std::size_t index, std::uint64_t address) {
        EXPECT_EQ(index, walked.size());
        EXPECT_EQ(store.addressAt(index), address);
        walked.push_back(address);
    });
    EXPECT_EQ(walked, store.sortedAddresses());
    // On the page of the last insert before sealing, which sealing moved.
    store.insert(decoded(1, 0xFFE), 1, std::nullopt);
    EXPECT_EQ(store.indexOf(0xFFE), 0u);
    // The insert at 0xFFE pushed every later entry up by one, from 3 to 4 here. A position is
    // therefore valid only until the next insert.
    EXPECT_EQ(store.indexOf(0x500000), 4u);
    EXPECT_EQ(store.at(0xFFE).mnemonic(), "ret");
}

// Placements near their instruction and far from it (a function past 4 GiB,
// a stream start above the address) read back alike; a later insert without
// one leaves none.
TEST(InstructionStore, KeepsEachInstructionsPlacement) {
    const auto bytes = shared(hexBytes("90 C3"));
    const auto decoded = [&](std::size_t offset, std::uint64_t address) {
        return *X86InstructionDecoder(ByteView(*bytes), offset, address, X86AddressMode::long64).decode();
    };
    using Placement = X86InstructionStore::Placement;
    // A placement holds the function first and the stream start second. The zero stream start must
    // read back as zero and not as a missing placement. In the case after it the function lies
    // exactly 2 GiB below the instruction, the lowest distance a signed 32-bit number can hold.
    const struct {
        std::uint64_t address;
        Placement placement;
    } cases[] = {
        {0x1000, {0x0F00, 0x1000}},
        {0x1001, {0x1001, 0x0FF0}},
        {0x2000, {0x2'0000'2000, 0x1000}},
        {0x3000, {0x3000, 0x3001}},
        {0x4000, {0x1000, 0}},
        {0x5000'0000'0000, {0x5000'0000'0000 - 0x8000'0000, 0x5000'0000'0000}},
        // One placement for several inserts in a row, then another, then the first again.
        {0x7000, {0x7000, 0x7000}},
        {0x7001, {0x7000, 0x7000}},
        {0x7002, {0x7000, 0x7002}},
        {0x7003, {0x7000, 0x7000}},
    };
    X86InstructionStore store(bytes, X86AddressMode::long64, false);
    for (const auto& c : cases) store.insert(decoded(0, c.address), 0, std::nullopt, c.placement);
    // Inserted with no placement, this entry has to be told apart from those whose placement
    // contains a zero.
    store.insert(decoded(1, 0x6000), 1, std::nullopt);
    for (const auto& c : cases) EXPECT_EQ(store.placement(c.address), c.placement) << std::hex << c.address;
    EXPECT_FALSE(store.placement(0x6000));
    EXPECT_FALSE(store.placement(0x1002)) << "no instruction there";

    // Inserting again at the same address replaces the whole entry, so the old far placement must
    // not remain beside the new one-byte instruction.
    store.insert(decoded(1, 0x2000), 1, std::nullopt);
    EXPECT_FALSE(store.placement(0x2000)) << "the later insert replaced the placement";
    EXPECT_EQ(store.length(0x2000), 1u);
    EXPECT_EQ(store.placement(0x1000), (Placement{0x0F00, 0x1000}));

    // All of them at once, the replaced one left out.
    std::map<std::uint64_t, Placement> expected;
    for (const auto& c : cases)
        if (c.address != 0x2000) expected.emplace(c.address, c.placement);
    std::map<std::uint64_t, Placement> seen;
    // Emplace reports false for an address already seen, which catches a placement visited twice.
    // The entry at 0x6000 must not appear, since it is absent from the expected map.
    store.forEachPlacement([&](std::size_t index, const Placement& placement) {
        EXPECT_TRUE(seen.emplace(store.addressAt(index), placement).second) << "once each";
    });
    EXPECT_EQ(seen, expected);
}

// More references than one chunk of the log holds, scrambled and with
// repeats, then more after a first read: one order either way.
TEST(XrefTable, MergesChunksAndLaterAdditionsIntoOneOrder) {
    // A fixed seed makes each run test the same data. The remainder is used below rather than a
    // standard distribution, whose results may differ between libraries.
    std::mt19937_64 random(7);
    XrefTable table;
    std::map<std::uint64_t, std::vector<CodeXref>> expected;
    const auto add = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // The range has 50000 targets, so the first 700000 references give each about 14.
            const std::uint64_t target = 0x1000 + random() % 50000;
            const CodeXref xref{0x1000 + random() % 1000000, static_cast<CodeXrefType>(random() % 7)};
            table.add(target, xref);
            // Repeats are kept in the expected lists, so the table may not merge equal references.
            expected[target].push_back(xref);
        }
    };
    const auto check = [&](const char* when) {
        // Sorting happens at each check because the second round appends to lists that were
        // already sorted.
        for (auto& [target, xrefs] : expected) std::sort(xrefs.begin(), xrefs.end());
        EXPECT_EQ(table.size(), expected.size()) << when;
        std::vector<std::uint64_t> targets;
        table.forEachTarget([&](std::uint64_t target) { targets.push_back(target); });
        ASSERT_EQ(targets.size(), expected.size()) << when;
        auto want = expected.begin();
        for (const std::uint64_t target : targets) {
            // The expected map runs in ascending order, so this walk checks the order of targets
            // as well as their presence.
            ASSERT_EQ(target, want->first) << when;
            // A failed assertion leaves only this lambda, and the test carries on with the next
            // step.
            ASSERT_EQ(table.referencesTo(target), want->second) << when << " " << std::hex << target;
            ++want;
        }
        // The largest target that can be drawn is 0x1000 + 49999, so this one is just past the end
        // and must have no references.
        EXPECT_TRUE(table.referencesTo(0x1000 + 50000).empty()) << when;
    };
    add(700000);
    check("first read");
    // The table has been read by now, so these additions have to be merged with references already
    // put in order.
    add(300000);
    check("after more were added");
}

// Slots by rank among the marked positions, a side table for the others,
// and the stored states handed over in position order either way.
TEST(AnchorSlots, StoresMarkedAndUnmarkedPositionsInOrder) {
    constexpr std::size_t count = 200;
    // The positions sit at word edges: 63 is the last bit of the first word, 64 the first bit of
    // the second, and 199 the last position of all. The rank of 64 is 3, as 1, 5 and 63 come
    // before it, so counting has to carry over from one word to the next.
    const std::size_t marked[] = {1, 5, 63, 64, 70, 130, 199};
    // Puts the position into EAX, so a state that lands in the wrong slot can be recognised.
    const auto stateWith = [](std::uint64_t eax) {
        MachineState state;
        state.gpr[0] = KnownBits::exact(eax);
        return std::make_shared<const MachineState>(state);
    };
    // Positions are stored out of order on purpose, so takeStored cannot pass by returning them as
    // they came.
    const struct {
        const char* name;
        std::vector<std::size_t> stored;
    } cases[] = {
        {"marked only", {130, 1, 64, 199}},
        {"unmarked between and around marked", {70, 0, 3, 5, 198, 65, 131}},
        {"unmarked only", {2, 100}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        // Rounding up gives 200 positions four words; plain division would give three and lose 192
        // to 199.
        LargeArray<std::uint64_t> bits((count + 63) / 64, 0);
        for (const std::size_t i : marked) bits[i / 64] |= std::uint64_t(1) << (i % 64);
        AnchorSlots slots(std::move(bits), count);
        // The address also encodes the position, in steps of 16, so that it can be recovered from
        // the result below.
        for (const std::size_t i : c.stored) slots[i] = {0x1000 + i * 16, stateWith(i)};
        for (const std::size_t i : c.stored) {
            ASSERT_TRUE(slots[i].second) << c.name << " " << i;
            EXPECT_EQ(slots[i].second->gpr[0], KnownBits::exact(i)) << c.name << " " << i;
        }
        // No case stores 4, which is unmarked, or 63, which is marked. Both must read as empty,
        // and asking for them must not add entries to what takeStored returns.
        EXPECT_FALSE(slots[4].second) << c.name;
        EXPECT_FALSE(slots[63].second) << c.name;

        std::vector<std::size_t> expected = c.stored;
        std::sort(expected.begin(), expected.end());
        std::vector<std::size_t> got;
        for (const auto& [address, state] : slots.takeStored()) {
            got.push_back((address - 0x1000) / 16);
            EXPECT_EQ(state->gpr[0], KnownBits::exact(got.back())) << c.name;
        }
        EXPECT_EQ(got, expected) << c.name;
    }
}

// A stream decoded from inside another's bytes: 1000: mov eax,909090C3; 1005: ret,
// and 1001: ret. 1010: je 1005, never taken; ret.
TEST(CodeFlowAnalysis, OverlappingStreams) {
    const Bytes code = placed({{0x1000, "B8 C3 90 90 90 C3"}, {0x1010, "74 F3 C3"}}, 0x20);
    auto host = hostOver(code, {0x1000, 0x1001, 0x1010});
    // The je at 0x1010 would jump to 0x1005. Forcing it to be not taken leaves the fall-through
    // from the mov as the only way there, so no other state can blur EAX.
    host->analysisSettings.branchOverrides[0x1010] = false;
    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(shared(code), host);
    EXPECT_EQ(flow.instructions.sortedAddresses(),
              (std::vector<std::uint64_t>{0x1000, 0x1001, 0x1005, 0x1010, 0x1012}));
    // The mov keeps its five bytes although another instruction starts at its second one. An
    // address where nothing starts has length zero.
    EXPECT_EQ(flow.instructions.length(0x1000), 5u);
    EXPECT_EQ(flow.instructions.length(0x1001), 1u);
    EXPECT_EQ(flow.instructions.length(0x1002), 0u);
    const X86InstructionStore::Placement firstStream{0x1000, 0x1000};
    EXPECT_EQ(flow.instructions.placement(0x1005), firstStream) << "the first stream decoded it";
    EXPECT_EQ(flow.instructions.placement(0x1001)->streamStart, 0x1001u);
    EXPECT_FALSE(flow.instructions.placement(0x1002));
    // The next instruction after the mov is not the next start in address order.
    ASSERT_TRUE(flow.anchorStates.contains(0x1005)) << "reached only by falling through the mov";
    // The immediate bytes C3 90 90 90 are read lowest first, and a 32-bit write clears the upper
    // half of RAX, so all 64 bits are known.
    EXPECT_EQ(flow.anchorStates.at(0x1005)->gpr[0], KnownBits::exact(0x909090C3));
    EXPECT_EQ(flow.machineState(0x1005, X86AddressMode::long64), *flow.anchorStates.at(0x1005));
}

TEST(CodeFlowAnalysis, TrackingTheStackAsksTheCleanupRule) {
    auto host = hostOver(loop, {0x1000});
    // The setting has to be made before the build, because the analysis takes over the cleanup
    // rule only when the stack is tracked.
    host->analysisSettings.tracksStack = true;
    host->cleanup = CallCleanup::callerPops();
    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(shared(loop), host);
    ASSERT_TRUE(flow.callCleanup);
    EXPECT_EQ((*flow.callCleanup)(flow.instructions.at(0x1004)), CallCleanup::callerPops());
    // Stack offsets are counted from the function's entry, so the entry state starts at zero.
    EXPECT_EQ(flow.anchorStates.at(0x1000)->spDelta, 0);
}

// Spells out the rules that the other form of runFunction takes from the host. The callback holds
// its own reference to the host, so the rules stay usable on their own, and each question passes
// through the host, where it is counted.
CodeFlowAnalysis::RunRules rules64(const std::shared_ptr<FakeHost>& host) {
    CodeFlowAnalysis::RunRules rules;
    rules.mode = X86AddressMode::long64;
    rules.tracksStack = true;
    rules.callCleanup = [host](const X86DecodedInstruction& i) { return host->callCleanup(i); };
    return rules;
}

TEST(FunctionRun, LoopReachesAFixpoint) {
    auto host = hostOver(loop, {0x1000});
    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(shared(loop), host);
    // Set back after the build so that the count covers only the run below.
    host->cleanupQuestions = 0;
    MachineState entry;
    entry.spDelta = 0;
    // The set lists function starts, which are where a run stops following jumps.
    const auto run = flow.runFunction(0x1000, entry, {0x1000, 0x1010}, rules64(host));
    EXPECT_EQ(run.joinPoints, (std::unordered_set<std::uint64_t>{0x1002}));
    // The callee at 0x1010 is missing: a run steps over a call and applies its effect without
    // entering the called function.
    EXPECT_EQ(run.covered, (std::unordered_set<std::uint64_t>{0x1000, 0x1002, 0x1004, 0x1009, 0x100C, 0x100E}));
    ASSERT_TRUE(run.callSiteStates.contains(0x1004));
    EXPECT_NE(run.callSiteStates.at(0x1004).gpr[1].known & 0xFFFFFFFF, 0xFFFFFFFFu)
        << "the call site holds the join of all passes";
    // Each pass executes the call once; the join of ecx loses a bit per pass at most.
    EXPECT_GT(host->cleanupQuestions, 0);
    // Following ECX value by value would pass the call a hundred times before it reached 100.
    // Staying below this bound shows that joining states settles the loop early.
    EXPECT_LT(host->cleanupQuestions, 70);
    // A run without join points has one anchor, as the single ret in the next test shows; the loop
    // head adds the second.
    EXPECT_EQ(run.anchors.size(), 2u);

    // Nothing is kept between runs; the analyzer's own rules are the same ones.
    host->analysisSettings.tracksStack = true;
    // Stack tracking was switched on in the host just before, since otherwise its rules would
    // differ from those written by hand and the results could not be equal.
    const auto again = flow.runFunction(0x1000, entry, {0x1000, 0x1010}, host);
    EXPECT_EQ(again.anchors, run.anchors);
    EXPECT_EQ(again.callSiteStates, run.callSiteStates);
}

TEST(FunctionRun, BranchesTailJumpsAndUnresolvedJumps) {
    // 1000: mov ecx,1; cmp ecx,1; je 1010; ret. 1010: jmp 1020 (another function). 1020: ret.
    const Bytes code = placed({{0x1000, "B9 01 00 00 00 83 F9 01 74 06 C3"}, {0x1010, "E9 0B 00 00 00"}, {0x1020, "C3"}}, 0x30);
    auto host = hostOver(code, {0x1000, 0x1020});
    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(shared(code), host);
    auto rules = rules64(host);

    // ECX is exactly 1, so the comparison sets the zero flag and the je at 0x1008 is decided:
    // 0x100A plus 6 gives 0x1010.
    const auto decided = flow.runFunction(0x1000, MachineState::init(), {0x1000, 0x1020}, rules);
    EXPECT_FALSE(decided.covered.contains(0x100A)) << "the taken branch skips the fall-through";
    EXPECT_TRUE(decided.callSiteStates.contains(0x1010)) << "the tail jump keeps its state";
    // The jump leads to 0x1020, which is in the set of function starts, so the run records the
    // state at the jump as for a call and goes no further.
    EXPECT_FALSE(decided.covered.contains(0x1020));

    // The key is the address of the branch itself, and the override wins over the flags, which
    // here say that it is taken.
    rules.branchOverrides[0x1008] = false;
    const auto forced = flow.runFunction(0x1000, MachineState::init(), {0x1000, 0x1020}, rules);
    EXPECT_TRUE(forced.covered.contains(0x100A));
    EXPECT_FALSE(forced.covered.contains(0x1010));

    // Uses new rules, without the override made above.
    const auto ret = flow.runFunction(0x1020, MachineState::init(), {0x1000, 0x1020}, rules64(host));
    EXPECT_EQ(ret.covered, (std::unordered_set<std::uint64_t>{0x1020}));
    EXPECT_TRUE(ret.joinPoints.empty());
    EXPECT_EQ(ret.anchors.size(), 1u);

    // No instruction exists at this address, so nothing is covered, yet the entry state is still
    // kept as an anchor.
    const auto missing = flow.runFunction(0x1FFF, MachineState::init(), {}, rules64(host));
    EXPECT_TRUE(missing.covered.empty());
    EXPECT_EQ(missing.anchors.size(), 1u);
}

TEST(FunctionRun, AnUnresolvedJumpEmptiesTheJoinPoints) {
    // 1000: mov ecx,5; jmp 1008; 1007: int3; 1008: jmp rax.
    const Bytes code = placed({{0x1000, "B9 05 00 00 00 EB 01"}, {0x1008, "FF E0"}}, 0x10);
    auto host = hostOver(code, {0x1000});
    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(shared(code), host);
    const auto run = flow.runFunction(0x1000, MachineState::init(), {0x1000}, rules64(host));
    ASSERT_TRUE(run.anchors.contains(0x1008));
    // The path arrives with ECX known to be 5, but the jump through RAX may land anywhere and with
    // other values. Keeping the 5 would claim too much, so the anchor falls back to the initial
    // state.
    EXPECT_EQ(run.anchors.at(0x1008), MachineState::init());
    EXPECT_EQ(*flow.anchorStates.at(0x1008), MachineState::init()) << "propagation does the same";
}

TEST(FunctionRun, ADosExitEndsThePath) {
    // mov ah,4Ch; int 21h; ret
    Bytes code = hexBytes("B4 4C CD 21 C3");
    code.resize(0x40, 0);
    auto host = mzHostOver(code);
    // The exit call: int 21h with AH known to be 4Ch.
    host->terminates = [](const X86DecodedInstruction& instruction, const MachineState& state) {
        // The pointer is null when the operand is no integer literal, which is why it is tested
        // before its value is read.
        const auto* imm = instruction.operands()[0].as<X86Operand::IntLiteral>();
        const KnownBits ah = state.readRegister(4, 1, true); // AH
        // All eight bits of AH have to be known before its value means anything; otherwise an
        // undetermined AH could be mistaken for the exit function.
        return instruction.mnemonic() == "int" && imm && imm->value == 0x21 && ah.known == 0xFF && ah.value == 0x4C;
    };
    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(shared(code), host);
    // The two instructions are two bytes each, so the ret at 4 would be the next one and must not
    // be decoded.
    EXPECT_EQ(flow.instructions.sortedAddresses(), (std::vector<std::uint64_t>{0, 2})) << "the stream ends after the exit call";
    // Passing the host applies the same exit rule to the run, so decoding and running end at the
    // same instruction.
    const auto run = flow.runFunction(0, MachineState::init(), {0}, host);
    EXPECT_EQ(run.covered, (std::unordered_set<std::uint64_t>{0, 2}));
}

TEST(CodeFlowAnalysis, InstructionsReadBackKeepTheirCodeSegment) {
    // jmp far 0020:0000; there: jmp near to IP FFFD, which wraps inside segment 20h.
    Bytes code = hexBytes("EA 00 00 20 00");
    // Segment 20h starts at 0x200, so padding to that size puts the bytes appended next at its
    // offset zero.
    code.resize(0x200, 0);
    const Bytes there = hexBytes("E9 FA FF");
    code.insert(code.end(), there.begin(), there.end());
    code.resize(0x210, 0);
    auto host = mzHostOver(code);
    host->map.codeEnd = 0x210;
    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(shared(code), host);
    const auto far = flow.instructionContaining(0x201);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->segment(), 0x20u);
    // The next IP is 3, and adding FFFA gives FFFD within 16 bits; with the segment base 0x200
    // this makes 0x101FD. Without the segment, the plain address arithmetic would give 0x1FD.
    EXPECT_EQ(far->directTarget(), 0x101FDu) << "the near target is made from the stored segment";
    EXPECT_EQ(far->length(), 3u);
    EXPECT_EQ(flow.instructions.at(0).directTarget(), 0x200u);
}

TEST(MachineStatePool, SharesEqualStatesAndKeepsOthersApart) {
    MachineStatePool pool;
    MachineState changed = MachineState::init();
    changed.gpr[0] = KnownBits::exact(7);
    const auto first = pool.share(MachineState::init());
    const auto other = pool.share(changed);
    // Another state was added in between, so the pool has to find the equal one among all it holds
    // and not just compare with the latest.
    const auto again = pool.share(MachineState::init());
    // This compares pointers, so equal contents in two separate copies would fail here; the
    // contents are checked further down.
    EXPECT_EQ(first, again) << "one copy of equal states";
    EXPECT_NE(first, other);
    EXPECT_EQ(*first, MachineState::init());
    EXPECT_EQ(*other, changed);
}

} // namespace x86_code_flow
} // namespace
} // namespace kx
