// Call graphs of small images made at test time by clang-14, lld-link-14 and ld64.lld-14: the
// entries of jump tables are jump targets of the function that reads them, a function that
// opens with a jump into its own body stays one function where tables bound it, and a library
// without an entry point gets no start at its image base.
#include "TestSupport.h"

#include "analysis/ExecutableAnalyzerFactory.h"
#include "executables/ExecutableFormat.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace kx {
namespace {

struct Built {
    std::shared_ptr<const Bytes> bytes;
    AnalyzerPtr analyzer;
    // Global functions by name, and every function start the linker knows, ascending.
    std::map<std::string, std::uint64_t> functions;
    std::set<std::uint64_t> starts;
};

// Links `objects` (already compiled in `d`) into d/out.exe by lld-link, or d/out by ld64.lld.
Built link(const std::string& d, const std::string& machine, const std::string& extra = "") {
    Built built;
    std::string image;
    if (machine == "macho") {
        image = d + "/out";
        test::runChecked("ld64.lld-14 -arch arm64 -platform_version macos 11.0 11.0 -e _entry " + extra + " -o " + image +
                         " " + d + "/in.o");
        std::istringstream symbols(test::runChecked("llvm-nm-14 -n " + image));
        for (std::string address, type, name; symbols >> address >> type >> name;)
            if (type == "T" && name.size() > 1) {
                built.functions[name.substr(1)] = std::stoull(address, nullptr, 16);
                built.starts.insert(std::stoull(address, nullptr, 16));
            }
    } else {
        image = d + "/out.exe";
        test::runChecked("lld-link-14 /nologo /subsystem:console /nodefaultlib /opt:noref /machine:" + machine + " " + extra +
                         " /map:" + d + "/out.map /out:" + image + " " + d + "/in.obj");
        std::istringstream map(test::runChecked("cat " + d + "/out.map"));
        static const std::regex row(R"(^\s*0001:[0-9a-f]+\s+_?(\w+)\s+([0-9a-f]+)\s)");
        std::smatch m;
        for (std::string line; std::getline(map, line);)
            if (std::regex_search(line, m, row)) {
                built.functions[m[1]] = std::stoull(m[2], nullptr, 16);
                built.starts.insert(std::stoull(m[2], nullptr, 16));
            }
    }
    built.bytes = std::make_shared<const Bytes>(test::readFileBytes(image));
    const auto inspection = inspectExecutable(ByteView(*built.bytes));
    if (inspection) built.analyzer = makeExecutableAnalyzer(*inspection);
    return built;
}

// The starts strictly inside a function, and how many calls inside it are charged to it and to
// others.
struct Inside {
    std::vector<std::uint64_t> starts;
    int ownCalls = 0;
    int othersCalls = 0;
};
Inside inside(const Built& built, const CallGraph& graph, std::uint64_t function) {
    const auto next = built.starts.upper_bound(function);
    const std::uint64_t end = next == built.starts.end() ? UINT64_MAX : *next;
    Inside found;
    for (const std::uint64_t s : graph.functionStarts)
        if (s > function && s < end) found.starts.push_back(s);
    for (const CallGraph::Edge& e : graph.edges)
        if (e.site >= function && e.site < end && !e.isTailJump) ++(e.caller == function ? found.ownCalls : found.othersCalls);
    return found;
}

TEST(CallGraphJumpTables, EntriesAreJumpTargetsOfTheFunctionThatReadsThem) {
    struct Case {
        const char* name;
        const char* compile; // clang-14 options before the source
        const char* source;
        const char* machine;
        const char* link = "/entry:entry";
        int caseCalls = 4;
    };
    const Case cases[] = {
        {"arm64 absolute, b.hi", "--target=aarch64-pc-windows-msvc -DFORM=1", "JumpTableA64.S", "arm64"},
        {"arm64 absolute, b.hs", "--target=aarch64-pc-windows-msvc -DFORM=1 -DHS", "JumpTableA64.S", "arm64"},
        {"arm64 absolute, b.ls to the table", "--target=aarch64-pc-windows-msvc -DFORM=1 -DLS", "JumpTableA64.S", "arm64"},
        {"arm64 absolute, index copied", "--target=aarch64-pc-windows-msvc -DFORM=1 -DCOPY", "JumpTableA64.S", "arm64"},
        {"arm64 ldrb offsets", "--target=aarch64-pc-windows-msvc -DFORM=2", "JumpTableA64.S", "arm64"},
        {"arm64 ldrh offsets, b.hs, index copied", "--target=aarch64-pc-windows-msvc -DFORM=3 -DHS -DCOPY", "JumpTableA64.S",
         "arm64"},
        {"arm64 ldrsw offsets", "--target=aarch64-pc-windows-msvc -DFORM=4", "JumpTableA64.S", "arm64"},
        {"arm64 Mach-O absolute", "--target=arm64-apple-macos11 -DMACHO -DFORM=1", "JumpTableA64.S", "macho", ""},
        {"arm64 Mach-O ldrb offsets", "--target=arm64-apple-macos11 -DMACHO -DFORM=2 -DCOPY", "JumpTableA64.S", "macho", ""},
        // Where nothing calls the switch, its table's entries are still no starts.
        {"arm64 absolute, switch unreached", "--target=aarch64-pc-windows-msvc -DFORM=1 -DUNREACHED", "JumpTableA64.S",
         "arm64", "/entry:entry", 0},
        {"x64 without exception table, switch unreached", "--target=x86_64-pc-windows-msvc -DPLANTED=0 -DUNREACHED",
         "JumpTable64.S", "x64", "/entry:entry", 0},
        // clang-cl /Od reads the entry into a register and jumps through it.
        {"i686 /Od mov reg, [4*idx+table]; jmp reg", nullptr, "JumpTable.c", "x86", "/entry:entry", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TemporaryFolder folder;
        const std::string d = folder.path().string();
        const std::string source = KX_FIXTURE_DIR + std::string("/analysis/") + c.source;
        const bool machO = std::string(c.machine) == "macho";
        const std::string object = d + (machO ? "/in.o" : "/in.obj");
        if (c.compile)
            test::runChecked(std::string("clang-14 ") + c.compile + " -c " + source + " -o " + object);
        else
            test::runChecked("clang-cl-14 --target=i686-pc-windows-msvc /nologo /c /GS- /Od -DPLANTED=0 /Fo" + object +
                             " -- " + source);
        const Built built = link(d, c.machine, c.link);
        ASSERT_TRUE(built.analyzer);
        const auto graph = built.analyzer->buildCallGraph(built.bytes, {});
        ASSERT_TRUE(graph);
        const std::uint64_t dispatch = built.functions.at("dispatch");
        const Inside found = inside(built, *graph, dispatch);
        EXPECT_EQ(found.starts, std::vector<std::uint64_t>{}) << "starts inside the switch";
        EXPECT_EQ(found.ownCalls, c.caseCalls) << "calls of the cases charged to the switch";
        EXPECT_EQ(found.othersCalls, 0);
    }
}

// A function whose first instruction jumps into its own body is one function where the
// exception table or the function starts bound it; where nothing does, the jump stays a tail jump.
TEST(CallGraphFirstJump, InsideABoundedFunctionIsNoTailJump) {
    struct Case {
        const char* name;
        const char* compile;
        const char* machine;
        bool bounded;
        std::uint64_t body; // where the first jump goes, from f
    };
    const Case cases[] = {
        {"x64 with an exception table", "--target=x86_64-pc-windows-msvc -DSEH", "x64", true, 3},
        {"x64 without one", "--target=x86_64-pc-windows-msvc", "x64", false, 3},
        {"arm64 Mach-O with function starts", "--target=arm64-apple-macos11", "macho", true, 8},
        {"arm64 PE without an exception table", "--target=aarch64-pc-windows-msvc", "arm64", false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TemporaryFolder folder;
        const std::string d = folder.path().string();
        const bool machO = std::string(c.machine) == "macho";
        test::runChecked(std::string("clang-14 ") + c.compile + " -c " + KX_FIXTURE_DIR + "/analysis/FirstJump.S -o " + d +
                         (machO ? "/in.o" : "/in.obj"));
        const Built built = link(d, c.machine, machO ? "" : "/entry:entry");
        ASSERT_TRUE(built.analyzer);
        const auto graph = built.analyzer->buildCallGraph(built.bytes, {});
        ASSERT_TRUE(graph);
        const std::uint64_t f = built.functions.at("f");
        const Inside found = inside(built, *graph, f);
        // The code flow names the body as a place in f, or as a function of its own.
        const AnalyzerPtr flowed = built.analyzer->withCodeFlow(built.bytes);
        const auto label = flowed->label(f + c.body);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->name.substr(0, 4), c.bounded ? "loc_" : "sub_");
        if (c.bounded) {
            EXPECT_EQ(found.starts, std::vector<std::uint64_t>{});
            EXPECT_EQ(found.ownCalls, 1) << "the call of g is f's own";
            EXPECT_EQ(found.othersCalls, 0);
        } else {
            EXPECT_EQ(found.starts.size(), 1u) << "a tail jump's target";
            EXPECT_EQ(found.othersCalls, 1);
        }
    }
}

// AddressOfEntryPoint 0 in a library means it has none: no seed, start or entry screen at the
// image base, on its MZ header.
TEST(CallGraphEntry, ALibraryWithoutAnEntryPointHasNoStartAtItsImageBase) {
    for (const auto& [triple, machine] : std::map<std::string, std::string>{
             {"x86_64-pc-windows-msvc", "x64"}, {"i686-pc-windows-msvc", "x86"}, {"aarch64-pc-windows-msvc", "arm64"}}) {
        SCOPED_TRACE(machine);
        const test::TemporaryFolder folder;
        const std::string d = folder.path().string();
        test::writeFileText(folder.path() / "l.c", "__declspec(dllexport) int twice(int x) { return x * 2; }\n");
        test::runChecked("clang-cl-14 --target=" + triple + " /nologo /c /GS- /O2 /Fo" + d + "/in.obj -- " + d + "/l.c");
        const Built built = link(d, machine, "/dll /noentry");
        ASSERT_TRUE(built.analyzer);
        const std::uint64_t base = built.analyzer->addressMap().imageBase().value;
        EXPECT_EQ(built.analyzer->entryPoint(), std::nullopt);
        EXPECT_FALSE(built.analyzer->entryDisassembly().has_value());
        const auto graph = built.analyzer->buildCallGraph(built.bytes, {});
        ASSERT_TRUE(graph);
        EXPECT_FALSE(graph->functionStarts.contains(base));
        EXPECT_TRUE(graph->functionStarts.contains(built.functions.at("twice")));
        const AnalyzerPtr flowed = built.analyzer->withCodeFlow(built.bytes);
        ASSERT_TRUE(flowed->codeFlow());
        EXPECT_FALSE(flowed->codeFlow()->coveringInstruction(base)) << "the MZ header decoded as code";
    }
}

} // namespace
} // namespace kx
