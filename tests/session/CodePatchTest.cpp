// Code patches: how many bytes a replacement may take, nop padding, the
// assembler by processor, and staging through the session.
#include "isa/x86/X86Assembler.h"
#include "isa/x86/X86Listing.h"
#include "session/CodePatch.h"

#include "SessionTestSupport.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// Decoded instructions kept alive for the patch, which only points at them.
struct Code {
    std::vector<X86DecodedInstruction> decoded;
    // May be called several times. Each call adds a listing of its own, and the instructions
    // follow one another in decoded, so two calls with separate bases can leave a gap between
    // them.
    void add(ByteView bytes, std::uint64_t base, X86AddressMode mode = X86AddressMode::long64,
             std::optional<std::uint64_t> segment = std::nullopt) {
        listings.push_back(std::make_unique<X86Listing>(bytes, base, mode, segment));
        for (const auto instruction : *listings.back()) decoded.push_back(instruction);
    }
    // The pointers lead into decoded, which may move its elements when it grows. Call this after
    // the last add().
    std::vector<const DecodedInstruction*> shown() const {
        std::vector<const DecodedInstruction*> list;
        for (const auto& instruction : decoded) list.push_back(&instruction);
        return list;
    }
    std::vector<std::unique_ptr<X86Listing>> listings;
};

// Without an argument hasLabel is an empty function, which stands for code without labels.
CodePatchContext context(std::function<bool(std::uint64_t)> hasLabel = {}) {
    CodePatchContext result;
    result.architecture = 2;
    result.hasLabel = std::move(hasLabel);
    // Maps address 0x1000 to file offset 0x400, so 0x1003 gives 0x403. Addresses below 0x1000 have
    // no place in the file.
    result.fileOffset = [](std::uint64_t address) -> std::optional<std::uint64_t> {
        if (address < 0x1000) return std::nullopt;
        return address - 0x1000 + 0x400;
    };
    return result;
}

const Bytes kMovNopsRet{0x89, 0xD8, 0x90, 0x90, 0x90, 0xC3};  // mov eax, ebx; nop ×3; ret

TEST(CodePatchTest, CapacityTakesTheFollowingNopsUpToALabelOrGap) {
    Code code;
    code.add(kMovNopsRet, 0x1000);
    ASSERT_EQ(code.decoded.size(), 5u);
    // The two bytes of the mov and three nops make 5; the ret ends the run.
    EXPECT_EQ(CodePatch(context(), code.shown()).capacity(code.decoded[0]), 5);
    // The nop at 0x1002 may be taken, but the one at 0x1003 has a label that other code can jump
    // to, so the capacity is 2 + 1 = 3.
    EXPECT_EQ(CodePatch(context([](std::uint64_t a) { return a == 0x1003; }), code.shown()).capacity(code.decoded[0]), 3);
    EXPECT_EQ(CodePatch(context(), code.shown()).capacity(code.decoded[4]), 1);  // ret: nothing follows

    Code gap;
    const Bytes mov{0x89, 0xD8}, nops{0x90, 0x90};
    gap.add(mov, 0x1000);
    // The mov ends at 0x1002 and the nops start at 0x1003. The one byte between them is unknown,
    // so the nops do not count.
    gap.add(nops, 0x1003);
    EXPECT_EQ(CodePatch(context(), gap.shown()).capacity(gap.decoded[0]), 2);
}

TEST(CodePatchTest, StagedPatchesArePaddedWithNopsOrRefused) {
    Code code;
    code.add(kMovNopsRet, 0x1000);
    test::SessionHarness harness;
    harness.install(std::make_shared<MemorySectorSource>(Bytes(0x2000, 0)));
    const CodePatch patch(context(), code.shown());
    // Three bytes go into a capacity of five, so two nops fill the rest and the old ret still
    // follows directly. Address 0x1000 becomes offset 0x400.
    ASSERT_TRUE(harness->code().stagePatch(patch, code.decoded[0], {0x48, 0x89, 0xD8}, "mov rax, rbx"));
    ASSERT_EQ(harness->pendingEdits.get().size(), 1u);
    EXPECT_EQ(harness->pendingEdits.get()[0],
              (DiskSession::PendingEdit{0x400, {0x48, 0x89, 0xD8, 0x90, 0x90}, "mov rax, rbx"}));
    // The ret has a capacity of 1, so two bytes would run past the known code.
    EXPECT_FALSE(harness->code().stagePatch(patch, code.decoded[4], {0x90, 0x90}, "too long"));
    EXPECT_FALSE(harness->code().stagePatch(patch, code.decoded[0], {}, "empty"));
    Code unmapped;
    // The base 0x10 lies below 0x1000, where the context gives no file offset to write to.
    unmapped.add(kMovNopsRet, 0x10);
    EXPECT_FALSE(harness->code().stagePatch(CodePatch(context(), unmapped.shown()), unmapped.decoded[0], {0x90}, "no offset"));
    CodePatchContext arm64 = context();
    arm64.architecture = 3;
    EXPECT_FALSE(harness->code().stagePatch(CodePatch(arm64, code.shown()), code.decoded[0], {0x90}, "no ARM64 assembler"));
    // Still the one edit from above: a refused patch returns false and leaves nothing pending.
    EXPECT_EQ(harness->pendingEdits.get().size(), 1u);
}

TEST(CodePatchTest, AssemblerFollowsTheProcessorAndRealModeSegment) {
    Code real;
    // One real-mode instruction with segment 0x1234 serves all cases, so differences in the result
    // come from the architecture number alone.
    real.add(kMovNopsRet, 0x1000, X86AddressMode::real16, 0x1234);
    struct Case {
        int architecture;
        // An empty mode means that no x86 assembler is expected for this architecture.
        std::optional<X86AddressMode> mode;
        std::optional<std::uint64_t> segment;
    };
    const Case cases[] = {{0, X86AddressMode::real16, 0x1234},
                          {1, X86AddressMode::protected32, std::nullopt},
                          {2, X86AddressMode::long64, std::nullopt},
                          {3, std::nullopt, std::nullopt},
                          {7, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.architecture);
        CodePatchContext patchContext = context();
        patchContext.architecture = c.architecture;
        const auto assembler = CodePatch(patchContext, real.shown()).assembler(real.decoded[0]);
        // The cast gives null both for a missing assembler and for one of another kind, so either
        // satisfies the cases without a mode.
        const auto* x86 = dynamic_cast<const X86Assembler*>(assembler.get());
        EXPECT_EQ(x86 != nullptr, c.mode.has_value());
        if (x86) {
            EXPECT_EQ(x86->mode, *c.mode);
            // The instruction carries a segment in each case, but only the real-mode assembler may
            // take it over.
            EXPECT_EQ(x86->codeSegment, c.segment);
        }
    }
}

} // namespace
} // namespace kx
