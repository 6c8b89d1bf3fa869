/*
 * Checks how a MachineState is turned into the text rows that show registers, stack slots,
 * segments and flags. The tests fill the state's fields directly, without executing instructions,
 * and mostly compare whole rows, so name, value text, the marker set on "= ..." values and the
 * note must all agree. Small callbacks supply the texts for origins, slots and values, which keeps
 * the expected strings predictable.
 */
#include "analysis/MachineState.h"

#include <gtest/gtest.h>

#include "TrackingTestSupport.h"

namespace kx {
namespace {

using namespace test;
using Row = MachineState::DisplayRow;

const std::string esp0 = "ESP\xE2\x82\x80";
const std::string rsp0 = "RSP\xE2\x82\x80";
const std::string minus = "\xE2\x88\x92";

std::string originText(const Origin& o) { return o.kind() == Origin::Kind::symbol ? o.name() : "slot"; }
std::optional<std::string> note(std::uint64_t v) { return "v" + std::to_string(v); }
// Shows which base register was chosen as well as the offset: {4, 8} becomes "[4,8]".
std::string slotName(int base, std::int64_t offset) { return "[" + std::to_string(base) + "," + std::to_string(offset) + "]"; }

TEST(RegisterRowsTest, RegisterValuesByKnowledge) {
    struct Case {
        const char* what;
        X86AddressMode mode;
        int reg;
        std::function<void(MachineState&)> prepare;
        // False passes a null origin callback, and the row then falls back to the register's known
        // bits.
        bool withOriginText;
        Row expected;
    };
    const Case cases[] = {
        {"stack distance below", P32, 4, [](MachineState& s) { s.spDelta = -0x18; }, true, {"ESP", "= " + esp0 + minus + "18h", true, {}}},
        {"stack distance in upper-case digits", P32, 4, [](MachineState& s) { s.spDelta = -0x2C; }, true, {"ESP", "= " + esp0 + minus + "2Ch", true, {}}},
        {"stack distance zero", P32, 4, [](MachineState& s) { s.spDelta = 0; }, true, {"ESP", "= " + esp0, true, {}}},
        {"the entry stack pointer of long mode", L64, 4, [](MachineState& s) { s.spDelta = 8; }, true, {"RSP", "= " + rsp0 + "+8h", true, {}}},
        {"low byte known", P32, 0, [](MachineState& s) { s.gpr[0] = {0x41, 0xFF}; }, true, {"EAX", "??????41", false, {}}},
        {"origin shown", P32, 3, [](MachineState& s) { s.origins[3] = Origin::symbol("EBX0"); }, true, {"EBX", "= EBX0", true, {}}},
        {"origin without its text", P32, 3, [](MachineState& s) { s.origins[3] = Origin::symbol("EBX0"); }, false, {"EBX", "????????", false, {}}},
        {"distance wins over bytes", P32, 6,
         [](MachineState& s) { s.gpr[6] = KnownBits::exact(5); s.stackRelative[6] = -0x20; }, true,
         {"ESI", "= " + esp0 + minus + "20h", true, {}}},
        {"known value with its note", P32, 7, [](MachineState& s) { s.gpr[7] = KnownBits::exact(0x1000000ff); }, true,
         {"EDI", "000000FF", false, "v255"}},
        {"long mode needs all 64 bits", L64, 7, [](MachineState& s) { s.gpr[7] = {0xff, 0xFFFFFFFF}; }, true,
         {"RDI", "????????000000FF", false, {}}},
        {"real mode names", R16, 1, [](MachineState& s) { s.gpr[1] = KnownBits::exact(0x1234); }, true, {"CX", "1234", false, "v4660"}},
    };
    for (const Case& c : cases) {
        MachineState s;
        c.prepare(s);
        const auto rows = s.registerRows(c.mode, c.withOriginText ? MachineState::OriginText(originText) : nullptr, note);
        // Fatal on a mismatch, because the next line indexes the rows by register number.
        ASSERT_EQ(rows.size(), c.mode == L64 ? 16u : 8u) << c.what;
        EXPECT_EQ(rows[std::size_t(c.reg)], c.expected) << c.what;
    }
}

TEST(RegisterRowsTest, StackRowsPreferTrackedCellsOverFrameSlots) {
    MachineState s;
    s.frame[{5, -8}] = {KnownBits::exact(0x11223344), std::nullopt};
    s.frame[{4, 4}] = {{}, Origin::symbol("arg")};
    s.frame[{4, 8}] = {{}, std::nullopt};
    s.stackMemory[-4] = StackValue{KnownBits::exact(0xAB), std::nullopt, 4, std::nullopt};
    s.stackMemory[-8] = StackValue{{}, Origin::symbol("saved"), 8, std::nullopt};
    s.stackMemory[-12] = StackValue{{}, std::nullopt, 4, std::nullopt};
    // Without the frame or stack pointer's distance the cells give no rows.
    EXPECT_EQ(s.stackRows(P32, slotName, originText),
              (std::vector<Row>{{"[4,4]", "= arg", true, {}}, {"[5,-8]", "11223344", false, {}}}));
    // Cells are named by their distance from the stack pointer: with it at -16, the cell at -8
    // gives -8 - (-16) = 8, hence [4,8]. The cell at -12 has neither known bits nor an origin and
    // yields no row, and the frame slots no longer appear.
    s.spDelta = -16;
    EXPECT_EQ(s.stackRows(L64, slotName, originText, note),
              (std::vector<Row>{{"[4,8]", "= saved", true, {}}, {"[4,12]", "000000AB", false, "v171"}}));
    // With both distances known the frame pointer names the cell: -8 - (-4) = -4.
    s.stackRelative[5] = -4;
    EXPECT_EQ(s.stackRows(L64, slotName, originText).front().name, "[5,-4]");
}

TEST(RegisterRowsTest, SegmentAndFlagRows) {
    MachineState s;
    s.segments[1] = KnownBits::exact(0x1234);
    // This segment has no known bits, so its symbol supplies the text, without the "= " used for
    // register origins.
    s.segmentSymbols[3] = "PSP";
    const auto rows = s.segmentRows(R16);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1], (Row{"CS", "1234", false, {}}));
    EXPECT_EQ(rows[3], (Row{"DS", "PSP", false, {}}));
    EXPECT_EQ(rows[5], (Row{"GS", "????", false, {}}));
    EXPECT_TRUE(s.segmentRows(L64).empty());

    // The pair is the value, then the mask of known bits: CF is known to be set, DF known to be
    // clear, and the other six print as question marks.
    s.flags = {MachineState::cf, MachineState::cf | MachineState::df};
    std::string values;
    std::string names;
    for (const Row& r : s.flagRows()) {
        names += r.name + " ";
        values += r.value;
    }
    EXPECT_EQ(names, "CF PF AF ZF SF IF DF OF ");
    EXPECT_EQ(values, "1?????0?");
}

} // namespace
} // namespace kx
