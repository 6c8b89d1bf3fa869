// Register-panel rows at instructions of a real PE whose values the test
// knows, and the cache that spares replaying a state shown before.
#include "CodeViewImage.h"

#include "codeviews/X86RegisterPanelCache.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace kx;

namespace {

// Finds a row by name, so the checks do not depend on the order of the rows.
std::string rowValue(const std::vector<MachineState::DisplayRow>& rows, const std::string& name) {
    for (const auto& row : rows)
        if (row.name == name) return row.value;
    // Records the failure without leaving the function, as FAIL() cannot be used where a value is
    // returned. The empty result then fails the caller's comparison too.
    ADD_FAILURE() << "no row " << name;
    return {};
}

// Pads to eight upper-case digits, the way the panel writes a 32-bit register.
std::string eipText(std::uint64_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(address));
    return text;
}

// constants: mov eax, 12345678h (5 bytes); mov ecx, 0ABCDh (5); xor edx, edx (2); ret.
TEST(X86RegisterPanelContent, RowsBeforeInstructionsWithKnownValues) {
    const auto& img = test::codeViewImage();
    const std::uint64_t start = img.procedure("constants");
    struct Case {
        std::uint64_t offset;
        const char* eax;
        const char* ecx;
        const char* edx;
        const char* zf;
    };
    // The offsets add up the lengths above: 5, 5 + 5 and 5 + 5 + 2. Each row shows the state
    // before the instruction at its offset, so a register stays unknown until the instruction that
    // sets it has been passed. ZF is unknown until the xor, since mov leaves the flags alone; the
    // zero result then sets it.
    const Case cases[] = {
        {5, "12345678", "????????", "????????", "?"},
        {10, "12345678", "0000ABCD", "????????", "?"},
        {12, "12345678", "0000ABCD", "00000000", "1"},
    };
    for (const Case& c : cases) {
        // Adds the offset to each failure message, including those raised inside rowValue.
        SCOPED_TRACE(c.offset);
        const auto instruction = img.instructionAt(start + c.offset);
        ASSERT_TRUE(instruction);
        const auto content = X86RegisterPanelContent::build(img.analyzer, instruction.get(), nullptr);
        EXPECT_TRUE(content.showsSettings);
        EXPECT_EQ(content.headerAddress, img.analyzer->addressText(start + c.offset));
        ASSERT_EQ(content.pointerRows.size(), 1u);
        EXPECT_EQ(content.pointerRows[0].value, eipText(start + c.offset));
        // Must stop the case here, as the rows read below are only filled when there is a state.
        ASSERT_TRUE(content.hasState);
        EXPECT_EQ(rowValue(content.registerRows, "EAX"), c.eax);
        EXPECT_EQ(rowValue(content.registerRows, "ECX"), c.ecx);
        EXPECT_EQ(rowValue(content.registerRows, "EDX"), c.edx);
        EXPECT_EQ(rowValue(content.flagRows, "ZF"), c.zf);
        EXPECT_TRUE(content.segmentRows.empty()); // 32-bit code has no segment section
        EXPECT_FALSE(content.showsStackBanner);
    }
}

TEST(X86RegisterPanelContent, WithoutInstructionOrAnalyzer) {
    const auto& img = test::codeViewImage();
    const auto none = X86RegisterPanelContent::build(nullptr, nullptr, nullptr);
    // Without an analyzer the content equals a default one, so nothing at all is shown.
    EXPECT_EQ(none, X86RegisterPanelContent{});
    const auto noInstruction = X86RegisterPanelContent::build(img.analyzer, nullptr, nullptr);
    // An analyzer alone is enough for the settings, while the header, the pointer and the
    // registers need an instruction.
    EXPECT_TRUE(noInstruction.showsSettings);
    EXPECT_FALSE(noInstruction.hasState);
    EXPECT_FALSE(noInstruction.headerAddress);
    EXPECT_TRUE(noInstruction.pointerRows.empty());
}

TEST(X86RegisterPanelContent, InstructionPointerRows) {
    using A = ExecutableAnalyzer::Architecture;
    using Rows = std::vector<MachineState::DisplayRow>;
    const auto row = [](const char* name, const char* value) {
        return MachineState::DisplayRow{name, value, false, std::nullopt};
    };
    // In real mode the segment counts in units of 16 bytes: 0x100 starts at 0x1000, and 0x1234 -
    // 0x1000 leaves 0234.
    EXPECT_EQ(x86PointerRows(A::realMode16, 0x1234, 0x100), (Rows{row("CS", "0100"), row("IP", "0234")}));
    // This segment starts at 0x2000, above the address, so the difference is negative and wraps
    // within 16 bits to F234.
    EXPECT_EQ(x86PointerRows(A::realMode16, 0x1234, 0x200), (Rows{row("CS", "0200"), row("IP", "F234")}));
    EXPECT_EQ(x86PointerRows(A::realMode16, 0x12, std::nullopt), (Rows{row("IP", "0012")}));
    // Without a segment the whole address is shown, even when it needs more than four digits.
    EXPECT_EQ(x86PointerRows(A::realMode16, 0x12345, std::nullopt), (Rows{row("IP", "12345")}));
    EXPECT_EQ(x86PointerRows(A::x86_32, 0x401000, std::nullopt), (Rows{row("EIP", "00401000")}));
    EXPECT_EQ(x86PointerRows(A::x86_64, 0x140001000, std::nullopt), (Rows{row("RIP", "0000000140001000")}));
    // Other architectures get no rows from this function.
    EXPECT_EQ(x86PointerRows(A::arm64, 0x1000, std::nullopt), Rows{});
}

TEST(X86RegisterPanelContent, FrameSlotLabels) {
    // The base is a register number: 5 is written as bp, while 4 and also 3 come out as sp.
    // Offsets are in hexadecimal with the sign in front, so -28 becomes -1ch. The smallest 64-bit
    // value has no positive counterpart, so its magnitude must be formed without signed negation.
    struct Case {
        int base;
        std::int64_t offset;
        const char* text;
    } const cases[] = {{5, -28, "[bp-1ch]"}, {4, 0, "[sp+0h]"}, {5, -8, "[bp-8h]"}, {4, 16, "[sp+10h]"},
                       {3, INT64_MIN, "[sp-8000000000000000h]"}};
    for (const Case& c : cases) EXPECT_EQ(frameSlotText(c.base, c.offset), c.text);
}

TEST(X86RegisterPanelCache, ReplaysOncePerAddressGenerationAndContext) {
    const auto& img = test::codeViewImage();
    int builds = 0;
    // The builder is wrapped to count its calls, so a lookup answered from the cache leaves the
    // count unchanged.
    X86RegisterPanelCache cache([&](const AnalyzerPtr& a, const X86DecodedInstruction* i, const ExecutionContext* c) {
        ++builds;
        return X86RegisterPanelContent::build(a, i, c);
    });
    const std::uint64_t start = img.procedure("constants");
    const auto first = img.instructionAt(start);
    const auto second = img.instructionAt(start + 5);
    auto context = std::make_shared<const ExecutionContext>();

    cache.content(img.analyzer, first.get(), 1, nullptr);
    cache.content(img.analyzer, second.get(), 1, nullptr);
    // Address, generation and context all match the first call, so this is the third lookup but
    // there are still only two builds.
    const auto& again = cache.content(img.analyzer, first.get(), 1, nullptr); // moving back
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(rowValue(again.registerRows, "ECX"), "????????");

    // After a reload the same address may hold other code, so the generation is part of the key.
    cache.content(img.analyzer, first.get(), 2, nullptr); // a reload
    EXPECT_EQ(builds, 3);
    // The context changes the replayed state, so going from none to one needs a new build.
    cache.content(img.analyzer, first.get(), 2, context); // a new execution context
    EXPECT_EQ(builds, 4);
    // Switching stack tracking gives a different analyzer. Address, generation and context are as
    // before, yet the old content must not be used again.
    cache.content(img.analyzer->withTracksStack(!img.analyzer->tracksStack()), first.get(), 2, context);
    EXPECT_EQ(builds, 5);
}

TEST(X86RegisterPanelCache, DropsTheLeastRecentlyShown) {
    int builds = 0;
    X86RegisterPanelCache cache(
        [&](const AnalyzerPtr&, const X86DecodedInstruction*, const ExecutionContext*) {
            ++builds;
            return X86RegisterPanelContent{};
        },
        2);
    // The analyzer and the instruction are null throughout, so the generation alone tells the
    // entries apart. The cache holds two of them.
    cache.content(nullptr, nullptr, 1, nullptr);
    cache.content(nullptr, nullptr, 2, nullptr);
    cache.content(nullptr, nullptr, 1, nullptr); // 1 becomes the most recent
    cache.content(nullptr, nullptr, 3, nullptr); // drops 2
    EXPECT_EQ(builds, 3);
    // Still present because its second use made it newer than 2. If entries were dropped in order
    // of insertion, this would be a fourth build.
    cache.content(nullptr, nullptr, 1, nullptr);
    EXPECT_EQ(builds, 3);
    // Had been dropped, so it is built again.
    cache.content(nullptr, nullptr, 2, nullptr);
    EXPECT_EQ(builds, 4);
}

} // namespace
