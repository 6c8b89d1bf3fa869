// The comments after an instruction's text, over hand-decoded x86 code.
#include "CodeViewTestSupport.h"

#include <gtest/gtest.h>

using namespace kx;
using test::FakeAnalyzer;

namespace {

// Decodes one x86 instruction at a fixed address and compares the comment segments the view gives
// for it. Row joins a fake analyzer, a view that asks it, and records of what the callbacks
// received; a test sets facts on the analyzer or the view and then reads the comments as text. In
// that text, braces hold coloured plain segments and square brackets hold links, each with its
// colour after the bar. Facts are keyed by address, so they have to be set at base or at the
// instruction's target.
constexpr std::uint64_t base = 0x401000;

struct Row {
    std::shared_ptr<FakeAnalyzer> analyzer = std::make_shared<FakeAnalyzer>();
    CodeDisassemblyView view;
    std::vector<std::uint64_t> cycled;
    std::vector<std::pair<std::uint64_t, std::string>> navigated;

    Row() {
        view.analyzer = analyzer;
        // Both callbacks capture this Row's address, so a Row must stay where it was built; a copy
        // would go on recording into the first one.
        view.onCycleBranch = [this](std::uint64_t a) { cycled.push_back(a); };
        view.onNavigate = [this](std::uint64_t a, const std::string& t) { navigated.emplace_back(a, t); };
    }
    std::vector<LinkableTextSegment> comments(const std::string& hex) const {
        return view.commentSegments(*test::decodeX86(hex, base).at(0));
    }
    std::string text(const std::string& hex) const { return test::segmentsText(comments(hex)); }
};

TEST(CodeDisassemblyComments, BranchSwitch) {
    Row r;
    EXPECT_EQ(r.text("74 00"), "{   ; |gray}[[branch: both]|gray]");
    r.analyzer->setBranchOverride(base, true);
    EXPECT_EQ(r.text("74 00"), "{   ; |gray}[[branch: taken]|purple]");
    r.analyzer->setBranchOverride(base, false);
    EXPECT_EQ(r.text("74 00"), "{   ; |gray}[[branch: not taken]|purple]");
    // Segment 0 is the gray separator and segment 1 the link. Its action just reports the address;
    // the view does not change the override itself.
    r.comments("74 00")[1].action();
    EXPECT_EQ(r.cycled, std::vector<std::uint64_t>{base});
    // Only conditional branches, never for ARM64, never without the callback.
    EXPECT_EQ(r.text("EB 00"), "");
    // The bytes are still decoded as x86, so the analyzer's architecture alone makes the comment
    // disappear.
    r.analyzer->arch = ExecutableAnalyzer::Architecture::arm64;
    EXPECT_EQ(r.text("74 00"), "");
    // Set back first, so that the missing callback is the one reason left for an empty result.
    r.analyzer->arch = ExecutableAnalyzer::Architecture::x86_32;
    r.view.onCycleBranch = nullptr;
    EXPECT_EQ(r.text("74 00"), "");
}

TEST(CodeDisassemblyComments, ApiPrototypeOfNamedCalls) {
    Row r;
    // The prototype is found by the part after the colon, so the DLL prefix must not get in the
    // way of the lookup.
    r.analyzer->callTargets[base] = "KERNEL32.dll:CloseHandle";
    EXPECT_EQ(r.text("E8 00 00 00 00"), "{   ; CloseHandle(hObject)|gray}");
    // An indirect call gets one too; a jump to the same name does not.
    EXPECT_EQ(r.text("FF 15 00 20 40 00"), "{   ; CloseHandle(hObject)|gray}");
    EXPECT_EQ(r.text("E9 00 00 00 00"), "");
    r.analyzer->callTargets[base] = "unknownFunction";
    EXPECT_EQ(r.text("E8 00 00 00 00"), "");
}

TEST(CodeDisassemblyComments, VirtualCallCandidates) {
    const auto candidates = [](int count) {
        std::vector<VirtualCall::Candidate> list;
        for (int i = 0; i < count; ++i) list.push_back({0x403000u + std::uint64_t(i), "f" + std::to_string(i)});
        return list;
    };
    struct Case {
        int count;
        std::string text;
    };
    // Six candidates fit in full. Nine show the first six and a count of the rest, 9 - 6 = 3. With
    // none known the slot is named instead, and its offset 28 is written as 0x1c.
    const Case cases[] = {
        {6, "{   ; virtual: |gray}[f0|blue]  [f1|blue]  [f2|blue]  [f3|blue]  [f4|blue]  [f5|blue]"},
        {9, "{   ; virtual: |gray}[f0|blue]  [f1|blue]  [f2|blue]  [f3|blue]  [f4|blue]  [f5|blue]  \u2026 +3"},
        {0, "{   ; virtual: |gray}Slot 0x1c of geo::Shape"},
    };
    for (const Case& c : cases) {
        Row r;
        r.view.virtualCalls[base] = {"geo::Shape", 28, candidates(c.count)};
        EXPECT_EQ(r.text("FF 50 1C"), c.text) << c.count;
    }
    Row r;
    r.view.virtualCalls[base] = {"geo::Shape", 28, candidates(2)};
    // The segments are the lead text, f0, a gap and f1, so index 3 is the second candidate.
    r.comments("FF 50 1C")[3].action();
    EXPECT_EQ(r.navigated, (std::vector<std::pair<std::uint64_t, std::string>>{{0x403001, "f1"}}));
}

TEST(CodeDisassemblyComments, ThunkNoteOnlyForThunks) {
    Row r;
    // A call or jump with displacement 0 targets the next instruction: 0x401000 plus its 5 bytes
    // is 0x401005.
    r.analyzer->labels[base + 5] = {base + 5, "j_exit", {}};
    r.analyzer->symbols[0x402000] = "exit";
    EXPECT_EQ(r.text("E8 00 00 00 00"), "");
    // The entry in thunkTargets is what brings up the note; the label's name alone was not enough
    // above.
    r.view.thunkTargets[base + 5] = 0x402000;
    EXPECT_EQ(r.text("E8 00 00 00 00"), "{   ; via j_exit|gray}");
    EXPECT_EQ(r.text("E9 00 00 00 00"), "{   ; via j_exit|gray}");
}

TEST(CodeDisassemblyComments, FrameVariables) {
    struct Case {
        const char* name;
        const char* hex;
        // The expected questions to the analyzer, as register number and signed displacement: 5 is
        // ebp, 4 is esp, and the byte F8 is -8.
        std::vector<std::pair<int, std::int64_t>> asked;
    };
    const Case cases[] = {
        {"frame pointer with displacement", "8B 45 F8", {{5, -8}}},
        {"stack pointer", "8B 44 24 04", {{4, 4}}},
        {"frame pointer without displacement asks with 0", "8B 45 00", {{5, 0}}},
        {"index register", "8B 44 0D F8", {}},
        {"segment override", "64 8B 45 F8", {}},
        {"other base", "8B 43 08", {}},
    };
    for (const Case& c : cases) {
        Row r;
        r.comments(c.hex);
        // No local is set here, so the questions are compared and not the comments. An index
        // register, a segment override or another base must not even ask.
        EXPECT_EQ(r.analyzer->localQuestions, c.asked) << c.name;
    }
    Row r;
    r.analyzer->locals[{5, -8}] = {"count", "int", false};
    EXPECT_EQ(r.text("8B 45 F8"), "{   ; count (int)|gray}");
    // RIP-relative memory asks for nothing.
    CodeDisassemblyView rip = r.view;
    // The copied view shares the analyzer with r, so the question from the line before has to be
    // cleared first.
    r.analyzer->localQuestions.clear();
    rip.commentSegments(*test::decodeX86("8B 05 00 00 00 00", base, X86AddressMode::long64).at(0));
    EXPECT_TRUE(r.analyzer->localQuestions.empty());
}

TEST(CodeDisassemblyComments, SeveralCommentsKeepTheirOrder) {
    Row r;
    r.view.virtualCalls[base] = {"C", 8, {{0x403000, "C::f"}}};
    r.view.stringComments[base] = "\"hello\"";
    r.analyzer->locals[{5, 8}] = {"self", "C*", true};
    // FF 55 08 calls through [ebp+8], so one instruction qualifies for all three comments: the
    // virtual call first, then the string, then the variable.
    EXPECT_EQ(r.text("FF 55 08"),
              "{   ; virtual: |gray}[C::f|blue]{   ; \"hello\"|green}{   ; self (C*)|gray}");
}

} // namespace
