// Where the code screen stands with and without a selection.
#include "CodeViewTestSupport.h"

#include "codeviews/CodeScreenFocus.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(CodeScreenFocus, SelectionElseFirstInstruction) {
    // push ebp; mov ebp, esp; ret at 401000h, 401001h, 401003h.
    const auto listed = test::decodeX86("55 8B EC C3", 0x401000);
    ASSERT_EQ(listed.size(), 3u);
    struct Case {
        const char* name;
        bool empty;
        std::optional<std::uint64_t> selected;
        std::optional<std::uint64_t> currentAddress;
        std::optional<std::uint64_t> instruction;
    };
    const Case cases[] = {
        {"nothing selected", false, std::nullopt, 0x401000, 0x401000},
        {"a listed instruction", false, 0x401001, 0x401001, 0x401001},
        {"the last one", false, 0x401003, 0x401003, 0x401003},
        // The panels part here: the address stays, the instruction is the first.
        {"inside an instruction", false, 0x401002, 0x401002, 0x401000},
        {"outside the listing", false, 0x500000, 0x500000, 0x401000},
        {"empty listing", true, std::nullopt, std::nullopt, std::nullopt},
        {"empty listing with a selection", true, 0x401001, 0x401001, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto focus = CodeScreenFocus::of(c.empty ? CodeDisassemblyView::InstructionList{} : listed, c.selected);
        EXPECT_EQ(focus.currentAddress, c.currentAddress);
        EXPECT_EQ(focus.instruction ? std::optional(focus.instruction->address()) : std::nullopt, c.instruction);
    }
}

} // namespace
} // namespace kx
