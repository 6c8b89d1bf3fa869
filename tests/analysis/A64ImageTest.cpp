// The ARM64 analyzers over a PE image from clang-14 and lld-link-14 (with its PDB) and an arm64
// Mach-O program from ld64.lld-14, compared with what llvm-objdump-16, llvm-pdbutil-14 and
// llvm-nm-14 say: functions found, words decoded, call edges, data named by ADRP pairs, labels.
#include "AnalyzerFuzzing.h"
#include "PEFixtures.h"

#include "analysis/A64CodeFlowAnalysis.h"
#include "analysis/ExecutableAnalyzerFactory.h"
#include "analysis/ExecutableAnalyzerQueries.h"
#include "analysis/MachOARM64ExecutableAnalyzer.h"
#include "analysis/PEARM64ExecutableAnalyzer.h"
#include "debuginfo/PDBLocator.h"
#include "executables/ExecutableFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace kx {
namespace {
namespace a64_image {

// A vector load straight off an ADRP page, calls through a table, a jump table and a tail call.
constexpr const char* programSource = R"(
int counter;
double scale = 2.5;
const char greeting[] = "hello";
static long table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
typedef struct { long a, b; } Pair;
Pair pairs[4];
typedef float v4 __attribute__((vector_size(16)));
v4 filler, vec;
__attribute__((noinline)) v4 getv(void) { return vec; }
typedef int (*op)(int);
__attribute__((noinline)) int twice(int x) { return x * 2; }
__attribute__((noinline)) int thrice(int x) { return x * 3; }
op ops[2] = {twice, thrice};
__attribute__((noinline)) int pick(int i, int x) { return ops[i & 1](x) + 1; }
__attribute__((noinline)) long sum(int n) { long s = 0; for (int i = 0; i < n && i < 8; ++i) s += table[i]; return s; }
__attribute__((noinline)) double scaled(int x) { counter += x; return x * scale; }
__attribute__((noinline)) void movepair(int i) { pairs[2] = pairs[3]; pairs[i & 3].a = 1; }
__attribute__((noinline)) int classify(int x) {
    switch (x) { case 0: return twice(x); case 1: return thrice(x); case 2: return 7; case 3: return (int)sum(x);
                 case 4: return 11; default: return -1; }
}
__attribute__((noinline)) int tail(int x) { return twice(x + 1); }
int ENTRY(void) {
    movepair(counter);
    return (int)getv()[1] + classify(counter) + pick(counter, 3) + (int)scaled(4) + greeting[counter] + tail(2);
}
)";

// One instruction row as the disassembler prints it. The operand text is cut before a symbol in
// angle brackets or a trailing note, but may keep trailing spaces, which is why the patterns
// matched against it later allow blanks at the end.
struct Line {
    std::uint64_t address = 0;
    std::uint32_t word = 0;
    std::string mnemonic;
    std::string operands;
};

// One linked test program together with the answers of the external tools it is checked against.
// The function map comes from those tools and not from the analyzer under test, so the two sides
// can disagree. It is keyed by address, so names that share an address leave one entry.
struct A64Image {
    test::TemporaryFolder folder;
    std::shared_ptr<const Bytes> bytes;
    AnalyzerPtr analyzer; // with a code flow
    std::map<std::uint64_t, std::string> functions;
    std::vector<Line> lines; // llvm-objdump-16 -d
    std::string namePrefix;  // of C names

    // Requires an analyzer that already has its code flow: the pointer is dereferenced unchecked,
    // and the reference cast throws for an analyzer that is not an ARM64 one.
    const A64CodeFlowAnalysis& flow() const { return *dynamic_cast<const A64Analyzer&>(*analyzer).a64CodeFlow(); }
    // Takes the plain C name and adds the prefix itself, so the same test can ask for twice in
    // both formats. A missing name is recorded as a failure and yields 0, letting the calling test
    // run on.
    std::uint64_t function(const std::string& name) const {
        for (const auto& [address, n] : functions)
            if (n == namePrefix + name) return address;
        ADD_FAILURE() << "no function " << name;
        return 0;
    }
};

std::vector<Line> disassembly(const std::filesystem::path& file) {
    // Only instruction rows match: the colon must follow the hex address directly and exactly
    // eight hex digits come next, so section titles and symbol headings drop out. A row
    // "140001000: 531f7800 lsl w0, w0, #1" gives the word 0x531F7800, the mnemonic lsl and the
    // operands "w0, w0, #1".
    static const std::regex row(R"(^\s*([0-9a-f]+):\s+([0-9a-f]{8})\s+(\S+)\s*([^/<]*))");
    std::vector<Line> lines;
    std::istringstream in(test::runChecked("llvm-objdump-16 -d " + test::shellQuoted(file.string())));
    std::smatch m;
    // The match results point into text, so each row has to be converted and stored before the
    // next getline overwrites that string.
    for (std::string text; std::getline(in, text);)
        if (std::regex_search(text, m, row))
            lines.push_back({std::stoull(m[1].str(), nullptr, 16), static_cast<std::uint32_t>(std::stoul(m[2].str(), nullptr, 16)),
                             m[3].str(), m[4].str()});
    return lines;
}

// Compiles, links and analyzes the PE program on the first call and returns the same object
// afterwards, so the tests that use it share one build and must leave it unchanged. The static
// pointer also keeps the temporary folder alive until the process ends.
const A64Image& peImage() {
    static std::unique_ptr<A64Image> image;
    if (image) return *image;
    image = std::make_unique<A64Image>();
    const auto& dir = image->folder.path();
    test::writeFileText(dir / "app.c", programSource);
    // ENTRY is the source's only platform-dependent name. Here it becomes the very symbol that
    // /entry names, which the link needs because no default library supplies a startup routine.
    // The CodeView options provide the debug information that the linker turns into the PDB.
    test::runChecked("clang-14 --target=aarch64-pc-windows-msvc -DENTRY=mainCRTStartup -O2 -g -gcodeview -fno-exceptions -c " +
                     test::shellQuoted((dir / "app.c").string()) + " -o " + test::shellQuoted((dir / "app.obj").string()));
    test::runChecked("lld-link-14 /machine:arm64 /debug /nodefaultlib /entry:mainCRTStartup /subsystem:console /out:" +
                     test::shellQuoted((dir / "app.exe").string()) + " " + test::shellQuoted((dir / "app.obj").string()));
    image->bytes = std::make_shared<const Bytes>(test::readFileBytes(dir / "app.exe"));
    const ExecutableInspection inspection = *inspectExecutable(*image->bytes);
    const CodeViewInfo& cv = *inspection.codeView;
    // The signature and age are read from the CodeView record inside the linked exe, so the PDB is
    // looked up by the identity the image itself states and not by its path alone.
    auto outcome = PDBLocator::locate({(dir / "app.pdb").string()},
                                      std::vector<std::uint8_t>(cv.signature.begin(), cv.signature.end()), cv.age,
                                      inspection.sections, false);
    EXPECT_EQ(outcome.kind, PDBLocator::Outcome::Kind::found);
    const auto symbols = std::make_shared<const DebugSymbols>(std::move(*outcome.symbols));
    for (const auto& [address, procedure] : test::pdbProcedures(dir / "app.pdb", *inspection.imageBase, inspection.sections))
        image->functions[address] = procedure.name;
    // Symbols are attached before the flow is computed, so the flow is built from an analyzer that
    // already knows them. Each step returns an analyzer for the next one to work on; the order
    // matters if this chain is changed.
    image->analyzer = makeExecutableAnalyzer(inspection)->withDebugSymbols(symbols)->withCodeFlow(image->bytes);
    image->lines = disassembly(dir / "app.exe");
    return *image;
}

// The Mach-O counterpart, also built once. No debug symbols are attached here, so whatever the
// analyzer knows about names comes from the image itself.
const A64Image& machOImage() {
    static std::unique_ptr<A64Image> image;
    if (image) return *image;
    image = std::make_unique<A64Image>();
    const auto& dir = image->folder.path();
    test::writeFileText(dir / "m.c", programSource);
    test::runChecked("clang-14 -target arm64-apple-macos11 -DENTRY=start -O2 -c " + test::shellQuoted((dir / "m.c").string()) +
                     " -o " + test::shellQuoted((dir / "m.o").string()));
    test::runChecked("ld64.lld-14 -arch arm64 -platform_version macos 11.0 11.0 -e _start -o " +
                     test::shellQuoted((dir / "m").string()) + " " + test::shellQuoted((dir / "m.o").string()));
    image->bytes = std::make_shared<const Bytes>(test::readFileBytes(dir / "m"));
    // C symbols carry a leading underscore in Mach-O. That is also why ENTRY=start is linked with
    // -e _start, and why function("twice") looks for _twice.
    image->namePrefix = "_";
    std::istringstream nm(test::runChecked("llvm-nm-14 " + test::shellQuoted((dir / "m").string())));
    // T and t mark global and local symbols of the text section. The Mach-O header symbol is
    // listed there too although it marks the file header, so it would otherwise count as a
    // function the flow missed.
    for (std::string address, kind, symbol; nm >> address >> kind >> symbol;)
        if ((kind == "T" || kind == "t") && symbol != "__mh_execute_header") image->functions[std::stoull(address, nullptr, 16)] = symbol;
    image->analyzer = makeExecutableAnalyzer(*inspectExecutable(*image->bytes))->withCodeFlow(image->bytes);
    image->lines = disassembly(dir / "m");
    return *image;
}

// The parameter is a pointer to the building function, not an image. Compilers and linkers
// therefore run when a test first calls it, and not while the test program is still registering
// its tests.
class A64Images : public testing::TestWithParam<const A64Image& (*)()> {};

TEST_P(A64Images, FindsTheFunctionsAndDecodesAsTheDisassemblerDoes) {
    const A64Image& image = GetParam()();
    const A64CodeFlowAnalysis& flow = image.flow();
    ASSERT_FALSE(image.functions.empty());
    int found = 0;
    for (const auto& [address, name] : image.functions) {
        // A function counts as found only if the flow has one starting exactly there. An address
        // swallowed by the preceding function returns that function's start and counts as missed.
        if (flow.functionContaining(address) == address) ++found;
        else std::cout << "missed " << name << " at 0x" << std::hex << address << std::dec << "\n";
    }
    // With the ten functions of the source this tolerates no miss: nine found gives 900, below
    // 950. One miss passes only from twenty functions on, where 19 * 100 equals 95 * 20.
    EXPECT_GE(found * 100, 95 * int(image.functions.size()));

    // Every word the flow reached is the word the disassembler shows there.
    std::map<std::uint64_t, std::uint32_t> words;
    for (const Line& line : image.lines) words[line.address] = line.word;
    std::int64_t reached = 0;
    for (const auto& [address, word] : words)
        if (flow.wordAt(address)) {
            ++reached;
            EXPECT_EQ(flow.wordAt(address), word) << std::hex << address;
            // Two bytes on is the middle of a four-byte instruction, which has to resolve to the
            // instruction's own start.
            EXPECT_EQ(flow.instructionContaining(address + 2)->address(), address);
        }
    // The loop proves that words at listed addresses agree; this count proves the other direction.
    // An instruction the flow decoded where the disassembler lists none would make
    // instructionCount larger than reached.
    EXPECT_EQ(reached, flow.instructionCount);
    std::cout << "instructions reached: " << reached << " of " << words.size() << "\n";
}

// Only the cases of a jump table stay out of the flow's reach, which follows no indirect jump;
// the call graph follows the table to them, so it holds every direct call.
TEST_P(A64Images, CallEdgesAreTheDirectCallsOfTheDisassembly) {
    const A64Image& image = GetParam()();
    std::set<std::pair<std::uint64_t, std::uint64_t>> all;
    std::set<std::pair<std::uint64_t, std::uint64_t>> reached;
    for (const Line& line : image.lines) {
        // The exact comparison leaves out blr, whose operand is a register and not an address. The
        // call through ops in pick is such a call and is counted among the indirect sites below.
        if (line.mnemonic != "bl") continue;
        // Base 16 accepts the 0x prefix, and the conversion stops at the blank left where the
        // symbol name was cut off.
        all.emplace(line.address, std::stoull(line.operands, nullptr, 16));
        if (image.flow().wordAt(line.address)) reached.emplace(line.address, std::stoull(line.operands, nullptr, 16));
        else std::cout << "call at 0x" << std::hex << line.address << std::dec << " out of reach\n";
    }
    // Guards the comparisons below against passing on next to nothing: an empty reached set would
    // be included in any set of calls.
    ASSERT_GE(reached.size(), 6u);
    const auto graph = image.analyzer->buildCallGraph(image.bytes, nullptr);
    ASSERT_TRUE(graph);
    std::set<std::pair<std::uint64_t, std::uint64_t>> calls;
    // Tail jumps are edges of the graph as well, but they are plain b instructions. Keeping them
    // would break the equality with the set built from bl rows.
    for (const CallGraph::Edge& edge : graph->edges)
        if (!edge.isTailJump) calls.emplace(edge.site, edge.callee);
    EXPECT_EQ(calls, all);
    EXPECT_TRUE(std::includes(calls.begin(), calls.end(), reached.begin(), reached.end()));
    // The call through the table of pointers.
    EXPECT_EQ(graph->indirectSites.size(), 1u);
    // The table itself holds two code pointers.
    EXPECT_TRUE(graph->addressTaken.contains(image.function("twice")));
}

// For every ADRP, the first later instruction of the same straight line that adds an immediate
// to its register or loads or stores at an immediate offset from it names page + immediate.
TEST_P(A64Images, ADRPPairsNameTheDataTheDisassemblyShows) {
    const A64Image& image = GetParam()();
    const A64CodeFlowAnalysis& flow = image.flow();
    static const std::regex adrp(R"(^(x\d+), 0x([0-9a-f]+))");
    int checked = 0;
    bool sawVectorLoad = false;
    for (std::size_t i = 0; i < image.lines.size(); ++i) {
        std::smatch m;
        if (image.lines[i].mnemonic != "adrp" || !std::regex_search(image.lines[i].operands, m, adrp)) continue;
        // An ADRP the flow never reached has no data target to compare, so it is passed over and
        // not counted.
        if (!flow.wordAt(image.lines[i].address)) continue;
        const std::string reg = m[1].str();
        const std::uint64_t page = std::stoull(m[2].str(), nullptr, 16);
        // Both patterns are anchored at the end of the operands. An add with a shifted immediate,
        // or a load that writes its base back with "]!", therefore does not match, since page plus
        // immediate would not be the whole story there.
        const std::regex add("^x\\d+, " + reg + ", #0x([0-9a-f]+)\\s*$");
        const std::regex memory("^[xwqdsbh]\\d+, \\[" + reg + "(?:, #0x([0-9a-f]+))?\\]\\s*$");
        for (std::size_t j = i + 1; j < image.lines.size() && j <= i + 5; ++j) {
            const Line& line = image.lines[j];
            // Any mnemonic beginning with b ends the search, which covers b, b.eq, bl, blr and br.
            // It also covers bic and bfi; stopping there merely leaves a pair unchecked and cannot
            // produce a wrong expectation.
            if (line.mnemonic.starts_with("b") || line.mnemonic == "ret" || line.mnemonic.starts_with("cb")) break;
            std::smatch u;
            // The mnemonic conditions make the two searches exclusive: for an add, the memory
            // pattern is not tried. So u still holds the groups of the pattern that matched when
            // the target is computed.
            const bool isAdd = line.mnemonic == "add" && std::regex_search(line.operands, u, add);
            const bool isMemory = (line.mnemonic == "ldr" || line.mnemonic == "str" || line.mnemonic.starts_with("ldrs") ||
                                   line.mnemonic == "ldrb" || line.mnemonic == "strb") &&
                                  std::regex_search(line.operands, u, memory);
            if (!isAdd && !isMemory) {
                // Once the register is the first operand of another instruction it may no longer
                // hold the page. An add onto itself, such as add x8, x8, #0x10, has already been
                // accepted above, because its source is still the page.
                if (line.operands.starts_with(reg + ",")) break; // overwritten
                continue;
            }
            // An absent offset leaves the group unmatched and means 0. For example, adrp x8,
            // 0x140003000 followed by ldr q0, [x8, #0x20] gives 0x140003020, while [x8] alone
            // gives the page itself.
            const std::uint64_t target = page + (u[1].matched ? std::stoull(u[1].str(), nullptr, 16) : 0);
            EXPECT_EQ(flow.dataTarget(line.address), target) << std::hex << line.address << " " << line.mnemonic << " " << line.operands;
            // Records that a 128-bit register took part, so the test cannot pass if the compiled
            // program stops containing the vector access that getv is there to provide.
            sawVectorLoad |= line.operands.starts_with("q");
            ++checked;
            break;
        }
    }
    EXPECT_GE(checked, 5);
    EXPECT_TRUE(sawVectorLoad);
}

TEST_P(A64Images, LabelsNameFunctionsEntryAndData) {
    const A64Image& image = GetParam()();
    const auto& labels = image.flow().labels;
    const auto entry = *image.analyzer->entryPoint();
    // An exported entry keeps its export's name.
    const bool exported = image.analyzer->inspection().exportsByAddress.contains(entry);
    // Without an export the entry is labelled entrypoint, even if the function list has a name for
    // it. This is why the loop below skips the entry address.
    EXPECT_EQ(labels.at(entry).name, exported ? image.functions.at(entry) : "entrypoint");
    for (const auto& [address, name] : image.functions)
        if (address != entry && labels.contains(address)) {
            EXPECT_EQ(labels.at(address).name, name);
        }
    // The map is sorted, so this takes the function at the lowest address. Its second instruction,
    // four bytes on, must still be attributed to the function's start.
    EXPECT_EQ(image.analyzer->owningFunction(image.functions.begin()->first + 4),
              image.functions.begin()->first);
}

TEST_P(A64Images, RegisterStatesAndDisplayNames) {
    const A64Image& image = GetParam()();
    const auto& analyzer = dynamic_cast<const A64Analyzer&>(*image.analyzer);
    static const std::regex adrp(R"(^x(\d+), 0x([0-9a-f]+))");
    int checked = 0;
    // The bound stops one row early because the result of an ADRP is read from the state at the
    // following row: a state describes the registers before the instruction at its address runs.
    for (std::size_t i = 0; i + 1 < image.lines.size(); ++i) {
        std::smatch m;
        if (image.lines[i].mnemonic != "adrp" || !std::regex_search(image.lines[i].operands, m, adrp)) continue;
        const auto state = analyzer.a64MachineState(image.lines[i + 1].address);
        if (!state) continue;
        const KnownBits x = state->readRegister(std::stoi(m[1].str()), true);
        EXPECT_TRUE(x.isFullyKnown(64)) << std::hex << image.lines[i].address;
        EXPECT_EQ(x.value, std::stoull(m[2].str(), nullptr, 16)) << std::hex << image.lines[i].address;
        ++checked;
    }
    EXPECT_GE(checked, 3);
    // An analyzer obtained by adding a seed carries no code flow, and without one there is no
    // register state to give, even for a function the original analyzer knows.
    EXPECT_FALSE(dynamic_cast<const A64Analyzer&>(*analyzer.addingSeed(0)).a64MachineState(image.function("twice")));
    const std::uint64_t twice = image.function("twice");
    EXPECT_EQ(analyzer.displayName(twice), image.namePrefix + "twice");
    // A custom name replaces the whole displayed name, prefix included, so the result is the same
    // for both formats.
    const auto renamed = analyzer.withCustomNames({{twice, "double"}});
    EXPECT_EQ(dynamic_cast<const A64Analyzer&>(*renamed).displayName(twice), "double");
}

// The suffix depends on position: index 0 must stay the PE image. A third value would also be
// called MachO, and parameterized test names have to be unique.
INSTANTIATE_TEST_SUITE_P(Images, A64Images, testing::Values(&peImage, &machOImage),
                         [](const auto& info) { return info.index == 0 ? std::string("PE") : std::string("MachO"); });

// classify ends a case with "b twice": the branch is the first instruction there.
TEST_P(A64Images, FirstInstructionsDecodeForThunkTargets) {
    const A64Image& image = GetParam()();
    const ExecutableAnalyzerQueries queries(image.analyzer);
    const std::uint64_t twice = image.function("twice");
    for (const Line& line : image.lines) {
        // The mnemonic is compared first, so the operands are parsed as an address only for an
        // unconditional b. Conditional forms such as b.eq list a different mnemonic.
        if (line.mnemonic != "b" || std::stoull(line.operands, nullptr, 16) != twice) continue;
        const auto offset = *image.analyzer->fileOffset(line.address);
        const auto first = queries.firstInstruction(line.address, ByteView(*image.bytes).subspan(std::size_t(offset), 4));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->branchKind(), BranchKind::jump);
        EXPECT_EQ(first->directTarget(), twice);
        // Three bytes cannot hold an instruction, so a truncated view has to give no result and
        // not a partly read one.
        EXPECT_FALSE(queries.firstInstruction(line.address, ByteView(*image.bytes).subspan(std::size_t(offset), 3)));
        // One matching branch is enough. Falling out of the loop without one reaches the failure
        // below, so the test cannot pass by finding nothing to check.
        return;
    }
    FAIL() << "no branch to twice";
}

// Headers, load commands, section tables and code changed at random: the flow, its register
// states and the call graph answer without failing.
TEST_P(A64Images, MutatedImagesNeverFail) {
    const A64Image& image = GetParam()();
    // The fixed seed makes every run produce the same sequence of mutations, so a failure can be
    // reproduced.
    std::mt19937 random(34);
    const std::uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
    for (int n = 0; n < 60; ++n) {
        Bytes mutated = *image.bytes;
        for (int c = 1 + int(random() % 6); c > 0; --c) {
            // Changes stay within the first 0x1400 (5120) bytes, or within the whole file if it is
            // shorter, to concentrate them on the headers and what closely follows.
            const std::size_t at = random() % std::min<std::size_t>(mutated.size(), 0x1400);
            // Half the time the byte becomes a boundary value, otherwise exactly one of its bits
            // is flipped. A boundary value may equal the old byte, so a round can contain fewer
            // real changes than it drew.
            mutated[at] = random() % 2 ? edges[random() % std::size(edges)] : std::uint8_t(mutated[at] ^ (1u << (random() % 8)));
        }
        // About one round in eight is also cut to a random shorter length, which may be 0, so the
        // empty file is a legal input for everything below.
        if (random() % 8 == 0) mutated.resize(random() % mutated.size());
        test::exerciseAnalyzer(mutated);
        const auto inspection = inspectExecutable(mutated);
        const auto analyzer = inspection ? makeExecutableAnalyzer(*inspection) : nullptr;
        // The cast gives null for a null analyzer as well as for one of another kind. One test
        // thus covers images that are no longer recognized and images whose damaged header now
        // names a different architecture.
        const auto* arm64 = dynamic_cast<const A64Analyzer*>(analyzer.get());
        if (!arm64) continue;
        const auto bytes = std::make_shared<const Bytes>(mutated);
        (void)arm64->buildCallGraph(bytes, nullptr);
        const auto built = arm64->withCodeFlow(bytes);
        const auto& flow = *dynamic_cast<const A64Analyzer&>(*built).a64CodeFlow();
        // Nothing is compared here; returning at all is the test. Four bytes after a label may lie
        // outside the code, and the queries have to cope with that too.
        for (const auto& [address, label] : flow.labels) {
            (void)dynamic_cast<const A64Analyzer&>(*built).a64MachineState(address + 4);
            (void)flow.instructionContaining(address);
        }
    }
}

TEST(PEARM64Analyzer, MembersOfTheInterface) {
    const A64Image& image = peImage();
    const auto& analyzer = dynamic_cast<const PEARM64ExecutableAnalyzer&>(*image.analyzer);
    EXPECT_EQ(analyzer.architecture(), ExecutableAnalyzer::Architecture::arm64);
    EXPECT_EQ(analyzer.codeSeeds().front(), analyzer.entryPoint());
    const std::uint64_t twice = image.function("twice");
    EXPECT_TRUE(analyzer.isCodeAddress(twice));
    EXPECT_EQ(analyzer.isCodeAddress(twice), analyzer.isExecutableAddress(twice));
    EXPECT_EQ(analyzer.symbolName(twice), "twice");
    EXPECT_EQ(analyzer.addressForName("twice"), twice);
    EXPECT_EQ(analyzer.functionStart(twice + 4), twice);
    EXPECT_EQ(analyzer.originText(Origin::symbol("x"), 0), "?");
    // For this analyzer the general machineState gives nothing; ARM64 register states are obtained
    // through a64MachineState instead.
    EXPECT_FALSE(analyzer.machineState(twice, nullptr));
    AnalyzerPtr updated;
    EXPECT_FALSE(analyzer.executionContextFollowingCalls(updated, twice, CallGraph(), image.bytes, nullptr));
    // Renaming keeps the computed flow, while adding a seed gives an analyzer without one.
    EXPECT_TRUE(analyzer.withCustomNames({{twice, "double"}})->codeFlow());
    EXPECT_FALSE(analyzer.addingSeed(twice)->codeFlow());
    EXPECT_FALSE(analyzer.withDebugSymbols(nullptr)->functionSignature(twice));
    EXPECT_TRUE(analyzer.withDebugSymbols(nullptr)->modules().empty());
}

// Call-graph starts come from code and from the places that hold code pointers, never from
// data that only looks like an address: a dylib is based at 0, so its small numbers land
// inside functions, and a discardable section of a PE may hold addresses inside functions.
constexpr const char* startsSource = R"(
__attribute__((noinline)) int g(int x) { return x * 3 + 1; }
__attribute__((noinline)) int f(int x) { int y = g(x) + g(x + 1); return y * 7 + g(y); }
long word = 0x354;
#ifdef _WIN32
__attribute__((section(".debug_z"), used)) const void* inside[2] = {(const char*)f + 8, (const char*)f + 12};
#endif
int ENTRY(void) { return f((int)word); }
)";

// One built image with the addresses its symbol table gives. The keys are the same for both
// formats, so the checks need not know which one they are looking at.
struct StartsCase {
    const char* what;
    std::shared_ptr<const Bytes> bytes;
    std::map<std::string, std::uint64_t> functions; // g, f and the entry
};

std::map<std::string, std::uint64_t> namedFunctions(const std::filesystem::path& file, const std::string& prefix) {
    std::map<std::string, std::uint64_t> functions;
    std::istringstream nm(test::runChecked("llvm-nm-14 " + test::shellQuoted(file.string())));
    for (std::string address, kind, symbol; nm >> address >> kind >> symbol;)
        for (const char* name : {"g", "f", "entry", "mainCRTStartup"})
            if (symbol == prefix + name) functions[name == std::string("mainCRTStartup") ? "entry" : name] = std::stoull(address, nullptr, 16);
    return functions;
}

TEST(A64CallGraphStarts, ComeOnlyFromCodeAndFromPlacesThatHoldPointers) {
    test::TemporaryFolder folder;
    const auto& dir = folder.path();
    test::writeFileText(dir / "s.c", startsSource);
    std::vector<StartsCase> cases;
    {
        test::runChecked("clang-14 --target=arm64-apple-macos11 -O1 -DENTRY=entry -c " + test::shellQuoted((dir / "s.c").string()) +
                         " -o " + test::shellQuoted((dir / "s.o").string()));
        test::runChecked("ld64.lld-14 -arch arm64 -platform_version macos 11.0 11.0 -dylib -o " +
                         test::shellQuoted((dir / "s.dylib").string()) + " " + test::shellQuoted((dir / "s.o").string()));
        cases.push_back({"dylib", std::make_shared<const Bytes>(test::readFileBytes(dir / "s.dylib")), namedFunctions(dir / "s.dylib", "_")});
    }
    {
        test::runChecked("clang-14 --target=aarch64-pc-windows-msvc -O1 -DENTRY=mainCRTStartup -c " +
                         test::shellQuoted((dir / "s.c").string()) + " -o " + test::shellQuoted((dir / "s.obj").string()));
        // /debug:dwarf keeps the .debug_ sections; the section is then marked discardable.
        test::runChecked("lld-link-14 /machine:arm64 /nodefaultlib /debug:dwarf /entry:mainCRTStartup /subsystem:console /out:" +
                         test::shellQuoted((dir / "s.exe").string()) + " " + test::shellQuoted((dir / "s.obj").string()));
        Bytes exe = test::readFileBytes(dir / "s.exe");
        const std::string name = ".debug_z";
        // The name has exactly eight characters and so fills the name field of a section header,
        // which makes a match in the first 4096 bytes the start of that header.
        const auto at = std::search(exe.begin(), exe.begin() + std::min<std::ptrdiff_t>(4096, std::ssize(exe)), name.begin(), name.end());
        ASSERT_NE(at, exe.begin() + std::min<std::ptrdiff_t>(4096, std::ssize(exe)));
        // A section header keeps its 32-bit characteristics at offset 36 in little-endian order.
        // The flag is 0x02000000, so it sits in the highest byte, at 36 + 3, as 0x02.
        at[36 + 3] |= 0x02;  // IMAGE_SCN_MEM_DISCARDABLE in the section header's characteristics
        cases.push_back({"PE", std::make_shared<const Bytes>(std::move(exe)), namedFunctions(dir / "s.exe", "")});
    }
    for (const StartsCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Checked before the lookups, since at() would throw for a function the symbol listing did
        // not contain.
        ASSERT_EQ(c.functions.size(), 3u);
        const std::uint64_t g = c.functions.at("g"), f = c.functions.at("f"), entry = c.functions.at("entry");
        const auto analyzer = makeExecutableAnalyzer(*inspectExecutable(*c.bytes));
        ASSERT_TRUE(analyzer);
        const auto graph = analyzer->buildCallGraph(c.bytes, nullptr);
        ASSERT_TRUE(graph);
        // Exact equality is the point: neither 0x354 from word nor the addresses f + 8 and f + 12
        // stored in the discardable section may show up as starts.
        EXPECT_EQ(std::set<std::uint64_t>(graph->functionStarts.begin(), graph->functionStarts.end()),
                  (std::set<std::uint64_t>{g, f, entry}));
        EXPECT_TRUE(graph->addressTaken.empty());
        // A multiset keeps repeated pairs. f calls g three times, and a plain set would reduce
        // those to one and hide a lost edge. Tail jumps are not filtered out, so entry reaching f
        // counts whether it is compiled as bl or b.
        std::multiset<std::pair<std::uint64_t, std::uint64_t>> calls; // caller, callee
        for (const CallGraph::Edge& edge : graph->edges) calls.emplace(edge.caller, edge.callee);
        EXPECT_EQ(calls, (std::multiset<std::pair<std::uint64_t, std::uint64_t>>{{f, g}, {f, g}, {f, g}, {entry, f}}));
    }
}

} // namespace a64_image
} // namespace
} // namespace kx
