/*
 * Checks how a MachineState follows the stack under two models. The relative one counts from the
 * stack pointer at entry: spDelta is the current distance, argumentBase the level to which a call
 * of unknown cleanup returns, and stackMemory holds cells keyed by distance. The absolute one
 * needs a known value in gpr[4] and keeps its cells by address in stack. State carries over from
 * step to step within a test, so the expected numbers depend on the order of the instructions
 * before them.
 */
#include "analysis/MachineState.h"

#include <gtest/gtest.h>

#include "TrackingTestSupport.h"

namespace kx {
namespace {

using namespace test;

// Only the stack step of each instruction, as the step function ends with it.
void stackSteps(MachineState& s, X86AddressMode mode, std::initializer_list<std::string_view> hexes,
                const CallCleanupRule& cleanup = {}) {
    // The distances reach each step as the previous one left them, so the list behaves as a
    // sequence. The context holds just a pointer to the rule; a defaulted rule lives until the
    // calling expression ends.
    for (auto hex : hexes) {
        auto c = contextFor(mode, true);
        c.callCleanup = &cleanup;
        s.stackStep(decodeHex(mode, hex), s.spDelta, s.stackRelative, c);
    }
}

// Distance 0 is the stack pointer at entry, so cells pushed from here get negative keys.
MachineState entry() {
    MachineState s;
    s.spDelta = 0;
    s.argumentBase = 0;
    return s;
}

TEST(StackTrackingTest, PrologueAndLeaveFollowTheFrame) {
    MachineState s = entry();
    s.gpr[5] = KnownBits::exact(0x1234);
    s.origins[5] = Origin::symbol("EBP\xE2\x82\x80");
    stackSteps(s, P32, {"55"}); // push ebp
    EXPECT_EQ(s.spDelta, -4);
    EXPECT_EQ(s.stackMemory.at(-4), (StackValue{{0x1234, 0xFFFFFFFF}, Origin::symbol("EBP\xE2\x82\x80"), 4, std::nullopt}));
    stackSteps(s, P32, {"89e5"}); // mov ebp, esp
    EXPECT_EQ(s.stackRelative[5], -4);
    // -4 - 0x20 gives -0x24, and argumentBase moves along, whereas pushed arguments leave it where
    // it is.
    stackSteps(s, P32, {"83ec20"}); // sub esp, 0x20
    EXPECT_EQ(s.spDelta, -0x24);
    EXPECT_EQ(s.argumentBase, -0x24);
    // A local inside the frame, to show that leave discards it together with the saved ebp at -4.
    s.stackMemory[-0x10] = StackValue{KnownBits::exact(1), std::nullopt, 4, std::nullopt};
    s.spDelta.reset(); // an "and" that aligns the stack pointer
    // This works without spDelta: ebp's distance of -4 becomes the stack pointer, and popping four
    // bytes ends at 0.
    stackSteps(s, P32, {"c9"}); // leave
    EXPECT_EQ(s.spDelta, 0);
    EXPECT_EQ(s.argumentBase, 0);
    // The saved cell carried an origin but no stack address, so ebp's old distance must not
    // survive the restore.
    EXPECT_EQ(s.stackRelative[5], std::nullopt);
    EXPECT_EQ(s.origins[5], Origin::symbol("EBP\xE2\x82\x80"));
    EXPECT_TRUE(s.stackMemory.empty());
}

TEST(StackTrackingTest, CallsMoveTheStackByTheirCleanup) {
    struct Case {
        const char* what;
        CallCleanupRule rule;
        std::int64_t spDelta;
        bool assumed;
    };
    // The call starts at -0x18 with the argument base at -0x10. Popping 8 gives -0x18 + 8 = -0x10,
    // the same number as the fallback, so only the assumed flag tells a known cleanup from a
    // guessed one.
    const Case cases[] = {
        {"no rule returns to the argument base", {}, -0x10, true},
        {"unknown cleanup returns to the argument base", [](const X86DecodedInstruction&) { return CallCleanup::unknown(); },
         -0x10, true},
        {"callee pops 8", [](const X86DecodedInstruction&) { return CallCleanup::calleePops(8); }, -0x10, false},
        {"caller pops", [](const X86DecodedInstruction&) { return CallCleanup::callerPops(); }, -0x18, false},
    };
    for (const Case& c : cases) {
        MachineState s = entry();
        stackSteps(s, P32, {"83ec10", "6a01", "6a02"}); // sub esp, 0x10; push 1; push 2
        ASSERT_EQ(s.spDelta, -0x18);
        // ecx may be overwritten by a callee and loses its distance, while ebx is preserved across
        // calls and keeps it.
        s.stackRelative[1] = -4;
        s.stackRelative[3] = -8;
        stackSteps(s, P32, {"e800010000"}, c.rule);
        EXPECT_EQ(s.spDelta, c.spDelta) << c.what;
        // The base follows the stack pointer after the call, even to -0x18 when the caller still
        // has to pop.
        EXPECT_EQ(s.argumentBase, c.spDelta) << c.what;
        EXPECT_EQ(s.usesStackAssumption, c.assumed) << c.what;
        EXPECT_FALSE(s.stackRelative[1]) << c.what;
        EXPECT_EQ(s.stackRelative[3], -8) << c.what;
        EXPECT_EQ(s.stackMemory.begin()->first >= c.spDelta, true) << c.what;
    }
}

TEST(StackTrackingTest, PushesAndPopsOfTheStackStep) {
    MachineState s = entry();
    stackSteps(s, P32, {"6878563412"}); // push 0x12345678
    EXPECT_EQ(s.stackMemory.at(-4), (StackValue{KnownBits::exact(0x12345678), std::nullopt, 4, std::nullopt}));
    // An operand-size prefix moves the stack by two bytes, as the processor does.
    stackSteps(s, P32, {"6658"}); // pop ax
    EXPECT_EQ(s.spDelta, -2);
    // The pop reads two bytes at -4 but the cell there is four bytes wide, so the value is unknown
    // rather than cut down to 0x5678.
    EXPECT_EQ(s.gpr[0].truncated(16).known, 0u) << "the cell holds four bytes";
    stackSteps(s, P32, {"666a07", "6658"}); // push word 7; pop ax
    EXPECT_EQ(s.spDelta, -2);
    EXPECT_EQ(s.gpr[0].truncated(16), (KnownBits{7, 0xFFFF}));
    stackSteps(s, P32, {"6658"}); // pop ax
    EXPECT_EQ(s.spDelta, 0);
    // The popped 1 is no stack address, so the distance from entry is lost.
    stackSteps(s, P32, {"6a01", "5c"}); // push 1; pop esp
    EXPECT_FALSE(s.spDelta);

    MachineState t = entry();
    // A push and pop pair must carry both the distance and the origin from eax to ebx, and remove
    // the cell in between.
    t.stackRelative[0] = -0x40;
    t.origins[0] = Origin::symbol("p");
    stackSteps(t, P32, {"50", "5b"}); // push eax; pop ebx
    EXPECT_EQ(t.stackRelative[3], -0x40);
    EXPECT_EQ(t.origins[3], Origin::symbol("p"));
    EXPECT_EQ(t.spDelta, 0);
    EXPECT_TRUE(t.stackMemory.empty());
}

TEST(StackTrackingTest, AddDropsCellsBelowWhileSubKeepsThem) {
    MachineState s = entry();
    // The pushes fill -4, -8, -12 and -16; the subtraction then moves to -0x20 without touching
    // them.
    stackSteps(s, P32, {"6a01", "6a02", "6a03", "6a04", "83ec10"});
    EXPECT_EQ(s.stackMemory.size(), 4u);
    // -0x20 + 0x18 = -8, so the cells at -12 and -16 now lie below the stack pointer and go, while
    // -4 and -8 stay.
    stackSteps(s, P32, {"83c418"}); // add esp, 0x18
    EXPECT_EQ(s.spDelta, -8);
    EXPECT_EQ(s.stackMemory.size(), 2u);
    stackSteps(s, P32, {"8d75f8"}); // lea esi, [ebp-8] with the frame pointer's distance unknown
    EXPECT_FALSE(s.stackRelative[6]);
    s.stackRelative[5] = -4;
    stackSteps(s, P32, {"8d75f8", "89e0"}); // lea esi, [ebp-8]; mov eax, esp
    EXPECT_EQ(s.stackRelative[6], -12);
    EXPECT_EQ(s.stackRelative[0], -8);
}

TEST(StackTrackingTest, StackMemoryIsEmptiedBeforeItGrowsPastItsLimit) {
    MachineState s = entry();
    // The push lands at -2404, below the lowest prepared cell at -2048, so it neither overwrites a
    // cell nor passes one. The size of 1 therefore comes from the limit alone.
    s.spDelta = -4 * 600;
    for (int i = 0; i < 513; ++i) s.stackMemory[-4 * i] = StackValue{KnownBits::exact(1), std::nullopt, 4, std::nullopt};
    stackSteps(s, P32, {"6a01"});
    EXPECT_EQ(s.stackMemory.size(), 1u);

    MachineState t = entry();
    // With 512 cells the push still adds one; the map is emptied only when it already holds more
    // than that. The keys start at 8 to stay clear of the new cell at -4.
    for (int i = 0; i < 512; ++i) t.stackMemory[8 + 4 * i] = StackValue{KnownBits::exact(1), std::nullopt, 4, std::nullopt};
    stackSteps(t, P32, {"6a01"});
    EXPECT_EQ(t.stackMemory.size(), 513u);
}

TEST(StackTrackingTest, AbsolutePushAndPopNeedAKnownStackPointer) {
    auto c = contextFor(R16);
    MachineState s;
    s.gpr[0] = KnownBits::exact(0xBEEF);
    s.push(reg(0, 2), c);
    EXPECT_TRUE(s.stack.empty()) << "unknown stack pointer";
    EXPECT_EQ(s.gpr[4], KnownBits{});
    // Only the low byte is known, which is not enough to form an address.
    s.gpr[4] = {0x100, 0xFF};
    s.frame[{4, 2}] = {KnownBits::exact(1), std::nullopt};
    s.push(reg(0, 2), c);
    EXPECT_EQ(s.gpr[4], KnownBits{}) << "a partly known stack pointer moved";
    EXPECT_TRUE(s.frame.empty()) << "slots addressed from the stack pointer moved with it";
    s.gpr[4] = KnownBits::exact(0x100);
    s.push(reg(0, 2), c);
    s.push(X86Operand::Imm{0x1234, 2}, c);
    // Two pushes of two bytes: 0x100 to 0xFE for 0xBEEF, then 0xFC for 0x1234. The pops below
    // return them in reverse order.
    EXPECT_EQ(s.gpr[4].value, 0xFCu);
    EXPECT_EQ(s.stack.at(0xFE), (KnownBits{0xBEEF, 0xFFFF}));
    s.pop(reg(3, 2), c);
    s.pop(X86Operand::Seg{3}, c);
    EXPECT_EQ(s.gpr[3].value & 0xFFFF, 0x1234u);
    EXPECT_EQ(s.segments[3], (KnownBits{0xBEEF, 0xFFFF}));
    EXPECT_EQ(s.gpr[4].value, 0x100u);
    EXPECT_TRUE(s.stack.empty());
    // A pop into the stack pointer leaves the popped value there.
    s.push(X86Operand::Imm{0x0F00, 2}, c);
    s.pop(reg(4, 2), c);
    EXPECT_EQ(s.gpr[4], (KnownBits{0x0F00, all}));
    s.adjustStackPointer(-2, c);
    EXPECT_EQ(s.gpr[4].value & 0xFFFF, 0x0EFEu);
    s.gpr[4] = {0x100, 0xFF};
    s.adjustStackPointer(-2, c);
    EXPECT_EQ(s.gpr[4], KnownBits{});
}

TEST(StackTrackingTest, PushedWordsHoldOnlyTheirBytesAndStoresReplaceThem) {
    auto c = contextFor(P32);
    MachineState s;
    s.gpr[4] = KnownBits::exact(0x1000);
    s.push(X86Operand::Imm{1, 2}, c); // push word 1
    s.pop(reg(1, 4), c);              // pop ecx: two bytes beyond the pushed word
    // Bits 0 to 15 come from the pushed word and bits 16 to 31 are unknown. The upper half is
    // known to be zero because a 32-bit write clears it.
    EXPECT_EQ(s.gpr[1], (KnownBits{1, ~0xFFFF0000ull}));
    s.gpr[4] = KnownBits::exact(0x1000);
    s.push(X86Operand::Imm{5, 4}, c);
    s.writeOperand(mem(4, 2, 1), 0, 0, c); // mov byte [esp+2], unknown
    s.pop(reg(1, 4), c);
    // One unknown byte makes the whole popped value unknown, not just bits 16 to 23.
    EXPECT_EQ(s.gpr[1].truncated(32).known, 0u);
    s.gpr[4] = KnownBits::exact(0x1000);
    s.push(X86Operand::Imm{5, 4}, c);
    s.gpr[0] = KnownBits::exact(0);
    s.execute(decodeHex(P32, "9d"), P32, nullptr, false, false); // popfd
    s.execute(decodeHex(P32, "9c"), P32, nullptr, false, false); // pushfd
    s.pop(reg(1, 4), c);
    EXPECT_EQ(s.gpr[1].truncated(32).known, 0u) << "pushf stores the flags over the old word";
    MachineState t;
    t.spDelta = 0;
    t.gpr[4] = KnownBits::exact(0x1000);
    t.execute(decodeHex(P32, "54"), P32, nullptr, false, true); // push esp
    EXPECT_EQ(t.stackMemory.at(-4).bits.known, 0u) << "the old value, not the decremented one";
    // Distance 0 is where esp stood before the push; -4 would be the decremented value.
    EXPECT_EQ(t.stackMemory.at(-4).stackAddress, 0);
}

TEST(StackTrackingTest, TheAbsoluteStackMapIsCapped) {
    auto c = contextFor(P32);
    MachineState s;
    s.gpr[4] = KnownBits::exact(0x10000);
    // The limit is tested before storing: the 65th push finds 64 cells and adds one, the 66th
    // finds 65 and clears the map first.
    for (int i = 0; i < 65; ++i) s.push(X86Operand::Imm{i, 4}, c);
    EXPECT_EQ(s.stack.size(), 65u);
    s.push(X86Operand::Imm{1, 4}, c);
    EXPECT_EQ(s.stack.size(), 1u);
}

} // namespace
} // namespace kx
