// Reads PDBs that lld-link writes and compares with llvm-pdbutil.
#include "debuginfo/DebugSymbols.h"
#include "debuginfo/NameUndecorator.h"
#include "debuginfo/PDBLocator.h"

#include "PdbFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace kx {
namespace {

using testing::BuiltProgram;
using testing::buildProgram;
using test::runCommand;
using test::TemporaryFolder;
using test::toolExists;

// Both suites compile this one source. The path is the fixture directory macro joined with a
// string literal at compile time.
const std::string programSource = KX_FIXTURE_DIR "/debuginfo/PdbProgram.cpp";

// A built program with the symbols found for it. The symbols stay empty when the build or the PDB
// lookup fails, so each test asserts on them before dereferencing.
struct Loaded {
    BuiltProgram program;
    std::optional<DebugSymbols> symbols;
};

// Builds the fixture for one target and optimization flag, then finds its PDB through the CodeView
// data in the executable. It uses EXPECT with early returns because ASSERT macros need a function
// returning void. After a failure the caller gets a partly filled result.
Loaded loadProgram(const std::string& folder, const std::string& target, const std::string& optimization = "/Od") {
    Loaded loaded;
    loaded.program = buildProgram(folder, target, programSource, "prog", optimization);
    EXPECT_TRUE(loaded.program.ok) << loaded.program.log;
    if (!loaded.program.ok) return loaded;
    const auto& inspection = loaded.program.inspection;
    EXPECT_TRUE(inspection.codeView.has_value());
    if (!inspection.codeView) return loaded;
    const auto& cv = *inspection.codeView;
    const auto candidates = PDBLocator::candidateURLs(loaded.program.exe, cv.pdbPath);
    const std::vector<std::uint8_t> signature(cv.signature.begin(), cv.signature.end());
    // The signature and age from the executable go into the lookup, so the symbols are asked for
    // by identity and not only by path. The last argument is true for the 32-bit target.
    auto outcome = PDBLocator::locate(candidates, signature, cv.age, inspection.sections, target == "i686");
    EXPECT_EQ(outcome.kind, PDBLocator::Outcome::Kind::found);
    loaded.symbols = std::move(outcome.symbols);
    return loaded;
}

// Turns a segment:offset address from the dump into an RVA. Segments count from 1, so 0001:32 with
// the first section at 0x1000 gives 0x1020. Segment 0 would become a huge index, which at()
// rejects with an exception.
std::uint32_t rvaOf(const BuiltProgram& program, int segment, std::uint32_t offset) {
    return static_cast<std::uint32_t>(program.inspection.sections.at(static_cast<size_t>(segment - 1)).rva + offset);
}

// The parameter is the target name as a C string. The tests wrap it in std::string before
// comparing, since comparing two char pointers would compare addresses and not text.
class PdbAgainstPdbutil : public ::testing::TestWithParam<const char*> {
protected:
    // Runs once before the tests of the suite and names the first missing tool, which is easier to
    // read than a failed build or an empty dump later.
    static void SetUpTestSuite() {
        for (const char* tool : {"clang-cl-14", "lld-link-14", "llvm-pdbutil-14"}) {
            ASSERT_TRUE(toolExists(tool)) << tool;
        }
    }
};

// Walks the text dump as a small state machine: a heading selects the section, and the section
// decides which patterns apply to the lines after it. Records are checked against the loaded
// symbols as they are read; modules and contributions are collected and compared at the end.
TEST_P(PdbAgainstPdbutil, SymbolsModulesContributionsAndLinesAgree) {
    TemporaryFolder folder;
    const auto loaded = loadProgram(folder.path().string(), GetParam());
    ASSERT_TRUE(loaded.symbols.has_value());
    const auto& symbols = *loaded.symbols;
    const auto& program = loaded.program;
    EXPECT_EQ(symbols.pdbFileName(), "prog.pdb");
    // Standard error is dropped so that warnings from the tool cannot mix with the lines parsed
    // below.
    const std::string dump =
        runCommand("llvm-pdbutil-14 dump -publics -symbols -modules -section-contribs -l " + program.pdb +
                   " 2>/dev/null")
            .output;

    std::istringstream lines(dump);
    std::string line;
    std::string section;
    // A record's kind and name stand on one line and its address on a later one, so they are kept
    // here between iterations. A handled record clears the kind, which stops further lines from
    // counting it again; an unhandled one is simply replaced by the next record.
    std::string pendingKind, pendingName;
    std::vector<DebugModule> modules;
    // Start RVA, size and module index of each contribution, in dump order until the sort below.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> contributions;
    int publics = 0, procedures = 0, lineEntries = 0, localStatics = 0, vcallThunks = 0;
    std::string currentFile;
    const std::regex header(R"(^\s*(Modules|Public Symbols|Symbols|Section Contributions|Lines)\s*$)");
    const std::regex record(R"(^\s*\d+ \| (S_\w+) \[size = \d+\] `(.*)`)");
    const std::regex publicAddress(R"(flags = ([\w |]+), addr = (\d+):(\d+))");
    const std::regex thunkAddress(R"(kind = .*, addr = (\d+):(\d+))");
    const std::regex dataAddress(R"(type = .*, addr = (\d+):(\d+))");
    const std::regex procedureAddress(R"(addr = (\d+):(\d+), code size = (\d+))");
    const std::regex moduleLine(R"(^\s*Mod \d+ \| `(.*)`:)");
    const std::regex objLine(R"(^\s*Obj: `(.*)`:)");
    // The size may carry a minus sign, so it is read as a signed number and filtered before use.
    const std::regex contribution(R"(SC\[.*\]\s*\| mod = (\d+), (\d+):(\d+), size = (-?\d+))");
    const std::regex fileLine(R"(^(\S.*) \((MD5|None|SHA1|SHA256).*\)\s*$)");
    const std::regex lineEntry(R"((\d+) ([0-9A-F]{8}) ?!?)");
    const std::regex lineBlock(R"(^\s*(\d+):([0-9A-F]{8})-[0-9A-F]{8}, line/addr entries)");
    // Set by each line block heading. The initial 0 is no valid segment, so an entry without a
    // heading before it would make rvaOf throw instead of giving a wrong address.
    int blockSegment = 0;
    std::smatch m;
    while (std::getline(lines, line)) {
        // The heading has to fill the whole line, so a record that merely contains a word such as
        // Lines does not switch the section.
        if (std::regex_match(line, m, header)) {
            section = m[1];
            continue;
        }
        if (section == "Modules") {
            // The module is added with an empty object file, which the Obj line after it fills in.
            // The check for an empty list keeps back() valid if an Obj line came first.
            if (std::regex_search(line, m, moduleLine)) modules.push_back({m[1], ""});
            else if (std::regex_search(line, m, objLine) && !modules.empty()) modules.back().objectFile = m[1];
        } else if (section == "Public Symbols" || section == "Symbols") {
            if (std::regex_search(line, m, record)) {
                pendingKind = m[1];
                pendingName = m[2];
            } else if (pendingKind == "S_PUB32" && std::regex_search(line, m, publicAddress)) {
                // Offsets in symbol records are decimal, unlike those in the line tables, which
                // are parsed as base 16 further down.
                const std::uint32_t rva = rvaOf(program, std::stoi(m[2]), std::stoul(m[3]));
                const bool isFunction = std::string(m[1]).find("function") != std::string::npos ||
                                        std::string(m[1]).find("code") != std::string::npos;
                // The flag tells cleanPublicName whether the name comes from the 32-bit target.
                // Only the first element of the result, the name, is compared.
                const auto expectedName = PDBFile::cleanPublicName(pendingName, GetParam() == std::string("i686"));
                const auto& all = symbols.symbols();
                // Searches the whole list instead of asking for the symbol at the address, because
                // several symbols can share one RVA and the public one need not be the one
                // returned.
                const bool present = std::any_of(all.begin(), all.end(), [&](const DebugSymbol& s) {
                    return s.rva == rva && s.name == expectedName.first &&
                           s.kind == (isFunction ? DebugSymbol::Kind::publicFunction : DebugSymbol::Kind::publicData);
                });
                EXPECT_TRUE(present) << pendingName << " at " << rva;
                ++publics;
                pendingKind.clear();
            } else if (pendingKind == "S_THUNK32" && std::regex_search(line, m, thunkAddress)) {
                // Thunks named by their decorated name are shown undecorated.
                const std::uint32_t rva = rvaOf(program, std::stoi(m[1]), std::stoul(m[2]));
                // The flag is false for both targets here, unlike for public symbols.
                const auto expectedName = PDBFile::cleanPublicName(pendingName, false).first;
                const auto& all = symbols.symbols();
                const bool present = std::any_of(all.begin(), all.end(), [&](const DebugSymbol& s) {
                    return s.rva == rva && s.kind == DebugSymbol::Kind::thunk && s.name == expectedName;
                });
                EXPECT_TRUE(present) << pendingName << " at " << rva;
                if (pendingName.starts_with("??_9")) {
                    EXPECT_TRUE(expectedName.ends_with("::`vcall'{" + std::string(GetParam() == std::string("i686") ? "4" : "8") +
                                                       ", {flat}}"))
                        << expectedName;
                    ++vcallThunks;
                }
                pendingKind.clear();
            } else if ((pendingKind == "S_LDATA32" || pendingKind == "S_GDATA32") && section == "Symbols" &&
                       std::regex_search(line, m, dataAddress)) {
                // Statics of functions.
                const std::uint32_t rva = rvaOf(program, std::stoi(m[1]), std::stoul(m[2]));
                const auto& all = symbols.symbols();
                const bool present = std::any_of(all.begin(), all.end(), [&](const DebugSymbol& s) {
                    return s.rva == rva && s.kind == DebugSymbol::Kind::data && s.name == pendingName;
                });
                EXPECT_TRUE(present) << pendingName << " at " << rva;
                ++localStatics;
                pendingKind.clear();
            } else if ((pendingKind == "S_GPROC32" || pendingKind == "S_LPROC32") &&
                       std::regex_search(line, m, procedureAddress)) {
                const std::uint32_t rva = rvaOf(program, std::stoi(m[1]), std::stoul(m[2]));
                // Looks the procedure up by its first byte. The result must be the procedure
                // itself, with the same start and size, and not a neighbour or another symbol
                // covering that address. The assertion ends the test, as the checks below
                // dereference the result.
                auto function = symbols.symbolContaining(rva);
                ASSERT_TRUE(function.has_value()) << pendingName;
                EXPECT_EQ(function->name, pendingName);
                EXPECT_EQ(function->rva, rva);
                EXPECT_EQ(function->size, std::stoul(m[3]));
                EXPECT_NE(function->moduleStream, DebugSymbol::noModuleStream);
                ++procedures;
                pendingKind.clear();
            }
        } else if (section == "Section Contributions") {
            if (std::regex_search(line, m, contribution)) {
                const int segment = std::stoi(m[2]);
                const long long size = std::stoll(m[4]);
                // Empty or negative contributions and segments outside the section table are left
                // out. The range check also has to come before rvaOf, which would throw for such a
                // segment.
                if (size > 0 && segment >= 1 && segment <= static_cast<int>(program.inspection.sections.size())) {
                    contributions.emplace_back(rvaOf(program, segment, std::stoul(m[3])),
                                               static_cast<std::uint32_t>(size), std::stoul(m[1]));
                }
            }
        } else if (section == "Lines") {
            if (std::regex_match(line, m, fileLine)) {
                // The file name holds for all blocks and entries that follow, until the next file
                // line.
                currentFile = m[1];
            } else if (std::regex_search(line, m, lineBlock)) {
                blockSegment = std::stoi(m[1]);
            } else if (!line.empty() && line.find("Mod ") == std::string::npos) {
                for (std::sregex_iterator it(line.begin(), line.end(), lineEntry), end; it != end; ++it) {
                    const std::uint32_t rva = rvaOf(program, blockSegment, std::stoul((*it)[2], nullptr, 16));
                    const auto found = symbols.sourceLine(rva);
                    ASSERT_TRUE(found.has_value()) << line;
                    EXPECT_EQ(found->first, currentFile);
                    EXPECT_EQ(found->second, std::stoul((*it)[1]));
                    ++lineEntries;
                }
            }
        }
    }
    // These floors keep the test from passing on nothing: if the dump's format changed and a
    // pattern stopped matching, its checks above would never run.
    EXPECT_GT(publics, 15);
    EXPECT_GT(procedures, 15);
    EXPECT_GT(lineEntries, 15);
    EXPECT_EQ(localStatics, 3);
    EXPECT_EQ(vcallThunks, 1);
    // Checks the way from name to address and back for function statics, whose names carry the
    // enclosing function as a qualifier.
    for (const char* name : {"num::histogram::calls", "num::histogram::buckets", "operator new::arena"}) {
        const auto rva = symbols.rvaForName(name);
        ASSERT_TRUE(rva.has_value()) << name;
        EXPECT_EQ(symbols.symbolAtRVA(*rva)->name, name);
    }
    // Compares order as well as content. The order matters because contributions refer to modules
    // by index.
    EXPECT_EQ(symbols.modules(), modules);

    // The loaded arrays are expected in ascending RVA order, while the dump has its own order. The
    // stable sort compares start addresses only, so entries with equal starts keep their dump
    // order.
    std::stable_sort(contributions.begin(), contributions.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    // The three arrays run in parallel, one element per contribution. The end is exclusive: a
    // start of 0x1000 with size 0x20 ends at 0x1020.
    ASSERT_EQ(symbols.contributionRVA().size(), contributions.size());
    for (size_t i = 0; i < contributions.size(); ++i) {
        EXPECT_EQ(symbols.contributionRVA()[i], std::get<0>(contributions[i]));
        EXPECT_EQ(symbols.contributionEnd()[i], std::get<0>(contributions[i]) + std::get<1>(contributions[i]));
        EXPECT_EQ(symbols.contributionModule()[i], std::get<2>(contributions[i]));
    }
}

TEST_P(PdbAgainstPdbutil, DeclarationsAndTypeTexts) {
    TemporaryFolder folder;
    const auto loaded = loadProgram(folder.path().string(), GetParam());
    ASSERT_TRUE(loaded.symbols.has_value());
    const auto& symbols = *loaded.symbols;
    const bool x86 = GetParam() == std::string("i686");
    // The x64 compiler ignores these calling conventions, so the declarations show the keyword for
    // i686 only.
    const std::string stdcall = x86 ? "__stdcall " : "";
    const std::string fastcall = x86 ? "__fastcall " : "";
    const std::map<std::string, std::string> expected = {
        {"stdcallMixed", "int " + stdcall + "stdcallMixed(char c, double d, Big big)"},
        {"fastcallInts", "int " + fastcall + "fastcallInts(int a, int b, double d)"},
        {"cdeclFunction", "int cdeclFunction(int a, int b)"},
        {"useLocals", "int useLocals(int first, int second)"},
        {"shapes::Square::area", "int shapes::Square::area() const"},
        {"shapes::Square::Square", "shapes::Square::Square(int side)"},
        {"largest<double>", "double largest<double>(double a, double b)"},
        {"Buffer<Pair,2>::size", "int Buffer<Pair,2>::size() const"},
        {"takesNull", "int takesNull(std::nullptr_t, int, unsigned int)"},
        {"useMember", "int useMember(int (shapes::Square::*member)() const, int (*grid)[3][5])"},
    };
    for (const auto& [name, declaration] : expected) {
        auto rva = symbols.rvaForName(name);
        ASSERT_TRUE(rva.has_value()) << name;
        auto text = symbols.signature(*rva);
        ASSERT_TRUE(text.has_value()) << name;
        EXPECT_EQ(*text, declaration);
    }

    // Forward references resolve to their definitions: arrays of structures
    // declared before their definition keep their bounds.
    ASSERT_TRUE(symbols.types().has_value());
    const auto& types = *symbols.types();
    std::set<std::string> arrays;
    // Type indices do not start at zero: record i has the index first() + i. Only array records
    // are collected, under their printed names.
    for (std::uint32_t i = 0; i < types.offsets().size(); ++i) {
        auto rec = types.record(types.first() + i);
        if (rec && rec->leaf == TypeTable::lfArray) arrays.insert(types.typeName(types.first() + i));
    }
    // An array record stores its size in bytes, so the bound comes from dividing by the element
    // size: 40 bytes of 4-byte int give int[10]. A forward reference has no size to divide by,
    // which is why the definition must be found first.
    EXPECT_TRUE(arrays.count("Later[4]")) << ::testing::PrintToString(arrays);
    EXPECT_TRUE(arrays.count("Big[5]")) << ::testing::PrintToString(arrays);
    EXPECT_TRUE(arrays.count("int[10]")) << ::testing::PrintToString(arrays);
}

INSTANTIATE_TEST_SUITE_P(Targets, PdbAgainstPdbutil, ::testing::Values("i686", "x86_64"));

// The bytes a callee removes must be what its "ret N" removes: for the
// functions named here, each showing one rule, and for every other function
// of the program that returns.
class PdbStackBytes : public ::testing::TestWithParam<const char*> {};

// The parameter is the optimization flag; the target is always i686, where these conventions make
// the callee remove its arguments. The computed byte counts are checked against a table of named
// functions and against the operand of the real return instruction.
TEST_P(PdbStackBytes, MatchReturnInstructions) {
    for (const char* tool : {"clang-cl-14", "lld-link-14", "llvm-objdump-14"}) ASSERT_TRUE(toolExists(tool)) << tool;
    TemporaryFolder folder;
    const auto loaded = loadProgram(folder.path().string(), "i686", GetParam());
    ASSERT_TRUE(loaded.symbols.has_value());
    const auto& symbols = *loaded.symbols;
    // The disassembly shows absolute addresses and the symbols hold RVAs, so the image base is
    // added wherever the two meet.
    const auto imageBase = loaded.program.inspection.imageBase.value_or(0);
    const std::string disassembly =
        runCommand("llvm-objdump-14 -d --no-show-raw-insn " + loaded.program.exe + " 2>/dev/null").output;
    std::map<std::uint64_t, std::int64_t> returns;
    // Group 3 is the decimal operand, absent for a plain return. A line "401010: retl $8" stores 8
    // under 0x401010, and one without an operand stores 0.
    const std::regex ret(R"(^\s*([0-9a-f]+):\s+retl?\s*(\$([0-9]+))?)");
    std::istringstream lines(disassembly);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, ret)) {
            returns[std::stoull(m[1], nullptr, 16)] = m[3].matched ? std::stoll(m[3]) : 0;
        }
    }
    // The first return inside a function, if it has one.
    const auto returnOf = [&](const DebugSymbol& function) -> std::optional<std::int64_t> {
        // The map is ordered, so lower_bound finds the first return at or after the function's
        // start. It counts only before the exclusive end: with base 0x400000, RVA 0x1000 and size
        // 0x20, that is 0x401000 to 0x40101F.
        auto it = returns.lower_bound(imageBase + function.rva);
        if (it == returns.end() || it->first >= imageBase + function.rva + function.size) return std::nullopt;
        return it->second;
    };
    // An empty value means argumentStackBytes gives no answer, as for cdecl, where the caller
    // cleans up; it differs from a computed 0. In fastcallInts two ints take ECX and EDX and the
    // double leaves 8 bytes. In stdcallMixed the char fills 4 bytes and the double 8, leaving 12
    // of the 24 for the structure.
    const std::map<std::string, std::optional<std::int64_t>> expected = {
        {"stdcallMixed", 24},      {"stdcallLater", 28},       {"fastcallInts", 8},
        {"fastcallDoubleFirst", 8}, {"fastcallThree", 12},      {"fastcallSmallStruct", 4},
        {"fastcallFloat", 4},      {"fastcallChar", 12},        {"cdeclFunction", std::nullopt},
        {"fastcallDoubleIntPointer", 8},
        // this on the stack, in ECX, or in ECX leaving EDX to one argument;
        // the hidden pointer of a returned structure counts like an argument.
        {"Methods::stdcallMember", 12},           {"Methods::stdcallReturnsTag", 16},
        {"Methods::thiscallReturnsTag", 4},       {"Methods::thiscallReturnsBig", 8},
        {"Methods::fastcallMember", 4},           {"Methods::fastcallMemberReturnsBig", 8},
        {"Methods::vectorcallMember", 8},         {"Methods::staticReturnsTag", 0},
        {"stdcallReturnsTag", 4},                 {"stdcallReturnsBig", 8},
        {"stdcallReturnsWithConstructor", 8},     {"fastcallReturnsBig", 8},
        {"vectorcallInts", 4},                    {"vectorcallMixed", 4},
        {"vectorcallWide", 12},                   {"vectorcallNineDoubles", 4},
        {"vectorcallAggregate", 0},               {"vectorcallAggregateAfterDouble", 4},
        {"vectorcallAggregateByAddress", 8},
        // A data member pointer and nullptr_t use up a register slot yet go on the stack;
        // a member function pointer goes on the stack like a structure.
        {"fastcallMemberData", 8},                {"fastcallMemberFunction", 4},
        {"vectorcallMemberData", 8},              {"fastcallNullptr", 8},
        {"vectorcallNullptr", 8},
        // vectorcall's hidden return pointer takes a register; a vector aggregate comes back
        // in XMM registers, except from a member function.
        {"vectorcallReturnsBig", 4},              {"vectorcallReturnsBigAfterDouble", 8},
        {"vectorcallReturnsVec2", 4},             {"VectorMethods::returnsVec2", 8},
        // Vectors are arrays to the type table; arrays in aggregates are flattened.
        {"vectorcallVectors", 4},                 {"vectorcallWideVector", 4},
        {"vectorcallDoubles4", 4},                {"vectorcallReturnsDoubles4", 4},
        {"vectorcallNested", 4},                  {"vectorcallNotHomogeneous", 20},
        {"vectorcallTwoVectors", std::nullopt},   {"VectorMember::takesVector", 0},
        // Unions take their size from their record like structures.
        {"stdcallUnion", 12},                     {"fastcallUnion", 8},
        {"fastcallSmallUnion", 4},                {"stdcallDoubleUnion", 12},
        {"UnionMethods::thiscallUnion", 16},      {"UnionMethods::stdcallUnion", 8},
        // The argument and the most-derived flag.
        {"WithVirtualBase::WithVirtualBase", 8},
    };
    // Optimization inlines many of them; every function that stays is in the
    // comparison below.
    const bool optimized = GetParam() != std::string("/Od");
    for (const auto& [name, bytes] : expected) {
        if (optimized) break;
        auto rva = symbols.rvaForName(name);
        ASSERT_TRUE(rva.has_value()) << name;
        auto function = symbols.symbolAtRVA(*rva);
        ASSERT_TRUE(function && function->typeIndex) << name;
        const auto computed = symbols.argumentStackBytes(*function);
        // Compares the optionals themselves, so an empty result does not pass for 0. The
        // comparison with the instruction below uses value_or(0), because both cases end in a
        // plain return.
        EXPECT_EQ(computed, bytes) << name;
        const auto removed = returnOf(*function);
        ASSERT_TRUE(removed.has_value()) << name;
        EXPECT_EQ(*removed, computed.value_or(0)) << name << ": ret " << *removed;
    }

    int compared = 0, withoutReturn = 0, deletingDestructors = 0;
    for (const auto& function : symbols.symbols()) {
        if (function.kind != DebugSymbol::Kind::function || !function.typeIndex) continue;
        const auto removed = returnOf(function);
        // A function may have no return instruction in its range, for example when it ends in a
        // jump. It is counted and skipped, as there is nothing to compare.
        if (!removed) {
            ++withoutReturn;
            continue;
        }
        const auto computed = symbols.argumentStackBytes(function);
        EXPECT_EQ(computed.value_or(0), *removed) << function.name << " at 0x" << std::hex << function.rva;
        ++compared;
        // Looks for another name at the same address. Deleting destructors deserve the count
        // because they take a hidden flag argument that their declaration does not show.
        for (const auto& s : symbols.symbols()) {
            if (s.rva == function.rva && s.name.find("deleting destructor'") != std::string::npos) ++deletingDestructors;
        }
    }
    std::printf("%s: %d functions compared with their ret, %d without a ret, %d deleting destructors\n", GetParam(),
                compared, withoutReturn, deletingDestructors);
    // Inlining leaves fewer functions under /O2, hence the lower floor. Either floor fails the
    // test if the disassembly yielded too few returns to compare.
    EXPECT_GT(compared, optimized ? 15 : 40);
    if (!optimized) {
        EXPECT_GT(deletingDestructors, 0);
    }
}

// Test names may hold only letters, digits and underscores, so the leading slash is cut off: /Od
// becomes Od.
INSTANTIATE_TEST_SUITE_P(Optimizations, PdbStackBytes, ::testing::Values("/Od", "/O2"),
                         [](const auto& info) { return std::string(info.param).substr(1); });

} // namespace
} // namespace kx
