// The Mach-O analyzers over x86-64 and arm64 programs linked by ld64.lld,
// with addresses taken from llvm-nm: slices, entry screens, names, function
// starts, labels, section banners, call annotations and string previews.
#include "AnalyzerFuzzing.h"
#include "TestSupport.h"

#include "analysis/CodeFlowAnalysis.h"
#include "analysis/DisassemblyAnnotations.h"
#include "analysis/ExecutableAnalyzerFactory.h"
#include "analysis/ExecutableAnalyzerQueries.h"
#include "analysis/MachOARM64ExecutableAnalyzer.h"
#include "analysis/MachOX86Analyzer.h"
#include "executables/ExecutableFormat.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kx {
namespace {
namespace macho_analyzer {

// MessageBoxA keeps its plain name and the 64-bit Windows argument registers,
// so that its call is annotated like the API call; forward is a jump thunk.
constexpr const char* programSource = R"(
__attribute__((ms_abi)) int MessageBoxA(void* owner, const char* text, const char* caption, unsigned type)
    __asm__("MessageBoxA");
extern int puts(const char*);
__attribute__((noinline)) int helper(int x) { return x * 3; }
__attribute__((noinline)) int forward(int x) { return helper(x); }
__attribute__((noinline)) int ask(void) { return MessageBoxA(0, "Save changes?", "Editor", 0x24); }
int start(void) { puts("hi"); return forward(ask()); }
)";

// A text stub of the system library, so that no SDK is needed.
constexpr const char* systemStub = R"(--- !tapi-tbd
tbd-version: 4
targets: [ x86_64-macos, arm64-macos ]
install-name: '/usr/lib/libSystem.B.dylib'
current-version: 1292
exports:
  - targets: [ x86_64-macos, arm64-macos ]
    symbols: [ _puts, MessageBoxA, dyld_stub_binder ]
...
)";

// Carries a linked file together with the addresses that an independent tool reports for it, so
// that the analyzer is not checked against its own results.
struct Program {
    Bytes bytes;
    std::map<std::string, std::uint64_t> functions; // by llvm-nm
};

// Linked programs for x86_64 and arm64 and a universal file of both, made once.
class MachOPrograms : public testing::Test {
protected:
    // Compiling and linking are slow, so this runs once for the suite and the tests only read the
    // files. The folder is held through a static pointer because it must outlast each single test
    // object.
    static void SetUpTestSuite() {
        folder_ = new test::TemporaryFolder();
        const std::string d = folder_->path().string();
        test::writeFileText(*folder_ / "m.c", programSource);
        test::writeFileText(*folder_ / "libSystem.tbd", systemStub);
        for (const std::string arch : {"x86_64", "arm64"}) {
            // At -O2 the call in forward becomes a jump at its end. Without a frame pointer there
            // is nothing to set up before it, which leaves the bare jump that the thunk test
            // needs. The noinline attributes in the source keep the functions apart.
            test::runChecked("clang-14 -target " + arch + "-apple-macos11 -O2 -fomit-frame-pointer -c " + d +
                             "/m.c -o " + d + "/" + arch + ".o");
            // C names get a leading underscore on Mach-O, so the function start is passed as
            // _start. The stub library supplies puts and MessageBoxA as imports.
            test::runChecked("ld64.lld-14 -arch " + arch + " -platform_version macos 11.0 11.0 -e _start -o " + d +
                             "/" + arch + " " + d + "/" + arch + ".o " + d + "/libSystem.tbd");
        }
        test::runChecked("llvm-lipo-14 -create " + d + "/x86_64 " + d + "/arm64 -output " + d + "/universal");
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // Names keep their leading underscore in the map, so tests look up "_ask" and not "ask". The
    // arm64 and x86_64 files give different addresses for the same names.
    static Program program(const std::string& name) {
        Program result{test::readFileBytes(*folder_ / name), {}};
        std::istringstream lines(test::runChecked("llvm-nm-14 " + (*folder_ / name).string()));
        std::string address, kind, symbol;
        while (lines >> address) {
            // A line for an undefined symbol has no address, so its first word is already the
            // kind, as in "U _puts". Reading three words there would swallow part of the next
            // line.
            if (address == "U") { lines >> symbol; continue; }
            lines >> kind >> symbol;
            // Only global text symbols count as functions. __mh_execute_header is listed with them
            // but names the start of the image, so it would add a false function start.
            if (kind == "T" && symbol != "__mh_execute_header") result.functions[symbol] = std::stoull(address, nullptr, 16);
        }
        return result;
    }

    static test::TemporaryFolder* folder_;
};

test::TemporaryFolder* MachOPrograms::folder_ = nullptr;

// Without a slice the factory makes the choice itself. Bytes that cannot be inspected give null.
AnalyzerPtr analyzerOf(const Bytes& bytes, const std::optional<MachOSlice>& slice = std::nullopt) {
    const auto inspection = inspectExecutable(bytes);
    if (!inspection) return nullptr;
    return makeExecutableAnalyzer(*inspection, slice);
}

// The returned pointer refers into holder, so the caller must keep holder alive and unchanged
// while using the slice. It is null if no slice has the processor type. The bytes must be a Mach-O
// file, since neither the inspection nor the variant is checked.
const MachOSlice* sliceOf(const Bytes& bytes, std::int32_t cpuType, std::optional<MachOExecutable>& holder) {
    holder = std::get<MachOExecutable>(*inspectExecutable(bytes)->executable);
    for (const MachOSlice& slice : holder->slices)
        if (slice.cpuType == cpuType) return &slice;
    return nullptr;
}

// Bytes of the image at a file offset, fewer at its end.
ImageBytesReader readerOf(const Bytes& bytes) {
    // The reader keeps a reference to the bytes and no copy, so they must outlive it.
    return [&bytes](std::int64_t offset, std::int64_t count) {
        const auto size = static_cast<std::int64_t>(bytes.size());
        // Start is cut to the image and end to the range from start to the image's end, so the
        // iterators are never reversed. With 100 bytes, a read of 20 at offset 90 gives 10 bytes,
        // and one at offset 120 gives none.
        const auto start = std::clamp<std::int64_t>(offset, 0, size);
        const auto end = std::clamp<std::int64_t>(offset + count, start, size);
        return Bytes(bytes.begin() + start, bytes.begin() + end);
    };
}

// The decoded instructions of the flow in [from, to).
std::vector<X86DecodedInstruction> instructionsOf(const CodeFlowAnalysis& flow, std::uint64_t from, std::uint64_t to) {
    // Returns the instructions by value, in address order. Callers that need pointers must first
    // keep the vector in a variable.
    std::vector<X86DecodedInstruction> found;
    for (std::uint64_t address = from; address < to;) {
        const auto instruction = flow.instructions.find(address);
        if (!instruction) { ++address; continue; }
        found.push_back(*instruction);
        address += instruction->length();
    }
    return found;
}

// Goes through the choices of the factory: a thin file, a universal file without a wish, the same
// file with a chosen slice, and a slice whose processor type has no analyzer of its own.
TEST_F(MachOPrograms, FactoryPicksTheSliceAndTitlesTheEntryScreen) {
    const Program thin = program("x86_64");
    const Program universal = program("universal");
    const auto x86 = analyzerOf(thin.bytes);
    ASSERT_TRUE(std::dynamic_pointer_cast<const MachO64ExecutableAnalyzer>(x86));
    EXPECT_EQ(x86->architecture(), ExecutableAnalyzer::Architecture::x86_64);
    EXPECT_EQ(x86->entryPoint(), thin.functions.at("_start"));
    EXPECT_EQ(x86->entryDisassembly(),
              (EntryDisassembly{*x86->fileOffset(thin.functions.at("_start")), "Entry Point"}));

    // The arm64 slice wins although the x86_64 program is named first when the universal file is
    // made.
    const auto preferred = analyzerOf(universal.bytes);
    ASSERT_TRUE(std::dynamic_pointer_cast<const MachOARM64ExecutableAnalyzer>(preferred));
    EXPECT_EQ(preferred->architecture(), ExecutableAnalyzer::Architecture::arm64);
    // The title names the architecture only for a universal file; the thin programs are titled
    // plainly "Entry Point".
    EXPECT_EQ(preferred->entryDisassembly()->title, "Entry Point (arm64)");

    std::optional<MachOExecutable> holder;
    const MachOSlice* x86Slice = sliceOf(universal.bytes, 0x01000007, holder);
    ASSERT_TRUE(x86Slice);
    const auto chosen = analyzerOf(universal.bytes, *x86Slice);
    ASSERT_TRUE(std::dynamic_pointer_cast<const MachO64ExecutableAnalyzer>(chosen));
    EXPECT_EQ(chosen->entryDisassembly()->title, "Entry Point (x86_64)");
    // The chosen slice's own imports, not those of the preferred one.
    EXPECT_EQ(chosen->inspection().importsByAddress, x86Slice->importSlots);
    // The slice is a copy of the thin program, so the same entry lies at its thin offset plus the
    // position of the slice in the universal file.
    EXPECT_EQ(chosen->entryDisassembly()->fileOffset, *x86->fileOffset(thin.functions.at("_start")) + x86Slice->fileOffset);

    // Another processor type disassembles as 32-bit x86.
    MachOSlice other = *x86Slice;
    other.cpuType = 18; // PowerPC
    const auto powerPC = analyzerOf(universal.bytes, other);
    ASSERT_TRUE(std::dynamic_pointer_cast<const MachO32ExecutableAnalyzer>(powerPC));
    EXPECT_EQ(powerPC->architecture(), ExecutableAnalyzer::Architecture::x86_32);
}

TEST_F(MachOPrograms, NamesFunctionStartsAndBanners) {
    const Program p = program("x86_64");
    // The helper has a symbol of its own, so the custom name must win over an existing name here,
    // not just fill a gap.
    const auto analyzer = analyzerOf(p.bytes)->withCustomNames({{p.functions.at("_helper"), "triple"}});
    const std::uint64_t ask = p.functions.at("_ask");

    EXPECT_EQ(analyzer->symbolName(p.functions.at("_helper")), "triple");
    EXPECT_EQ(analyzer->symbolName(ask), "_ask");
    EXPECT_EQ(analyzer->addressForName("_ask"), ask);
    // An import is stored with its library in front. The name can be searched with or without that
    // part, but it must be complete: "BoxA" finds nothing.
    EXPECT_EQ(analyzer->addressForName("MessageBoxA"), analyzer->addressForName("libSystem.B.dylib:MessageBoxA"));
    EXPECT_TRUE(analyzer->addressForName("MessageBoxA"));
    EXPECT_FALSE(analyzer->addressForName("BoxA"));

    std::vector<std::uint64_t> starts;
    for (const auto& [name, address] : p.functions) starts.push_back(address);
    // The map is ordered by name, while the analyzer reports starts by rising address.
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(analyzer->knownFunctionStarts(), starts);
    // An address inside a function leads back to its start, unlike in the DOS test, where
    // functionStart returns the address itself.
    EXPECT_EQ(analyzer->functionStart(ask + 4), ask);
    EXPECT_EQ(analyzer->owningFunction(ask + 4), ask);

    // A banner belongs only to the first address of a section. The helper is the first function in
    // the source and so opens __text, while ask lies further inside and gets none.
    const auto banner = analyzer->sectionBanner(p.functions.at("_helper"));
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->index, 1);
    EXPECT_EQ(banner->name, "__TEXT,__text");
    // Code is stored completely in the file, so both sizes agree. A zero-fill section would show a
    // file size of 0.
    EXPECT_EQ(banner->fileSize, banner->virtualSize);
    EXPECT_EQ(banner->fileOffset, std::uint64_t(*analyzer->fileOffset(banner->virtualAddress)));
    EXPECT_FALSE(analyzer->sectionBanner(ask));

    // Every list of names: custom names, imports, the slice's symbols.
    const auto symbols = analyzer->allSymbols();
    ASSERT_FALSE(symbols.empty());
    // Custom names come first in the list, so the helper appears at the front under its new name.
    EXPECT_EQ(symbols.front(), (std::pair<std::uint64_t, std::string>{p.functions.at("_helper"), "triple"}));
    EXPECT_NE(std::find(symbols.begin(), symbols.end(), std::pair<std::uint64_t, std::string>{ask, "_ask"}),
              symbols.end());
}

// Follows one call from the machine state at the instruction to its readable text, then feeds the
// same flow to the listing functions for string previews and thunk targets.
TEST_F(MachOPrograms, LabelsAnnotationsAndPreviewsOfTheCodeFlow) {
    const Program p = program("x86_64");
    const auto shared = std::make_shared<const Bytes>(p.bytes);
    const auto analyzer = analyzerOf(p.bytes)->withCodeFlow(shared);
    const auto flow = std::dynamic_pointer_cast<const CodeFlowAnalysis>(analyzer->codeFlow());
    ASSERT_TRUE(flow);
    const std::uint64_t start = p.functions.at("_start");
    const std::uint64_t ask = p.functions.at("_ask");
    // The entry is exported, so it keeps its symbol name.
    EXPECT_EQ(analyzer->label(start)->name, "_start");
    // The generic name is not given in addition to the symbol, so a search for it finds nothing.
    // The DOS program, which has no symbols, does get it.
    EXPECT_FALSE(analyzer->addressForName("entrypoint"));
    EXPECT_EQ(analyzer->label(ask)->name, "_ask");
    EXPECT_EQ(analyzer->label(p.functions.at("_forward"))->name, "_forward");

    // The call in ask reaches MessageBoxA through its stub; its four
    // arguments are in rcx, rdx, r8 and r9.
    const auto askCode = instructionsOf(*flow, ask, start);
    // The range from ask to start holds just the code of ask, because the functions are laid out
    // in source order. Its call is the one to MessageBoxA.
    const auto call = std::find_if(askCode.begin(), askCode.end(),
                                   [](const X86DecodedInstruction& i) { return i.mnemonic() == "call"; });
    ASSERT_NE(call, askCode.end());
    // The direct target of the call is the stub, not the import slot. The stub's label carries the
    // suffix, while callTargetName resolves through it to the import with its library.
    EXPECT_EQ(analyzer->label(*call->directTarget())->name, "MessageBoxA$stub");
    // The state is the one recorded for the call's address, so it holds the argument values that
    // the instructions before it have loaded.
    const auto state = analyzer->machineState(call->address(), nullptr);
    ASSERT_TRUE(state);
    EXPECT_EQ(analyzer->callTargetName(*call, state), "libSystem.B.dylib:MessageBoxA");
    const auto annotation = analyzer->callAnnotation(*call, *state);
    ASSERT_TRUE(annotation);
    // The library prefix is dropped before the name is matched with the known API function, whose
    // parameter names then appear in the text.
    EXPECT_EQ(annotation->callText, "MessageBoxA(hWnd, lpText, lpCaption, uType)");
    ASSERT_EQ(annotation->arguments.size(), 4u);
    EXPECT_EQ(annotation->arguments[0].value, "0000000000000000");
    EXPECT_EQ(annotation->arguments[3].value, "0000000000000024");
    // The source passes 0x24, which splits into 0x20 for MB_ICONQUESTION and 0x04 for MB_YESNO.
    EXPECT_EQ(annotation->arguments[3].note, "MB_YESNO | MB_ICONQUESTION");
    // An address gets no name as note on Mach-O.
    EXPECT_FALSE(annotation->arguments[1].note);

    // Previews of the texts the code loads, and the thunk forward leads to helper.
    const auto listing = instructionsOf(*flow, p.functions.at("_helper"), start + 0x20);
    std::vector<const DecodedInstruction*> pointers;
    for (const auto& instruction : listing) pointers.push_back(&instruction);
    const ExecutableAnalyzerQueries queries(analyzer);
    const auto comments = disassemblyStringComments(pointers, readerOf(p.bytes), queries);
    std::vector<std::string> texts;
    for (const auto& [address, text] : comments) texts.push_back(text);
    // "hi" is too short for a preview.
    EXPECT_EQ(texts, (std::vector<std::string>{"\"Save changes?\"", "\"Editor\""}));
    const auto thunks = disassemblyThunkTargets(pointers, readerOf(p.bytes), queries);
    // at() throws if forward was not recognised, which fails the test too. Other entries in the
    // map are not checked.
    EXPECT_EQ(thunks.at(p.functions.at("_forward")), p.functions.at("_helper"));
}

TEST_F(MachOPrograms, MutatedProgramsNeverFail) {
    // The header, the load commands and the code.
    test::mutateAndAnalyze(program("x86_64").bytes, 0x700, 140, 150);
    // The universal file starts with its own table of slices, which the thin file lacks, so damage
    // there takes a different way through the parser.
    test::mutateAndAnalyze(program("universal").bytes, 0x1800, 141, 100);
}

TEST_F(MachOPrograms, ARM64SliceAndItsCodeFlow) {
    const Program p = program("arm64");
    const auto analyzer = analyzerOf(p.bytes);
    const auto arm64 = std::dynamic_pointer_cast<const MachOARM64ExecutableAnalyzer>(analyzer);
    ASSERT_TRUE(arm64);
    const std::uint64_t start = p.functions.at("_start");
    EXPECT_EQ(analyzer->entryPoint(), start);
    EXPECT_EQ(analyzer->entryDisassembly()->title, "Entry Point");
    EXPECT_EQ(analyzer->symbolName(p.functions.at("_ask")), "_ask");
    EXPECT_EQ(analyzer->functionStart(start + 4), start);
    // Only the number is compared here; the x86_64 test compares the addresses themselves.
    EXPECT_EQ(analyzer->knownFunctionStarts().size(), p.functions.size());
    EXPECT_TRUE(arm64->isCodeAddress(start));
    EXPECT_FALSE(arm64->isCodeAddress(0));
    EXPECT_TRUE(std::holds_alternative<A64Disassembler>(analyzer->disassembler()));
    // The flow is not built on creation. withCodeFlow returns another analyzer that has it, so the
    // result must be kept.
    EXPECT_EQ(analyzer->codeFlow(), nullptr);
    const auto built = analyzer->withCodeFlow(std::make_shared<const Bytes>(p.bytes));
    ASSERT_TRUE(built->codeFlow());
    // New names do not change which code is reached, so the flow is carried over. A new seed can
    // make more code reachable, so the old flow no longer fits and is dropped; withCodeFlow has to
    // be called again.
    EXPECT_TRUE(built->withCustomNames({{start, "begin"}})->codeFlow());
    EXPECT_FALSE(built->addingSeed(start)->codeFlow());
}

// A slice made by hand: __TEXT maps only its first 0x1000 bytes from the
// file, with code in __text and __stubs; __DATA holds data and a zero-fill
// section that claims instructions.
MachOSlice handMadeSlice() {
    MachOSlice slice;
    slice.cpuType = 0x0100000C; // arm64: the rules answer from the slice alone, without a code flow
    slice.is64 = true;
    slice.size = 0x2000;
    auto section = [](const char* segment, const char* name, std::uint64_t address, std::uint64_t size,
                      std::uint32_t flags) {
        // The file offset is the address less 0x1000, which puts __text at file offset 0x100,
        // where its segment maps it.
        return MachOSection{name, segment, address, size, static_cast<std::int64_t>(address - 0x1000), flags, 0, 0};
    };
    // The segment takes 0x2000 bytes of memory from 0x1000 but only 0x1000 bytes of file.
    // Addresses from 0x2000 to 0x2FFF therefore exist without file bytes, which the entry and code
    // address rules test. Flag bit 0x400 marks a section with instructions; __const lacks it.
    slice.segments.push_back({"__TEXT", 0x1000, 0x2000, 0, 0x1000, 5, 5,
                              {section("__TEXT", "__text", 0x1100, 0x100, 0x80000400),
                               section("__TEXT", "__const", 0x1200, 0x80, 0),
                               section("__TEXT", "__stubs", 0x1300, 0x20, 0x80000408)}});
    slice.segments.push_back({"__DATA", 0x3000, 0x1000, 0x1000, 0x1000, 3, 3,
                              {section("__DATA", "__data", 0x3000, 0x100, 0),
                               section("__DATA", "__bss", 0x3800, 0x100, 0x00000401)}});
    // The third start lies in __const, so it must be filtered out as data.
    slice.functionStarts = {0x1100, 0x1180, 0x1250};
    slice.symbolNames = {{0x1180, "_second"}};
    // The second name begins with the first, so a search for "_puts" that accepted a mere prefix
    // could hit the wrong slot.
    slice.importSlots = {{0x3008, "libc.dylib:_puts"}, {0x3010, "libc.dylib:_putsx"}};
    // One export is code and one is data, because the two are treated alike as seeds but neither
    // serves as a name.
    slice.exports = {{0x1100, "_main"}, {0x3000, "_table"}};
    slice.entryPoint = MachOEntryFileOffset{0x100};
    return slice;
}

// The slice is the only one and covers the whole 0x2000-byte file. The cast gives null if the
// factory chooses another analyzer, as it would for another processor type.
std::shared_ptr<const MachOARM64ExecutableAnalyzer> handMadeAnalyzer(const MachOSlice& slice) {
    ExecutableInspection inspection;
    inspection.executable = MachOExecutable{false, {slice}};
    inspection.fileSize = 0x2000;
    return std::dynamic_pointer_cast<const MachOARM64ExecutableAnalyzer>(makeExecutableAnalyzer(inspection));
}

// An entry can be given as a file offset or as a virtual address. Either form must lead to an
// address with file bytes behind it, or there is neither an entry point nor a screen.
TEST(MachOAnalyzerRules, EntryPoints) {
    struct Case {
        MachOEntryPoint entry;
        std::optional<std::uint64_t> address;
        std::optional<std::int64_t> screenOffset;
    };
    // Offset 0x100 maps to 0x1100 and back through the __TEXT segment. Address 0x2800 is still
    // inside the segment's memory, but its file bytes end at 0x2000. Offset 0x5000 is past the
    // 0x2000 bytes of the file.
    const Case cases[] = {
        {MachOEntryFileOffset{0x100}, 0x1100, 0x100},
        {MachOEntryFileOffset{-4}, std::nullopt, std::nullopt},
        {MachOEntryFileOffset{0x5000}, std::nullopt, std::nullopt},      // past the file
        {MachOEntryVirtualAddress{0x1104}, 0x1104, 0x104},
        {MachOEntryVirtualAddress{0x2800}, std::nullopt, std::nullopt}, // in memory beyond the file bytes
    };
    for (const Case& c : cases) {
        MachOSlice slice = handMadeSlice();
        slice.entryPoint = c.entry;
        const auto analyzer = handMadeAnalyzer(slice);
        ASSERT_TRUE(analyzer);
        EXPECT_EQ(analyzer->entryPoint(), c.address);
        const auto screen = analyzer->entryDisassembly();
        // The screen is turned into an optional offset, so that a missing screen can be compared
        // with the expected nothing. Unlike for DOS, an entry outside the file gives no screen at
        // all.
        EXPECT_EQ(screen ? std::optional(screen->fileOffset) : std::nullopt, c.screenOffset);
    }
    MachOSlice slice = handMadeSlice();
    slice.entryPoint.reset();
    EXPECT_FALSE(handMadeAnalyzer(slice)->entryDisassembly());
}

TEST(MachOAnalyzerRules, NamesStartsSeedsAndBanners) {
    const auto plain = handMadeAnalyzer(handMadeSlice());
    // withCustomNames leaves the first analyzer as it was, so both can be compared below: the
    // custom name replaces the import's name only in the new one.
    const auto named = plain->withCustomNames({{0x3008, "myPuts"}});
    EXPECT_EQ(named->symbolName(0x3008), "myPuts");
    EXPECT_EQ(plain->symbolName(0x3008), "libc.dylib:_puts");
    EXPECT_EQ(plain->symbolName(0x1180), "_second");
    EXPECT_FALSE(plain->symbolName(0x3000)); // exports are not names here
    // The part behind the colon must match in full. The leading underscore belongs to the name, so
    // "puts" alone finds nothing.
    EXPECT_EQ(plain->addressForName("_puts"), 0x3008u);
    EXPECT_FALSE(plain->addressForName("puts"));
    EXPECT_FALSE(plain->addressForName("_table"));
    EXPECT_EQ(named->addressForName("myPuts"), 0x3008u);

    // 0x1250 is listed in the slice but lies in __const, which holds no instructions, so it is
    // left out.
    EXPECT_EQ(plain->knownFunctionStarts(), (std::vector<std::uint64_t>{0x1100, 0x1180}));
    // The nearest start at or below 0x11F0 is 0x1180, and both lie in __text.
    EXPECT_EQ(plain->owningFunction(0x11F0), 0x1180u);
    // The last start below lies in __text, the address in __stubs: no owner without a flow.
    EXPECT_FALSE(plain->owningFunction(0x1310));
    // With no owner, functionStart falls back to the address itself as long as it lies in a
    // section with instructions. 0x1200 is in __const and 0x10FF comes before the first section,
    // so both give nothing.
    EXPECT_EQ(plain->functionStart(0x1310), 0x1310u);
    EXPECT_FALSE(plain->functionStart(0x1200)); // data
    EXPECT_FALSE(plain->functionStart(0x10FF));

    // Entry, exports (data too), executable starts, extra seeds; repeats kept.
    const auto seeded = std::dynamic_pointer_cast<const MachOARM64ExecutableAnalyzer>(plain->addingSeed(0x1180));
    // In order: 0x1100 is the entry, 0x1100 and 0x3000 are the exports, 0x1100 and 0x1180 the
    // filtered starts, and the last 0x1180 the added seed.
    EXPECT_EQ(seeded->codeSeeds(), (std::vector<std::uint64_t>{0x1100, 0x1100, 0x3000, 0x1100, 0x1180, 0x1180}));

    EXPECT_EQ(plain->sectionBanner(0x1100), (SectionBanner{1, "__TEXT,__text", 0x1100, 0x100, 0x100, 0x100}));
    // The index counts every section from 1, also those without a banner: __const is number 2, so
    // __stubs is 3. The count runs on across segments, which makes __bss number 5.
    EXPECT_EQ(plain->sectionBanner(0x1300), (SectionBanner{3, "__TEXT,__stubs", 0x1300, 0x20, 0x300, 0x20}));
    // The instruction flag earns a zero-fill section a banner, but its file size is 0 because no
    // bytes are stored for it.
    EXPECT_EQ(plain->sectionBanner(0x3800), (SectionBanner{5, "__DATA,__bss", 0x3800, 0x100, 0x2800, 0}));
    EXPECT_FALSE(plain->sectionBanner(0x1200)); // no instructions
    EXPECT_FALSE(plain->sectionBanner(0x1101));

    // The test goes by segment and not by section: 0x1000 lies before the first section, yet
    // counts because __TEXT is executable and has file bytes there. __DATA is refused because its
    // protection, 3, allows reading and writing but not execution.
    EXPECT_TRUE(plain->isCodeAddress(0x1000));
    EXPECT_TRUE(plain->isCodeAddress(0x1FFF));
    EXPECT_FALSE(plain->isCodeAddress(0x2000)); // __TEXT's memory beyond its file size
    EXPECT_FALSE(plain->isCodeAddress(0x3000));
}

} // namespace macho_analyzer
} // namespace
} // namespace kx
