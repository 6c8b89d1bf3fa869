/*
 * Checks how a MachineState resolves operands to known bits, effective addresses and value
 * origins. Most tests fill registers, stack cells, frame slots or globals by hand, build a context
 * with contextFor, and call readOperand, writeOperand, effectiveAddress or memoryOrigin. One test
 * instead runs encoded instructions. Bits that are not known must come back as unknown rather than
 * as a guess, so many expectations are an empty KnownBits or nullopt. Where image bytes matter, a
 * small hand-made image supplies them, and a value planted in a lower-priority source shows when a
 * read falls through too far.
 */
#include "analysis/MachineState.h"

#include <gtest/gtest.h>

#include "TrackingTestSupport.h"

namespace kx {
namespace {

using namespace test;

constexpr std::uint64_t smallImageBase = 0x400000;

// Headers, read-only data at 0x2000 holding 0x11223344 (at +0), an import
// slot at 0x2008, writable data at 0x3000 holding 0xA1B2C3D4.
ImageMemory smallImage() {
    // The values are stored low byte first, as x86 reads them. The bytes under the import slot at
    // 0x2008 stay zero, so a read that took them from the file would give a known 0 where the
    // tests expect unknown.
    Bytes bytes(0x800, 0);
    bytes[0x400] = 0x44; bytes[0x401] = 0x33; bytes[0x402] = 0x22; bytes[0x403] = 0x11;
    bytes[0x600] = 0xD4; bytes[0x601] = 0xC3; bytes[0x602] = 0xB2; bytes[0x603] = 0xA1;
    std::vector<ExecutableSection> sections = {
        {".rdata", 0x2000, 0x200, 0x400, 0x200, 0},
        {".data", 0x3000, 0x200, 0x600, 0x200, ImageMemory::writableSection},
    };
    return ImageMemory(std::make_shared<Bytes>(std::move(bytes)), smallImageBase, sections, 0x200, {{smallImageBase + 0x2008, "ExitProcess"}});
}

TEST(OperandAccessTest, RegisterOperandsHonourTheHighByteRule) {
    MachineState s;
    s.gpr[0] = KnownBits::exact(0x1234);
    s.gpr[4] = KnownBits::exact(0x7F);
    auto c = contextFor(L64);
    // Without a REX prefix, byte register 4 is AH, bits 8 to 15 of register 0: 0x1234 gives 0x12.
    // With REX the same number means the low byte of register 4, here 0x7F.
    EXPECT_EQ(s.readOperand(reg(4, 1), 8, c), (KnownBits{0x12, 0xFF}));
    c.rex = true;
    EXPECT_EQ(s.readOperand(reg(4, 1), 8, c), (KnownBits{0x7F, 0xFF}));
    // Immediates are known in all bits; the width only cuts the value.
    EXPECT_EQ(s.readOperand(X86Operand::Imm{-1, 1}, 16, c), (KnownBits{0xFFFF, all}));
    // x86 numbers its segment registers 0 to 5, so index 6 names none and must read as unknown.
    EXPECT_EQ(s.readOperand(X86Operand::Seg{6}, 16, c), KnownBits{});
}

TEST(OperandAccessTest, MemoryReadsTryStackCellsThenFrameSlotsThenGlobalsAndImage) {
    const ImageMemory image = smallImage();
    struct Case {
        const char* what;
        std::function<void(MachineState&)> prepare;
        X86Operand operand;
        bool tracksStack;
        bool assumesInitialData;
        KnownBits expected;
        bool usesInitialData;
    };
    // The operand [esp+8] with spDelta -0x20 resolves to key -0x18. The same operand also has a
    // frame slot holding 0x99, so a result of 0x99 would mean the read fell through to the frame
    // although the stack address was known.
    auto cell = [](std::int64_t key, int size, std::uint64_t v) {
        return [=](MachineState& s) {
            s.spDelta = -0x20;
            s.stackMemory[key] = StackValue{KnownBits::exact(v), std::nullopt, size, std::nullopt};
            s.frame[{4, 8}] = {KnownBits::exact(0x99), std::nullopt};
        };
    };
    auto frameSlot = [](MachineState& s) { s.frame[{5, -4}] = {KnownBits::exact(0xCAFE), std::nullopt}; };
    auto ebx = [](std::uint64_t v) { return [=](MachineState& s) { s.gpr[3] = KnownBits::exact(v); }; };
    // Expected values follow from the little-endian bytes: two bytes at 0x2001 are 33 22, so
    // 0x2233, and two at 0x3000 are D4 C3, so 0xC3D4. In the wrapping case 0xFFFFFFF0 + 0x402011
    // is 0x100402001, which cut to 32 bits is 0x402001, where the byte is 0x33.
    const Case cases[] = {
        {"stack cell of the read size", cell(-0x18, 4, 0x55), mem(4, 8, 4), true, false, {0x55, 0xFFFFFFFF}, false},
        {"stack cell of another size hides the frame", cell(-0x18, 8, 0x55), mem(4, 8, 4), true, false, {}, false},
        {"no stack cell", cell(-0x10, 4, 0x55), mem(4, 8, 4), true, false, {}, false},
        {"frame slot of word size", frameSlot, mem(5, -4, 4), false, false, {0xCAFE, 0xFFFFFFFF}, false},
        {"frame slot skipped at another size", frameSlot, mem(5, -4, 2), false, false, {}, false},
        {"read-only image", ebx(smallImageBase + 0x2000), mem(3, 0, 4), false, false, {0x11223344, 0xFFFFFFFF}, false},
        {"initial data not assumed", ebx(smallImageBase + 0x3000), mem(3, 0, 4), false, false, {}, false},
        {"initial data assumed", ebx(smallImageBase + 0x3000), mem(3, 0, 2), false, true, {0xC3D4, 0xFFFF}, true},
        {"import slot", ebx(smallImageBase + 0x2008), mem(3, 0, 4), false, false, {}, false},
        {"unknown base", [](MachineState&) {}, mem(3, 0, 4), false, false, {}, false},
        {"absolute address", [](MachineState&) {}, absolute(smallImageBase + 0x2001, 2), false, false, {0x2233, 0xFFFF}, false},
        {"address wraps to 32 bits", ebx(0xFFFFFFF0), mem(3, smallImageBase + 0x2001 + 0x10, 1), false, false, {0x33, 0xFF}, false},
    };
    for (const Case& c : cases) {
        MachineState s;
        c.prepare(s);
        // Each case gets a fresh state and context, since usedInitialData is set during a read and
        // would otherwise carry over into the next case.
        auto context = contextFor(P32, c.tracksStack, &image);
        context.assumesInitialData = c.assumesInitialData;
        const KnownBits got = s.readOperand(c.operand, 8 * c.operand.as<X86Operand::Mem>()->operand.sizeBytes, context);
        EXPECT_EQ(got.known, c.expected.known) << c.what;
        // The value is masked because bits outside the known mask carry no meaning.
        EXPECT_EQ(got.value & got.known, c.expected.value) << c.what;
        EXPECT_EQ(context.tracker.usedInitialData, c.usesInitialData) << c.what;
    }
}

TEST(OperandAccessTest, EffectiveAddressesWrapAndNeedKnownRegisters) {
    MachineState s;
    s.gpr[3] = KnownBits::exact(0xFFFFFFF0);
    auto c = contextFor(P32);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, cut to 0x10 in 32-bit mode.
    EXPECT_EQ(s.effectiveAddress(mem(3, 0x20, 4).as<X86Operand::Mem>()->operand, c), 0x10u);
    X86MemoryOperand indexed = mem(3, 8, 4).as<X86Operand::Mem>()->operand;
    indexed.index = 3; // [ebx+ebx*4+8]
    indexed.scale = 4;
    EXPECT_EQ(s.effectiveAddress(indexed, c), std::uint64_t((0xFFFFFFF0ull * 5 + 8) & 0xFFFFFFFF));
    // Register 1 was never set, so one unknown part leaves the whole address unknown even though
    // the base is known.
    indexed.index = 1;
    EXPECT_EQ(s.effectiveAddress(indexed, c), std::nullopt);
    X86MemoryOperand overridden = mem(3, 0, 4).as<X86Operand::Mem>()->operand;
    // Segment 4 is FS, whose base is not part of the offset, so a known ebx is not enough to give
    // an address.
    overridden.segmentOverride = 4;
    EXPECT_EQ(s.effectiveAddress(overridden, c), std::nullopt);
    EXPECT_EQ(s.effectiveAddress(mem(3, 0, 2).as<X86Operand::Mem>()->operand, contextFor(R16)), std::nullopt);
}

TEST(OperandAccessTest, ReadsNearTheTopOfTheAddressSpaceFindNothing) {
    Bytes bytes(0x400, 0xEE);
    const ImageMemory image(std::make_shared<Bytes>(bytes), 0, {}, 0x400, {});
    MachineState s;
    // The read starts at 0xFFFFFFFFFFFFFFFD, so its eighth byte would wrap round to address 4. The
    // image is mapped from address 0, so a bounds check that let the sum overflow would find bytes
    // there. The later read at 0x10 shows that the image does answer ordinary addresses.
    s.gpr[1] = KnownBits::exact(~std::uint64_t(0) - 2);
    auto c = contextFor(L64, false, &image);
    EXPECT_EQ(s.readOperand(mem(1, 0, 8), 64, c), KnownBits{});
    s.gpr[1] = KnownBits::exact(0x10);
    EXPECT_EQ(s.readOperand(mem(1, 0, 8), 64, c), KnownBits::exact(0xEEEEEEEEEEEEEEEE));
}

TEST(OperandAccessTest, GlobalWritesShadowTheImageAndOverlapsReadUnknown) {
    const ImageMemory image = smallImage();
    MachineState s;
    auto c = contextFor(P32, false, &image);
    const std::uint64_t a = smallImageBase + 0x2000;
    s.frameAddressTaken = true;
    s.frame[{5, -8}] = {KnownBits::exact(1), std::nullopt};
    s.writeOperand(absolute(a, 4), 0xDEADBEEF, all, c);
    EXPECT_EQ(s.readOperand(absolute(a, 4), 32, c), (KnownBits{0xDEADBEEF, 0xFFFFFFFF}));
    // The two bytes lie inside the four just written. Neither the written value nor the image's
    // 0x2233 may be returned, because the image no longer describes that memory.
    EXPECT_EQ(s.readOperand(absolute(a + 1, 2), 16, c), KnownBits{});
    EXPECT_EQ(s.frame.at({5, -8}).bits, KnownBits{}) << "a global write may reach the frame once its address escaped";
    // A write the tracker cannot place forgets every global but keeps the cell.
    s.writeOperand(mem(1, 0, 4), 0, 0, c);
    // The entry stays in the map with unknown bits. Were it erased, the next read would fall back
    // to the image and report the stale 0x11223344.
    EXPECT_EQ(s.globals.at(a).bits, KnownBits{});
    EXPECT_EQ(s.readOperand(absolute(a, 4), 32, c), KnownBits{});
}

TEST(OperandAccessTest, UnresolvedWritesSpareTheFrameWhileItsAddressIsPrivate) {
    MachineState s;
    s.spDelta = -16;
    s.stackMemory[-8] = StackValue{KnownBits::exact(7), std::nullopt, 4, std::nullopt};
    s.frame[{5, -4}] = {KnownBits::exact(8), std::nullopt};
    s.globals[0x5000] = GlobalValue{KnownBits::exact(9), 4};
    auto c = contextFor(P32, true);
    // Register 1 is unknown, so this store could go anywhere. It clears the global, but stack and
    // frame survive until frameAddressTaken says that a pointer to them may exist; the same store
    // is then repeated.
    s.writeOperand(mem(1, 0, 4), 0, 0, c);
    EXPECT_EQ(s.stackMemory.at(-8).bits, KnownBits::exact(7));
    EXPECT_EQ(s.frame.at({5, -4}).bits, KnownBits::exact(8));
    EXPECT_EQ(s.globals.at(0x5000).bits, KnownBits{});
    s.frameAddressTaken = true;
    s.writeOperand(mem(1, 0, 4), 0, 0, c);
    EXPECT_EQ(s.stackMemory.at(-8).bits, KnownBits{});
    EXPECT_EQ(s.frame.at({5, -4}).bits, KnownBits{});
}

TEST(OperandAccessTest, StackAndFrameStoresReplaceWhatTheyOverlap) {
    MachineState s;
    s.spDelta = -0x20;
    for (std::int64_t k : {-0x20, -0x18, -0x10, -0x8})
        s.stackMemory[k] = StackValue{KnownBits::exact(1), std::nullopt, 8, std::nullopt};
    auto c = contextFor(L64, true);
    // The store covers -0x18 to -0x09, so it removes the cells at -0x18 and -0x10 and leaves those
    // at -0x20 and -0x08. A 16-byte store leaves no cell of its own, which makes the count two.
    s.writeOperand(mem(4, 8, 16), 0, all, c); // 16 bytes at -0x18
    EXPECT_EQ(s.stackMemory.size(), 2u);
    EXPECT_EQ(s.stackMemory.count(-0x18), 0u);
    s.writeOperand(mem(4, 4, 4), 0xAB, all, c); // 4 bytes at -0x1C overlap the cell at -0x20
    EXPECT_EQ(s.stackMemory.count(-0x20), 0u);
    EXPECT_EQ(s.stackMemory.at(-0x1C), (StackValue{{0xAB, 0xFFFFFFFF}, std::nullopt, 4, std::nullopt}));

    MachineState f;
    f.frame[{5, -16}] = {KnownBits::exact(1), std::nullopt};
    f.frame[{5, -8}] = {KnownBits::exact(2), std::nullopt};
    f.frame[{4, -8}] = {KnownBits::exact(3), std::nullopt};
    auto p = contextFor(P32);
    // Bytes -10 and -9 touch the slot spanning -16 to -9 but not the one starting at -8. The slot
    // on register 4 has the same offset as a survivor but another base register, and is left
    // alone.
    f.writeOperand(mem(5, -10, 2), 5, all, p); // a slot spans 8 bytes for the overlap test
    EXPECT_EQ(f.frame.count({5, -16}), 0u);
    EXPECT_EQ(f.frame.count({5, -10}), 0u) << "only word-sized stores are kept";
    EXPECT_EQ(f.frame.count({5, -8}), 1u);
    EXPECT_EQ(f.frame.count({4, -8}), 1u);
}

TEST(OperandAccessTest, ChainsOfLoadsNestOriginsOnlySoDeep) {
    MachineState s;
    s.origins[0] = Origin::symbol("p");
    // Each load wraps the origin of rax in one more field, so a chain without a limit would nest
    // 100000 levels deep. Past the limit the origin is dropped altogether.
    for (int i = 0; i < 100000; ++i) run(s, L64, {"488b4008"}); // mov rax, [rax+8]
    EXPECT_FALSE(s.origins[0]);
    s.origins[0] = Origin::symbol("p");
    // A bare symbol counts as depth 1, so maxDepth - 1 loads reach exactly the deepest origin that
    // is still kept.
    for (int i = 1; i < Origin::maxDepth; ++i) run(s, L64, {"488b4008"});
    ASSERT_TRUE(s.origins[0]);
    EXPECT_EQ(s.origins[0]->depth(), Origin::maxDepth);
    EXPECT_EQ(s.origins[0]->inner().offset(), 8);
}

TEST(OperandAccessTest, SegmentWritesKeepSixteenBitsAndDropTheSymbol) {
    MachineState s;
    s.segmentSymbols[3] = "PSP";
    auto c = contextFor(R16);
    s.writeOperand(X86Operand::Seg{3}, 0x12345, all, c);
    EXPECT_EQ(s.segments[3], (KnownBits{0x2345, 0xFFFF}));
    EXPECT_TRUE(s.segmentSymbols.empty());
}

TEST(OperandAccessTest, MemoryOriginsNameImportsSlotsAndFields) {
    const ImageMemory image = smallImage();
    MachineState s;
    s.gpr[3] = KnownBits::exact(smallImageBase + 0x2008);
    s.origins[6] = Origin::symbol("this");
    s.spDelta = -0x10;
    // Distances count from the stack pointer at entry. With ebp at -8, [ebp-4] is key -0xC, the
    // saved cell. With edi at -0x20, [edi+4] is -0x1C, which seen from ebp is -0x14.
    s.stackRelative[5] = -8;
    s.stackRelative[7] = -0x20;
    s.stackMemory[-0xC] = StackValue{{}, Origin::symbol("saved"), 4, std::nullopt};
    auto plain = contextFor(P32, false, &image);
    auto tracked = contextFor(P32, true, &image);
    auto origin = [&](const X86Operand& op, const MachineState::Context& c) {
        return s.memoryOrigin(op.as<X86Operand::Mem>()->operand, c);
    };
    EXPECT_EQ(origin(mem(3, 0, 4), plain), Origin::symbol("ExitProcess"));
    // The slot has a name but no value: its content is filled in at load time, so the file's bytes
    // must not be read as the pointer.
    EXPECT_EQ(s.readOperand(mem(3, 0, 4), 32, plain), KnownBits{});
    EXPECT_EQ(origin(mem(5, -4, 4), tracked), Origin::symbol("saved"));
    EXPECT_EQ(origin(mem(5, 8, 4), tracked), Origin::local(5, 8));
    EXPECT_EQ(origin(mem(7, 4, 4), tracked), Origin::local(5, -0x14)) << "named from the frame pointer";
    EXPECT_EQ(origin(mem(4, 4, 4), plain), Origin::local(4, 4));
    EXPECT_EQ(origin(mem(6, 0x10, 4), plain), Origin::field(Origin::symbol("this"), 0x10));
    EXPECT_EQ(origin(mem(1, 0, 4), plain), std::nullopt);
    EXPECT_EQ(origin(absolute(0x10, 4), plain), std::nullopt);
}

} // namespace
} // namespace kx
