/*
 * Checks the lookups that DebugSymbols answers from its tables: symbols at or around an address,
 * addresses by name, source lines and the modules that contributed code. The tables are written by
 * hand and passed in through make(), so no PDB is read and each test sets up just the overlaps and
 * odd entries it needs. Addresses are relative to the image base, and ranges leave out their end.
 * The last test covers the splitting of paths with either kind of slash.
 */
#include "debuginfo/DebugSymbols.h"
#include "debuginfo/PathComponents.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using Kind = DebugSymbol::Kind;

DebugSymbol symbol(std::uint32_t rva, std::uint32_t size, const std::string& name, Kind kind) {
    DebugSymbol s;
    s.rva = rva;
    s.size = size;
    s.name = name;
    s.kind = kind;
    return s;
}

// Source files and modules are fixed at two each, so 0 and 1 are the valid indexes and the larger
// ones used below point past the lists.
DebugSymbols make(std::vector<DebugSymbol> symbols, std::vector<DebugSymbols::LineEntry> lines = {},
                  std::vector<DebugSymbols::Contribution> contributions = {}) {
    return DebugSymbols("a.pdb", std::vector<std::uint8_t>(16, 1), 1, std::move(symbols), std::move(lines),
                        {"a.cpp", "b.cpp"}, {{"C:\\obj\\zeta.obj", "z.lib"}, {"/obj/Alpha.obj", "a.lib"}},
                        std::move(contributions), std::nullopt, std::nullopt);
}

TEST(DebugSymbols, PreferredSymbolAndContainingFunction) {
    auto symbols = make({
        symbol(0x2000, 0, "pub", Kind::publicFunction),
        symbol(0x2000, 0x40, "fn", Kind::function),
        symbol(0x2010, 0, "lbl", Kind::label),
        symbol(0x3000, 0x20, "table", Kind::data),
        symbol(0x3100, 0, "empty", Kind::function),
    });
    // Two symbols start here, and the function wins over the public one although it comes second.
    EXPECT_EQ(symbols.symbolAtRVA(0x2000)->name, "fn");
    EXPECT_FALSE(symbols.symbolAtRVA(0x2001).has_value());
    // The closest start below is the label at 0x2010. It has size 0 and covers nothing, so the
    // search goes back to fn, which covers 0x2000 to 0x203F.
    EXPECT_EQ(symbols.symbolContaining(0x2030)->name, "fn");
    EXPECT_FALSE(symbols.symbolContaining(0x2040).has_value());
    EXPECT_FALSE(symbols.symbolContaining(0x1FFF).has_value());
    EXPECT_FALSE(symbols.symbolContaining(0x3010).has_value());  // data never qualifies
    // Unlike symbolContaining, this lookup accepts data.
    EXPECT_EQ(symbols.nearestCodeSymbol(0x3010)->name, "table");
    EXPECT_FALSE(symbols.nearestCodeSymbol(0x3100).has_value());  // size 0 covers nothing
    // Public functions and functions both count, including one of size 0. A start shared by two
    // symbols appears twice, while labels and data are left out.
    EXPECT_EQ(symbols.functionStarts(), (std::vector<std::uint32_t>{0x2000, 0x2000, 0x3100}));
}

TEST(DebugSymbols, CoveringSearchLooksBackAtMostSoFar) {
    // With 63 labels in between, big is the 64th symbol looked at and symbolContaining still finds
    // it. For nearestCodeSymbol the reach is 16: 15 labels are allowed, while 62 and 63 are too
    // many.
    for (const int between : {62, 63, 14, 15}) {
        std::vector<DebugSymbol> list = {symbol(0x1000, 0x1000, "big", Kind::function)};
        // The labels have size 0, so none of them covers the address and each uses up one step of
        // the search.
        for (int i = 0; i < between; ++i) list.push_back(symbol(0x1001 + i, 0, "l", Kind::label));
        auto symbols = make(list);
        const bool functionFound = symbols.symbolContaining(0x1F00).has_value();
        const bool nearestFound = symbols.nearestCodeSymbol(0x1F00).has_value();
        EXPECT_EQ(functionFound, between + 1 <= 64) << between;
        EXPECT_EQ(nearestFound, between + 1 <= 16) << between;
    }
}

TEST(DebugSymbols, NamesThunksAndVftables) {
    auto symbols = make({
        symbol(0x1000, 5, "f (ILT+5)", Kind::thunk),
        symbol(0x1005, 5, "fg (ILT+10)", Kind::thunk),
        symbol(0x2000, 0x10, "f", Kind::function),
        symbol(0x4000, 0, "Foo::`vftable'", Kind::publicData),
        symbol(0x4100, 0, "Foo::`vftable'", Kind::data),
        symbol(0x4200, 0, "Bar::`vftable'", Kind::publicData),
    });
    // The thunk at 0x1000 answers to the same name but gives way to the function itself.
    EXPECT_EQ(symbols.rvaForName("f"), 0x2000u);
    // The name before the ILT suffix must match as a whole, so f does not find fg, and neither
    // does g below.
    EXPECT_EQ(symbols.rvaForName("fg"), 0x1005u);
    EXPECT_EQ(symbols.rvaForName("Bar::`vftable'"), 0x4200u);
    EXPECT_FALSE(symbols.rvaForName("g").has_value());
    // Both kinds of data symbol count, and the other class's table is not mixed in.
    EXPECT_EQ(symbols.vftablesForClass("Foo"), (std::vector<std::uint32_t>{0x4000, 0x4100}));

    // With no function of that name the thunk is the best answer left.
    auto withoutFunction = make({symbol(0x1000, 5, "f (ILT+5)", Kind::thunk), symbol(0x1005, 5, "fg (ILT+10)", Kind::thunk)});
    EXPECT_EQ(withoutFunction.rvaForName("f"), 0x1000u);
}

TEST(DebugSymbols, LinesAndContributions) {
    auto symbols = make({},
                        {
                            {0x1000, 0x1100, 10, 0},
                            {0x1010, 0x1100, 11, 0},
                            {0x1010, 0x1100, 12, 1},
                            {0x1080, 0x1070, 20, 0},  // end below its start: never found
                            {0x10A0, 0x1100, 0, 0},   // code of no source line
                            {0x1200, 0x1210, 30, 7},  // file index past the list
                        },
                        {
                            {0x1000, 0x100, 0, true},
                            {0x1200, 0, 1, true},
                            {0x1300, 0x10, 1, true},
                            {0x1400, 0x10, 5, true},
                            {0x1500, 0x10, 0, false},
                            {0x0800, 0x10, 0, true},
                        });
    EXPECT_EQ(symbols.sourceLine(0x1005), std::make_pair(std::string("a.cpp"), 10u));
    // Two entries start at this address, and the later one in the list wins.
    EXPECT_EQ(symbols.sourceLine(0x1010), std::make_pair(std::string("b.cpp"), 12u));
    EXPECT_EQ(symbols.sourceLine(0x107F), std::make_pair(std::string("b.cpp"), 12u));
    // The closest entry starts at 0x1080 and is unusable. The search does not go back to the one
    // before it, although that one runs to 0x1100.
    EXPECT_FALSE(symbols.sourceLine(0x1085).has_value());
    EXPECT_FALSE(symbols.sourceLine(0x10A5).has_value());
    EXPECT_FALSE(symbols.sourceLine(0x1205).has_value());
    EXPECT_FALSE(symbols.sourceLine(0x0FFF).has_value());

    EXPECT_EQ(symbols.moduleIndex(0x10FF), 0u);
    EXPECT_FALSE(symbols.moduleIndex(0x1100).has_value());  // ends are exclusive
    EXPECT_FALSE(symbols.moduleIndex(0x1200).has_value());  // size 0 dropped
    EXPECT_EQ(symbols.moduleIndex(0x1305), 1u);
    EXPECT_FALSE(symbols.moduleIndex(0x1405).has_value());  // module past the list
    EXPECT_FALSE(symbols.moduleIndex(0x07FF).has_value());
    // Only the entry of size 0 is gone from the six. The one with a module past the list and the
    // one that is not code are kept, though the former answers no lookup.
    EXPECT_EQ(symbols.contributionRVA().size(), 5u);

    ASSERT_EQ(symbols.modulesWithCode().size(), 2u);
    // Module 1 comes before module 0, so the result is not in index order.
    EXPECT_EQ(symbols.modulesWithCode()[0].module.name, "/obj/Alpha.obj");
    // The dropped entry at 0x1200 does not count as this module's first code.
    EXPECT_EQ(symbols.modulesWithCode()[0].firstCodeRVA, 0x1300u);
    // The lowest address is taken, although its entry stands last in the list.
    EXPECT_EQ(symbols.modulesWithCode()[1].firstCodeRVA, 0x0800u);
}

TEST(DebugSymbols, LocalsOfSymbolsWithoutStreamAreEmpty) {
    auto symbols = make({symbol(0x1000, 0x10, "pub", Kind::publicFunction)});
    // Symbols made by symbol() carry no stream to read locals from, and the answer is an empty
    // list, not an error.
    EXPECT_TRUE(symbols.locals(*symbols.symbolAtRVA(0x1000)).empty());
    EXPECT_FALSE(symbols.localAt(0x1000, 5, 8).has_value());
}

TEST(PathComponents, SplitAndLast) {
    // Both slashes separate, even mixed in one path, and a double slash yields no empty part.
    EXPECT_EQ(splitPathComponents("C:\\dir//sub/file.obj"), (std::vector<std::string>{"C:", "dir", "sub", "file.obj"}));
    EXPECT_EQ(pathLastComponent(""), "");
    // A path of nothing but a separator has no parts and is returned as it is.
    EXPECT_EQ(pathLastComponent("/"), "/");
    EXPECT_EQ(pathLastComponent("D:\\build\\out\\app.pdb"), "app.pdb");
}

} // namespace
} // namespace kx
