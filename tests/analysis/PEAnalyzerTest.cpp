// The PE analyzers over programs with classes, virtual functions and RTTI
// that import from a second library, all built with their PDBs at test
// time; names compared with llvm-pdbutil, llvm-undname and the tables.
#include "ImageHosts.h"
#include "PEFixtures.h"

#include "analysis/ExecutableAnalyzerFactory.h"
#include "analysis/ExecutableAnalyzerQueries.h"
#include "analysis/StringScanner.h"
#include "analysis/PEAnalyzer.h"
#include "analysis/RTTIVTables.h"
#include "analysis/X86CodeFlowBuilder.h"
#include "analysis/X86LabelNaming.h"
#include "debuginfo/PDBLocator.h"
#include "executables/ExecutableFormat.h"
#include "executables/ExecutableInspector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <set>

namespace kx {
namespace {
namespace pe_analyzer {

// The two functions give the program two imports that it reaches in different ways, one through a
// linker thunk and one straight through the import slot.
constexpr const char* librarySource = R"(
__declspec(dllexport) int libTwice(int x) { return x * 2; }
__declspec(dllexport) int libSquare(int x) { return x * x; }
)";

// Three classes with two virtual methods each; measure and countSides call
// them through a pointer parameter. libSquare is reached through the
// linker's import thunk, libTwice through its import slot.
constexpr const char* programSource = R"(
extern "C" __declspec(dllimport) int libTwice(int);
extern "C" int libSquare(int);
extern "C" const void* kxTypeInfoTable[2] = {0, 0};
namespace geo {
struct Shape {
    virtual int area(int scale);
    virtual int sides();
    int base = 1;
};
struct Square : Shape {
    int area(int scale) override;
    int sides() override;
};
struct Triangle : Shape {
    int area(int scale) override;
    int sides() override;
};
int Shape::area(int scale) { return base * scale; }
int Shape::sides() { return 0; }
int Square::area(int scale) { return libSquare(scale); }
int Square::sides() { return 4; }
int Triangle::area(int scale) { return libTwice(scale) / 2; }
int Triangle::sides() { return 3; }
}
int measure(geo::Shape* shape, int scale) { return shape->area(scale) + shape->sides(); }
int countSides(geo::Shape* shape) { return shape->sides(); }
int orphan(int x) { return x * 7 + 1; }
geo::Shape plain;
geo::Square square;
geo::Triangle triangle;
int (*volatile orphanPointer)(int) = orphan;
int direct() { return square.geo::Square::area(2); }
extern "C" __declspec(dllexport) int exported(int k) { return measure(k ? (geo::Shape*)&square : &triangle, k); }
extern "C" int mainCRTStartup() { return exported(1) + countSides(&triangle) + direct() + plain.base; }
)";

// The virtual call sites the program has, by function, with the slot each calls.
const std::map<std::string, std::vector<std::string>> virtualCallsByFunction{
    {"measure", {"area", "sides"}},
    {"countSides", {"sides"}},
};

// One built program with everything the tests derive from it. The folder is a member because tests
// go back to app.pdb and app.exe after the build, so the files have to live as long as the image.
// Tests share the object and must treat it as read-only; variants are made by the analyzer's
// copying methods.
struct PEImage {
    test::TemporaryFolder folder;
    std::shared_ptr<const Bytes> bytes;
    ExecutableInspection inspection;
    std::shared_ptr<const DebugSymbols> symbols;
    // Keyed by virtual address, so walking the map visits the procedures in code order.
    std::map<std::uint64_t, test::Procedure> procedures;
    AnalyzerPtr analyzer; // with the PDB and a code flow
    std::uint64_t imageBase = 0;

    // Returns the lowest address carrying the name. An unknown name records a test failure and
    // yields 0 instead of stopping, so the checks after it still run and may fail as well.
    std::uint64_t procedure(const std::string& name) const {
        for (const auto& [address, p] : procedures)
            if (p.name == name) return address;
        ADD_FAILURE() << "no procedure " << name;
        return 0;
    }
    // The returned function holds a pointer to this image, so it must not outlive it. Images sit
    // behind unique_ptr in a static map, which keeps their addresses stable when another target is
    // added.
    AddressByteReader reader() const {
        return [this](std::uint64_t address, std::size_t count) -> std::optional<Bytes> {
            const auto offset = analyzer->fileOffset(address);
            if (!offset || static_cast<std::uint64_t>(*offset) >= bytes->size()) return std::nullopt;
            // Only the start address is translated; the rest is read in file order and cut at the
            // end of the file. Callers may therefore get fewer bytes than they asked for.
            const std::size_t n = std::min<std::size_t>(count, bytes->size() - static_cast<std::size_t>(*offset));
            return Bytes(bytes->begin() + *offset, bytes->begin() + *offset + static_cast<std::ptrdiff_t>(n));
        };
    }
};

// Builds the program for a target once per process and hands out the same image afterwards. The
// steps depend on each other: the library is linked first, then the program, then the image is
// inspected, its PDB located, and last the analyzer is made from both.
const PEImage& peImage(const test::PEToolchainTarget& target) {
    static std::map<std::string, std::unique_ptr<PEImage>> images;
    // The machine name alone is the key, so two targets with the same machine but different
    // triples would share one image.
    auto& slot = images[target.machine];
    if (slot) return *slot;
    slot = std::make_unique<PEImage>();
    PEImage& image = *slot;
    const auto& dir = image.folder.path();
    test::writeFileText(dir / "lib.c", librarySource);
    test::writeFileText(dir / "app.cpp", programSource);
    // The library has to come first, because linking it writes lib.lib, which is an input of the
    // program's link below.
    test::buildPE(dir, target, {"lib.c"}, "lib.dll", "/dll /noentry /implib:" + (dir / "lib.lib").string());
    // RTTI type descriptors refer to the vftable of type_info, which normally comes from the C++
    // runtime. The alternate name gives the linker kxTypeInfoTable as a fallback for that symbol.
    // C names carry a leading underscore on 32-bit x86, hence the two spellings.
    const std::string typeInfo = target.is64() ? "kxTypeInfoTable" : "_kxTypeInfoTable";
    test::buildPE(dir, target, {"app.cpp"}, "app.exe",
                  "/entry:mainCRTStartup /subsystem:console \"/alternatename:??_7type_info@@6B@=" + typeInfo + "\" " +
                      test::shellQuoted((dir / "lib.lib").string()));
    image.bytes = std::make_shared<const Bytes>(test::readFileBytes(dir / "app.exe"));
    image.inspection = *inspectExecutable(*image.bytes);
    image.imageBase = *image.inspection.imageBase;
    const CodeViewInfo& cv = *image.inspection.codeView;
    // The PDB is accepted by the signature and age in the image's CodeView record, not by its file
    // name, so a PDB left from another build would not count as found.
    auto outcome = PDBLocator::locate({(dir / "app.pdb").string()},
                                      std::vector<std::uint8_t>(cv.signature.begin(), cv.signature.end()), cv.age,
                                      image.inspection.sections, !target.is64());
    EXPECT_EQ(outcome.kind, PDBLocator::Outcome::Kind::found);
    image.symbols = std::make_shared<const DebugSymbols>(std::move(*outcome.symbols));
    image.procedures = test::pdbProcedures(dir / "app.pdb", image.imageBase, image.inspection.sections);
    // The order matters: attaching debug symbols drops an existing code flow, so the flow is built
    // last.
    image.analyzer = makeExecutableAnalyzer(image.inspection)->withDebugSymbols(image.symbols)->withCodeFlow(image.bytes);
    return image;
}

class PEAnalyzerTest : public testing::TestWithParam<test::PEToolchainTarget> {
protected:
    const PEImage& image() const { return peImage(GetParam()); }
    // The cast to a reference throws std::bad_cast if the factory made another kind of analyzer,
    // so a wrong type ends the test instead of passing a null pointer on.
    const PEAnalyzer& pe() const { return dynamic_cast<const PEAnalyzer&>(*image().analyzer); }
};

TEST_P(PEAnalyzerTest, FactoryPicksTheAnalyzerOfTheOptionalHeader) {
    const AnalyzerPtr analyzer = makeExecutableAnalyzer(image().inspection);
    ASSERT_TRUE(analyzer);
    const bool is64 = GetParam().is64();
    // Both casts are compared with is64, so each target must match exactly one of the two classes
    // and fail the other.
    EXPECT_EQ(dynamic_cast<const PE64ExecutableAnalyzer*>(analyzer.get()) != nullptr, is64);
    EXPECT_EQ(dynamic_cast<const PE32ExecutableAnalyzer*>(analyzer.get()) != nullptr, !is64);
    EXPECT_EQ(analyzer->architecture(),
              is64 ? ExecutableAnalyzer::Architecture::x86_64 : ExecutableAnalyzer::Architecture::x86_32);
    EXPECT_EQ(analyzer->disassembler().index(), is64 ? 2u : 1u);
    EXPECT_EQ(analyzer->entryPoint(), image().procedure("mainCRTStartup"));
    EXPECT_FALSE(analyzer->codeFlow());
    EXPECT_FALSE(pe().rttiVTables() == nullptr);
    // The RTTI tables are found while a code flow is built over the image bytes. An analyzer fresh
    // from the factory knows just the inspection and has none.
    EXPECT_EQ(dynamic_cast<const PEAnalyzer&>(*analyzer).rttiVTables(), nullptr);
}

TEST_P(PEAnalyzerTest, LabelsAndNamesMatchThePdbAndTheTables) {
    const PEImage& img = image();
    const ExecutableAnalyzer& a = *img.analyzer;
    const std::uint64_t entry = *a.entryPoint();
    ASSERT_EQ(a.label(entry)->name, "entrypoint");

    // Every procedure is labelled with the name llvm-pdbutil lists for it;
    // the flow calls only these four directly, the others (virtual, never
    // called) have labels without cross references.
    std::set<std::string> called;
    for (const auto& [address, procedure] : img.procedures) {
        // The entry point and the exports are skipped because other sources win there: the entry
        // is labelled entrypoint, and exported takes its name from the export table, which is
        // checked further down.
        if (address == entry || img.inspection.exportsByAddress.contains(address)) continue;
        const auto label = a.label(address);
        ASSERT_TRUE(label) << procedure.name;
        EXPECT_EQ(label->name, procedure.name) << std::hex << address;
        if (!label->xrefs.empty()) called.insert(procedure.name);
    }
    // geo::Square::area is in the set because direct() names the class in the call, which bypasses
    // the vftable. Its sibling methods are reached through vftable slots alone and so have no
    // cross references.
    EXPECT_EQ(called, (std::set<std::string>{"measure", "countSides", "direct", "geo::Square::area"}));

    // Exports and imports of the second library by their table names.
    const auto exported = a.addressForName("exported");
    ASSERT_TRUE(exported);
    EXPECT_EQ(img.inspection.exportsByAddress.at(*exported), "exported");
    EXPECT_EQ(a.label(*exported)->name, "exported");
    // This analyzer has a flow but no PDB, which shows what the tables and the code give by
    // themselves.
    const AnalyzerPtr bare = makeExecutableAnalyzer(img.inspection)->withCodeFlow(img.bytes);
    for (const std::string function : {"libTwice", "libSquare"}) {
        const std::string imported = "lib.dll:" + function;
        const auto slot = std::find_if(img.inspection.importsByAddress.begin(), img.inspection.importsByAddress.end(),
                                       [&](const auto& entry) { return entry.second == imported; });
        ASSERT_NE(slot, img.inspection.importsByAddress.end()) << imported;
        EXPECT_EQ(a.symbolName(slot->first), imported) << "the import comes before the PDB's __imp_ symbol";
        // An import is found by its full name with the library in front; the line after checks
        // that the bare function name works too.
        EXPECT_EQ(a.addressForName(imported), slot->first);
        EXPECT_EQ(bare->addressForName(function), slot->first);
    }
    // libSquare is called through the linker's import thunk, which the PDB names;
    // without the PDB it is named after the import it jumps through.
    const auto slot = *bare->addressForName("libSquare");
    // The thunk's address is not in any table, so it is looked up through the label that the
    // naming gave it.
    std::optional<std::uint64_t> thunk;
    for (const auto& [address, label] : dynamic_cast<const PEAnalyzer&>(*bare).x86CodeFlow()->labels)
        if (label.name == "lib.dll:libSquare_thunk") thunk = address;
    ASSERT_TRUE(thunk);
    const auto thunkInstruction = dynamic_cast<const PEAnalyzer&>(*bare).x86CodeFlow()->instructions.find(*thunk);
    // The thunk jumps through memory, and its directTarget is the address of the import slot it
    // reads. This is the link from which the thunk gets its name.
    EXPECT_EQ(thunkInstruction->directTarget(), slot);
    // PDB symbols are looked up by RVA, so the image base is subtracted before the address is
    // narrowed to 32 bits.
    EXPECT_EQ(a.label(*thunk)->name, img.symbols->symbolAtRVA(static_cast<std::uint32_t>(*thunk - img.imageBase))->name);
    // With no PDB, export or import to name it, a called function falls back to sub_ and its
    // address.
    EXPECT_EQ(bare->label(img.procedure("measure"))->name, "sub_" + hexAddressText(img.procedure("measure")));

    // A custom name replaces a label's name and keeps its references.
    const std::uint64_t measure = img.procedure("measure");
    const AnalyzerPtr renamed = img.analyzer->withCustomNames({{measure, "myMeasure"}});
    EXPECT_EQ(renamed->label(measure)->name, "myMeasure");
    EXPECT_EQ(renamed->label(measure)->xrefs, a.label(measure)->xrefs);
    EXPECT_FALSE(a.label(measure)->xrefs.empty());
    EXPECT_EQ(renamed->addressForName("myMeasure"), measure);
    EXPECT_EQ(renamed->symbolName(measure), "myMeasure");
}

TEST_P(PEAnalyzerTest, RttiNamesAgreeWithTheUndecoratedVftableSymbols) {
    const PEImage& img = image();
    const auto& tables = pe().rttiVTables();
    ASSERT_TRUE(tables);
    // The vftable publics llvm-pdbutil lists, undecorated by llvm-undname:
    // "const geo::Square::`vftable'" becomes "geo::Square::vftable".
    const std::string publics = test::runChecked("llvm-pdbutil-14 dump --publics " +
                                                 test::shellQuoted((img.folder.path() / "app.pdb").string()));
    static const std::regex vftable(R"(`(\?\?_7[^`]*)`\s*\n\s*flags = [^\n]*addr = (\d{4}):(\d+))");
    std::map<std::uint64_t, std::string> expected;
    for (auto it = std::sregex_iterator(publics.begin(), publics.end(), vftable); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        std::string text = test::runChecked("llvm-undname-14 " + test::shellQuoted(m[1].str()));
        // The tool prints the decorated name first and the readable one on the next line, so
        // everything up to the first line break is cut away.
        text = text.substr(text.find('\n') + 1);
        text = std::regex_replace(text, std::regex(R"(^const |[`'\n])"), "");
        // Section numbers in a PDB count from 1 while the vector counts from 0. An entry 0002:16
        // therefore means the image base plus the RVA of sections[1] plus 16.
        const std::uint64_t address =
            img.imageBase + img.inspection.sections.at(std::stoul(m[2].str()) - 1).rva + std::stoull(m[3].str());
        expected[address] = text;
    }
    // One vftable for each of the three classes. This guards the comparison below: a pattern that
    // stopped matching would otherwise leave an empty map to compare against.
    ASSERT_EQ(expected.size(), 3u) << publics;
    EXPECT_EQ((std::map<std::uint64_t, std::string>(tables->begin(), tables->end())), expected);
    // The last 7 characters are the word vftable. Cutting them from geo::Square::vftable and
    // adding the quoted form gives the PDB's spelling, which differs from the RTTI one and so
    // shows which source answered.
    for (const auto& [address, name] : expected)
        EXPECT_EQ(pe().symbolName(address), name.substr(0, name.size() - 7) + "`vftable'")
            << "the PDB name comes before the RTTI name";

    // Without the PDB the RTTI name is the last name source.
    const AnalyzerPtr bare = makeExecutableAnalyzer(img.inspection)->withCodeFlow(img.bytes);
    for (const auto& [address, name] : *tables) EXPECT_EQ(bare->symbolName(address), name);
    // Later flows keep the table they found.
    const AnalyzerPtr rebuilt = img.analyzer->withTracksStack(true)->withCodeFlow(img.bytes);
    EXPECT_EQ(dynamic_cast<const PEAnalyzer&>(*rebuilt).rttiVTables(), tables);
}

TEST_P(PEAnalyzerTest, EveryVirtualCallSiteIsFoundWithItsCandidates) {
    const PEImage& img = image();
    const auto flow = dynamic_cast<const PEAnalyzer&>(*img.analyzer).x86CodeFlow();
    // The flow's instruction addresses are passed in ascending order, and the result maps each
    // call site to its class, slot and candidate methods.
    const auto calls = img.analyzer->virtualCalls(flow->instructions.sortedAddresses(), img.reader());

    // The pointer size, which is also the slot offset of sides, the second virtual method; area
    // sits at offset 0.
    const std::int64_t p = GetParam().is64() ? 8 : 4;
    std::size_t expectedSites = 0;
    for (const auto& [function, methods] : virtualCallsByFunction) {
        const std::uint64_t start = img.procedure(function);
        // Sites are collected by the function that owns them, in the order of the result. They are
        // paired by position with the listed methods, so that list must follow the order of the
        // calls in the machine code.
        std::vector<std::uint64_t> sites;
        for (const auto& [site, call] : calls)
            if (img.analyzer->owningFunction(site) == start) sites.push_back(site);
        ASSERT_EQ(sites.size(), methods.size()) << function;
        expectedSites += sites.size();
        for (std::size_t i = 0; i < sites.size(); ++i) {
            const VirtualCall& call = calls.at(sites[i]);
            const std::string& method = methods[i];
            EXPECT_EQ(call.className, "geo::Shape");
            EXPECT_EQ(call.slotOffset, method == "area" ? 0 : p);
            // The static type is geo::Shape, so the object may be of any of the three classes.
            // Each one's override is a candidate, the base class first.
            std::vector<std::pair<std::uint64_t, std::string>> candidates;
            for (const auto& c : call.candidates) candidates.emplace_back(c.address, c.name);
            const std::vector<std::pair<std::uint64_t, std::string>> expected{
                {img.procedure("geo::Shape::" + method), "geo::Shape::" + method},
                {img.procedure("geo::Square::" + method), "geo::Square::" + method},
                {img.procedure("geo::Triangle::" + method), "geo::Triangle::" + method}};
            EXPECT_EQ(candidates, expected) << function << " " << method;
        }
    }
    // The sum rules out false hits such as the qualified call in direct() or the call through the
    // import slot, both of which are ordinary calls.
    EXPECT_EQ(calls.size(), expectedSites) << "no other call is taken for a virtual one";
    // Without debug symbols nothing resolves.
    EXPECT_TRUE(img.analyzer->withDebugSymbols(nullptr)->withCodeFlow(img.bytes)
                    ->virtualCalls(flow->instructions.sortedAddresses(), img.reader())
                    .empty());
}

// The states a straight run of the function's instructions gives from the
// context's entry state equal what the context replays at every address.
TEST_P(PEAnalyzerTest, ExecutionContextReplayEqualsADirectRun) {
    const PEImage& img = image();
    // Switching stack tracking on drops the flow, so the context below has to bring its own. That
    // analyzer, with its flow, is handed back through the updated argument.
    const AnalyzerPtr tracking = img.analyzer->withTracksStack(true);
    const auto graph = tracking->buildCallGraph(img.bytes, {});
    ASSERT_TRUE(graph);
    const std::uint64_t measure = img.procedure("measure");
    AnalyzerPtr updated;
    const auto context = tracking->executionContextFollowingCalls(updated, measure, *graph, img.bytes, img.reader());
    ASSERT_TRUE(context);
    ASSERT_TRUE(updated && updated->codeFlow());
    EXPECT_EQ(context->function, measure);
    // The chain is found from the call graph: mainCRTStartup calls exported, which calls measure.
    // Two edges lead to the function, the outermost caller first.
    ASSERT_EQ(context->path.size(), 2u);
    EXPECT_EQ(context->path[0].caller, *img.analyzer->entryPoint());
    EXPECT_EQ(context->path[1].caller, img.procedure("exported"));
    EXPECT_EQ(context->path[1].callee, measure);

    const auto& x86 = dynamic_cast<const PEAnalyzer&>(*updated);
    const CodeFlowAnalysis& flow = *x86.x86CodeFlow();
    MachineState direct = context->entryState;
    std::uint64_t at = measure;
    int compared = 0;
    // States are compared before the instruction is executed, since the state at an address is the
    // one its instruction starts from. The walk adds instruction lengths and follows no branch, so
    // measure must stay free of jumps for this test to hold.
    while (true) {
        const auto instruction = flow.instructions.find(at);
        ASSERT_TRUE(instruction) << std::hex << at;
        const auto replayed = context->state(at, x86.mode(), flow);
        ASSERT_TRUE(replayed) << std::hex << at;
        EXPECT_EQ(*replayed, direct) << std::hex << at;
        // Asking the analyzer with the context must give the same answer as asking the context
        // itself.
        EXPECT_EQ(updated->machineState(at, &*context), replayed);
        ++compared;
        if (instruction->branchKind() == BranchKind::ret) break;
        // The options are taken from the flow, and the cleanup rule from the analyzer, so that
        // both runs treat memory and calls alike. A different cleanup after a call would shift
        // spDelta and every stack key after it.
        direct.execute(*instruction, x86.mode(), &*flow.imageMemory, flow.assumesInitialData, flow.tracksStack,
                       [&](const X86DecodedInstruction& call) { return x86.callCleanup(call); });
        at += instruction->length();
    }
    // Keeps the test from passing on a walk that ended after a few instructions.
    EXPECT_GE(compared, 8);
    // An empty path runs the entry function from the entry state, stack
    // distances counted from its stack pointer; a call site the caller's run
    // never reaches breaks the chain.
    const std::uint64_t entry = *updated->entryPoint();
    const auto atEntry = updated->executionContext(entry, {}, {entry}, *graph);
    ASSERT_TRUE(atEntry);
    EXPECT_EQ(atEntry->entryState.spDelta, 0);
    EXPECT_TRUE(atEntry->covered.contains(entry));
    // The path starts at the entry but gives the address of measure as the call site. The run of
    // the entry function does not pass there, so no context may come back.
    EXPECT_FALSE(updated->executionContext(measure, {{measure, entry, measure, false}}, {entry, measure}, *graph));

    // Outside the function the context has no state; the flow still has one.
    EXPECT_FALSE(context->state(img.procedure("countSides"), x86.mode(), flow));
    EXPECT_TRUE(updated->machineState(img.procedure("countSides"), &*context));
}

TEST_P(PEAnalyzerTest, FollowingCallsAgainReusesTheFlow) {
    const PEImage& img = image();
    const auto graph = img.analyzer->buildCallGraph(img.bytes, {});
    ASSERT_TRUE(graph);
    const std::uint64_t target = img.procedure("countSides");
    AnalyzerPtr first;
    // The first request may add seeds and rebuild the flow. The second starts from its result,
    // where whatever was needed is already present.
    ASSERT_TRUE(img.analyzer->executionContextFollowingCalls(first, target, *graph, img.bytes, img.reader()));
    AnalyzerPtr second;
    const auto context = first->executionContextFollowingCalls(second, target, *graph, img.bytes, img.reader());
    ASSERT_TRUE(context);
    // The flow is compared by pointer, so an equal but newly built one would fail. Since
    // addingSeeds drops the flow and takes a new epoch even when nothing is new, the second
    // request has to do without that call altogether.
    EXPECT_EQ(second->codeFlow(), first->codeFlow()) << "no seed was new, so the flow is not built again";
    EXPECT_EQ(second->extraSeeds(), first->extraSeeds());
    EXPECT_EQ(second->epoch(), first->epoch());
}

TEST_P(PEAnalyzerTest, PdbFunctionStartsFeedTheCallGraphButNotTheFlow) {
    const PEImage& img = image();
    const std::uint64_t orphan = img.procedure("orphan");
    const auto& x86 = dynamic_cast<const PEAnalyzer&>(*img.analyzer);
    const auto seeds = x86.codeSeeds();
    // No code calls orphan directly; its address is stored in a variable. The PDB knows it, which
    // makes it a known function start but not a seed, and so the flow has not decoded it.
    EXPECT_EQ(std::count(seeds.begin(), seeds.end(), orphan), 0);
    const auto known = img.analyzer->knownFunctionStarts();
    EXPECT_GE(std::count(known.begin(), known.end(), orphan), 1);
    EXPECT_FALSE(x86.x86CodeFlow()->instructions.contains(orphan));
    const auto graph = img.analyzer->buildCallGraph(img.bytes, {});
    ASSERT_TRUE(graph);
    // Either set will do: the PDB may make it a start, and the pointer in data may count as taking
    // its address.
    EXPECT_TRUE(graph->functionStarts.contains(orphan) || graph->addressTaken.contains(orphan));
    // An extra seed does bring it into the flow.
    const AnalyzerPtr seeded = img.analyzer->addingSeed(orphan)->withCodeFlow(img.bytes);
    EXPECT_TRUE(dynamic_cast<const PEAnalyzer&>(*seeded).x86CodeFlow()->instructions.contains(orphan));
}

TEST_P(PEAnalyzerTest, PdbQueriesAnswerForCodeAddresses) {
    const PEImage& img = image();
    const ExecutableAnalyzer& a = *img.analyzer;
    const std::uint64_t measure = img.procedure("measure");
    // An address a few bytes into the function, not necessarily the start of an instruction. The
    // queries must go by the range that contains it rather than by an exact match.
    const std::uint64_t inside = measure + 3;
    EXPECT_EQ(a.functionStart(inside), measure);
    EXPECT_EQ(a.owningFunction(inside), measure);
    const auto module = a.module(inside);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->name, "app.cpp.obj");
    EXPECT_FALSE(module->library);
    const auto modules = a.modules();
    ASSERT_FALSE(modules.empty());
    EXPECT_TRUE(std::find(modules.begin(), modules.end(), *module) != modules.end());
    EXPECT_TRUE(a.moduleFirstCodeAddress(module->index));
    const auto line = a.sourceLine(measure);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->file.ends_with("app.cpp")) << line->file;
    EXPECT_GT(line->line, 0u);
    const auto signature = a.functionSignature(measure);
    ASSERT_TRUE(signature);
    EXPECT_NE(signature->find("measure"), std::string::npos) << *signature;
    // The expected offset and register of shape are read from the PDB instead of being fixed here,
    // because the compiler chooses them and they differ between the targets.
    const auto locals = img.symbols->locals(*img.symbols->symbolContaining(std::uint32_t(measure - img.imageBase)));
    const auto shape =
        std::find_if(locals.begin(), locals.end(), [](const DebugLocal& local) { return local.name == "shape"; });
    ASSERT_NE(shape, locals.end());
    const auto variable = a.localVariable(inside, shape->frameOffset, shape->baseRegister);
    ASSERT_TRUE(variable);
    EXPECT_EQ(variable->name, "shape");
    EXPECT_NE(variable->typeText.find("geo::Shape"), std::string::npos) << variable->typeText;
    // The offset has to match as well: a distance where no local lies must give nothing, not the
    // nearest variable.
    EXPECT_FALSE(a.localVariable(inside, shape->frameOffset + 1000, shape->baseRegister));
    // A tracked value from that frame slot is shown by the local's name.
    EXPECT_EQ(a.originText(Origin::local(shape->baseRegister, shape->frameOffset), inside), "shape");
    EXPECT_EQ(a.originText(Origin::field(Origin::local(shape->baseRegister, shape->frameOffset), 8), inside), "[shape+8h]");
    // Below the image base nothing has a PDB answer.
    EXPECT_FALSE(a.sourceLine(img.imageBase - 1));
    EXPECT_FALSE(a.module(img.imageBase - 1));

    // The first section is the code section.
    const auto banner = a.sectionBanner(img.imageBase + img.inspection.sections[0].rva);
    ASSERT_TRUE(banner);
    // Banners count sections from 1, so the first element of the vector has index 1. A banner
    // belongs to the first address of the section alone; one byte further there is none.
    EXPECT_EQ(banner->index, 1);
    EXPECT_EQ(banner->name, ".text");
    EXPECT_FALSE(a.sectionBanner(img.imageBase + img.inspection.sections[0].rva + 1));
    const auto entry = a.entryDisassembly();
    ASSERT_TRUE(entry);
    // The listing's start is given as a file offset, so it is translated back to an address before
    // the comparison.
    EXPECT_EQ(a.virtualAddress(entry->fileOffset), a.entryPoint());
}

TEST_P(PEAnalyzerTest, EntryStateAndCallCleanupFollowTheFormat) {
    const PEImage& img = image();
    const auto& x86 = dynamic_cast<const PEAnalyzer&>(*img.analyzer);
    const bool is64 = GetParam().is64();
    const MachineState loader = x86.entryState();
    if (is64) {
        // On x86-64 the first argument travels in rcx, register 1, and the loader passes the PEB
        // there.
        ASSERT_TRUE(loader.origins[1]);
        EXPECT_EQ(loader.origins[1]->name(), "PEB");
    } else {
        EXPECT_EQ(loader, MachineState::init()) << "without stack tracking the PE32 entry state is empty";
        const auto tracking = img.analyzer->withTracksStack(true);
        const MachineState state = dynamic_cast<const PEAnalyzer&>(*tracking).entryState();
        // On 32-bit x86 the argument lies on the stack. At entry the return address is at distance
        // 0, so the PEB pointer is at 4. This can be recorded only while the stack is tracked.
        ASSERT_TRUE(state.stackMemory.contains(4));
        EXPECT_EQ(state.stackMemory.at(4).origin->name(), "PEB");
        EXPECT_EQ(state.spDelta, 0);
    }
    // With undefined registers nothing may be assumed about what the loader passes, so the PEB
    // disappears on both targets.
    const auto undefined = img.analyzer->withRegisterAssumption(RegisterAssumption::undefined);
    EXPECT_EQ(dynamic_cast<const PEAnalyzer&>(*undefined).entryState(), MachineState::init());

    // direct() calls Square::area (one int argument, this in ecx);
    // mainCRTStartup calls exported (a C function).
    const CodeFlowAnalysis& flow = *x86.x86CodeFlow();
    // Finds the first direct call from one function to another, in address order. If there is none
    // it records a failure and returns the caller's first instruction, so that the checks after it
    // still have something to work on.
    const auto callTo = [&](const std::string& caller, const std::string& callee) {
        const std::uint64_t start = img.procedure(caller);
        const std::uint64_t target = img.procedure(callee);
        for (const std::uint64_t at : flow.instructions.sortedAddresses())
            if (const auto i = flow.instructions.find(at); i && flow.functionContaining(at) == start &&
                                                            i->branchKind() == BranchKind::call &&
                                                            i->directTarget() == target)
                return *i;
        ADD_FAILURE() << caller << " calls no " << callee;
        return *flow.instructions.find(start);
    };
    const auto thiscall = callTo("direct", "geo::Square::area");
    const auto cdecl = callTo("mainCRTStartup", "exported");
    // On 32-bit x86 the callee removes its one int argument, 4 bytes, while this is passed in ecx
    // and takes no stack. On x86-64 the caller cleans up whatever the signature says.
    EXPECT_EQ(x86.callCleanup(thiscall), is64 ? CallCleanup::callerPops() : CallCleanup::calleePops(4));
    EXPECT_EQ(x86.callCleanup(cdecl), CallCleanup::callerPops());
    const auto bare = makeExecutableAnalyzer(img.inspection);
    // The 32-bit cleanup is known from the PDB's signature. Without it the answer has to be
    // unknown: a guess of either kind would put the tracked stack pointer off by the size of the
    // arguments.
    EXPECT_EQ(dynamic_cast<const PEAnalyzer&>(*bare).callCleanup(thiscall),
              is64 ? CallCleanup::callerPops() : CallCleanup::unknown());
}

TEST_P(PEAnalyzerTest, NamesAndFunctionStartsTakeTheirSourcesInOrder) {
    const PEImage& img = image();
    const ExecutableAnalyzer& a = *img.analyzer;
    const AnalyzerPtr bare = makeExecutableAnalyzer(img.inspection);
    // Any import will do, so the one with the lowest address is taken. The names are references
    // into the shared inspection.
    const auto& [slot, imported] = *img.inspection.importsByAddress.begin();
    EXPECT_EQ(a.withCustomNames({{slot, "mine"}})->symbolName(slot), "mine") << "a custom name before an import";
    EXPECT_EQ(a.symbolName(slot), imported);
    EXPECT_EQ(a.withCustomNames({{slot, "mine"}})->addressForName("mine"), slot);

    const std::uint64_t measure = img.procedure("measure");
    // The second section holds data, so its first address can be neither in a function nor at the
    // start of a code section.
    const std::uint64_t data = img.imageBase + img.inspection.sections[1].rva;
    EXPECT_FALSE(a.functionStart(data)) << "not code";
    EXPECT_FALSE(a.sectionBanner(data)) << "a data section has no banner";
    EXPECT_EQ(a.functionStart(measure + 3), measure);
    // Without the PDB: the exception table of x86-64 images, else the address itself.
    EXPECT_EQ(bare->functionStart(measure + 3), GetParam().is64() ? measure : measure + 3);
    if (!GetParam().is64()) {
        EXPECT_FALSE(bare->owningFunction(measure + 3)) << "no tables and no flow";
    }

    // Code pointers in data: the virtual methods in the vftables and the
    // function pointer to orphan.
    const auto pointers = dynamic_cast<const PEAnalyzer&>(a).dataCodePointers(*img.bytes).starts;
    for (const std::string name : {"orphan", "geo::Shape::area", "geo::Square::sides", "geo::Triangle::area"})
        EXPECT_EQ(std::count(pointers.begin(), pointers.end(), img.procedure(name)), 1) << name;

    // Every symbol source is listed, the PDB's last.
    const auto all = a.allSymbols();
    EXPECT_TRUE(std::find(all.begin(), all.end(), std::pair<std::uint64_t, std::string>(slot, imported)) != all.end());
    // Holds the order of the sources without fixing their number: the last entry of the list is
    // the last symbol of the PDB.
    EXPECT_EQ(all.back().first, img.imageBase + img.symbols->symbols().back().rva);
}

INSTANTIATE_TEST_SUITE_P(Targets, PEAnalyzerTest,
                         testing::Values(test::PEToolchainTarget{"x86_64-pc-windows-msvc", "x64"},
                                         test::PEToolchainTarget{"i686-pc-windows-msvc", "x86"}),
                         [](const auto& info) { return std::string(info.param.machine); });

// Each copying operation against what it keeps: changes of the analysis
// inputs drop the flow and take a new epoch, so a build started before them
// is recognisably stale; names keep both.
TEST(ExecutableAnalyzerCopies, FlowAndEpochFollowTheChange) {
    // The image is shared with the suites above, so each change below must return a copy and leave
    // this analyzer as it is.
    const PEImage& img = peImage({"x86_64-pc-windows-msvc", "x64"});
    const AnalyzerPtr a = img.analyzer;
    const std::uint64_t entry = *a->entryPoint();
    struct Change {
        const char* name;
        std::function<AnalyzerPtr()> apply;
        bool keepsFlow;
    };
    // Several rows change nothing in substance, such as setting an option to its present value.
    // They still drop the flow and take a new epoch, so callers who want to keep a flow must not
    // call these methods needlessly.
    const Change changes[] = {
        {"withCustomNames", [&] { return a->withCustomNames({{entry, "start"}}); }, true},
        {"withDebugSymbols", [&] { return a->withDebugSymbols(img.symbols); }, false},
        {"addingSeed", [&] { return a->addingSeed(entry); }, false},
        {"addingSeeds of nothing new", [&] { return a->addingSeeds(a->extraSeeds()); }, false},
        {"withAssumesInitialData unchanged", [&] { return a->withAssumesInitialData(a->assumesInitialData()); }, false},
        {"withRegisterAssumption", [&] { return a->withRegisterAssumption(RegisterAssumption::undefined); }, false},
        {"withTracksStack unchanged", [&] { return a->withTracksStack(a->tracksStack()); }, false},
        {"withBranchOverride removing nothing", [&] { return a->withBranchOverride(entry, std::nullopt); }, false},
    };
    for (const Change& change : changes) {
        const AnalyzerPtr copy = change.apply();
        EXPECT_EQ(copy->codeFlow() != nullptr, change.keepsFlow) << change.name;
        // Flow and epoch go together: a copy keeps both or neither. A kept flow under a new epoch
        // would look stale, and a dropped one under the old epoch would let an outdated build be
        // accepted.
        EXPECT_EQ(copy->epoch() == a->epoch(), change.keepsFlow) << change.name;
        EXPECT_TRUE(a->codeFlow()) << change.name << " changed its receiver";
    }
    EXPECT_TRUE(a->withBranchOverride(entry, std::nullopt)->branchOverrides().empty());
    EXPECT_EQ(a->withBranchOverride(entry, true)->branchOverrides().at(entry), true);
    // addingSeed appends without looking for duplicates, so the same seed can stand in the list
    // twice.
    EXPECT_EQ(a->addingSeed(entry)->addingSeed(entry)->extraSeeds(), (std::vector<std::uint64_t>{entry, entry}));
    // addingSeeds skips what the list held before the call but does not compare the new seeds with
    // each other. The first call starts from an empty list and adds all three, the repeated entry
    // included; the second finds 7 and entry present and adds nothing.
    EXPECT_EQ(a->addingSeeds({entry, 7, entry})->addingSeeds({7, entry})->extraSeeds(),
              (std::vector<std::uint64_t>{entry, 7, entry}));

    // A build started before an option changed does not belong to the new analyzer.
    const AnalyzerPtr fresh = makeExecutableAnalyzer(img.inspection);
    const AnalyzerPtr current = fresh->withTracksStack(true);
    // Building a flow keeps the epoch it started from. A finished build can thus be compared with
    // the current analyzer: here the option changed in the meantime, so the epochs differ and the
    // build is outdated.
    const AnalyzerPtr built = fresh->withCodeFlow(img.bytes);
    EXPECT_EQ(built->epoch(), fresh->epoch());
    EXPECT_NE(built->epoch(), current->epoch());
    // Two analyzers made from the same inspection differ too, so an epoch identifies one line of
    // copies and is not a count that starts afresh with each analyzer.
    EXPECT_NE(makeExecutableAnalyzer(img.inspection)->epoch(), fresh->epoch());

    // A custom name without a flow label makes a label of its own.
    const auto label = fresh->withCustomNames({{entry + 1, "inside"}})->label(entry + 1);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->name, "inside");
    EXPECT_TRUE(label->xrefs.empty());
    // Labels come from the flow or from custom names. This analyzer has neither, so even the entry
    // point has no label.
    EXPECT_FALSE(fresh->label(entry));
    EXPECT_FALSE(fresh->virtualAddress(-1));
    // Translating to a file offset and back must return the same address, while a negative offset
    // belongs to none.
    EXPECT_EQ(fresh->virtualAddress(*fresh->fileOffset(entry)), entry);
}

// The naming rules over a finished build whose targets are set by hand.
TEST(X86LabelNaming, NamesFollowTheFirstRuleThatApplies) {
    const PEImage& img = peImage({"i686-pc-windows-msvc", "x86"});
    // The builder is not run: its targets and references are filled in directly, so the addresses
    // need not exist in the image. The analyzer just completes its construction.
    X86CodeFlowBuilder builder(img.bytes, std::dynamic_pointer_cast<const PEAnalyzer>(img.analyzer));
    builder.callTargets = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x8000, 0x9000};
    builder.jumpTargets = {0x6000};
    // References are added out of order, with two at the same place, so that the result shows the
    // sorting: by address first, then by type.
    builder.rawXrefs.add(0x7000, {0x30, CodeXrefType::write});
    builder.rawXrefs.add(0x7000, {0x10, CodeXrefType::call});
    builder.rawXrefs.add(0x7000, {0x30, CodeXrefType::read});
    builder.rawXrefs.add(0x7010, {0x20, CodeXrefType::read});

    const auto jump = [](std::uint64_t from, std::uint64_t to) {
        // The distance of a near jump counts from the end of its 5 bytes. From 0x1000 to 0x9000 it
        // is 0x7FFB, stored as FB 7F 00 00.
        const auto distance = static_cast<std::uint32_t>(to - from - 5);
        const Bytes code{0xE9, std::uint8_t(distance), std::uint8_t(distance >> 8), std::uint8_t(distance >> 16),
                         std::uint8_t(distance >> 24)};
        return decodeX86Instruction(code, 0, from, X86AddressMode::protected32);
    };
    X86LabelNaming naming;
    naming.entryPoint = 0x8000;
    // Stands for the known names, of which there is one. It makes 0x9000 a named target, so that
    // jumps to it can become thunks of F.
    naming.nameAt = [](std::uint64_t a) -> std::optional<std::string> {
        if (a == 0x9000) return "F";
        return std::nullopt;
    };
    // 0x1000 and 0x2000 jump to the same named target, 0x3000 jumps to one without a name, and
    // 0x4000 holds a lone ret. Other addresses decode to nothing, which must lead to the plain
    // sub_ or loc_ name.
    naming.firstInstruction = [&](std::uint64_t a) -> std::optional<X86DecodedInstruction> {
        switch (a) {
        case 0x1000: return jump(a, 0x9000);
        case 0x2000: return jump(a, 0x9000);
        case 0x3000: return jump(a, 0xa030);
        case 0x4000: return decodeX86Instruction(Bytes{0xC3}, 0, a, X86AddressMode::protected32);
        default: return std::nullopt;
        }
    };
    // Both addresses lie in the symbol table, at distances 0 and 16. The first of them shows that
    // a distance of 0 gives no such name.
    naming.symbolOffset = [](std::uint64_t a) -> std::optional<std::pair<std::string, std::uint64_t>> {
        if (a == 0x7000 || a == 0x7010) return std::pair(std::string("table"), a - 0x7000);
        return std::nullopt;
    };
    naming.addressText = hexAddressText;
    const auto labels = naming.makeLabels(builder, ExecutableInspection{});

    // The second thunk of F gets its own address appended, as F_thunk is already in use. 0x7000
    // has a call among its references but is not among the call targets, so it is named as data:
    // at offset 0 that gives data_7000, at offset 16 the symbol with its distance.
    const std::map<std::uint64_t, std::string> expected{
        {0x1000, "F_thunk"},   {0x2000, "F_thunk_2000"}, {0x3000, "sub_a030_thunk"}, {0x4000, "stub_4000"},
        {0x5000, "sub_5000"},  {0x6000, "loc_6000"},     {0x7000, "data_7000"},      {0x7010, "table + 16 bytes"},
        {0x8000, "entrypoint"}, {0x9000, "F"}};
    std::map<std::uint64_t, std::string> names;
    for (const auto& [address, label] : labels) names[address] = label.name;
    EXPECT_EQ(names, expected);
    EXPECT_EQ(labels.at(0x7000).xrefs, (std::vector<CodeXref>{{0x10, CodeXrefType::call},
                                                                {0x30, CodeXrefType::read},
                                                                {0x30, CodeXrefType::write}}));
    // An entry that is also an export is not named entrypoint.
    ExecutableInspection exporting;
    // nameAt knows nothing of this export, so once the entrypoint rule steps aside the address
    // falls through to the sub_ name.
    exporting.exportsByAddress[0x8000] = "start";
    EXPECT_EQ(naming.makeLabels(builder, exporting).at(0x8000).name, "sub_8000");
}

// Seeded mutations of the fixture programs, with their PDBs attached: the
// RTTI scan, the flow, the labels, the virtual calls and the names never
// fail on hostile bytes. Most changes go to the data sections, where the
// locators and vftables lie.
TEST(PEAnalyzerFuzzSmoke, MutatedImagesNeverCrash) {
    for (const test::PEToolchainTarget target :
         {test::PEToolchainTarget{"x86_64-pc-windows-msvc", "x64"}, test::PEToolchainTarget{"i686-pc-windows-msvc", "x86"}}) {
        SCOPED_TRACE(target.machine);
        const PEImage& img = peImage(target);
        Bytes image = *img.bytes;
        // The seed is fixed for each target and the generator is defined by the standard, so a
        // failing round can be repeated with the same bytes.
        std::mt19937 random(target.is64() ? 64 : 32);
        const std::uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
        const ExecutableSection& data = img.inspection.sections.at(1);
        for (int n = 0; n < 150; ++n) {
            Bytes mutated = image;
            const int changes = 1 + static_cast<int>(random() % 8);
            for (int c = 0; c < changes; ++c) {
                // One change in four may hit any byte of the file, headers included. The others
                // fall into the first 0x300 bytes of the second section, or into all of it if it
                // is smaller.
                const std::size_t at = random() % 4 == 0 ? random() % mutated.size()
                                                          : data.rawOffset + random() % std::min<std::uint64_t>(data.rawSize, 0x300);
                // Half the changes write a boundary value, which may equal the old byte; the
                // others flip a single bit, which always alters it.
                mutated[at] = random() % 2 ? edges[random() % std::size(edges)]
                                           : static_cast<std::uint8_t>(mutated[at] ^ (1u << (random() % 8)));
            }
            // About one round in eight also cuts the file short, possibly to nothing, so that
            // section headers point past its end.
            if (random() % 8 == 0) mutated.resize(random() % mutated.size());
            const auto inspection = inspectExecutable(mutated);
            // A refusal by the inspector or the factory is a valid outcome here; the round simply
            // ends.
            if (!inspection) continue;
            const AnalyzerPtr analyzer = makeExecutableAnalyzer(*inspection);
            if (!analyzer) continue;
            const auto bytes = std::make_shared<const Bytes>(mutated);
            // The symbols still describe the unchanged program, so their addresses may now lie in
            // moved, shrunk or absent sections. They are attached before the flow, which would be
            // dropped otherwise.
            const AnalyzerPtr built = analyzer->withDebugSymbols(img.symbols)->withTracksStack(true)->withCodeFlow(bytes);
            // A changed header may make it an ARM64 image or a DOS program, analyzed as such.
            const auto* x86 = dynamic_cast<const PEAnalyzer*>(built.get());
            if (!x86) continue;
            const auto& flow = *x86->x86CodeFlow();
            const AddressByteReader reader = [&](std::uint64_t address, std::size_t count) -> std::optional<Bytes> {
                const auto offset = built->fileOffset(address);
                if (!offset || static_cast<std::uint64_t>(*offset) >= bytes->size()) return std::nullopt;
                const auto end = std::min<std::size_t>(bytes->size(), static_cast<std::size_t>(*offset) + count);
                return Bytes(bytes->begin() + *offset, bytes->begin() + static_cast<std::ptrdiff_t>(end));
            };
            // The results are ignored on purpose. What counts is that the queries return for every
            // label of whatever flow the damaged bytes gave.
            built->virtualCalls(flow.instructions.sortedAddresses(), reader);
            for (const auto& [address, label] : flow.labels) {
                built->referenceName(address);
                built->functionStart(address);
                built->owningFunction(address);
            }
            built->allSymbols();
            built->knownFunctionStarts();
        }
    }
}

// A mingw-style image keeps its DWARF sections, discardable and full of the
// addresses of every function: they are no code pointers in data.
TEST(PEDataScan, SkipsDiscardableDebugSections) {
    const test::TemporaryFolder folder;
    const std::string d = folder.path().string();
    // noinline keeps f1, f2 and f3 as functions with addresses of their own, which the debug data
    // then repeats. The table holds f2 alone, the one pointer the scan should find.
    test::writeFileText(folder.path() / "m.c", R"(#define N __attribute__((noinline))
N int f1(int x) { return x * 3 + 1; }
N int f2(int x) { return f1(x) ^ 5; }
N int f3(int x) { return f2(x) + f1(x + 1); }
int (*table[])(int) = { f2 };
int mainCRTStartup(void) { return f3(3) + table[0](1); }
)");
    test::runChecked("clang-14 --target=x86_64-w64-mingw32 -g -O2 -c " + d + "/m.c -o " + d + "/m.o");
    test::runChecked("ld.lld-14 -m i386pep -e mainCRTStartup --subsystem console -o " + d + "/m.exe " + d + "/m.o");
    const Bytes bytes = test::readFileBytes(folder.path() / "m.exe");
    const auto inspection = ExecutableInspector::inspect(bytes);
    // Without this section in the image the test would pass whether or not such sections are
    // skipped.
    ASSERT_TRUE(std::any_of(inspection.sections.begin(), inspection.sections.end(),
                            [](const ExecutableSection& s) { return s.name == ".debug_info"; }));
    // The functions' addresses from the symbol table.
    std::map<std::string, std::uint64_t> functions;
    std::istringstream symbols(test::runChecked("llvm-nm-14 " + d + "/m.exe"));
    // Each line is an address, a type letter and a name. The two-character names starting with f
    // are the three functions; everything else in the table is passed over.
    for (std::string address, type, name; symbols >> address >> type >> name;)
        if (name.size() == 2 && name[0] == 'f') functions[name] = std::stoull(address, nullptr, 16);
    ASSERT_EQ(functions.size(), 3u);

    const auto analyzer = makeExecutableAnalyzer(inspection);
    const auto pointers = dynamic_cast<const PEAnalyzer&>(*analyzer).dataCodePointers(bytes).starts;
    const auto hostPointers = test::PEHost(bytes).dataCodePointers(bytes).starts;
    // The same scan through PEHost must agree, order and duplicates included, since the lists are
    // compared as vectors.
    EXPECT_EQ(pointers, hostPointers);
    // Only the table in .data points at code.
    EXPECT_EQ(pointers, std::vector<std::uint64_t>{functions.at("f2")});
}

// Code pointers in data are function starts only where nothing says
// otherwise: a value strictly inside a function the exception table or the PDB
// bounds is none, the entries of a table an indexed jump reads are that
// function's jump targets, and where the image has base relocations a word
// they do not patch holds no pointer.
TEST(PEDataScan, CodePointersInDataAreStartsOnlyWhereNothingSaysOtherwise) {
    // The same assembly with and without SEH separates what the exception table tells from what
    // the indexed jump tells.
    enum class Source { assemblyWithSEH, assemblyWithoutSEH, c };
    struct Case {
        const char* name;
        Source source;
        test::PEToolchainTarget target;
        bool fixed;      // no base relocations
        bool attachPdb;
        bool bounded;    // a table bounds the function the inner pointer points into
        int caseCalls;   // calls of the switch's cases that must be charged to it
        // The bound check before the indexed jump, where it is not cmp ecx, 3; ja past the table:
        // of the table's four entries the index may select, none more. Or the index copied to
        // another register after the check.
        const char* guard = "";
    };
    // The guards all admit the indices 0 to 3. Skipping at 4 or above (jae, jge) equals skipping
    // above 3 (ja, jg), and the TAKE rows branch to the table instead of past it. In the COPY rows
    // the check and the jump use different registers, so the bound has to follow the copy.
    const Case cases[] = {
        {"x64 exception table", Source::assemblyWithSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, true, 4},
        {"x64 indexed jump only", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4},
        {"x64 jae past the table", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4, " -DBOUND=4 -DSKIP=jae"},
        {"x64 jge past the table", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4, " -DBOUND=4 -DSKIP=jge"},
        {"x64 jg past the table", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4, " -DBOUND=3 -DSKIP=jg"},
        {"x64 jb to the table", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4, " -DBOUND=4 -DTAKE=jb"},
        {"x64 jl to the table", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4, " -DBOUND=4 -DTAKE=jl"},
        {"x64 jbe to the table", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4, " -DBOUND=3 -DTAKE=jbe"},
        {"x64 jle to the table", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4, " -DBOUND=3 -DTAKE=jle"},
        {"x64 index copied by mov", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4, " -DCOPY=1"},
        {"x64 index copied by movzx", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4, " -DCOPY=2"},
        {"x64 index copied by movsxd", Source::assemblyWithoutSEH, {"x86_64-pc-windows-msvc", "x64"}, false, false, false, 4, " -DCOPY=3"},
        {"x64 without relocations", Source::assemblyWithSEH, {"x86_64-pc-windows-msvc", "x64"}, true, false, true, 4},
        {"i686 indexed jump only", Source::c, {"i686-pc-windows-msvc", "x86"}, false, false, false, 7},
        {"i686 with PDB", Source::c, {"i686-pc-windows-msvc", "x86"}, false, true, true, 7},
        {"i686 without relocations", Source::c, {"i686-pc-windows-msvc", "x86"}, true, false, false, 7},
        // ARM64 switch tables hold offsets, which no scan takes for code; the walk follows them.
        {"arm64 exception table", Source::c, {"aarch64-pc-windows-msvc", "arm64"}, false, false, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TemporaryFolder folder;
        const std::string d = folder.path().string();
        const bool assembly = c.source != Source::c;
        const std::string source = KX_FIXTURE_DIR + std::string(assembly ? "/analysis/JumpTable64.S" : "/analysis/JumpTable.c");
        // orphan opens the code section; PLANTED is its address as a plain number.
        const bool is32 = std::string(c.target.machine) == "x86";
        // The linker's default bases for 32-bit and 64-bit programs. The address of orphan has to
        // be known before compiling, since it is planted in the source; the map confirms it after
        // the link.
        const std::uint64_t imageBase = is32 ? 0x400000 : 0x140000000;
        const std::uint64_t orphan = imageBase + 0x1000;
        const std::string planted = " -DPLANTED=" + std::to_string(orphan);
        test::runChecked(assembly ? "clang-14 --target=" + std::string(c.target.triple) + " -c" +
                                        (c.source == Source::assemblyWithSEH ? " -DSEH" : "") + c.guard + planted + " -o " + d +
                                        "/d.obj " + source
                                  : "clang-cl-14 --target=" + std::string(c.target.triple) + " /nologo /c /GS- /O2 /Z7" +
                                        planted + " /Fo" + d + "/d.obj -- " + source);
        // /opt:noref keeps functions and data that nothing refers to, such as orphan, which would
        // otherwise be discarded. The map gives the addresses independently of the analyzers under
        // test.
        test::runChecked("lld-link-14 /nologo /entry:entry /subsystem:console /nodefaultlib /opt:noref /debug /machine:" +
                         std::string(c.target.machine) + (c.fixed ? " /fixed" : "") + " /map:" + d + "/d.map /pdb:" + d +
                         "/d.pdb /out:" + d + "/d.exe " + d + "/d.obj");
        // The functions' extents from the map: each up to the next symbol.
        std::map<std::string, std::uint64_t> address;
        std::set<std::uint64_t> starts;
        std::istringstream map(test::runChecked("cat " + d + "/d.map"));
        // Matches symbols of section 1, the code section, and takes the name without one leading
        // underscore, as 32-bit C names have it, and the full address in hex.
        static const std::regex row(R"(^\s*0001:[0-9a-f]+\s+_?(\w+)\s+([0-9a-f]+)\s)");
        std::smatch m;
        for (std::string line; std::getline(map, line);)
            if (std::regex_search(line, m, row)) {
                address[m[1]] = std::stoull(m[2], nullptr, 16);
                starts.insert(std::stoull(m[2], nullptr, 16));
            }
        ASSERT_EQ(address.at("orphan"), orphan);
        const std::uint64_t dispatch = address.at("dispatch");
        // The map gives no sizes, so dispatch ends where the next symbol starts. Another symbol
        // must therefore follow it in the code section.
        const std::uint64_t dispatchEnd = *starts.upper_bound(dispatch);
        const std::uint64_t pointed = address.at("pointed");

        const auto bytes = std::make_shared<const Bytes>(test::readFileBytes(folder.path() / "d.exe"));
        const auto inspection = ExecutableInspector::inspect(*bytes);
        // With /fixed the image carries no relocations, and the inspection must say so with an
        // absent value instead of an empty list, which would rule out every pointer.
        EXPECT_EQ(inspection.pointerRelocations.has_value(), !c.fixed);
        AnalyzerPtr analyzer = makeExecutableAnalyzer(inspection);
        if (c.attachPdb) {
            const CodeViewInfo& cv = *inspection.codeView;
            auto outcome = PDBLocator::locate({d + "/d.pdb"}, std::vector<std::uint8_t>(cv.signature.begin(), cv.signature.end()),
                                              cv.age, inspection.sections, is32);
            ASSERT_EQ(outcome.kind, PDBLocator::Outcome::Kind::found);
            analyzer = analyzer->withDebugSymbols(std::make_shared<const DebugSymbols>(std::move(*outcome.symbols)));
        }
        const auto graph = analyzer->buildCallGraph(bytes, {});
        ASSERT_TRUE(graph);
        const auto isStart = [&](std::uint64_t a) { return graph->functionStarts.contains(a); };
        for (const std::uint64_t s : graph->functionStarts)
            EXPECT_FALSE(s > dispatch && s < dispatchEnd) << "a start inside the switch at 0x" << std::hex << s;
        int caseCalls = 0;
        // Had a case of the switch been taken for a function of its own, its calls would be
        // charged to that false start. The count afterwards makes sure that the cases were reached
        // at all.
        for (const CallGraph::Edge& e : graph->edges)
            if (e.site >= dispatch && e.site < dispatchEnd) {
                EXPECT_EQ(e.caller, dispatch) << "a call of the switch at 0x" << std::hex << e.site;
                ++caseCalls;
            }
        EXPECT_EQ(caseCalls, c.caseCalls);
        // The exception table may name orphan: what data says shows in the taken addresses.
        EXPECT_EQ(graph->addressTaken.contains(orphan), c.fixed) << "a number no relocation covers";
        EXPECT_TRUE(graph->addressTaken.contains(pointed)) << "a relocated pointer";
        EXPECT_TRUE(isStart(pointed)) << "the word after the table, taken for an entry";
        // The address lies 8 bytes into a function. It is turned away only where an exception
        // table or a PDB gives that function's extent; with nothing to say otherwise, the pointer
        // makes it a start.
        EXPECT_EQ(isStart(pointed + 8), !c.bounded) << "a pointer into a function";
    }
}

// lld-link fills the code section up to the file alignment with 0xCC, so the
// first string of .rdata follows a run of padding bytes.
TEST(PEStringSearch, FindsTheFirstStringOfReadOnlyData) {
    const test::TemporaryFolder folder;
    const std::string d = folder.path().string();
    test::writeFileText(folder.path() / "h.c", R"(const char* marker = "KESTREL_STRING_MARKER";
int helper(int x) { return x + 1; }
int entry(void) { return helper(marker[0]); }
)");
    test::runChecked("clang-cl-14 --target=x86_64-pc-windows-msvc /nologo /c /GS- /Fo" + d + "/h.obj -- " + d + "/h.c");
    test::runChecked("lld-link-14 /nologo /entry:entry /subsystem:console /nodefaultlib /machine:X64 /out:" + d +
                     "/h.exe " + d + "/h.obj");
    const auto bytes = std::make_shared<const Bytes>(test::readFileBytes(folder.path() / "h.exe"));
    const auto analyzer = makeExecutableAnalyzer(ExecutableInspector::inspect(*bytes));
    const ExecutableAnalyzerQueries queries(analyzer);
    // This reader takes file offsets, not addresses, and cuts the last block at the end of the
    // file.
    const auto reader = [&](std::uint64_t offset, std::size_t count) {
        const std::size_t end = std::min<std::size_t>(bytes->size(), offset + count);
        return Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(offset), bytes->begin() + static_cast<std::ptrdiff_t>(end));
    };
    const auto rdata = std::find_if(analyzer->inspection().sections.begin(), analyzer->inspection().sections.end(),
                                    [](const ExecutableSection& s) { return s.name == ".rdata"; });
    ASSERT_NE(rdata, analyzer->inspection().sections.end());
    // Establishes what the test is about: the string has no terminator before it but a padding
    // byte, which must not be joined to the text or hide its beginning.
    ASSERT_EQ((*bytes)[rdata->rawOffset - 1], 0xCC) << "padding right before the string";
    // The last query is lower case and matches 8 characters into the string, so the search ignores
    // case and looks inside strings. The hit must still report the whole text and the offset of
    // its first character, not that of the match.
    for (const char* query : {"KESTREL", "KESTREL_STRING", "string"}) {
        const auto hits = StringScanner::search(query, bytes->size(), 500, reader, queries, CancelFlag());
        ASSERT_EQ(hits.size(), 1u) << query;
        EXPECT_EQ(hits[0].text, "\"KESTREL_STRING_MARKER\"");
        EXPECT_EQ(hits[0].fileOffset, static_cast<std::int64_t>(rdata->rawOffset));
    }
}

} // namespace pe_analyzer
} // namespace
} // namespace kx
