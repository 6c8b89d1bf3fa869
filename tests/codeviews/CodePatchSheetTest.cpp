// The patch sheet's state over an assembler whose answers a test sets, and
// over the x86 assembler.
#include "CodeViewTestSupport.h"

#include "codeviews/CodePatchPlan.h"
#include "codeviews/CodePatchSheet.h"
#include "isa/x86/X86Assembler.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

// Gives one candidate for each entry of lengths, so a test decides which encodings fit without any
// real encoding work. Text containing "bad" throws instead, which drives the sheet's error path.
class FakeAssembler final : public CodeAssembler {
public:
    std::vector<std::size_t> lengths{2};
    std::vector<std::string> mnemonics;
    std::vector<std::string> hints;
    // Mutable because completions is const; it lets a test see the exact prefix the sheet passed
    // on.
    mutable std::vector<std::string> prefixes;

    std::vector<CodeAssembly> assemble(const std::string& line, std::uint64_t) const override {
        if (line.find("bad") != std::string::npos) throw AssemblerError::unknownMnemonic("bad");
        std::vector<CodeAssembly> list;
        // The text carries the size, as in "nop/2" for two bytes, so a staged pair shows which
        // candidate it came from.
        for (std::size_t n : lengths) list.push_back({Bytes(n, 0x90), line + "/" + std::to_string(n)});
        return list;
    }
    std::vector<std::string> completions(const std::string& prefix) const override {
        prefixes.push_back(prefix);
        return mnemonics;
    }
    std::vector<std::string> syntaxHints(const std::string&) const override { return hints; }
    Bytes nopFill(int count) const override { return Bytes(std::size_t(count), 0x90); }
};

struct Sheet {
    // The sheet is handed this same pointer, so mnemonics and hints filled in after make still
    // reach it.
    std::shared_ptr<FakeAssembler> assembler = std::make_shared<FakeAssembler>();
    std::vector<std::pair<Bytes, std::string>> staged;
    int cancelled = 0;

    // The callbacks capture this, so the Sheet must outlive and not move away from the sheet it
    // makes. The lengths are set first because the sheet already has its candidates once it is
    // constructed.
    CodePatchSheet make(int available, std::vector<std::size_t> lengths) {
        assembler->lengths = std::move(lengths);
        return CodePatchSheet(test::decodeX86("90", 0x401000).at(0), available, "401000", assembler,
                              [this](const Bytes& b, const std::string& t) { staged.emplace_back(b, t); },
                              [this] { ++cancelled; });
    }
};

TEST(CodePatchSheet, PreselectsTheFirstEncodingThatFits) {
    Sheet s;
    auto sheet = s.make(2, {5, 2});
    EXPECT_EQ(sheet.text(), "nop");
    // The five-byte candidate at index 0 is passed over for the two-byte one at index 1, which
    // exactly fills the space.
    EXPECT_EQ(sheet.selection(), 1u);
    ASSERT_NE(sheet.selectedAssembly(), nullptr);
    EXPECT_EQ(sheet.status().kind, CodePatchSheet::Status::Kind::fits);
    EXPECT_EQ(sheet.status().text, "Uses 2 of 2 bytes; 0 filled with NOP");
    // A row that does not fit cannot be chosen.
    sheet.select(0);
    EXPECT_EQ(sheet.selection(), 1u);
    sheet.stage();
    EXPECT_EQ(s.staged, (std::vector<std::pair<Bytes, std::string>>{{Bytes(2, 0x90), "nop/2"}}));
}

TEST(CodePatchSheet, NothingFitsNothingStages) {
    Sheet s;
    auto sheet = s.make(1, {5, 3});
    // With nothing to choose the index stays 0, so it is the null selectedAssembly that tells a
    // caller there is no choice.
    EXPECT_EQ(sheet.selection(), 0u);
    EXPECT_EQ(sheet.selectedAssembly(), nullptr);
    EXPECT_EQ(sheet.status().kind, CodePatchSheet::Status::Kind::tooLong);
    // The message quotes the smallest candidate, 3 out of 5 and 3, not the first in the list.
    EXPECT_EQ(sheet.status().text, "The shortest encoding needs 3 bytes; only 1 are available");
    sheet.select(1);
    EXPECT_EQ(sheet.selection(), 0u);
    sheet.stage();
    EXPECT_TRUE(s.staged.empty());
}

TEST(CodePatchSheet, ShortEncodingIsHandedOverUnpadded) {
    Sheet s;
    auto sheet = s.make(3, {1});
    sheet.stage();
    ASSERT_EQ(s.staged.size(), 1u);
    // Three bytes are available but only the one encoded byte arrives. Padding is a separate step,
    // which patchFill covers below.
    EXPECT_EQ(s.staged[0].first.size(), 1u);
    sheet.cancel();
    EXPECT_EQ(s.cancelled, 1);
}

// An error and a candidate list replace each other: failing text empties the list and leaves no
// fit status, and the next good text drops the error.
TEST(CodePatchSheet, ErrorsClearTheCandidates) {
    Sheet s;
    auto sheet = s.make(4, {2});
    sheet.setText("bad op");
    EXPECT_TRUE(sheet.candidates().empty());
    ASSERT_TRUE(sheet.error());
    EXPECT_EQ(sheet.error()->kind(), AssemblerError::Kind::unknownMnemonic);
    EXPECT_EQ(sheet.status().kind, CodePatchSheet::Status::Kind::none);
    sheet.setText("ok");
    EXPECT_FALSE(sheet.error());
    EXPECT_EQ(sheet.candidates().size(), 1u);
}

TEST(CodePatchSheet, CompletionsBeforeTheSpaceHintsAfterIt) {
    Sheet s;
    auto sheet = s.make(4, {2});
    for (int i = 0; i < 20; ++i) s.assembler->mnemonics.push_back("mo" + std::to_string(i));
    // This makes 21 names, more than the 14 offered. Placing "mov" at the front makes its omission
    // visible in the first completion.
    s.assembler->mnemonics.insert(s.assembler->mnemonics.begin(), "mov");
    for (int i = 0; i < 10; ++i) s.assembler->hints.push_back("r" + std::to_string(i));

    sheet.setText("  MOV");
    // The typed prefix in lower case is not offered again; at most 14.
    const auto completions = sheet.completions();
    // The blanks are trimmed but the case is kept in the query; lower case matters only when the
    // typed word is filtered out.
    EXPECT_EQ(s.assembler->prefixes.back(), "MOV");
    ASSERT_EQ(completions.size(), 14u);
    EXPECT_EQ(completions.front(), "mo0");
    EXPECT_EQ(sheet.syntaxHintText(), "");

    sheet.takeCompletion("mov");
    // The added space ends the mnemonic, which switches the sheet from completions to syntax
    // hints.
    EXPECT_EQ(sheet.text(), "mov ");
    EXPECT_TRUE(sheet.completions().empty());
    const std::string hints = sheet.syntaxHintText();
    // Cutting at the separator before the third hint leaves the first two, which pins both the
    // separator and the mnemonic put before each hint.
    EXPECT_EQ(hints.substr(0, hints.find("   \u00B7   mov r2")), "mov r0   \u00B7   mov r1");
    // Of the ten hints r0 to r9 the first eight are shown, so r7 is the last present and r8 the
    // first missing.
    EXPECT_NE(hints.find("mov r7"), std::string::npos);
    EXPECT_EQ(hints.find("mov r8"), std::string::npos);

    sheet.setText("   ");
    EXPECT_TRUE(sheet.completions().empty());
    EXPECT_EQ(sheet.syntaxHintText(), "");
}

TEST(CodePatchPlan, CapacityRunsOverFollowingNops) {
    auto analyzer = std::make_shared<test::FakeAnalyzer>();
    // xor eax, eax; nop; nop; nop (labelled); nop; then a gap at 0x401010.
    auto list = test::decodeX86("31 C0 90 90 90 90", 0x401000);
    // Two bytes of xor plus four single-byte NOPs give 6.
    EXPECT_EQ(patchCapacity(list, 0, analyzer.get()), 6);
    analyzer->labels[0x401004] = {0x401004, "loop", {}};
    // The label sits on the third NOP, a possible jump target, so the count stops before it: 2 + 1
    // + 1 = 4.
    EXPECT_EQ(patchCapacity(list, 0, analyzer.get()), 4);
    auto gap = test::decodeX86("90", 0x401010);
    list.erase(list.begin() + 3, list.end());
    list.push_back(gap[0]);
    // The list now holds xor and two NOPs ending at 0x401004, then a NOP at 0x401010. That one is
    // not adjacent, so it adds nothing. A null analyzer means no labels are consulted.
    EXPECT_EQ(patchCapacity(list, 0, nullptr), 4);
    // An index past the end of the list gives no capacity.
    EXPECT_EQ(patchCapacity(list, 9, nullptr), 0);

    const X86Assembler assembler(X86AddressMode::protected32);
    EXPECT_EQ(patchFill(test::hexBytes("40"), 3, assembler), test::hexBytes("40 90 90"));
    // Two bytes cannot go into one, and an empty patch is refused even where there is room; both
    // give nullopt, not a cut or all-NOP result.
    EXPECT_EQ(patchFill(test::hexBytes("40 40"), 1, assembler), std::nullopt);
    EXPECT_EQ(patchFill({}, 1, assembler), std::nullopt);
}

} // namespace
