// The ARM64 register panel's rows over a stand-in for the ARM64 tracking.
#include "codeviews/A64RegisterPanelContent.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

// Checks how A64RegisterPanelContent::build turns a register source and an optional address into
// the panel's header, pointer, flag and stack rows. The fake source has state for a single address
// and offers more stack slots than the panel shows, so a test picks its case through the arguments
// it passes to build. The second test covers a missing address, an address without state and a
// missing source.
class FakeA64Source : public A64RegisterSource {
public:
    std::uint64_t covered = 0x1000;
    int stackSlots = 20;
    std::optional<StateRows> stateRows(std::uint64_t address) const override {
        if (address != covered) return std::nullopt;
        StateRows rows;
        rows.registers = {{"x0", "0000000000000010", false, std::nullopt}, {"sp", "= SP\u2080", true, std::nullopt}};
        rows.flags = {{"N", "?", false, std::nullopt}, {"Z", "?", false, std::nullopt},
                      {"C", "?", false, std::nullopt}, {"V", "?", false, std::nullopt}};
        for (int i = 0; i < stackSlots; ++i) rows.stack.push_back({"[sp+" + std::to_string(8 * i) + "]", "00", false, std::nullopt});
        return rows;
    }
    std::string addressText(std::uint64_t address) const override { return "a" + std::to_string(address); }
};

TEST(A64RegisterPanelContent, RowsAtACoveredAddress) {
    FakeA64Source source;
    const auto content = A64RegisterPanelContent::build(&source, 0x1000);
    EXPECT_EQ(content.headerAddress, "a4096");
    ASSERT_EQ(content.pointerRows.size(), 1u);
    EXPECT_EQ(content.pointerRows[0].name, "pc");
    // The row pads the address to sixteen hex digits, while the header goes through addressText,
    // which the fake writes in decimal: 0x1000 becomes a4096.
    EXPECT_EQ(content.pointerRows[0].value, "0000000000001000");
    EXPECT_TRUE(content.hasState);
    EXPECT_EQ(content.flagRows.size(), 4u);
    ASSERT_EQ(content.stackRows.size(), A64RegisterPanelContent::maxStackRows); // 20 slots, 16 shown
    // With 16 rows kept the last index is 15, and 8 * 15 = 120, so the cut drops the slots
    // farthest from sp.
    EXPECT_EQ(content.stackRows.back().name, "[sp+120]");
}

TEST(A64RegisterPanelContent, MissingAddressSourceOrState) {
    FakeA64Source source;
    EXPECT_EQ(A64RegisterPanelContent::build(&source, std::nullopt), A64RegisterPanelContent{});
    const auto uncovered = A64RegisterPanelContent::build(&source, 0x2000);
    EXPECT_FALSE(uncovered.hasState);
    // The pc row comes from the address itself, so it stays when the source has no state there.
    EXPECT_EQ(uncovered.pointerRows.size(), 1u);
    const auto noAnalyzer = A64RegisterPanelContent::build(nullptr, 0x1000);
    EXPECT_FALSE(noAnalyzer.headerAddress);
    EXPECT_FALSE(noAnalyzer.hasState);
}

} // namespace
