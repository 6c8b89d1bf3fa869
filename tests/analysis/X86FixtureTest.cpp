// Code flow and call graph over images linked by lld, compared with what
// llvm-objdump disassembles and with the PDB's procedure list.
#include "ImageHosts.h"
#include "PEFixtures.h"
#include "TestSupport.h"

#include "analysis/CallGraphBuilder.h"
#include "analysis/X86CodeFlowBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

namespace kx {
namespace {
namespace x86_fixture {
using kx::test::MachOHost;
using kx::test::PEHost;

// Forty functions calling each other in a lattice, two called through a
// table in data, a switch over a jump table, a recursive function and an
// export.
std::string programSource(bool windows) {
    std::ostringstream s;
    // Each function is noinline so that -O2 keeps real call instructions between them; inlined
    // bodies would leave few edges to compare.
    s << "#define N __attribute__((noinline))\ntypedef int (*op)(int);\n";
    constexpr int count = 40;
    // Counts down so that f39 is written first and f0 last: every callee is defined above its
    // caller and the C source needs no forward declarations.
    for (int i = count - 1; i >= 0; --i) {
        // f38 and f39 end the lattice as leaves, because f38 would otherwise call f40, which does
        // not exist. In the others the + i belongs to the second call alone, so the first stays in
        // tail position and may be compiled into a jump.
        if (i >= count - 2) s << "N int f" << i << "(int x) { return x * " << i + 3 << " + 1; }\n";
        else
            s << "N int f" << i << "(int x) { return (x & 1) ? f" << i + 1 << "(x + 1) : f" << i + 2 << "(x * 2) + " << i
              << "; }\n";
    }
    // pointer is neither static nor const, so the compiler cannot assume it still holds t1 and
    // viaPointer has to load it. The + 1 after that call keeps it a call and not a tail jump,
    // which gives expectEdgesAgree its indirect site.
    s << R"(N int t0(int x) { return f7(x) - 1; }
N int t1(int x) { return f9(x) ^ 5; }
static op table[] = { t0, t1 };
N int dispatch(int k, int x) { return table[k & 1](x); }
N int sw(int k) { switch (k) { case 0: return f3(k); case 1: return f4(k) + 2; case 2: return f5(k) * 3;
  case 3: return f6(k) - 4; case 4: return f8(k) ^ 9; case 5: return f10(k) | 1; default: return 0; } }
N int rec(int x) { return x <= 0 ? 0 : rec(x - 1) + rec(x - 2); }
op pointer = t1;
N int viaPointer(int x) { return pointer(x) + 1; }
)";
    s << (windows ? "__declspec(dllexport) " : "")
      << "int api(int x) { return sw(x) + dispatch(x, x) + rec(x) + viaPointer(x); }\n";
    // The entry name has to match the linker's option in each test: /entry:mainCRTStartup for PE,
    // and -e _start for Mach-O, where the C name start gets a leading underscore.
    s << "int " << (windows ? "mainCRTStartup" : "start") << "(void) { return f0(3) + api(4); }\n";
    return s.str();
}

// One instruction of llvm-objdump's listing.
struct ListedInstruction {
    std::size_t length = 0;
    std::string mnemonic;
    // Stays empty for indirect calls and jumps and for every other instruction.
    std::optional<std::uint64_t> directTarget; // calls and jumps to an absolute address
    bool isIndirect = false;                   // through a register or memory ("*")
};

// The listing of [start, stop), or of the whole file without a range. A
// linear sweep loses its way in data inside code (jump tables), so a range
// per function starts it afresh at every function.
std::map<std::uint64_t, ListedInstruction> objdumpListing(const std::filesystem::path& file,
                                                          std::optional<std::pair<std::uint64_t, std::uint64_t>> range = {}) {
    std::string command = "llvm-objdump-14 -d ";
    // Both addresses are passed in decimal, and the stop address is the first one no longer
    // listed.
    if (range) command += "--start-address=" + std::to_string(range->first) + " --stop-address=" + std::to_string(range->second) + " ";
    const std::string text = test::runChecked(command + test::shellQuoted(file.string()));
    // Captures address, byte pairs, mnemonic and the first word of the operand. A symbol heading
    // does not match, since its colon does not follow the address directly. The regex is static
    // because the PE test calls this function once per procedure.
    static const std::regex line(R"(^\s*([0-9a-f]+):\s((?:[0-9a-f]{2} )+)\s*\t(\S+)\s*(\S*))");
    std::map<std::uint64_t, ListedInstruction> listing;
    std::istringstream in(text);
    std::string row;
    std::smatch m;
    while (std::getline(in, row)) {
        if (!std::regex_search(row, m, line)) continue;
        ListedInstruction entry;
        // Each byte is printed as two digits and a space, so the 15 characters of "e8 1b 00 00 00
        // " give a length of 5.
        entry.length = m[2].str().size() / 3;
        entry.mnemonic = m[3].str();
        const std::string operand = m[4].str();
        // Prefixes also cover the suffixed forms callq and jmpq, while conditional jumps such as
        // jne stay out. The 0x test leaves out register and memory operands.
        if ((entry.mnemonic.starts_with("call") || entry.mnemonic.starts_with("jmp")) && operand.starts_with("0x"))
            entry.directTarget = std::stoull(operand, nullptr, 16);
        entry.isIndirect = operand.starts_with("*");
        listing[std::stoull(m[1].str(), nullptr, 16)] = entry;
    }
    return listing;
}

// Every instruction of the flow at the given addresses starts where
// llvm-objdump starts one and has its length.
void expectBoundariesAgree(const CodeFlowAnalysis& flow, const std::vector<std::uint64_t>& addresses,
                           const std::map<std::uint64_t, ListedInstruction>& listing) {
    // All mismatches are counted but only the first ten are printed, so one lost boundary does not
    // flood the output; the final check still shows the total.
    int mismatches = 0;
    for (const std::uint64_t address : addresses) {
        // An address the listing lacks counts as a mismatch too. The check runs in one direction:
        // instructions that only the listing has are not reported here.
        const auto it = listing.find(address);
        const bool agrees = it != listing.end() && it->second.length == flow.instructions.at(address).length();
        if (!agrees && ++mismatches <= 10) ADD_FAILURE() << "instruction boundary differs at 0x" << std::hex << address;
    }
    EXPECT_EQ(mismatches, 0);
}

// The direct calls llvm-objdump shows at the given sites the walk decoded,
// each callee past a 5-byte jump thunk, equal the graph's call edges.
void expectEdgesAgree(const CallGraph& graph, const std::vector<std::uint64_t>& addresses,
                      const std::map<std::uint64_t, ListedInstruction>& listing) {
    // Pairs of call site and callee. Comparing whole sets shows missing edges as well as surplus
    // ones.
    std::set<std::pair<std::uint64_t, std::uint64_t>> expected;
    for (const std::uint64_t site : addresses) {
        const auto it = listing.find(site);
        // Direct jumps are skipped here just as tail jumps are skipped among the graph's edges
        // below, so both sides hold calls only.
        if (it == listing.end() || !it->second.mnemonic.starts_with("call") || !it->second.directTarget) continue;
        std::uint64_t callee = *it->second.directTarget;
        // Follows a single jump: a call to 0x1000, where a 5-byte jmp 0x2000 stands, is expected
        // as an edge to 0x2000. Any callee that starts with such a jump is treated this way,
        // provided the listing contains its address.
        if (const auto thunk = listing.find(callee); thunk != listing.end() && thunk->second.length == 5 &&
                                                     thunk->second.mnemonic.starts_with("jmp") &&
                                                     thunk->second.directTarget)
            callee = *thunk->second.directTarget;
        expected.emplace(site, callee);
    }
    // Limits the graph's edges to the sites that were compared, since the graph may also have
    // edges from code outside the given addresses.
    const std::set<std::uint64_t> sites(addresses.begin(), addresses.end());
    std::set<std::pair<std::uint64_t, std::uint64_t>> found;
    for (const CallGraph::Edge& e : graph.edges)
        if (!e.isTailJump && sites.contains(e.site)) found.emplace(e.site, e.callee);
    EXPECT_EQ(found, expected);
    // Two empty sets would be equal, so without this a listing that failed to parse could pass.
    EXPECT_FALSE(expected.empty());

    // Calls through a register or a memory slot are indirect sites.
    std::set<std::uint64_t> expectedIndirect;
    // Only call mnemonics count, so an indirect jump, such as a switch through its jump table, is
    // not expected as a site.
    for (const std::uint64_t site : addresses) {
        const auto it = listing.find(site);
        if (it != listing.end() && it->second.mnemonic.starts_with("call") && it->second.isIndirect) expectedIndirect.insert(site);
    }
    std::set<std::uint64_t> foundIndirect;
    for (const CallGraph::IndirectSite& s : graph.indirectSites)
        if (sites.contains(s.site)) foundIndirect.insert(s.site);
    EXPECT_EQ(foundIndirect, expectedIndirect);
    EXPECT_FALSE(expectedIndirect.empty()) << "the call through a pointer in data";
}

// The triple goes to clang and the machine to lld-link; the machine also names the test instance.
struct Target {
    const char* triple;
    const char* machine;
};

class PEFixture : public testing::TestWithParam<Target> {};

TEST_P(PEFixture, FlowAndGraphAgreeWithObjdumpAndThePdb) {
    const Target target = GetParam();
    const test::TemporaryFolder folder;
    const std::string d = folder.path().string();
    test::writeFileText(folder.path() / "app.c", programSource(true));
    // -gcodeview puts the debug records into the object file from which the linker's /debug option
    // writes app.pdb, the reference for the procedure list below.
    test::runChecked(std::string("clang-14 --target=") + target.triple + " -O2 -g -gcodeview -c " + d + "/app.c -o " + d +
                     "/app.obj");
    // /nodefaultlib works because the program brings its own entry point and calls no library
    // function.
    test::runChecked(std::string("lld-link-14 /machine:") + target.machine +
                     " /debug /entry:mainCRTStartup /subsystem:console /nodefaultlib /map:" + d + "/app.map /out:" + d +
                     "/app.exe " + d + "/app.obj");
    const Bytes bytes = test::readFileBytes(folder.path() / "app.exe");
    const auto shared = std::make_shared<const Bytes>(bytes);
    const auto host = std::make_shared<PEHost>(bytes);

    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(shared, host);
    // The graph is built from the same bytes and host as the flow, but by its own run, so the two
    // results are checked separately. It must be tested before it is dereferenced below.
    const auto graph = CallGraphBuilder(shared, host).run({});
    ASSERT_TRUE(graph);
    const auto procedures =
        test::pdbProcedures(folder.path() / "app.pdb", host->pe.imageBase(), host->inspection.sections);
    // The source defines 48 functions: forty f, t0, t1, dispatch, sw, rec, viaPointer, api and the
    // entry point. The bound leaves room for three to be absent.
    ASSERT_GE(procedures.size(), 45u);
    std::map<std::uint64_t, ListedInstruction> listing;
    std::vector<std::uint64_t> inProcedures;
    const std::vector<std::uint64_t> addresses = flow.instructions.sortedAddresses();
    for (const auto& [start, procedure] : procedures) {
        // Each procedure is disassembled on its own and its rows join one map; merge keeps the row
        // already present if an address occurs twice.
        listing.merge(objdumpListing(folder.path() / "app.exe", std::pair(start, start + procedure.size)));
        // Keeps only decoded addresses inside a procedure's half-open range, because the listing
        // has no rows for anything between procedures.
        for (const std::uint64_t a : addresses)
            if (a >= start && a < start + procedure.size) inProcedures.push_back(a);
    }
    expectBoundariesAgree(flow, inProcedures, listing);
    expectEdgesAgree(*graph, inProcedures, listing);

    // Recall of the procedures against what each builder found.
    std::size_t flowHits = 0;
    std::size_t graphHits = 0;
    for (const auto& [address, procedure] : procedures) {
        const char* name = procedure.name.c_str();
        const bool inFlow = flow.instructions.contains(address);
        // An address-taken function counts as found as well, since t0 and t1 are reached through
        // pointers in data and not by direct calls.
        const bool inGraph = graph->functionStarts.contains(address) || graph->addressTaken.contains(address);
        flowHits += inFlow;
        graphHits += inGraph;
        if (!inFlow) std::printf("code flow misses %s at 0x%llx\n", name, static_cast<unsigned long long>(address));
        if (!inGraph) std::printf("call graph misses %s at 0x%llx\n", name, static_cast<unsigned long long>(address));
    }
    // Multiplying avoids a rounded division: of 48 procedures 46 must be found, as 4600 reaches
    // 4560 and 4500 does not.
    EXPECT_GE(flowHits * 100, procedures.size() * 95);
    EXPECT_GE(graphHits * 100, procedures.size() * 95);
}

// GoogleTest allows only letters, digits and underscores in these name suffixes, which x64 and x86
// satisfy and the hyphenated triples would not.
INSTANTIATE_TEST_SUITE_P(Targets, PEFixture,
                         testing::Values(Target{"x86_64-pc-windows-msvc", "x64"}, Target{"i686-pc-windows-msvc", "x86"}),
                         [](const auto& info) { return std::string(info.param.machine); });

TEST(MachOFixture, FlowAndGraphAgreeWithObjdump) {
    const test::TemporaryFolder folder;
    const std::string d = folder.path().string();
    test::writeFileText(folder.path() / "m.c", programSource(false));
    test::runChecked("clang-14 -target x86_64-apple-macos11 -O2 -c " + d + "/m.c -o " + d + "/m.o");
    test::runChecked("ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -e _start -o " + d + "/m " + d + "/m.o");
    const Bytes bytes = test::readFileBytes(folder.path() / "m");
    const auto shared = std::make_shared<const Bytes>(bytes);
    const auto host = std::make_shared<MachOHost>(bytes);

    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(shared, host);
    const auto graph = CallGraphBuilder(shared, host).run({});
    ASSERT_TRUE(graph);
    // There is no procedure list here, so the whole file is listed in one sweep and every decoded
    // address is compared, not just those inside known functions.
    const auto listing = objdumpListing(folder.path() / "m");
    expectBoundariesAgree(flow, flow.instructions.sortedAddresses(), listing);
    expectEdgesAgree(*graph, flow.instructions.sortedAddresses(), listing);
    // Every function the table lists is walked.
    for (const std::uint64_t start : host->slice.functionStarts) EXPECT_TRUE(flow.instructions.contains(start)) << start;
}

} // namespace x86_fixture
} // namespace
} // namespace kx
