// The name sheet's apply rules and the PDB bar's parts and pulse.
#include "codeviews/NameEditSheet.h"
#include "codeviews/PDBStatusBar.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

TEST(NameEditSheet, AppliesTheTextAsTypedWhenItCleansToAName) {
    std::vector<std::string> applied;
    // Only the first callback matters here; it records each text the sheet applies.
    NameEditSheet sheet{"401000", false, [&](const std::string& t) { applied.push_back(t); }, {}, {}, ""};
    EXPECT_EQ(sheet.title(), "Name for 401000");
    struct Case {
        const char* text;
        bool applies;
    };
    // Cleaning only decides whether the text may be applied. The sheet passes on what was typed,
    // so " two words " arrives with its blanks and is cleaned later by namesWithCustomName.
    const Case cases[] = {{"", false}, {"   ", false}, {" \n\t", false}, {" two words ", true}, {"x", true}};
    for (const Case& c : cases) {
        sheet.name = c.text;
        EXPECT_EQ(sheet.canApply(), c.applies) << c.text;
        applied.clear();
        sheet.submit();
        // Comparing whole lists also shows that submit() calls back exactly once, or not at all
        // when the text cleans to nothing.
        EXPECT_EQ(applied, c.applies ? std::vector<std::string>{c.text} : std::vector<std::string>{}) << c.text;
    }
}

TEST(NameEditSheet, NamesAreKeptByTheirWholeDistanceFromTheBase) {
    const std::uint64_t base = 0x140000000;
    auto names = namesWithCustomName({}, base, base + 0x1000, std::optional<std::string>(" two words "));
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (CustomNamesFile::Names{{0x1000, "two_words"}}));
    // The distance needs 34 bits. Cut to 32 it would be 0, and the name would land on the base
    // itself.
    names = namesWithCustomName(*names, base, base + 0x200000000, std::optional<std::string>("high"));
    EXPECT_EQ(names->at(0x200000000), "high");
    // Removing one name leaves the others in place.
    names = namesWithCustomName(*names, base, base + 0x1000, std::nullopt);
    EXPECT_EQ(*names, (CustomNamesFile::Names{{0x200000000, "high"}}));
}

TEST(PDBStatusBar, PartsByCase) {
    struct Case {
        PDBLoadState state;
        PDBStatusBar::Icon icon;
        const char* message;
        bool choose;
    };
    // A reason for a failed read. In the table it turns the plain not-found message into one that
    // gives the cause, the structure and the offset, while the icon and the button stay the same.
    LocatedDiagnostic badMagic;
    badMagic.kind = "msf_bad_magic";
    badMagic.severity = LocatedDiagnostic::Severity::error;
    badMagic.structure = "msf_superblock";
    badMagic.offset = 0;
    const Case cases[] = {
        {PDBLoadState::of(PDBLoadState::Case::none), PDBStatusBar::Icon::none, "", false},
        {PDBLoadState::of(PDBLoadState::Case::loading), PDBStatusBar::Icon::spinner, "Looking for the PDB…", false},
        {PDBLoadState::loaded("app.pdb", 120, 4000), PDBStatusBar::Icon::checkmark, "PDB app.pdb: 120 symbols, 4000 lines",
         false},
        {PDBLoadState::of(PDBLoadState::Case::notFound), PDBStatusBar::Icon::question, "PDB app.pdb not found", true},
        {PDBLoadState::notFound(badMagic), PDBStatusBar::Icon::question,
         "PDB app.pdb could not be read: The file does not begin with the MSF 7.00 signature. (MSF superblock, at 0x0)",
         true},
        {PDBLoadState::of(PDBLoadState::Case::mismatch), PDBStatusBar::Icon::warning,
         "PDB app.pdb does not match this executable", true},
    };
    for (const Case& c : cases) {
        // The name given to the bar fills the messages of states that carry no name of their own,
        // such as a PDB not found.
        const PDBStatusBar bar{c.state, "app.pdb", {}};
        EXPECT_EQ(bar.icon(), c.icon) << c.message;
        EXPECT_EQ(bar.message(), c.message);
        EXPECT_EQ(bar.offersChoose(), c.choose) << c.message;
        // The bar pulses in just those states where the user can act by choosing a file.
        EXPECT_EQ(PDBStatusBar::pulses(c.state), c.choose) << c.message;
    }
}

TEST(PDBStatusBar, StatesAreEqualByCaseAndValues) {
    EXPECT_EQ(PDBLoadState::loaded("a.pdb", 1, 2), PDBLoadState::loaded("a.pdb", 1, 2));
    // Only the line count differs, which is enough to make two loaded states unequal.
    EXPECT_NE(PDBLoadState::loaded("a.pdb", 1, 2), PDBLoadState::loaded("a.pdb", 1, 3));
    EXPECT_NE(PDBLoadState::of(PDBLoadState::Case::notFound), PDBLoadState::of(PDBLoadState::Case::mismatch));
}

TEST(PDBStatusBar, PulseBlinksForTenSeconds) {
    std::string blinking, steady;
    for (int k = 0; k < PDBStatusBar::pulseSteps; ++k) {
        // The flag asks for a steady highlight in place of the blinking one.
        blinking += PDBStatusBar::highlightAfterStep(k, false) ? 'R' : '.';
        steady += PDBStatusBar::highlightAfterStep(k, true) ? 'R' : '.';
    }
    // Red from the start (before step 0), then after every odd half second.
    EXPECT_EQ(blinking, ".R.R.R.R.R.R.R.R.R..");
    // Both forms end unlit. The last of the 20 steps is number 19, an odd one that would be red by
    // the blinking pattern, but there the pulse is over.
    EXPECT_EQ(steady, "RRRRRRRRRRRRRRRRRRR.");
    // 20 steps of half a second; changing either value alone would change how long the pulse
    // lasts.
    EXPECT_EQ(PDBStatusBar::pulseSteps * PDBStatusBar::pulseInterval, std::chrono::seconds(10));
}

} // namespace
