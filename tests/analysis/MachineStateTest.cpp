/*
 * Checks how a register write changes the tracked machine state and which derived facts it must
 * discard. Each register holds a value with a mask of its known bits, and beside it lie its
 * origin, its distance from the stack and the frame slots addressed through it. A write has to
 * keep these in step, or later steps would trust stale facts. Equality must see each difference
 * between states, and the texts for register assumptions must convert both ways.
 */
#include "analysis/MachineState.h"
#include "analysis/RegisterAssumption.h"

#include <gtest/gtest.h>

#include "TrackingTestSupport.h"

namespace kx {
namespace {

using test::all;

TEST(MachineStateTest, RegisterWritesFollowTheirWidth) {
    struct Case {
        const char* what;
        int index, size;
        bool high;
        std::uint64_t value, known;
        KnownBits before, after;
    };
    const KnownBits unknown{};
    // The last row writes 0xAB with only its low four bits known. The byte's upper half becomes
    // unknown, and the bits above the byte stay known, hence the mask ~0xF0. A 4-byte write
    // differs from the smaller ones: it clears the upper half, which is then known even if the
    // written value is not.
    const Case cases[] = {
        {"4 bytes zero the upper half", 0, 4, false, 0x12345678, 0xFFFFFFFF, unknown, {0x12345678, all}},
        {"4 bytes of unknown keep the upper half known zero", 0, 4, false, 0, 0, KnownBits::exact(all), {0, ~0xFFFFFFFFull}},
        {"2 bytes leave the rest", 0, 2, false, 0xBEEF, 0xFFFF, unknown, {0xBEEF, 0xFFFF}},
        {"2 bytes over known bits", 0, 2, false, 0xBEEF, 0xFFFF, KnownBits::exact(0x1111222233334444),
         KnownBits::exact(0x111122223333BEEF)},
        {"8 bytes replace both fields", 0, 8, false, 5, 0xF0, KnownBits::exact(9), {5, 0xF0}},
        {"high byte of register 0", 4, 1, true, 0xAB, 0xFF, KnownBits::exact(0x1234), KnownBits::exact(0xAB34)},
        {"low byte", 0, 1, false, 0xAB, 0x0F, KnownBits::exact(0x1234), {0x12AB, ~0xF0ull}},
    };
    for (const Case& c : cases) {
        MachineState s;
        s.gpr[0] = c.before;
        // Both origins are set so that a high-byte write, which uses index 4 for register 0, shows
        // which one it drops.
        s.origins[0] = Origin::symbol("x");
        s.origins[4] = Origin::symbol("sp");
        s.writeRegister(c.index, c.size, c.high, c.value, c.known);
        EXPECT_EQ(s.gpr[0].known, c.after.known) << c.what;
        // Bits outside the mask mean nothing, so they are masked off before comparing.
        EXPECT_EQ(s.gpr[0].value & s.gpr[0].known, c.after.value & c.after.known) << c.what;
        EXPECT_FALSE(s.origins[0]) << c.what;
        EXPECT_TRUE(s.origins[4]) << c.what << ": a high-byte write touches register 0, never register 4";
    }
}

TEST(MachineStateTest, FrameAndStackPointerWritesDropWhatHangsOnThem) {
    MachineState s;
    // Slots are keyed by base register and offset; one hangs on register 4 and one on register 5,
    // so each write below can be seen to drop only its own.
    s.frame[{4, 8}] = {KnownBits::exact(1), std::nullopt};
    s.frame[{5, -8}] = {KnownBits::exact(2), std::nullopt};
    s.spDelta = -16;
    s.stackRelative[5] = -8;
    s.writeRegister(5, 8, false, 0, 0);
    EXPECT_EQ(s.frame.count({5, -8}), 0u);
    EXPECT_EQ(s.frame.count({4, 8}), 1u);
    EXPECT_EQ(s.spDelta, -16);
    EXPECT_FALSE(s.stackRelative[5]);
    s.writeRegister(4, 4, false, 0, 0);
    EXPECT_TRUE(s.frame.empty());
    EXPECT_FALSE(s.spDelta);
    // An index outside the registers changes nothing.
    const MachineState before = s;
    s.writeRegister(16, 8, false, 1, all);
    // High bytes exist only for indexes 4 to 7, so index 3 is refused.
    s.writeRegister(3, 1, true, 1, all);
    EXPECT_EQ(s, before);
}

TEST(MachineStateTest, EqualityComparesEveryField) {
    EXPECT_EQ(MachineState::init(), MachineState::init());
    MachineState a;
    a.usesStackAssumption = true;
    EXPECT_NE(a, MachineState::init());
    MachineState b;
    b.origins[3] = Origin::field(Origin::symbol("PEB"), 8);
    MachineState c;
    // The origin is built a second time, so equality must compare contents and not object
    // identity.
    c.origins[3] = Origin::field(Origin::symbol("PEB"), 8);
    EXPECT_EQ(b, c);
    c.origins[3] = Origin::field(Origin::symbol("PEB"), 16);
    EXPECT_NE(b, c);
    c.origins[3] = Origin::field(Origin::local(5, 8), 8);
    EXPECT_NE(b, c);
}

TEST(MachineStateTest, RegisterAssumptionAcceptsExactlyItsRawValues) {
    EXPECT_EQ(registerAssumptionFromRaw("loader"), RegisterAssumption::loader);
    EXPECT_EQ(registerAssumptionFromRaw("symbolicEntry"), RegisterAssumption::symbolicEntry);
    EXPECT_EQ(registerAssumptionFromRaw("undefined"), RegisterAssumption::undefined);
    EXPECT_FALSE(registerAssumptionFromRaw("Loader"));
    EXPECT_FALSE(registerAssumptionFromRaw(""));
    // The round trip makes a newly added assumption fail here until its raw text is recognised
    // too.
    for (RegisterAssumption a : allRegisterAssumptions) EXPECT_EQ(registerAssumptionFromRaw(rawValue(a)), a);
}

} // namespace
} // namespace kx
