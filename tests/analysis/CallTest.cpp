/*
 * Checks how the tracked machine state passes through calls: what a call leaves known, how
 * registers get symbols at function entry, how a caller's state becomes its callee's, and what
 * origin a call target has. Registers, flags and memory are filled by hand, one operation is
 * applied, and known bits and origins are then checked separately, since one can be lost while the
 * other stays.
 */
#include "analysis/MachineState.h"

#include <gtest/gtest.h>

#include "TrackingTestSupport.h"

namespace kx {
namespace {

using namespace test;

// Suffix that entry symbols carry after the register name.
const std::string sub0 = "\xE2\x82\x80";

// Gives every register its own exact value and its own origin, so that a loss of either, or a
// mix-up between registers, can be seen after the call.
MachineState allKnown() {
    MachineState s;
    for (int i = 0; i < 16; ++i) {
        s.gpr[std::size_t(i)] = KnownBits::exact(std::uint64_t(i) * 0x101);
        s.origins[std::size_t(i)] = Origin::symbol("r" + std::to_string(i));
    }
    s.flags = KnownBits::exact(MachineState::df | MachineState::cf);
    return s;
}

TEST(CallTest, CallsKeepTheCalleeSavedRegistersOfTheirMode) {
    struct Case {
        const char* mnemonic;
        X86AddressMode mode;
        std::uint32_t keptMask;
    };
    // Bit i of the mask stands for register number i: 0x00F8 is registers 3 to 7, and 0x0010 is
    // register 4 alone, the stack pointer. The interrupts keep only that one in whichever mode
    // they run.
    const Case cases[] = {
        {"call", L64, 0xF0F8}, // RBX, RSP, RBP, RSI, RDI, R12-R15
        {"call", P32, 0x00F8},
        {"call", R16, 0x0010},
        {"int", P32, 0x0010},
        {"into", L64, 0x0010},
    };
    for (const Case& c : cases) {
        MachineState s = allKnown();
        s.callEffect(c.mnemonic, c.mode);
        for (int i = 0; i < 16; ++i) {
            const bool kept = (c.keptMask >> i) & 1;
            EXPECT_EQ(s.gpr[std::size_t(i)].known != 0, kept) << c.mnemonic << " register " << i;
            EXPECT_EQ(s.origins[std::size_t(i)].has_value(), kept) << c.mnemonic << " register " << i;
        }
        // The carry flag was known before the call, so this shows the status flags being
        // forgotten, while the direction flag stays known across it.
        EXPECT_EQ(s.flags.known & MachineState::statusFlags, 0u);
        EXPECT_EQ(s.flags.known & MachineState::df, MachineState::df);
    }
}

TEST(CallTest, CallsForgetTrackedMemoryOnlyOnceTheFrameEscaped) {
    for (bool taken : {false, true}) {
        MachineState s;
        s.frameAddressTaken = taken;
        s.frame[{5, -8}] = {KnownBits::exact(1), Origin::symbol("a")};
        s.stackMemory[-8] = StackValue{KnownBits::exact(2), Origin::symbol("b"), 4, std::nullopt};
        s.globals[0x1000] = GlobalValue{KnownBits::exact(3), 4};
        s.callEffect("call", P32);
        // Once the frame address is taken the callee may write through it, so the values are
        // dropped. The origins stay in both rounds, and so does the global's value.
        EXPECT_EQ(s.frame.at({5, -8}).bits.known != 0, !taken);
        EXPECT_EQ(s.stackMemory.at(-8).bits.known != 0, !taken);
        EXPECT_EQ(s.frame.at({5, -8}).origin, Origin::symbol("a"));
        EXPECT_EQ(s.stackMemory.at(-8).origin, Origin::symbol("b"));
        EXPECT_EQ(s.globals.at(0x1000).bits, KnownBits::exact(3));
    }
}

TEST(CallTest, EntrySymbolsNameOnlyRegistersWithoutOrigin) {
    MachineState s;
    s.markCalleeSavedSymbolic(L64);
    const MachineState once = s;
    // Every register the first call could name now has an origin, so the second finds nothing to
    // do.
    s.markCalleeSavedSymbolic(L64);
    EXPECT_EQ(s, once);
    int named = 0;
    for (const auto& o : s.origins) named += o.has_value();
    // The 64-bit mask above keeps nine registers; the stack pointer, number 4, gets no symbol,
    // which leaves eight.
    EXPECT_EQ(named, 8);
    EXPECT_EQ(s.origins[3], Origin::symbol("RBX" + sub0));
    EXPECT_EQ(s.origins[15], Origin::symbol("R15" + sub0));
    EXPECT_FALSE(s.origins[4]);
    MachineState p;
    p.origins[3] = Origin::symbol("kept");
    p.markCalleeSavedSymbolic(P32);
    EXPECT_EQ(p.origins[3], Origin::symbol("kept"));
    EXPECT_EQ(p.origins[7], Origin::symbol("EDI" + sub0));
    MachineState r;
    r.markCalleeSavedSymbolic(R16);
    // Real mode names no register, so the state remains the initial one.
    EXPECT_EQ(r, MachineState::init());
}

TEST(CallTest, CalleeEntryStateRebasesTheStackOnTheCallee) {
    MachineState caller;
    caller.gpr[3] = KnownBits::exact(7);
    caller.origins[3] = Origin::symbol("EBX" + sub0);
    caller.origins[6] = Origin::local(5, -8);
    // At the call the stack stands at -24, and the 4-byte return address goes to -28, which
    // becomes the callee's zero. Each caller offset therefore grows by 28: -24 turns into 4 and
    // -20 into 8.
    caller.spDelta = -24;
    caller.argumentBase = -40;
    caller.frame[{5, -4}] = {KnownBits::exact(1), std::nullopt};
    caller.frameAddressTaken = true;
    caller.stack[0x100] = KnownBits::exact(1);
    caller.stackRelative[1] = -16;
    caller.stackMemory[-32] = StackValue{KnownBits::exact(1), std::nullopt, 4, std::nullopt};
    // The last field says that the stored value is itself a stack address, so it has to move with
    // the slots: -16 becomes 12.
    caller.stackMemory[-24] = StackValue{KnownBits::exact(2), std::nullopt, 4, -16};
    caller.stackMemory[-20] = StackValue{KnownBits::exact(3), std::nullopt, 4, std::nullopt};

    const MachineState callee = MachineState::calleeEntryState(false, P32, caller);
    EXPECT_EQ(callee.gpr[3], KnownBits::exact(7));
    EXPECT_EQ(callee.origins[3], Origin::symbol("EBX" + sub0));
    EXPECT_FALSE(callee.origins[6]) << "a slot of the caller's frame means nothing in the callee";
    EXPECT_EQ(callee.spDelta, 0);
    EXPECT_EQ(callee.argumentBase, 0);
    EXPECT_TRUE(callee.frame.empty());
    EXPECT_TRUE(callee.stack.empty());
    EXPECT_FALSE(callee.frameAddressTaken);
    EXPECT_EQ(callee.stackRelative[1], 12);
    // The slot at -32 lies below the callee's zero and is dropped, leaving two of the three.
    ASSERT_EQ(callee.stackMemory.size(), 2u);
    EXPECT_EQ(callee.stackMemory.at(4).bits, KnownBits::exact(2));
    EXPECT_EQ(callee.stackMemory.at(4).stackAddress, 12);
    EXPECT_EQ(callee.stackMemory.at(8).bits, KnownBits::exact(3));

    // A tail jump pushes no return address, so the shift is only 24: -24 becomes 0, and the stack
    // address -16 becomes 8.
    const MachineState tail = MachineState::calleeEntryState(true, P32, caller);
    EXPECT_EQ(tail.stackMemory.at(0).bits, KnownBits::exact(2));
    EXPECT_EQ(tail.stackRelative[1], 8);

    // With the caller's stack level unknown no offset can be converted, so stack slots and stack
    // addresses are dropped. The callee still counts from its own zero.
    caller.spDelta.reset();
    const MachineState lost = MachineState::calleeEntryState(false, P32, caller);
    EXPECT_TRUE(lost.stackMemory.empty());
    EXPECT_FALSE(lost.stackRelative[1]);
    EXPECT_EQ(lost.spDelta, 0);
}

TEST(CallTest, CallTargetOrigins) {
    MachineState s;
    s.origins[3] = Origin::symbol("vtable");
    s.origins[0] = Origin::symbol("fn");
    // A call through memory yields a field of the base register's origin at the displacement,
    // while a call through a register yields that register's origin itself. No origin comes from a
    // register without one, from a jump, or from a direct call.
    EXPECT_EQ(MachineState::callTargetOrigin(decodeHex(P32, "ff5308"), P32, nullptr, s),
              Origin::field(Origin::symbol("vtable"), 8)); // call [ebx+8]
    EXPECT_EQ(MachineState::callTargetOrigin(decodeHex(P32, "ffd0"), P32, nullptr, s), Origin::symbol("fn")); // call eax
    EXPECT_EQ(MachineState::callTargetOrigin(decodeHex(P32, "ffd1"), P32, nullptr, s), std::nullopt); // call ecx
    EXPECT_EQ(MachineState::callTargetOrigin(decodeHex(P32, "ffe0"), P32, nullptr, s), std::nullopt); // jmp eax
    EXPECT_EQ(MachineState::callTargetOrigin(decodeHex(P32, "e800010000"), P32, nullptr, s), std::nullopt);
}

} // namespace
} // namespace kx
