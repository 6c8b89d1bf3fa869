/*
 * Checks how the machine state is turned into display rows for registers, flags and stack slots. A
 * row holds a name, a value text, a mark that is true for values expressed through the entry
 * state, and an optional symbol name supplied by the naming callback. The tests set up a state,
 * ask for the rows and compare text, order and marks.
 */
#include "analysis/A64MachineState.h"

#include <gtest/gtest.h>

#include "A64TestSupport.h"

namespace kx {
namespace {

using S = A64MachineState;
using Row = S::Row;
// One question mark stands for each hex digit of a 64-bit value.
const std::string unknown16(16, '?');

std::string valueOf(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& r : rows)
        if (r.name == name) return r.value;
    return "<none>";
}

TEST(A64RowsTest, EntryStateRows) {
    const std::vector<Row> rows = S::init(true).registerRows(nullptr);
    // The 32 rows are x0 to x28, then fp, lr and sp. The subscript zero in a text marks a value as
    // it was on entry.
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(rows[0], (Row{"x0", unknown16, false, std::nullopt}));
    EXPECT_EQ(rows[18].value, unknown16);
    EXPECT_EQ(rows[19], (Row{"x19", "= x19\u2080", true, std::nullopt}));
    EXPECT_EQ(rows[28].value, "= x28\u2080");
    EXPECT_EQ(rows[29], (Row{"fp", "= fp\u2080", true, std::nullopt}));
    EXPECT_EQ(rows[30], (Row{"lr", "= lr\u2080", true, std::nullopt}));
    EXPECT_EQ(rows[31], (Row{"sp", "= SP\u2080", true, std::nullopt}));
    EXPECT_EQ(S::init(false).registerRows(nullptr)[31], (Row{"sp", unknown16, false, std::nullopt}));
    const std::vector<Row> flags = S::init(true).flagRows();
    ASSERT_EQ(flags.size(), 4u);
    EXPECT_EQ(flags[0], (Row{"N", "?", false, std::nullopt}));
    EXPECT_EQ(flags[3].name, "V");
}

TEST(A64RowsTest, RegisterValueTexts) {
    S s = S::init(true);
    // Offsets print as hex without a prefix and with the Unicode minus sign, so -0x20 becomes
    // "−20".
    s.stackRelative[0] = -0x20;
    s.stackRelative[1] = 0x18;
    // Only the low eight bits are known, which gives fourteen question marks and then 7F.
    s.x[2] = {0x7F, 0xFF};
    s.x[3] = KnownBits::exact(0x100003F10);
    // A single known bit does not fill a hex digit, so the text is all question marks, yet it
    // still displaces the entry value text.
    s.x[19] = {1, 1}; // some known bits win over the entry value
    s.flags = A64Flags::known(true, false, true, false);
    s.spDelta = -0x30;
    const S::Naming naming = [](std::uint64_t v) -> std::optional<std::string> {
        if (v == 0x100003F10) return std::string("_main");
        return std::nullopt;
    };
    const std::vector<Row> rows = s.registerRows(naming);
    EXPECT_EQ(rows[0], (Row{"x0", "= SP\u2080\u221220", true, std::nullopt}));
    EXPECT_EQ(rows[1].value, "= SP\u2080+18");
    EXPECT_EQ(rows[2], (Row{"x2", "??????????????7F", false, std::nullopt}));
    EXPECT_EQ(rows[3], (Row{"x3", "0000000100003F10", false, std::string("_main")}));
    EXPECT_EQ(rows[19], (Row{"x19", unknown16, false, std::nullopt}));
    EXPECT_EQ(rows[31].value, "= SP\u2080\u221230");
    const std::vector<Row> flags = s.flagRows();
    EXPECT_EQ(flags[0].value + flags[1].value + flags[2].value + flags[3].value, "1010");
}

TEST(A64RowsTest, StackRows) {
    S s = S::init(true);
    // The store puts fp at -16 and lr at -8 from the entry SP and moves SP to -16, so the rows are
    // named sp+0 and sp+8.
    test::runA64(s, {0xA9BF7BFD}); // stp x29, x30, [sp, #-16]!
    std::vector<Row> rows = s.stackRows(nullptr);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Row{"[sp+0]", "= fp\u2080", true, std::nullopt}));
    EXPECT_EQ(rows[1], (Row{"[sp+8]", "= lr\u2080", true, std::nullopt}));

    S t = S::init(true);
    // A 4-byte slot prints eight digits, not sixteen. Rows come in order of offset, whatever the
    // order of the stores.
    t.storeSlot(-4, {KnownBits::exact(0x2A).truncated(32), 4, std::nullopt});
    t.storeSlot(-16, {{}, 8, std::nullopt}); // unknown, no entry value: not listed
    t.storeSlot(8, {KnownBits::exact(0x1000), 8, std::nullopt});
    const S::Naming naming = [](std::uint64_t v) -> std::optional<std::string> {
        return v == 0x1000 ? std::optional<std::string>("start") : std::nullopt;
    };
    rows = t.stackRows(naming);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Row{"[sp\u22124]", "0000002A", false, std::nullopt}));
    EXPECT_EQ(rows[1], (Row{"[sp+8]", "0000000000001000", false, std::string("start")}));

    // Without a known SP distance, a slot can only be named by its offset from the entry SP.
    t.spDelta.reset();
    rows = t.stackRows(nullptr);
    EXPECT_EQ(rows[0].name, "[SP\u2080\u22124]");
    EXPECT_EQ(valueOf(rows, "[SP\u2080+8]"), "0000000000001000");
}

} // namespace
} // namespace kx
