/*
 * Runs short encoded x86 instructions on a MachineState and checks what the state still claims to
 * know afterwards. A test fills in registers, flags, segments or stack facts, passes hex code to
 * execute or to the run helper, and compares the result. A KnownBits value is written as the value
 * followed by the mask of known bits, so {0x1000, ~0xFF} means that all but the low byte is known.
 * Registers are indexed by their hardware number: 0 is rax, 1 rcx, 2 rdx, 3 rbx, 4 rsp, 5 rbp, 6
 * rsi, 7 rdi. Most expectations concern forgetting, since a stale value still marked as known
 * would mislead whatever reads the state.
 */
#include "analysis/MachineState.h"

#include <gtest/gtest.h>

#include "TrackingTestSupport.h"

namespace kx {
namespace {
namespace x86_execute {

using namespace test;
using S = MachineState;

// Every register gets its own value, 0x1000 plus its number, so a value that ends up in the wrong
// register shows. The flags are known to be zero, not unknown.
MachineState allRegistersKnown() {
    MachineState s;
    for (int i = 0; i < 16; ++i) s.gpr[std::size_t(i)] = KnownBits::exact(0x1000 + std::uint64_t(i));
    s.flags = KnownBits::exact(0);
    return s;
}

// Sets bit i when at least one of the low 32 bits of register i is unknown. A partly forgotten
// register, for example after a write to al, therefore counts as forgotten.
std::uint32_t unknownRegisters(const MachineState& s) {
    std::uint32_t mask = 0;
    for (int i = 0; i < 16; ++i)
        if (s.gpr[std::size_t(i)].truncated(32).known != 0xFFFFFFFF) mask |= 1u << i;
    return mask;
}

TEST(ExecuteTest, InstructionsForgetEveryRegisterTheyWrite) {
    struct Case {
        X86AddressMode mode;
        const char* hex;
        const char* text;
        std::uint32_t forgotten; // registers whose low 32 bits are no longer known
    };
    // Bit n of the mask stands for register n, so 1u << 0 | 1u << 2 is rax and rdx. The set may be
    // wider than what the processor writes: lodsb also forgets rdx. That only loses knowledge,
    // while a register missing from the set would keep an outdated value. leave forgets all
    // sixteen, but int 3 and the real mode call spare the stack pointer, bit 4.
    const Case cases[] = {
        {L64, "0fafca", "imul ecx, edx", 1u << 1},
        {L64, "6bca03", "imul ecx, edx, 3", 1u << 1},
        {L64, "f7e9", "imul ecx", 1u << 0 | 1u << 2},
        {L64, "0fa2", "cpuid", 0xF},
        {L64, "0f05", "syscall", 1u << 0 | 1u << 1 | 1u << 2 | 1u << 11},
        {L64, "ac", "lodsb", 1u << 0 | 1u << 2 | 1u << 6},
        {L64, "f3ac", "rep lodsb", 1u << 0 | 1u << 1 | 1u << 2 | 1u << 6},
        {L64, "0fc1d8", "xadd eax, ebx", 1u << 0 | 1u << 3},
        {L64, "0fb1d1", "cmpxchg ecx, edx", 1u << 0 | 1u << 1},
        {L64, "0fc708", "cmpxchg8b [rax]", 1u << 0 | 1u << 2},
        {L64, "480fc708", "cmpxchg16b [rax]", 1u << 0 | 1u << 2},
        {L64, "0f32", "rdmsr", 1u << 0 | 1u << 2},
        {L64, "0f31", "rdtsc", 1u << 0 | 1u << 2},
        {L64, "0f01f9", "rdtscp", 1u << 0 | 1u << 1 | 1u << 2},
        {L64, "6c", "insb", 1u << 7},
        {L64, "6e", "outsb", 1u << 6},
        {P32, "f36c", "rep insb", 1u << 1 | 1u << 7},
        {L64, "ab", "stosd", 1u << 1 | 1u << 6 | 1u << 7},
        {L64, "0f44c1", "cmovz eax, ecx", 1u << 0},
        {L64, "0fc9", "bswap ecx", 1u << 1},
        {L64, "d1c0", "rol eax, 1", 1u << 0},
        {L64, "c9", "leave", 0xFFFF},
        {L64, "cd03", "int 3", 0xFFFF & ~(1u << 4)},
        {R16, "e80000", "call in real mode", 0xFFFF & ~(1u << 4)},
        {L64, "90", "nop", 0},
        {L64, "f390", "pause", 0},
        {L64, "9b", "wait", 0},
        {L64, "eb0e", "jmp", 0},
        {L64, "740e", "jz", 0},
        {L64, "c3", "ret", 0},
    };
    for (const Case& c : cases) {
        MachineState s = allRegistersKnown();
        s.execute(decodeHex(c.mode, c.hex), c.mode, nullptr, false, false);
        // Outside 64-bit mode only the first eight registers exist, so the upper half of the mask
        // is left out of the comparison.
        const std::uint32_t limit = c.mode == L64 ? 0xFFFF : 0xFF;
        EXPECT_EQ(unknownRegisters(s) & limit, c.forgotten & limit) << c.text;
    }
}

TEST(ExecuteTest, ImulWritesItsDestination) {
    MachineState s;
    // The mov makes ecx known first. Without it the check would pass even if imul did not touch
    // its destination.
    run(s, L64, {"b901000000", "0fafca"}); // mov ecx, 1; imul ecx, edx
    EXPECT_EQ(s.gpr[1].truncated(32).known, 0u);
}

TEST(ExecuteTest, StringPortOperandsAreMemoryAndNeverTouchHighBytes) {
    for (const char* hex : {"6c", "6d", "6e", "6f"}) { // ins and outs, byte and word forms
        // The full 64-bit values are compared, so a write to a single byte such as BH would show.
        MachineState s = allRegistersKnown();
        s.execute(decodeHex(P32, hex), P32, nullptr, false, false);
        EXPECT_EQ(s.gpr[3], KnownBits::exact(0x1003)) << hex << ": BH stays";
        EXPECT_EQ(s.gpr[2], KnownBits::exact(0x1002)) << hex << ": the port is read, not written";
    }
}

TEST(ExecuteTest, RexNinetyIsAnExchangeWithR8) {
    MachineState s;
    s.gpr[0] = KnownBits::exact(1);
    s.gpr[8] = KnownBits::exact(2);
    // 90 alone is nop, but with the REX.B prefix 41 it exchanges eax and r8d. The plain 90 that
    // follows must leave the swapped values alone.
    run(s, L64, {"4190"}); // xchg r8d, eax
    EXPECT_EQ(s.gpr[0], KnownBits::exact(2));
    EXPECT_EQ(s.gpr[8], KnownBits::exact(1));
    run(s, L64, {"90"});
    EXPECT_EQ(s.gpr[0], KnownBits::exact(2));
}

TEST(ExecuteTest, FlagsOfTheFlagInstructions) {
    // The default start has no known flag, so whatever is known at the end was established by the
    // instructions.
    auto flagsAfter = [](std::initializer_list<std::string_view> hexes, KnownBits start = {}) {
        MachineState s;
        s.flags = start;
        run(s, L64, hexes);
        return s.flags;
    };
    EXPECT_EQ(flagsAfter({"f5"}).known & S::cf, 0u) << "cmc of an unknown carry";
    // clc makes the carry a known 0 and cmc turns it into a known 1. No other flag becomes known.
    EXPECT_EQ(flagsAfter({"f8", "f5"}), (KnownBits{S::cf, S::cf}));
    // stc, cld and sti: the direction flag is in the known mask but not in the value, because it
    // is known to be clear.
    EXPECT_EQ(flagsAfter({"f9", "fc", "fb"}), (KnownBits{S::cf | S::ifFlag, S::cf | S::df | S::ifFlag}));
    // popf takes its flags from the stack, so even the known direction flag is lost.
    EXPECT_EQ(flagsAfter({"9d"}, KnownBits::exact(S::df)), KnownBits{}) << "popf";
    EXPECT_EQ(flagsAfter({"9c"}, KnownBits::exact(S::cf)), KnownBits::exact(S::cf)) << "pushf";
    EXPECT_EQ(flagsAfter({"a6"}, KnownBits::exact(S::cf)).known & S::statusFlags, 0u) << "cmpsb";
    // stosd, cmovz, setnz and bswap write no flags, so the complete starting knowledge survives.
    EXPECT_EQ(flagsAfter({"ab", "0f44c1", "0f95c0", "0fc9"}, KnownBits::exact(S::cf)), KnownBits::exact(S::cf));
    // rol drops all status flags, although the processor changes only carry and overflow. The
    // direction flag is not a status flag and stays known.
    EXPECT_EQ(flagsAfter({"d1c0"}, KnownBits::exact(S::df)), (KnownBits{S::df, ~S::statusFlags})) << "rol";
}

TEST(ExecuteTest, PartialWritesOfConditionalInstructions) {
    MachineState s = allRegistersKnown();
    run(s, L64, {"0f95c0"}); // setnz al
    // Only the low byte becomes unknown; the rest of 0x1000 stays.
    EXPECT_EQ(s.gpr[0], (KnownBits{0x1000, ~0xFFull}));
    run(s, L64, {"0f44c1"}); // cmovz eax, ecx
    // In 64-bit mode a 32-bit cmov clears the upper half even if the condition fails, so those
    // bits are known zeros. The low half is unknown although the flags are known here, because the
    // condition is not evaluated.
    EXPECT_EQ(s.gpr[0], (KnownBits{0, ~0xFFFFFFFFull}));
}

TEST(ExecuteTest, SegmentLoadsForgetEverySegment) {
    MachineState s;
    s.segments.fill(KnownBits::exact(0x1234));
    s.segmentSymbols[0] = "PSP";
    s.segmentSymbols[3] = "PSP";
    s.gpr[6] = KnownBits::exact(1);
    // lds writes only ds and si, yet all segments and their symbols are dropped. Two symbols are
    // set beforehand so that a partial cleanup would show.
    run(s, R16, {"c537"}); // lds si, [bx]
    for (const KnownBits& seg : s.segments) EXPECT_EQ(seg, KnownBits{});
    EXPECT_TRUE(s.segmentSymbols.empty());
    EXPECT_EQ(s.gpr[6].truncated(16).known, 0u);
}

TEST(ExecuteTest, AddressLoads) {
    struct Case {
        X86AddressMode mode;
        const char* hex;
        const char* text;
        std::function<void(S&)> prepare;
        KnownBits rax;
    };
    // Fills rbx and, if a value is given, rcx. Without one, rcx stays unknown and the sum cannot
    // be known.
    auto regs = [](std::uint64_t b, std::optional<std::uint64_t> c) {
        return [=](S& s) {
            s.gpr[3] = KnownBits::exact(b);
            if (c) s.gpr[1] = KnownBits::exact(*c);
        };
    };
    // The first case is 0x1000 + 2 * 4 + 8 = 0x1010. The rip case counts from the end of the
    // 7-byte instruction at 0x1000, which gives 0x1107. With 16-bit addressing 0xFFFF + 2 wraps to
    // 1. lea ax knows only 16 bits of its result, because the rest of the register was unknown and
    // is kept.
    const Case cases[] = {
        {P32, "8d448b08", "lea eax, [ebx+ecx*4+8]", regs(0x1000, 2), KnownBits::exact(0x1010)},
        {P32, "8d448b08", "lea eax, [ebx+ecx*4+8], ecx unknown", regs(0x1000, std::nullopt), {0, ~0xFFFFFFFFull}},
        {L64, "488d0500010000", "lea rax, [rip+0x100]", {}, KnownBits::exact(0x1000 + 7 + 0x100)},
        {L64, "678d0419", "lea eax, [ecx+ebx]", regs(0xFFFFFFFF, 0x1FFFFFFFF), KnownBits::exact(0xFFFFFFFE)},
        // The sum wraps at the address size even when the destination is wider.
        {L64, "67488d0419", "lea rax, [ecx+ebx]", regs(0xFFFFFFFF, 2), KnownBits::exact(1)},
        {R16, "66678d0419", "lea eax, [ecx+ebx]", regs(0xFFFFFFFF, 2), KnownBits::exact(1)},
        {R16, "668d00", "lea eax, [bx+si]", [](S& s) { s.gpr[3] = KnownBits::exact(0xFFFF); s.gpr[6] = KnownBits::exact(2); }, KnownBits::exact(1)},
        {R16, "8d00", "lea ax, [bx+si]", [](S& s) { s.gpr[3] = KnownBits::exact(0x8000); s.gpr[6] = KnownBits::exact(2); }, {0x8002, 0xFFFF}},
    };
    for (const Case& c : cases) {
        MachineState s;
        // The rip case has no preparation, and calling an empty std::function would throw.
        if (c.prepare) c.prepare(s);
        run(s, c.mode, {c.hex});
        EXPECT_EQ(s.gpr[0].known, c.rax.known) << c.text;
        // Bits outside the known mask carry no meaning, so they are masked off before the values
        // are compared.
        EXPECT_EQ(s.gpr[0].value & s.gpr[0].known, c.rax.value) << c.text;
    }
    MachineState s;
    run(s, L64, {"488d6c2410"}); // lea rbp, [rsp+16] with RSP unknown
    // The flag is set even though the address itself cannot be computed.
    EXPECT_TRUE(s.frameAddressTaken);
}

TEST(ExecuteTest, SignExtensionsOfTheAccumulator) {
    struct Case {
        const char* hex;
        const char* text;
        KnownBits rax, rdx;
        int target;
        KnownBits expected;
    };
    // With a known sign, 0x80 in al becomes 0xFF80. With an unknown sign the whole destination is
    // forgotten, even the copied low bits: cdqe drops the 31 bits it knew. Size matters too: cwd
    // keeps the upper part 0x1234 of edx, while cdq clears the upper half of rdx, which is
    // therefore known even when the sign is not.
    const Case cases[] = {
        {"6698", "cbw", KnownBits::exact(0x80), {}, 0, KnownBits::exact(0xFF80)},
        {"6698", "cbw, sign unknown", {0, ~0x80ull}, {}, 0, {0, ~0xFFFFull}},
        {"98", "cwde", {0x8000, ~0xFFFF0000FFFF0000ull | 0xFFFF}, {}, 0, KnownBits::exact(0xFFFF8000)},
        {"98", "cwde, sign unknown", {}, {}, 0, {0, ~0xFFFFFFFFull}},
        {"4898", "cdqe", KnownBits::exact(0x80000000), {}, 0, KnownBits::exact(0xFFFFFFFF80000000)},
        {"4898", "cdqe, sign unknown", {0, 0x7FFFFFFF}, {}, 0, {}},
        {"6699", "cwd", KnownBits::exact(0x8000), KnownBits::exact(0x12340000), 2, KnownBits::exact(0x1234FFFF)},
        {"6699", "cwd, sign unknown", {}, KnownBits::exact(0x12340000), 2, {0x12340000, ~0xFFFFull}},
        {"99", "cdq", KnownBits::exact(0x80000000), {}, 2, KnownBits::exact(0xFFFFFFFF)},
        {"99", "cdq, sign unknown", {}, KnownBits::exact(5), 2, {0, ~0xFFFFFFFFull}},
        {"4899", "cqo", KnownBits::exact(1ull << 63), {}, 2, KnownBits::exact(~0ull)},
        {"4899", "cqo, sign unknown", {}, KnownBits::exact(5), 2, {}},
    };
    for (const Case& c : cases) {
        MachineState s;
        s.gpr[0] = c.rax;
        s.gpr[2] = c.rdx;
        // Gives the destination an origin first, so the check below proves that the instruction
        // removes it.
        s.origins[std::size_t(c.target)] = Origin::symbol("x");
        run(s, L64, {c.hex});
        const KnownBits got = s.gpr[std::size_t(c.target)];
        EXPECT_EQ(got.known, c.expected.known) << c.text;
        EXPECT_EQ(got.value & got.known, c.expected.value) << c.text;
        EXPECT_FALSE(s.origins[std::size_t(c.target)]) << c.text;
    }
}

TEST(ExecuteTest, TheStepRecordsUseOfInitialData) {
    Bytes bytes(0x400, 0);
    bytes[0x200] = 0x42;
    // The section maps rva 0x1000 to file offset 0x200, so address 0x401000 reads the byte set
    // above. The section is writable, so its file content counts as known only under the
    // assumption that it is unchanged.
    const ImageMemory image(std::make_shared<Bytes>(bytes), 0x400000,
                            {{".data", 0x1000, 0x200, 0x200, 0x200, ImageMemory::writableSection}}, 0x200, {});
    for (bool assumes : {false, true}) {
        MachineState s;
        StepSettings settings;
        settings.image = &image;
        settings.assumesInitialData = assumes;
        run(s, P32, {"a100104000"}, settings); // mov eax, [0x401000]
        EXPECT_EQ(s.usesInitialData, assumes);
        // All 64 bits are known after a 32-bit load, because the upper half is zero.
        EXPECT_EQ(s.gpr[0].known == ~0ull, assumes);
    }
}

TEST(ExecuteTest, RealModeNeverTracksStackDistances) {
    MachineState s;
    s.spDelta = 0;
    s.argumentBase = 0;
    // The distance starts as a known 0 and must become unknown instead of -2. As a result, bp gets
    // no distance from sp and the pushed value is not recorded.
    run(s, R16, {"55", "89e5"}, StepSettings{nullptr, false, true, {}}); // push bp; mov bp, sp
    EXPECT_FALSE(s.spDelta) << "the push moved an unknown stack pointer";
    EXPECT_FALSE(s.stackRelative[5]);
    EXPECT_TRUE(s.stackMemory.empty());
}

TEST(ExecuteTest, LeaveDropsFrameSlotsAndUntrackedDistances) {
    MachineState s;
    // leave takes the stack pointer from ebp and then pops ebp, so a slot recorded under register
    // 5 no longer describes the same memory.
    s.frame[{5, -4}] = {KnownBits::exact(1), std::nullopt};
    s.spDelta = -8;
    s.stackRelative[5] = -4;
    run(s, P32, {"c9"});
    EXPECT_TRUE(s.frame.empty());
    EXPECT_FALSE(s.spDelta) << "nothing follows the stack pointer when the stack is not tracked";
    EXPECT_FALSE(s.stackRelative[5]);
}

TEST(ExecuteTest, LeaveKeepsOriginsForTheStackStep) {
    MachineState s;
    s.origins[3] = Origin::symbol("RBX\xE2\x82\x80");
    s.gpr[3] = KnownBits::exact(1);
    run(s, L64, {"c9"});
    EXPECT_EQ(s.gpr[3], KnownBits{});
    // The value of rbx is forgotten but its origin stays, so the two are cleared independently.
    // The sign extensions above, in contrast, remove the origin of the register they write.
    EXPECT_EQ(s.origins[3], Origin::symbol("RBX\xE2\x82\x80"));
}

} // namespace x86_execute
} // namespace
} // namespace kx
