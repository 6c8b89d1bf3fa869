/*
 * Runs decoded x86 instructions through MachineState::execute and checks what the state still
 * knows afterwards. A table of cases covers results and status flags: runCases prepares a fresh
 * state, executes the bytes in order, then compares rax and the flags. The later tests set up
 * registers, frame slots and stack cells by hand, and follow where a value came from through
 * loads, stores and exchanges. Values are pairs of bits and a mask of the bits that are known, so
 * a test can demand that something is unknown.
 */
#include "analysis/MachineState.h"

#include <gtest/gtest.h>

#include "TrackingTestSupport.h"

namespace kx {
namespace {
namespace x86_arithmetic {

using namespace test;
using S = MachineState;

// The known mask of rax after a 32-bit result that is itself unknown: writing a 32-bit register in
// 64-bit mode clears bits 32 to 63, so those are known zeros.
constexpr std::uint64_t upperZero = ~0xFFFFFFFFull;

// The known flags among the status flags, as (value, known).
KnownBits status(const MachineState& s) { return {s.flags.value & s.flags.known & S::statusFlags, s.flags.known & S::statusFlags}; }

// The instructions in `hexes` share one state, so an earlier one can set up a later one: "f9"
// (stc) makes the carry known before "11d8" (adc). An empty `prepare` leaves the state as
// constructed.
struct Case {
    const char* what;
    std::function<void(MachineState&)> prepare;
    std::vector<std::string_view> hexes;
    KnownBits rax;   // compared on its known bits
    KnownBits flags; // status flags only
};

void runCases(X86AddressMode mode, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        MachineState s;
        if (c.prepare) c.prepare(s);
        for (auto hex : c.hexes) s.execute(decodeHex(mode, hex), mode, nullptr, false, false);
        // The masks must match exactly, so a case also fails when execute claims to know more than
        // it can. The next check masks only the actual value, so an expected value must have zeros
        // outside its mask.
        EXPECT_EQ(s.gpr[0].known, c.rax.known) << c.what;
        EXPECT_EQ(s.gpr[0].value & s.gpr[0].known, c.rax.value) << c.what;
        EXPECT_EQ(status(s), c.flags) << c.what;
    }
}

auto eax(std::uint64_t v) { return [=](S& s) { s.gpr[0] = KnownBits::exact(v); }; }

// Adding 1 to 0x7FFFFFFF gives 0x80000000: the sign flips (OF, SF), the low nibble carries (AF)
// and the low byte 00 has even parity (PF). A shift of a 32-bit register uses the count modulo 32,
// so 32 shifts nothing and the flags stay as they were.
TEST(ArithmeticTest, LogicAndArithmeticResultsAndFlags) {
    // Cases with `& ~S::af` are those where the processor leaves AF undefined, as after xor and
    // sar; it must then come out unknown.
    const std::uint64_t allStatus = S::statusFlags;
    runCases(L64, {
        {"xor eax, eax zeroes", {}, {"31c0"}, KnownBits::exact(0), {S::pf | S::zf, allStatus & ~S::af}},
        {"sub eax, eax zeroes with AF", {}, {"29c0"}, KnownBits::exact(0), {S::pf | S::zf, allStatus}},
        {"xor with an unknown", eax(5), {"31d8"}, {0, upperZero}, {0, S::cf | S::of}},
        {"and with 0xFF", {}, {"25ff000000"}, {0, ~0xFFull}, {0, S::cf | S::of}},
        {"add 1 overflows", eax(0x7FFFFFFF), {"83c001"},
         KnownBits::exact(0x80000000), {S::of | S::sf | S::af | S::pf, allStatus}},
        {"adc with an unknown carry", [](S& s) { s.gpr[0] = KnownBits::exact(1); s.gpr[3] = KnownBits::exact(2); },
         {"11d8"}, {0, upperZero}, {}},
        {"adc with a known carry", [](S& s) { s.gpr[0] = KnownBits::exact(1); s.gpr[3] = KnownBits::exact(2); },
         {"f9", "11d8"}, KnownBits::exact(4), {0, allStatus}},
        {"cmp of unknowns writes nothing", eax(9), {"39d8"}, KnownBits::exact(9), {}},
        {"cmp of equals", [](S& s) { s.gpr[0] = KnownBits::exact(3); s.gpr[3] = KnownBits::exact(3); },
         {"39d8"}, KnownBits::exact(3), {S::zf | S::pf, allStatus}},
        {"inc of an unknown keeps CF", {}, {"f9", "ffc0"}, {0, upperZero}, {S::cf, S::cf}},
        {"shl by 32 is masked to 0", [](S& s) { s.gpr[0] = KnownBits::exact(0x80); s.gpr[1] = KnownBits::exact(32); s.flags = KnownBits::exact(S::cf); },
         {"d3e0"}, KnownBits::exact(0x80), {S::cf, allStatus}},
        {"shl of AX by 17", [](S& s) { s.gpr[0] = KnownBits::exact(0x80); s.gpr[1] = KnownBits::exact(17); },
         {"66d3e0"}, {0, ~0xFFFFull}, {}},
        {"sar of AL = 0x81 by 1", eax(0x81), {"d0f8"}, KnownBits::exact(0xC0), {S::cf | S::sf | S::pf, allStatus & ~S::af}},
        {"shl by 0 still clears the upper half", [](S& s) { s.gpr[0] = KnownBits::exact(0x100000005); s.gpr[1] = KnownBits::exact(0); },
         {"d3e0"}, KnownBits::exact(5), {}},
        {"shift of an unknown by 0", [](S& s) { s.gpr[1] = KnownBits::exact(0); s.flags = KnownBits::exact(S::cf); },
         {"d3e0"}, {0, upperZero}, {}},
        {"movzx of a memory byte", {}, {"0fb603"}, {0, upperZero}, {}},
        {"movzx of an unknown BL", {}, {"0fb6c3"}, {0, upperZero}, {}},
        {"movsx of BL = 0x80", [](S& s) { s.gpr[3] = KnownBits::exact(0x80); }, {"0fbec3"}, KnownBits::exact(0xFFFFFF80), {}},
        {"neg of 0x80000000", eax(0x80000000), {"f7d8"}, KnownBits::exact(0x80000000), {S::cf | S::of | S::sf | S::pf, allStatus}},
        {"not keeps the known mask", [](S& s) { s.gpr[0] = {0x0F, 0xFF}; }, {"f6d0"}, {0xF0, 0xFF}, {}},
    });
}

TEST(ArithmeticTest, MovesCarryOrigins) {
    MachineState s;
    // The key is base register and displacement, 5 being rbp. The cell's bits are unknown, so only
    // the origin can show that the load found it.
    s.frame[{5, -8}] = {KnownBits{}, Origin::symbol("saved")};
    s.execute(decodeHex(L64, "488b45f8"), L64, nullptr, false, false); // mov rax, [rbp-8]
    EXPECT_EQ(s.origins[0], Origin::symbol("saved"));
    s.frame.clear();
    s.execute(decodeHex(L64, "488b45f8"), L64, nullptr, false, false);
    // With no cell for the slot, the origin is the slot itself.
    EXPECT_EQ(s.origins[0], Origin::local(5, -8));
    s.execute(decodeHex(L64, "8b45f8"), L64, nullptr, false, false); // mov eax, [rbp-8]
    // A 4-byte load fills only half of the register, so the slot no longer describes it.
    EXPECT_FALSE(s.origins[0]);
    // A word store into a tracked stack cell takes the source's origin and stack address.
    MachineState t;
    t.spDelta = -0x10;
    // rbp lies at -8 on the scale of spDelta, so [rbp-8] is the cell at -8 - 8 = -0x10, the one
    // the stack pointer is at.
    t.stackRelative[5] = -8;
    t.origins[1] = Origin::symbol("arg");
    t.stackRelative[1] = -0x30;
    t.execute(decodeHex(L64, "48894df8"), L64, nullptr, false, true); // mov [rbp-8], rcx
    EXPECT_EQ(t.stackMemory.at(-0x10).origin, Origin::symbol("arg"));
    EXPECT_EQ(t.stackMemory.at(-0x10).stackAddress, -0x30);
    t.execute(decodeHex(L64, "488b45f8"), L64, nullptr, false, true); // mov rax, [rbp-8]
    EXPECT_EQ(t.origins[0], Origin::symbol("arg"));
    EXPECT_EQ(t.stackRelative[0], std::nullopt) << "a load does not carry the stack address into a register";
}

TEST(ArithmeticTest, ExchangeSwapsRegistersAndForgetsOtherwise) {
    MachineState s;
    s.gpr[0] = KnownBits::exact(1);
    s.gpr[3] = KnownBits::exact(2);
    s.origins[0] = Origin::symbol("a");
    s.execute(decodeHex(L64, "93"), L64, nullptr, false, false); // xchg eax, ebx
    EXPECT_EQ(s.gpr[0], KnownBits::exact(2));
    EXPECT_EQ(s.gpr[3], KnownBits::exact(1));
    // rbx had no origin, so rax has none after the swap; the old "a" must not stay behind.
    EXPECT_FALSE(s.origins[0]);
    MachineState m;
    m.gpr[0] = KnownBits::exact(1);
    m.execute(decodeHex(L64, "8703"), L64, nullptr, false, false); // xchg [rbx], eax
    // The memory operand's content is unknown, so eax loses its known 1, while the upper half is
    // still known to be cleared.
    EXPECT_EQ(m.gpr[0], (KnownBits{0, upperZero}));
}

} // namespace x86_arithmetic
} // namespace
} // namespace kx
