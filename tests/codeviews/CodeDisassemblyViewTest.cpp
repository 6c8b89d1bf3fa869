// The listing rows over hand-decoded x86 code and an analyzer whose answers
// each test sets.
#include "CodeViewTestSupport.h"

#include "codeviews/CodeAddressText.h"

#include <gtest/gtest.h>

namespace kx {
namespace {
namespace code_disassembly_view {
using test::FakeAnalyzer;

// Builds listings from hand-written x86 bytes and compares the rows, mostly as dumped text, with
// the expected layout. Listing decodes the bytes at base, connects the view to a fake analyzer
// unless told not to, and records navigation; a test then sets labels, symbols, banners or source
// lines and dumps. The tests go from the row structure (thunk tables, labels, section banners) to
// the operand links and their callbacks, and end with the address text helpers. In the dumps a
// linked segment is shown as its text and colour in square brackets.
constexpr std::uint64_t base = 0x401000;

struct Listing {
    std::shared_ptr<FakeAnalyzer> analyzer = std::make_shared<FakeAnalyzer>();
    CodeDisassemblyView view;
    std::vector<std::pair<std::uint64_t, std::string>> navigated;

    // Without an analyzer the fake still exists but the view never sees it, so facts set on it
    // have no effect on the rows. The navigation callback captures this, so a Listing must not be
    // copied or moved.
    explicit Listing(const std::string& hex, bool withAnalyzer = true) {
        view.instructions = test::decodeX86(hex, base);
        if (withAnalyzer) view.analyzer = analyzer;
        view.onNavigate = [this](std::uint64_t a, const std::string& t) { navigated.emplace_back(a, t); };
    }
    std::string dump() const { return test::dumpRows(test::listingRows(view)); }
};

// The sources lie one byte apart from 0x402000 on, so a row shows by its addresses which
// references it took and in which order.
std::vector<CodeXref> calls(int count) {
    std::vector<CodeXref> xrefs;
    for (int i = 0; i < count; ++i) xrefs.push_back({0x402000u + std::uint64_t(i), CodeXrefType::call});
    return xrefs;
}

TEST(CodeDisassemblyView, EmptyListIsOneNoticeRowWithoutGroup) {
    CodeDisassemblyView view;
    const auto nodes = view.listingNodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(test::dumpRows(nodes), "Disassembly | No instructions\n");
}

TEST(CodeDisassemblyView, ThunkTablesAreRunsOfThreeDirectJumps) {
    const std::string jmp = "E9 00 00 00 00 ";
    struct Case {
        const char* name;
        std::string hex;
        // Address of a run's first jump, mapped to the number of jumps in it.
        std::map<std::uint64_t, int> runs;
    };
    // Each jump is 5 bytes long, which gives the start addresses: in the jcc case two jumps and a
    // 2-byte jcc put the run at 5 + 5 + 2 = 12, and in the call case a jump and a call put it at
    // 10. The interrupted pairs stay below three jumps and are not reported.
    const Case cases[] = {
        {"two jumps", jmp + jmp + "C3", {}},
        {"three jumps", jmp + jmp + jmp + "C3", {{base, 3}}},
        {"run at the end", "C3 " + jmp + jmp + jmp + jmp, {{base + 1, 4}}},
        {"jcc splits", jmp + jmp + "74 00 " + jmp + jmp + jmp, {{base + 12, 3}}},
        {"indirect jump splits", jmp + jmp + "FF 25 00 20 40 00 " + jmp + jmp, {}},
        {"call splits", jmp + "E8 00 00 00 00 " + jmp + jmp + jmp, {{base + 10, 3}}},
    };
    for (const Case& c : cases) {
        // Built without an analyzer, because the runs are found from the instructions alone.
        Listing l(c.hex, false);
        EXPECT_EQ(l.view.thunkTableRuns(), c.runs) << c.name;
    }
    // The run of three gets a heading row above its first jump, and the jumps keep their normal
    // rows.
    Listing l(jmp + jmp + jmp + "C3");
    EXPECT_EQ(l.dump(), ";  Thunk table: 3 jumps {rgb(48,176,199)}\n"
                        "00401000h  E9 00 00 00 00 | jmp [401005h|orange]\n"
                        "00401005h  E9 00 00 00 00 | jmp [40100Ah|orange]\n"
                        "0040100Ah  E9 00 00 00 00 | jmp [40100Fh|orange]\n"
                        "0040100Fh  C3 | ret\n");
}

TEST(CodeDisassemblyView, LabelsCarryXrefsInChunksOfThree) {
    Listing l("55 8B EC 5D C3");
    // Seven references split into 3, 3 and 1. The last chunk shares the row with the label and the
    // full ones go above it, so the label stays next to its instruction.
    l.analyzer->labels[base] = {base, "seven", calls(7)};
    l.analyzer->labels[base + 1] = {base + 1, "three", calls(3)};
    l.analyzer->labels[base + 3] = {base + 3, "none", {}};
    l.analyzer->labels[base + 4] = {base + 4, "named", {}};
    // A custom name replaces the label's own name and changes its colour from orange to purple.
    l.analyzer->setCustomNames({{base + 4, "mine"}});
    l.analyzer->signatures[base + 1] = "int three(int)";
    l.analyzer->signatures[base + 3] = "none";
    // An empty callback is enough to make the labels renameable, which the dump marks with a
    // tilde.
    l.view.onRename = [](std::uint64_t, const std::string&) {};
    EXPECT_EQ(l.dump(),
              // The listing starts without a blank row.
              " | ;xref [c402000|blue]  [c402001|blue]  [c402002|blue]\n"
              " | ;xref [c402003|blue]  [c402004|blue]  [c402005|blue]\n"
              "~seven: {orange} | ;xref [c402006|blue]\n"
              "00401000h  55 | push ebp\n"
              "--\n"
              "~three: {orange} | ;xref [c402000|blue]  [c402001|blue]  [c402002|blue]  ?int three(int)\n"
              " | ;  int three(int)  ?int three(int)\n"
              "00401001h  8B EC | mov ebp, esp\n"
              "--\n"
              // A signature equal to the name adds no line.
              "~none: {orange}  ?none\n"
              "00401003h  5D | pop ebp\n"
              "--\n"
              "~mine: {purple}\n"
              "00401004h  C3 | ret\n");
}

TEST(CodeDisassemblyView, RenameAndXrefLinksGoThroughTheCallbacks) {
    Listing l("C3");
    l.analyzer->labels[base] = {base, "start", calls(1)};
    std::vector<std::pair<std::uint64_t, std::string>> renamed;
    l.view.onRename = [&](std::uint64_t a, const std::string& t) { renamed.emplace_back(a, t); };
    const auto rows = test::listingRows(l.view);
    ASSERT_EQ(rows.size(), 2u);
    // Renaming starts from the name now shown, and the new text reaches onRename together with the
    // label's address.
    EXPECT_EQ(rows[0]->renameInitialText, "start");
    rows[0]->renameAction("begin");
    EXPECT_EQ(renamed, (std::vector<std::pair<std::uint64_t, std::string>>{{base, "begin"}}));
    (*rows[0]->linkedSegments)[1].action();
    // The link reads c402000 in the listing, but navigation receives the plain address text
    // without the leading letter.
    EXPECT_EQ(l.navigated, (std::vector<std::pair<std::uint64_t, std::string>>{{0x402000, "402000"}}));
}

TEST(CodeDisassemblyView, SectionBannerWidthsFollowTheAddressDigits) {
    // Section number, name, virtual address, virtual size, file offset and file size, in that
    // order.
    const SectionBanner banner{1, ".text", 0x140001000, 0x2A, 0x400, 0x200};
    struct Case {
        int digits;
        const char* virtualLine;
    };
    // The digit count is a minimum and cuts nothing off: at 8 the nine-digit 140001000 is kept
    // whole. The sizes stay eight digits wide whatever the address width is.
    const Case cases[] = {
        {4, ";  Virtual address 40001000h, virtual size 0000002Ah"},
        {8, ";  Virtual address 140001000h, virtual size 0000002Ah"},
        {16, ";  Virtual address 000000140001000h, virtual size 0000002Ah"},
    };
    for (const Case& c : cases) {
        Listing l("C3");
        l.view.addressDigits = c.digits;
        auto cut = banner;
        // The narrow case takes an address that fits in 32 bits, so its text has eight digits.
        if (c.digits == 4) cut.virtualAddress = 0x40001000;
        l.analyzer->banners[base] = cut;
        l.analyzer->labels[base] = {base, "start", {}};
        const auto rows = test::listingRows(l.view);
        // Banner, then the label straight under it without another blank row.
        ASSERT_EQ(rows.size(), 8u) << c.digits;
        // Rows 0 to 4 are the banner, 5 is its closing blank row, 6 the label and 7 the ret.
        EXPECT_EQ(rows[0]->title, ";  " + std::string(70, '*'));
        EXPECT_EQ(rows[1]->title, ";  Section 1: .text");
        EXPECT_EQ(rows[2]->title, c.virtualLine);
        EXPECT_EQ(rows[3]->title, ";  File offset 00000400h, file size 00000200h");
        EXPECT_TRUE(rows[5]->isBlankSeparator);
        EXPECT_EQ(rows[6]->title, "start:");
    }
}

TEST(CodeDisassemblyView, AddressColumn) {
    Listing flat("90");
    flat.view.addressDigits = 16;
    EXPECT_EQ(test::listingRows(flat.view)[0]->title, "0000000000401000h  90");
    // Real mode: segment and offset, whatever the address width.
    CodeDisassemblyView real;
    real.addressDigits = 16;
    // The segment 0x1A2B starts at 0x1A2B * 16 = 0x1A2B0, so the instruction at 0x1A2C0 has the
    // offset 0x10.
    real.instructions = test::decodeX86("90", 0x1A2B0 + 0x10, X86AddressMode::real16, 0x1A2B);
    EXPECT_EQ(test::listingRows(real)[0]->title, "1A2B:0010h  90");
}

TEST(CodeDisassemblyView, LinksNameTheirTargets) {
    struct Case {
        const char* name;
        std::string hex;
        // Gets the analyzer and the view of the case's own Listing, so nothing set here reaches
        // the next case.
        std::function<void(FakeAnalyzer&, CodeDisassemblyView&)> setUp;
        std::string row;
    };
    // Calls with displacement 0 target base + 5. In the immediate case the bytes 00 F0 FF FF must
    // be looked up as 0xFFFFF000, where the label is, and not as -4096. In the last case address
    // and immediate have the same text, and the link goes to the later one, the immediate.
    const Case cases[] = {
        {"call through a thunk shows the final target", "E8 00 00 00 00 C3",
         [](FakeAnalyzer& a, CodeDisassemblyView& v) {
             // The link takes its name from the end of the thunk, and the thunk's own name moves
             // into the comment.
             v.thunkTargets[base + 5] = 0x402000;
             a.symbols[0x402000] = "KERNEL32.dll:ExitProcess";
             a.symbols[base + 5] = "thunk";
         },
         "call [KERNEL32.dll:ExitProcess|orange]{   ; via thunk|gray}"},
        {"code target in blue", "E8 00 00 00 00 C3",
         [](FakeAnalyzer& a, CodeDisassemblyView&) {
             a.labels[base + 5] = {base + 5, "sub_401005", {}};
             // The target must lie in the executable range to be coloured as code; the symbols
             // outside it in the other cases are orange.
             a.executableLow = base;
             a.executableHigh = base + 0x1000;
         },
         "call [sub_401005|blue]"},
        {"user name in purple", "E8 00 00 00 00 C3",
         [](FakeAnalyzer& a, CodeDisassemblyView&) { a.setCustomNames({{base + 5, "done"}}); },
         "call [done|purple]"},
        {"4-byte immediate as unsigned", "B8 00 F0 FF FF C3",
         [](FakeAnalyzer& a, CodeDisassemblyView&) { a.labels[0xFFFFF000] = {0xFFFFF000, "high", {}}; },
         "mov eax, [high|orange]"},
        {"operand text twice links the last", "C7 05 00 20 40 00 00 20 40 00",
         [](FakeAnalyzer& a, CodeDisassemblyView&) { a.symbols[0x402000] = "slot"; },
         "mov dword ptr [402000h], [slot|orange]"},
    };
    for (const Case& c : cases) {
        Listing l(c.hex);
        c.setUp(*l.analyzer, l.view);
        // No label or banner is set at base, so the first row is the instruction itself.
        const auto row = test::listingRows(l.view).at(0);
        EXPECT_EQ(test::segmentsText(*row->linkedSegments), c.row) << c.name;
    }
}

TEST(CodeDisassemblyView, LinkActionOpensTheShownTarget) {
    Listing l("E8 00 00 00 00 C3");
    l.view.thunkTargets[base + 5] = 0x402000;
    l.analyzer->symbols[0x402000] = "exit";
    const auto row = test::listingRows(l.view).at(0);
    (*row->linkedSegments)[1].action();
    // The click goes to 0x402000, where the thunk leads, and not to 0x401005, which the
    // instruction encodes.
    EXPECT_EQ(l.navigated, (std::vector<std::pair<std::uint64_t, std::string>>{{0x402000, "exit"}}));
}

TEST(CodeDisassemblyView, WithoutAnalyzerRowsAreBare) {
    // The target is the next address plus the displacement: 0x401005 + 0xFFB = 0x402000.
    Listing l("E8 FB 0F 00 00", false);
    EXPECT_EQ(l.dump(), "00401000h  E8 FB 0F 00 00 | call [402000h|orange]\n");
}

TEST(CodeDisassemblyView, SourceLineShownOncePerRunAndAgainInANewBuild) {
    Listing l("90 90 90 C3");
    // The first two instructions share file and line, so the second row shows no source. The third
    // has a new line number and shows it again, and the last has no line at all. The folder is
    // dropped for both kinds of path separator.
    l.analyzer->lines[base] = {"C:\\src\\app.c", 7};
    l.analyzer->lines[base + 1] = {"C:\\src\\app.c", 7};
    l.analyzer->lines[base + 2] = {"/home/u/app.c", 8};
    const std::string expected = "00401000h  90 | nop_     app.c:7|rgb(55,143,80)_\n"
                                 "00401001h  90 | nop\n"
                                 "00401002h  90 | nop_     app.c:8|rgb(55,143,80)_\n"
                                 "00401003h  C3 | ret\n";
    EXPECT_EQ(l.dump(), expected);
    // A second dump of the same view must give the same text, so a build may not leave behind
    // which source line it showed last.
    EXPECT_EQ(l.dump(), expected);
}

TEST(CodeDisassemblyView, ContentSelectionAndCurrentRow) {
    Listing l("90 C3");
    l.view.offset = 4096;
    l.view.loadGeneration = 7;
    l.view.currentAddress = base + 1;
    // The load generation is part of the id, so loading the same offset again counts as new
    // content.
    EXPECT_EQ(l.view.contentID(), "4096#7");
    EXPECT_EQ(l.view.markerTag(), base + 1);
    std::vector<std::uint64_t> selected;
    l.view.onSelect = [&](std::uint64_t a) { selected.push_back(a); };
    const auto rows = test::listingRows(l.view);
    EXPECT_FALSE(rows[0]->isCurrentPosition);
    EXPECT_TRUE(rows[1]->isCurrentPosition);
    l.view.selectNode(*rows[1]);
    // A blank row has no address to report, so onSelect is not called for it and just the first
    // selection is recorded.
    l.view.selectNode(*PropertyNode::blankSeparator());
    EXPECT_EQ(selected, std::vector<std::uint64_t>{base + 1});
}

TEST(CodeAddressText, KeepsTheWholeValue) {
    EXPECT_EQ(paddedHexText(0x1000, 8), "00001000h");
    // Eight is the least number of digits, not a limit: the ninth is kept.
    EXPECT_EQ(paddedHexText(0x123456789, 8), "123456789h");
    // A file offset past 4 GiB keeps its high digits.
    EXPECT_EQ(fileOffsetLocationText(0x123456789), "@123456789h");
    // The largest 64-bit value is printed as unsigned, without a sign or lost digits.
    EXPECT_EQ(fileOffsetLocationText(0xFFFFFFFFFFFFFFFF), "@FFFFFFFFFFFFFFFFh");
    EXPECT_EQ(lowerHexText(0xAB), "0xab");
}

} // namespace code_disassembly_view
} // namespace
} // namespace kx
