#include "analysis/A64MachineState.h"

#include <gtest/gtest.h>

#include "A64TestSupport.h"

namespace kx {
namespace {
namespace a64_execution {

using S = A64MachineState;
using test::a64BranchTaken;
using test::a64Known;
using test::runA64;
constexpr std::uint64_t ones = ~std::uint64_t(0);

namespace w {
constexpr std::uint32_t stpFrame = 0xA9BF7BFD;  // stp x29, x30, [sp, #-16]!
constexpr std::uint32_t ldpFrame = 0xA8C17BFD;  // ldp x29, x30, [sp], #16
constexpr std::uint32_t movFpSp = 0x910003FD;   // mov x29, sp
constexpr std::uint32_t addFp16 = 0x910043BD;   // add x29, x29, #16
constexpr std::uint32_t addX0Sp8 = 0x910023E0;  // add x0, sp, #8
constexpr std::uint32_t bl = 0x94000040;        // bl #0x100
constexpr std::uint32_t subSp32 = 0xD10083FF;   // sub sp, sp, #0x20
constexpr std::uint32_t andSp = 0x927CEC1F;     // and sp, x0, #0xfffffffffffffff0
constexpr std::uint32_t cmpX0_5 = 0xF100141F;   // cmp x0, #5
constexpr std::uint32_t beq = 0x54000040;       // b.eq
constexpr std::uint32_t bhi = 0x54000048;       // b.hi
constexpr std::uint32_t cbzX0 = 0xB4000040;     // cbz x0
constexpr std::uint32_t cbnzX0 = 0xB5000040;    // cbnz x0
constexpr std::uint32_t tbzX0_9 = 0x36480040;   // tbz x0, #9
constexpr std::uint32_t tbnzX0_9 = 0x37480040;  // tbnz x0, #9
constexpr std::uint32_t movX1X19 = 0xAA1303E1;  // mov x1, x19
constexpr std::uint32_t movW1W19 = 0x2A1303E1;  // mov w1, w19
constexpr std::uint32_t addX1X19_0 = 0x91000261; // add x1, x19, #0
constexpr std::uint32_t addX1X19_1 = 0x91000661; // add x1, x19, #1
constexpr std::uint32_t addW1W19_0 = 0x11000261; // add w1, w19, #0
constexpr std::uint32_t strX19Sp8 = 0xF90007F3; // str x19, [sp, #8]
constexpr std::uint32_t strX1Sp8 = 0xF90007E1;  // str x1, [sp, #8]
constexpr std::uint32_t ldrX20Sp8 = 0xF94007F4; // ldr x20, [sp, #8]
} // namespace w

TEST(A64ExecutionTest, FrameSetupTracksTheStackAndTheSavedRegisters) {
    S s = S::init(true);
    runA64(s, {w::stpFrame});
    EXPECT_EQ(s.spDelta, -16);
    ASSERT_EQ(s.stack.size(), 2u);
    EXPECT_EQ(s.stack.at(-16).entryRegister, 29);
    EXPECT_EQ(s.stack.at(-8).entryRegister, 30);
    EXPECT_EQ(s.stack.at(-16).bits, KnownBits{});

    runA64(s, {w::movFpSp});
    EXPECT_EQ(s.stackRelative[29], -16);
    EXPECT_FALSE(s.frameAddressTaken);
    runA64(s, {w::addFp16});
    EXPECT_EQ(s.stackRelative[29], 0);
    EXPECT_FALSE(s.frameAddressTaken);

    // The epilogue brings the entry values back.
    s.clobber(29);
    s.clobber(30);
    runA64(s, {w::ldpFrame});
    EXPECT_EQ(s.entryOf.at(29), 29);
    EXPECT_EQ(s.entryOf.at(30), 30);
    EXPECT_EQ(s.spDelta, 0);
}

TEST(A64ExecutionTest, TakingTheFrameAddressMakesCallsForgetTheSlots) {
    S s = S::init(true);
    runA64(s, {w::subSp32, w::strX19Sp8, w::addX0Sp8});
    EXPECT_EQ(s.stackRelative[0], -24);
    EXPECT_TRUE(s.frameAddressTaken);
    EXPECT_FALSE(s.stack.empty());
    runA64(s, {w::bl});
    EXPECT_TRUE(s.stack.empty());
    EXPECT_EQ(s.spDelta, -32);
}

TEST(A64ExecutionTest, StackPointerBecomesUnknown) {
    S s = S::init(false);
    runA64(s, {w::subSp32});
    EXPECT_FALSE(s.spDelta);
    S t = S::init(true);
    runA64(t, {w::andSp});
    EXPECT_FALSE(t.spDelta);
}

TEST(A64ExecutionTest, MovesAndAddresses) {
    struct Case {
        std::uint32_t first, second;
        std::uint64_t address;
        KnownBits x0;
    } cases[] = {
        {0xD2A24680, 0xF28ACF00, 0x1000, KnownBits::exact(0x12345678)}, // movz x0, #0x1234, lsl #16; movk x0, #0x5678
        {0x12800000, 0xD503201F, 0x1000, KnownBits::exact(0xFFFFFFFF)}, // movn w0, #0; nop
        {0xD0000000, 0xD503201F, 0x100003F10, KnownBits::exact(0x100005000)}, // adrp x0, +2 pages
        {0x10FFFFE0, 0xD503201F, 0x100003F10, KnownBits::exact(0x100003F0C)}, // adr x0, #-4
        {0x92401C20, 0xD503201F, 0x1000, {0, ~std::uint64_t(0xFF)}},          // and x0, x1, #0xff
        {0xB2401C20, 0xD503201F, 0x1000, {0xFF, 0xFF}},                       // orr x0, x1, #0xff
        {0xD2800000, 0xF28ACF00, 0x1000, KnownBits::exact(0x5678)},           // mov x0, #0; movk x0, #0x5678
    };
    for (const Case& c : cases) {
        S s = S::init(true);
        runA64(s, {c.first, c.second}, c.address);
        EXPECT_EQ(s.x[0], c.x0) << std::hex << c.first;
    }
}

TEST(A64ExecutionTest, ComparisonsDecideBranches) {
    S s = a64Known({{0, 5}});
    runA64(s, {w::cmpX0_5});
    EXPECT_EQ(s.flags, A64Flags::known(false, true, true, false));
    EXPECT_EQ(a64BranchTaken(s, w::beq), true);
    EXPECT_EQ(a64BranchTaken(s, w::bhi), false);

    S u = S::init(true);
    u.flags = A64Flags::known(true, true, true, true);
    runA64(u, {w::cmpX0_5});
    EXPECT_EQ(u.flags, A64Flags{});
    EXPECT_EQ(a64BranchTaken(u, w::beq), std::nullopt);
    EXPECT_EQ(a64BranchTaken(u, w::bhi), std::nullopt);

    S m = S::init(true);
    runA64(m, {0x92401C20}); // and x0, x1, #0xff
    struct Case {
        std::uint32_t branch;
        std::optional<bool> taken;
    } branches[] = {{w::cbzX0, std::nullopt}, {w::cbnzX0, std::nullopt}, {w::tbzX0_9, true}, {w::tbnzX0_9, false}};
    for (const Case& c : branches) EXPECT_EQ(a64BranchTaken(m, c.branch), c.taken) << std::hex << c.branch;
    S z = a64Known({{0, 0}});
    EXPECT_EQ(a64BranchTaken(z, w::cbzX0), true);
    EXPECT_EQ(a64BranchTaken(z, w::cbnzX0), false);
    // A known 1 anywhere decides a compare against zero.
    S one = S::init(true);
    one.x[0] = {0x100, 0x100};
    EXPECT_EQ(a64BranchTaken(one, w::cbzX0), false);
    EXPECT_EQ(a64BranchTaken(one, 0xD503201F), std::nullopt); // no conditional branch
}

TEST(A64ExecutionTest, ConditionalSelectAndCompare) {
    S s = a64Known({{1, 0x10}, {2, 0x30}});
    runA64(s, {0x9A820020}); // csel x0, x1, x2, eq with Z unknown
    EXPECT_EQ(s.x[0], (KnownBits{0x10, ~std::uint64_t(0x20)}));

    S c = a64Known({{0, 3}});
    c.flags.z = true;
    runA64(c, {0xFA430804}); // ccmp x0, #3, #4, eq: compares
    EXPECT_EQ(c.flags, A64Flags::known(false, true, true, false));
    S d = a64Known({{0, 3}});
    d.flags.z = false;
    runA64(d, {0xFA430804}); // condition fails: nzcv = 0100
    EXPECT_EQ(d.flags, A64Flags::known(false, true, false, false));
    S e = a64Known({{0, 3}});
    runA64(e, {0xFA430804}); // unknown condition: what both agree on
    EXPECT_EQ(e.flags, (A64Flags{false, true, std::nullopt, false}));
}

TEST(A64ExecutionTest, DivideShiftAndMultiply) {
    constexpr std::uint64_t minI64 = std::uint64_t(1) << 63;
    struct Case {
        std::uint32_t word;
        S state;
        KnownBits x0;
    } cases[] = {
        {0x9AC20C20, a64Known({{1, minI64}, {2, ones}}), KnownBits::exact(minI64)}, // sdiv
        {0x9AC20820, a64Known({{1, 7}, {2, 0}}), KnownBits::exact(0)},                  // udiv by 0
        {0x9AC20820, a64Known({{0, 9}, {2, 2}}), KnownBits{}},                          // unknown dividend
        {0x9B020C20, a64Known({{1, 6}, {2, 7}, {3, 8}}), KnownBits::exact(50)},         // madd
    };
    for (const Case& c : cases) {
        S s = c.state;
        runA64(s, {c.word});
        EXPECT_EQ(s.x[0], c.x0) << std::hex << c.word;
    }
    S l = a64Known({{1, 0xF0}});
    l.x[2] = {0x3, ~std::uint64_t(0x80)}; // only bit 7 unknown
    runA64(l, {0x9AC22020});              // lslv x0, x1, x2
    EXPECT_EQ(l.x[0], KnownBits::exact(0x780));
    l.x[2] = {0x3, ~std::uint64_t(0x4)}; // bit 2 unknown
    runA64(l, {0x9AC22020});
    EXPECT_EQ(l.x[0], KnownBits{});
}

TEST(A64ExecutionTest, GenericEffectsOnlyForget) {
    S svc = a64Known({{0, 1}, {18, 2}, {30, 3}});
    svc.flags = A64Flags::known(true, true, true, true);
    runA64(svc, {0xD4001001}); // svc #0x80
    EXPECT_EQ(svc.x[0], KnownBits{});
    EXPECT_EQ(svc.x[18], KnownBits{});
    EXPECT_EQ(svc.x[30], KnownBits::exact(3));
    EXPECT_EQ(svc.flags, A64Flags{});

    S adc = a64Known({{0, 1}, {1, 1}, {2, 1}});
    adc.flags = A64Flags::known(true, true, true, true);
    runA64(adc, {0x9A020020}); // adc x0, x1, x2
    EXPECT_EQ(adc.x[0], KnownBits{});
    EXPECT_EQ(adc.flags, A64Flags{});

    S rev = a64Known({{0, 1}, {1, 1}});
    rev.flags = A64Flags::known(true, true, true, true);
    runA64(rev, {0xDAC00C20}); // rev x0, x1
    EXPECT_EQ(rev.x[0], KnownBits{});
    EXPECT_EQ(rev.flags, A64Flags::known(true, true, true, true));

    S ex = a64Known({{0, 1}, {2, 2}});
    ex.flags = A64Flags::known(true, true, true, true);
    runA64(ex, {0xC85F7C20}); // ldxr x0, [x1]
    EXPECT_EQ(ex.x[0], KnownBits{});
    EXPECT_EQ(ex.flags, A64Flags::known(true, true, true, true));
    ex.writeRegister(0, KnownBits::exact(1), true);
    runA64(ex, {w::strX19Sp8, 0xC8027FE0}); // str x19, [sp, #8]; stxr w2, x0, [sp]
    EXPECT_EQ(ex.x[2], KnownBits{});
    EXPECT_EQ(ex.x[0], KnownBits::exact(1));
    EXPECT_TRUE(ex.stack.empty());

    S casp = a64Known({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0x5000}});
    casp.storeSlot(0, {KnownBits::exact(0), 8, std::nullopt});
    runA64(casp, {0x48207C82}); // casp x0, x1, x2, x3, [x4]
    for (int r = 0; r < 4; ++r) EXPECT_EQ(casp.x[std::size_t(r)], KnownBits{}) << r;
    EXPECT_EQ(casp.x[4], KnownBits::exact(0x5000));
    EXPECT_EQ(casp.stack.size(), 1u);

    S pac = a64Known({{17, 0x17}, {30, 0x1234}});
    runA64(pac, {0xD503233F}); // paciasp
    EXPECT_EQ(pac.x[30], KnownBits{});
    EXPECT_EQ(pac.x[17], KnownBits::exact(0x17));
    pac.writeRegister(30, KnownBits::exact(1), true);
    runA64(pac, {0xD503211F}); // pacia1716 signs x17 instead
    EXPECT_EQ(pac.x[17], KnownBits{});
    EXPECT_EQ(pac.x[30], KnownBits::exact(1));
}

TEST(A64ExecutionTest, RegisterMovesCarryEntryValuesAtSixtyFourBitsOnly) {
    struct Case {
        std::uint32_t word;
        std::optional<int> entry;
    } cases[] = {
        {w::movX1X19, 19},
        {w::movW1W19, std::nullopt},
        {w::addX1X19_0, 19},
        {w::addX1X19_1, std::nullopt},
        // A 32-bit ADD #0 zero-extends: x1 then no longer holds x19's entry value.
        {w::addW1W19_0, std::nullopt},
    };
    for (const Case& c : cases) {
        S s = S::init(true);
        runA64(s, {c.word});
        const auto it = s.entryOf.find(1);
        EXPECT_EQ(it == s.entryOf.end() ? std::nullopt : std::optional<int>(it->second), c.entry) << std::hex << c.word;
    }
    // Stored after the 32-bit move, the slot must not claim x19's entry value.
    S s = S::init(true);
    runA64(s, {w::addW1W19_0, w::strX1Sp8});
    EXPECT_FALSE(s.stack.at(8).entryRegister);

    S fp = S::init(true);
    fp.stackRelative[29] = -16;
    runA64(fp, {0xAA1D03E1}); // mov x1, x29
    EXPECT_EQ(fp.stackRelative[1], -16);
    EXPECT_FALSE(fp.frameAddressTaken);
}

TEST(A64ExecutionTest, LoadsAndStoresThroughTheStack) {
    S s = S::init(true);
    runA64(s, {w::strX19Sp8, w::ldrX20Sp8});
    EXPECT_EQ(s.entryOf.at(20), 19);

    S t = S::init(true);
    t.storeSlot(8, {KnownBits::exact(0xFFFFFFFF), 4, std::nullopt});
    runA64(t, {0xB9400BE0}); // ldr w0, [sp, #8]
    EXPECT_EQ(t.x[0], KnownBits::exact(0xFFFFFFFF));
    runA64(t, {0xB9800BE0}); // ldrsw x0, [sp, #8]
    EXPECT_EQ(t.x[0], KnownBits::exact(ones));
    t.storeSlot(8, {KnownBits::exact(1), 8, std::nullopt});
    runA64(t, {0xB9400BE0}); // size differs: the loaded bits are unknown, the upper half zero
    EXPECT_EQ(t.x[0], (KnownBits{0, ~std::uint64_t(0xFFFFFFFF)}));

    S o = S::init(true);
    o.storeSlot(0, {KnownBits::exact(1), 8, std::nullopt});
    runA64(o, {0xB90007E1}); // str w1, [sp, #4]
    ASSERT_EQ(o.stack.size(), 1u);
    EXPECT_EQ(o.stack.at(4).size, 4);

    S f = S::init(true);
    runA64(f, {w::strX19Sp8, 0xF9000041}); // str x1, [x2] with x2 unknown
    EXPECT_EQ(f.stack.size(), 1u);
    f.frameAddressTaken = true;
    runA64(f, {0xF9000041});
    EXPECT_TRUE(f.stack.empty());

    S q = S::init(true);
    q.storeSlot(-40, {{}, 8, std::nullopt});
    q.storeSlot(-8, {{}, 8, std::nullopt});
    q.storeSlot(0, {{}, 8, std::nullopt});
    runA64(q, {0xADBF07E0}); // stp q0, q1, [sp, #-32]!
    EXPECT_EQ(q.spDelta, -32);
    ASSERT_EQ(q.stack.size(), 2u);
    EXPECT_TRUE(q.stack.contains(-40));
    EXPECT_TRUE(q.stack.contains(0));

    // An unknown index off the stack pointer may hit any slot.
    S idx = S::init(true);
    runA64(idx, {w::strX19Sp8, 0xF8226BE1}); // str x19, [sp, #8]; str x1, [sp, x2]
    EXPECT_TRUE(idx.stack.empty());
    idx = a64Known({{2, 16}});
    runA64(idx, {w::strX19Sp8, 0xF8226BE1});
    EXPECT_EQ(idx.stack.size(), 2u);
    EXPECT_TRUE(idx.stack.contains(16));

    S r = S::init(true);
    r.spDelta = -32;
    r.storeSlot(-16, {KnownBits::exact(0x42), 8, std::nullopt});
    r.x[1] = {2, 0xFF};
    runA64(r, {0xF8617BE0}); // ldr x0, [sp, x1, lsl #3] with x1 partly known
    EXPECT_EQ(r.x[0], KnownBits{});
    r.x[1] = KnownBits::exact(2);
    runA64(r, {0xF8617BE0});
    EXPECT_EQ(r.x[0], KnownBits::exact(0x42));
}

TEST(A64ExecutionTest, LoadsFromTheImage) {
    const S::MemoryReader reader = [](std::uint64_t at, int size) -> std::optional<std::uint64_t> {
        if (at == 0x1008 && size == 8) return 0x1122334455667788;
        if (at == 0x1100) return size == 4 ? 0x89ABCDEF : 0x0123456789ABCDEF;
        return std::nullopt;
    };
    S s = a64Known({{1, 0x1000}});
    runA64(s, {0xF8408C20}, 0x1000, reader); // ldr x0, [x1, #8]!
    EXPECT_EQ(s.x[0], KnownBits::exact(0x1122334455667788));
    EXPECT_EQ(s.x[1], KnownBits::exact(0x1008));
    s.writeRegister(1, KnownBits::exact(0x3000), true);
    runA64(s, {0xF9400020}, 0x1000, reader); // ldr x0, [x1]: nothing there
    EXPECT_EQ(s.x[0], KnownBits{});

    S lit = a64Known({{0, 1}});
    runA64(lit, {0x18000800}, 0x1000, reader); // ldr w0, #0x100
    EXPECT_EQ(lit.x[0], KnownBits::exact(0x89ABCDEF));
    runA64(lit, {0x58000800}, 0x1000, reader); // ldr x0, #0x100
    EXPECT_EQ(lit.x[0], KnownBits::exact(0x0123456789ABCDEF));
    runA64(lit, {0x58000800}, 0x2000, reader); // unreadable
    EXPECT_EQ(lit.x[0], KnownBits{});
}

} // namespace a64_execution
} // namespace
} // namespace kx
