/*
 * Checks how two MachineState values from different paths are merged, and how known flags decide a
 * branch. The first test pins the merge rule of single fields, and the random test checks general
 * laws with claimsNoMoreThan as its measure of knowledge. The loop test puts join and execute
 * together as a flow analysis would: run the body, merge the result into the head and repeat until
 * the head stays the same. That loop can only end if joining never adds knowledge, which is why
 * the laws matter.
 */
#include "analysis/MachineState.h"

#include <gtest/gtest.h>

#include <random>

#include "TrackingTestSupport.h"

namespace kx {
namespace {
namespace x86_join {

using namespace test;
using S = MachineState;

TEST(JoinTest, FieldsMergeToWhatBothPathsAgreeOn) {
    MachineState a, b;
    a.gpr[0] = KnownBits::exact(0x10);
    b.gpr[0] = KnownBits::exact(0x30);
    a.spDelta = -8;
    b.spDelta = -8;
    a.argumentBase = -8;
    // Globals 0x100 and 0x300 exist on one side only, and 0x200 exists on both with different
    // sizes.
    a.globals[0x100] = GlobalValue{KnownBits::exact(1), 4};
    a.globals[0x200] = GlobalValue{KnownBits::exact(2), 4};
    b.globals[0x200] = GlobalValue{KnownBits::exact(3), 2};
    b.globals[0x300] = GlobalValue{KnownBits::exact(4), 8};
    // The three stack cells try a differing value of equal size, equal values of different size,
    // and a cell missing from the second state.
    a.stackMemory[-8] = StackValue{KnownBits::exact(1), Origin::symbol("x"), 4, -16};
    b.stackMemory[-8] = StackValue{KnownBits::exact(3), Origin::symbol("x"), 4, -16};
    a.stackMemory[-16] = StackValue{KnownBits::exact(1), std::nullopt, 4, std::nullopt};
    b.stackMemory[-16] = StackValue{KnownBits::exact(1), std::nullopt, 8, std::nullopt};
    a.stackMemory[-24] = StackValue{KnownBits::exact(1), std::nullopt, 4, std::nullopt};
    a.frame[{5, -4}] = {KnownBits::exact(6), Origin::symbol("p")};
    b.frame[{5, -4}] = {KnownBits::exact(6), Origin::symbol("q")};
    a.frame[{5, -8}] = {KnownBits::exact(6), std::nullopt};
    a.stack[0x1000] = KnownBits::exact(1);
    b.stack[0x1000] = KnownBits::exact(1);
    a.stack[0x1004] = KnownBits::exact(1);
    b.stack[0x1004] = {1, 0xFF};
    a.segmentSymbols[3] = "PSP";
    b.segmentSymbols[3] = "PSP";
    a.segmentSymbols[0] = "PSP";
    b.frameAddressTaken = true;
    a.usesInitialData = true;
    b.usesStackAssumption = true;

    const MachineState j = a.join(b);
    // 0x10 and 0x30 differ only in bit 0x20, so that bit becomes unknown and the others stay
    // known.
    EXPECT_EQ(j.gpr[0], (KnownBits{0x10, ~0x20ull}));
    EXPECT_EQ(j.spDelta, -8);
    EXPECT_EQ(j.argumentBase, std::nullopt);
    // Globals are merged as a union: a cell written on one path stays in the map with unknown
    // bits, recording that it may have been written.
    EXPECT_EQ(j.globals.at(0x100), (GlobalValue{{}, 4})) << "written on one path only";
    EXPECT_EQ(j.globals.at(0x200), (GlobalValue{{}, 4})) << "sizes differ: the first state's size";
    EXPECT_EQ(j.globals.at(0x300), (GlobalValue{{}, 8}));
    // Stack memory keeps only cells present in both states with the same size. At -8 the values 1
    // and 3 differ in bit 1, which leaves the mask ~2.
    EXPECT_EQ(j.stackMemory.size(), 1u);
    EXPECT_EQ(j.stackMemory.at(-8), (StackValue{{1, ~2ull}, Origin::symbol("x"), 4, -16}));
    EXPECT_EQ(j.frame.size(), 1u);
    // The bits agree but the symbols p and q do not, so the slot survives without an origin.
    EXPECT_EQ(j.frame.at({5, -4}), (FrameValue{KnownBits::exact(6), std::nullopt}));
    // The entry at 0x1004 is dropped rather than weakened, because one side knows only its low
    // byte.
    EXPECT_EQ(j.stack.size(), 1u);
    EXPECT_EQ(j.segmentSymbols, (std::map<int, std::string>{{3, "PSP"}}));
    // The three markers are true if either input has them set, unlike the facts above, which need
    // both.
    EXPECT_TRUE(j.frameAddressTaken);
    EXPECT_TRUE(j.usesInitialData);
    EXPECT_TRUE(j.usesStackAssumption);

    MachineState c = a;
    c.spDelta.reset();
    EXPECT_EQ(a.join(c).spDelta, std::nullopt);
}

TEST(JoinTest, BranchOutcomesFromKnownFlags) {
    struct Case {
        const char* mnemonic;
        std::uint64_t value, known;
        std::optional<bool> taken;
        std::uint64_t rcx = 0;
    };
    constexpr std::uint64_t cf = S::cf, zf = S::zf, sf = S::sf, of = S::of, pf = S::pf;
    // Each row gives the flag values, the mask of known flags and the expected outcome. A branch
    // on several flags can be settled by one of them: jbe is taken once CF is 1, but with CF known
    // to be 0 it still needs ZF. In the same way ZF alone rules out jg, while SF without OF
    // decides nothing. The last row has mnemonics that flags alone do not decide.
    const Case cases[] = {
        {"jo", of, of, true},          {"jno", of, of, false},       {"jo", 0, 0, std::nullopt},
        {"jb", cf, cf, true},          {"jnae", 0, cf, false},       {"jae", 0, cf, true},
        {"je", zf, zf, true},          {"jne", zf, zf, false},       {"js", 0, sf, false},
        {"jpe", pf, pf, true},         {"jpo", pf, pf, false},
        {"jbe", cf, cf, true},         {"jbe", 0, cf, std::nullopt}, {"jbe", 0, cf | zf, false},
        {"ja", 0, cf | zf, true},      {"jnbe", zf, zf, false},
        {"jl", sf, sf | of, true},     {"jge", sf | of, sf | of, true}, {"jl", sf, sf, std::nullopt},
        {"jg", sf, zf | sf, std::nullopt}, {"jg", zf, zf, false},  {"jle", zf, zf, true},
        {"jg", 0, zf | sf | of, true}, {"jng", sf, zf | sf | of, true},
        {"jmp", zf, zf, std::nullopt}, {"loop", zf, zf, std::nullopt},
    };
    for (const Case& c : cases) {
        MachineState s;
        s.flags = {c.value, c.known};
        EXPECT_EQ(s.branchTaken(c.mnemonic), c.taken) << c.mnemonic << " " << c.value << "/" << c.known;
    }
    MachineState s;
    s.gpr[1] = KnownBits::exact(0x10000);
    // These test CX, ECX and RCX in turn. For 0x10000 the low 16 bits are zero but the wider
    // registers are not.
    EXPECT_EQ(s.branchTaken("jcxz"), true);
    EXPECT_EQ(s.branchTaken("jecxz"), false);
    EXPECT_EQ(s.branchTaken("jrcxz"), false);
    // With only the low 16 bits known to be zero, CX is settled and ECX could still be non-zero.
    s.gpr[1] = {0, 0xFFFF};
    EXPECT_EQ(s.branchTaken("jcxz"), true);
    EXPECT_EQ(s.branchTaken("jecxz"), std::nullopt);
}

// x claims nothing that y does not claim as well.
bool claimsNoMoreThan(const MachineState& x, const MachineState& y) {
    // The known bits of a must be a subset of those of b, and the values must match on them. For
    // example {4, 0xE} claims no more than {5, 0xF}, but {5, 0xE} fails on no bit either, since
    // bit 0 is outside its mask.
    auto bits = [](KnownBits a, KnownBits b) { return (a.known & ~b.known) == 0 && ((a.value ^ b.value) & a.known) == 0; };
    for (int i = 0; i < 16; ++i) {
        if (!bits(x.gpr[std::size_t(i)], y.gpr[std::size_t(i)])) return false;
        if (x.origins[std::size_t(i)] && x.origins[std::size_t(i)] != y.origins[std::size_t(i)]) return false;
        if (x.stackRelative[std::size_t(i)] && x.stackRelative[std::size_t(i)] != y.stackRelative[std::size_t(i)]) return false;
    }
    if (!bits(x.flags, y.flags)) return false;
    if (x.spDelta && x.spDelta != y.spDelta) return false;
    for (const auto& [key, cell] : x.stackMemory) {
        auto it = y.stackMemory.find(key);
        if (it == y.stackMemory.end() || it->second.size != cell.size || !bits(cell.bits, it->second.bits)) return false;
    }
    for (const auto& [key, slot] : x.frame) {
        auto it = y.frame.find(key);
        if (it == y.frame.end() || !bits(slot.bits, it->second.bits)) return false;
    }
    for (const auto& [key, cell] : x.globals) {
        // A join leaves cells without known bits behind for globals written on one path. They
        // claim no value, so the other state need not contain them.
        if (cell.bits.known == 0) continue;
        auto it = y.globals.find(key);
        if (it == y.globals.end() || it->second.size != cell.size || !bits(cell.bits, it->second.bits)) return false;
    }
    return true;
}

// Fills just the fields that claimsNoMoreThan compares. The small ranges for symbols, offsets and
// keys make two states agree often enough to test both outcomes of a merge.
MachineState randomState(std::mt19937_64& rng) {
    MachineState s;
    // About a third of the results are fully known; the rest have roughly a quarter of their bits
    // known. Masking the value with k matters because a join clears value bits outside the mask,
    // and a.join(a) would then differ from a.
    auto bitsOf = [&]() {
        const std::uint64_t k = rng() % 3 == 0 ? ~0ull : rng() & rng();
        return KnownBits{rng() & 0xF0F0 & k, k}; // few distinct values, so that joins keep something
    };
    for (int i = 0; i < 16; ++i) {
        s.gpr[std::size_t(i)] = bitsOf();
        if (rng() % 3 == 0) s.origins[std::size_t(i)] = Origin::symbol(std::string(1, char('a' + rng() % 2)));
        if (rng() % 3 == 0) s.stackRelative[std::size_t(i)] = std::int64_t(rng() % 2) * 8;
    }
    s.flags = bitsOf();
    if (rng() % 2) s.spDelta = -8 * std::int64_t(rng() % 2);
    for (int i = 0; i < 4; ++i) {
        if (rng() % 2) s.stackMemory[-4 * i] = StackValue{bitsOf(), std::nullopt, 4, std::nullopt};
        if (rng() % 2) s.frame[{5, -4 * i}] = FrameValue{bitsOf(), std::nullopt};
        // Sizes 4 and 8 alternate at random, so the same address can carry clashing sizes.
        if (rng() % 2) s.globals[0x1000 + 4 * std::uint64_t(i)] = GlobalValue{bitsOf(), int(4 + 4 * (rng() % 2))};
    }
    return s;
}

TEST(JoinTest, JoinIsIdempotentAndMonotone) {
    // The fixed seed gives the same states on each run, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937_64 rng(26);
    for (int n = 0; n < 2000; ++n) {
        const MachineState a = randomState(rng), b = randomState(rng), c = randomState(rng);
        ASSERT_EQ(a.join(a), a) << n;
        const MachineState ab = a.join(b);
        EXPECT_TRUE(claimsNoMoreThan(ab, a)) << n;
        EXPECT_TRUE(claimsNoMoreThan(ab, b)) << n;
        EXPECT_EQ(ab.join(ab), ab) << n;
        EXPECT_EQ(ab.join(a), ab) << n << ": joining an input again changes nothing";
        // Less knowledge in an input never gives more knowledge in the join.
        const MachineState weaker = a.join(c);
        EXPECT_TRUE(claimsNoMoreThan(weaker.join(b), ab)) << n;
    }
}

TEST(JoinTest, LoopStatesReachAFixpoint) {
    // head: inc eax; mov ebx, 5; push ecx; pop edx; add esp, 0; sub esi, esi; back to head
    const std::vector<X86DecodedInstruction> body = {
        decodeHex(P32, "40"), decodeHex(P32, "bb05000000"), decodeHex(P32, "51"), decodeHex(P32, "5a"),
        decodeHex(P32, "83c400"), decodeHex(P32, "29f6")};
    MachineState head;
    head.gpr[0] = KnownBits::exact(0);
    head.gpr[1] = KnownBits::exact(7);
    head.spDelta = 0;
    head.argumentBase = 0;
    int rounds = 0;
    // Each round runs the body on a copy and merges the result into the head. Known bits can only
    // be lost, so the head settles; a counter losing a single bit per round would need about 32
    // rounds, well below the limit.
    for (; rounds < 200; ++rounds) {
        MachineState s = head;
        for (const auto& insn : body) s.execute(insn, P32, nullptr, false, true);
        const MachineState joined = head.join(s);
        if (joined == head) break;
        head = joined;
    }
    EXPECT_LT(rounds, 200);
    EXPECT_EQ(head.gpr[0].truncated(32).known, 0u) << "the counter";
    EXPECT_EQ(head.gpr[1], KnownBits::exact(7));
    // The push takes 4 off the stack pointer and the pop adds it back, so both paths agree on 0.
    EXPECT_EQ(head.spDelta, 0);
    EXPECT_EQ(head.gpr[3].known, 0u) << "not yet written on entry";
    // One more pass from the settled head must change nothing when merged. Inside the body the
    // facts are stronger than at the head: EBX is 5 after the move, and EDX receives the 7 from
    // ECX through the stack.
    MachineState again = head;
    for (const auto& insn : body) again.execute(insn, P32, nullptr, false, true);
    EXPECT_EQ(head.join(again), head);
    EXPECT_EQ(again.gpr[3], KnownBits::exact(5));
    EXPECT_EQ(again.gpr[2], KnownBits::exact(7));
}

} // namespace x86_join
} // namespace
} // namespace kx
