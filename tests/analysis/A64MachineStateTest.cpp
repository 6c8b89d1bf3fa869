/*
 * Checks the abstract machine state by itself: entry state, register reads and writes, join, flag
 * conditions, stack slots, calls and base-register advances. Knowledge is either claimed or
 * absent: KnownBits pairs a value with a mask of the bits it vouches for, and an empty optional or
 * a missing map entry means nothing is known. Most tests build a state by hand, apply one
 * operation and compare the exact result. The last one checks the algebra of join on random states
 * drawn from a fixed seed.
 */
#include "analysis/A64MachineState.h"

#include <gtest/gtest.h>

#include <random>

#include "A64TestSupport.h"

namespace kx {
namespace {
namespace a64_machine_state {

using S = A64MachineState;
constexpr std::uint64_t ones = ~std::uint64_t(0);

// Twelve entries cover x19 to x30, each mapped to itself. The argument of init decides whether SP
// starts at the known distance 0 or at an unknown one.
TEST(A64MachineStateTest, EntryStateHoldsTheCalleeSavedEntryValues) {
    const S s = S::init(true);
    EXPECT_EQ(s.spDelta, 0);
    EXPECT_EQ(s.entryOf.size(), 12u);
    EXPECT_EQ(s.entryOf.at(19), 19);
    EXPECT_EQ(s.entryOf.at(30), 30);
    EXPECT_FALSE(S::init(false).spDelta);
}

TEST(A64MachineStateTest, RegisterThirtyOneAndWidths) {
    S s = S::init(true);
    EXPECT_EQ(s.readRegister(31, true), KnownBits::exact(0));
    // A 32-bit read vouches for the low 32 bits only, so the mask is 0xFFFFFFFF and not all ones.
    EXPECT_EQ(s.readRegister(31, false), (KnownBits{0, 0xFFFFFFFF}));
    const S before = s;
    s.writeRegister(31, KnownBits::exact(5), true);
    s.clobber(31);
    EXPECT_EQ(s, before);

    // A 32-bit write zeroes the upper half, so all 64 bits become known although only 32 were
    // supplied.
    s.writeRegister(0, {0xFFFFFFFF, 0xFFFFFFFF}, false);
    EXPECT_EQ(s.x[0], KnownBits::exact(0xFFFFFFFF));
    s.writeRegister(1, KnownBits::exact(ones), true);
    EXPECT_EQ(s.readRegister(1, false), (KnownBits{0xFFFFFFFF, 0xFFFFFFFF}));

    // A write forgets the register's stack address and entry value.
    s.stackRelative[19] = -16;
    s.writeRegister(19, KnownBits::exact(1), true);
    EXPECT_FALSE(s.stackRelative[19]);
    EXPECT_FALSE(s.entryOf.contains(19));
}

TEST(A64MachineStateTest, JoinKeepsOnlyWhatBothSidesAgreeOn) {
    S a = S::init(true), b = S::init(true);
    // 0x10 and 0x18 differ only in bit 3, so the join removes that bit from the mask and keeps
    // value 0x10 for the others.
    a.x[0] = KnownBits::exact(0x10);
    b.x[0] = KnownBits::exact(0x18);
    EXPECT_EQ(a.join(b).x[0], (KnownBits{0x10, ~std::uint64_t(0x8)}));

    b.spDelta.reset();
    EXPECT_FALSE(a.join(b).spDelta);
    a.spDelta = -16;
    b.spDelta = -16;
    EXPECT_EQ(a.join(b).spDelta, -16);

    // The slots at -16 differ in size and vanish from the join. Those at -32 agree in size but in
    // no bit, so the slot stays with nothing known.
    a.storeSlot(-16, {KnownBits::exact(1), 8, 29});
    b.storeSlot(-16, {KnownBits::exact(1), 4, std::nullopt});
    a.storeSlot(-32, {KnownBits::exact(0), 8, std::nullopt});
    b.storeSlot(-32, {KnownBits::exact(ones), 8, std::nullopt});
    const S j = a.join(b);
    EXPECT_FALSE(j.stack.contains(-16));
    ASSERT_TRUE(j.stack.contains(-32));
    EXPECT_EQ(j.stack.at(-32).bits, KnownBits{});

    S c = S::init(true), d = S::init(true);
    c.entryOf = {{19, 19}};
    d.entryOf = {{19, 20}};
    EXPECT_TRUE(c.join(d).entryOf.empty());
    // Unlike the other facts, this one survives the join if either side has it, because an escaped
    // address on one path is enough to expose the frame.
    d.frameAddressTaken = true;
    EXPECT_TRUE(c.join(d).frameAddressTaken);
}

TEST(A64MachineStateTest, ConditionCodesOverUnknownFlags) {
    enum : int { eq = 0, ne = 1, hs = 2, hi = 8, ls = 9, ge = 10, lt = 11, gt = 12, le = 13, al = 14, nv = 15 };
    const std::optional<bool> T = true, F = false, U = std::nullopt;
    // Flags are listed as N, Z, C, V. One known flag can settle a compound condition: hi needs C
    // set and Z clear, so Z set refutes it while Z clear alone leaves it open.
    struct Case {
        A64Flags flags;
        int cond;
        std::optional<bool> holds;
    } cases[] = {
        {{U, T, U, U}, hi, F}, {{U, F, U, U}, hi, U}, {{U, T, U, U}, ls, T}, {{U, F, U, U}, ls, U},
        {{U, F, F, U}, hi, F}, {{U, F, T, U}, hi, T}, {{U, U, F, U}, ls, T},
        {{U, U, U, U}, al, T}, {{U, U, U, U}, nv, T}, {{U, U, U, U}, eq, U}, {{U, T, U, U}, ne, F},
        {{U, U, T, U}, hs, T}, {{T, U, U, T}, ge, T}, {{T, U, U, F}, lt, T}, {{T, U, U, U}, ge, U},
        {{T, T, U, U}, gt, F}, {{T, U, U, F}, gt, F}, {{T, U, U, F}, le, T}, {{T, F, U, T}, gt, T},
        {{T, U, U, T}, gt, U},
    };
    for (const Case& c : cases) EXPECT_EQ(c.flags.conditionHolds(c.cond), c.holds) << "cond " << c.cond;
}

TEST(A64MachineStateTest, StoringASlotRemovesEveryOverlappingSlot) {
    S s = S::init(true);
    // The new slot covers -16 to -9. The slot at -20 reaches -13 and must go, while -24 ends at
    // -17 and -8 starts just after, so both stay.
    s.stack = {{-16, {{}, 4, {}}}, {-12, {{}, 4, {}}}, {-20, {{}, 8, {}}}, {-24, {{}, 8, {}}}, {-8, {{}, 8, {}}}};
    s.storeSlot(-16, {KnownBits::exact(7), 8, std::nullopt});
    std::vector<std::int64_t> keys;
    for (const auto& [k, slot] : s.stack) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::int64_t>{-24, -16, -8}));
    EXPECT_EQ(s.stack.at(-16).size, 8);

    // Offsets at the ends of the 64-bit range do not wrap into a false overlap.
    s.storeSlot(std::numeric_limits<std::int64_t>::max() - 3, {{}, 8, std::nullopt});
    EXPECT_TRUE(s.stack.contains(-24));
}

TEST(A64MachineStateTest, CallsAndWritebackAdvance) {
    S s = test::a64Known({{0, 1}, {19, 2}, {29, 3}});
    // The slot outlives the first call because the frame address has not escaped; once it has, a
    // call drops the whole stack.
    s.storeSlot(-8, {KnownBits::exact(4), 8, std::nullopt});
    s.applyCall();
    EXPECT_EQ(s.x[0], KnownBits{});
    EXPECT_EQ(s.x[19], KnownBits::exact(2));
    EXPECT_EQ(s.x[29], KnownBits::exact(3));
    EXPECT_EQ(s.stack.size(), 1u);
    s.frameAddressTaken = true;
    s.applyCall();
    EXPECT_TRUE(s.stack.empty());

    S t = S::init(false);
    t.advance(31, 16);
    EXPECT_FALSE(t.spDelta);
    // A partly known base becomes wholly unknown when advanced; only an exact value is added to,
    // wrapping at 64 bits.
    t.x[1] = {0x10, 0xFF};
    t.advance(1, 8);
    EXPECT_EQ(t.x[1], KnownBits{});
    t.x[2] = KnownBits::exact(ones);
    t.advance(2, 1);
    EXPECT_EQ(t.x[2], KnownBits::exact(0));
    t.stackRelative[3] = -32;
    t.entryOf[3] = 19;
    t.advance(3, 16);
    EXPECT_EQ(t.stackRelative[3], -16);
    EXPECT_EQ(t.entryOf.at(3), 19); // nothing else changes
}

// Join only loses knowledge: the join lies below both sides and joining with it changes nothing.
TEST(A64MachineStateTest, JoinIsMonotone) {
    std::mt19937_64 rng(33);
    auto randomState = [&rng] {
        S s = S::init(rng() & 1);
        for (auto& r : s.x) {
            // Masking the random value with the known bits keeps the rule that no value bit lies
            // outside the mask.
            const std::uint64_t known = rng() & rng();
            r = {rng() & known, known};
        }
        for (auto& r : s.stackRelative)
            if ((rng() & 7) == 0) r = std::int64_t(rng() % 4) * 8 - 16;
        for (int i = 0; i < 4; ++i) {
            const std::uint64_t known = rng();
            // Offsets run from -48 to -8 in steps of 8 with 8-byte slots, so two slots either
            // coincide or do not overlap.
            s.storeSlot(std::int64_t(rng() % 6) * 8 - 48, {{rng() & known, known}, 8, std::nullopt});
        }
        if (rng() & 1) s.flags.z = (rng() & 1) != 0;
        if (rng() & 1) s.entryOf.erase(int(19 + rng() % 12));
        s.frameAddressTaken = (rng() & 3) == 0;
        return s;
    };
    // a ≤ b means a claims nothing that b does not.
    auto below = [](const S& a, const S& b) { return b.join(a) == a; };
    for (int i = 0; i < 2000; ++i) {
        const S a = randomState(), b = randomState();
        const S j = a.join(b);
        // Join must not depend on the order of its sides, and joining a side in again must change
        // nothing.
        EXPECT_EQ(j, b.join(a));
        EXPECT_TRUE(below(j, a));
        EXPECT_TRUE(below(j, b));
        EXPECT_EQ(j.join(a), j);
        EXPECT_EQ(a.join(a), a);
        const S c = randomState();
        EXPECT_TRUE(below(j.join(c), j));
    }
}

} // namespace a64_machine_state
} // namespace
} // namespace kx
