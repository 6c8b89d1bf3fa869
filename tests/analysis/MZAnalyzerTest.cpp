// The DOS analyzer over a program assembled by nasm with a hand-made header,
// and its segment and exit rules over small headers and single instructions.
#include "AnalyzerFuzzing.h"
#include "TestSupport.h"

#include "analysis/CodeFlowAnalysis.h"
#include "analysis/DisassemblyAnnotations.h"
#include "analysis/ExecutableAnalyzerFactory.h"
#include "analysis/ExecutableAnalyzerQueries.h"
#include "analysis/MZExecutableAnalyzer.h"
#include "executables/ExecutableFormat.h"
#include "isa/x86/X86InstructionDecoder.h"

#include <gtest/gtest.h>

namespace kx {
namespace {
namespace mz_analyzer {

// Code segment 1 starts one paragraph into the load module; the entry is
// 0001:0000. The program prints through DOS (AH 9, so not an exit), calls a
// jump thunk to a helper, and ends with int 21h AH 4Ch; the nop behind the
// exit is never reached.
constexpr const char* programSource = R"(bits 16
org 0
    db 'MZ'
    dw (fileEnd - $$) % 512
    dw (fileEnd - $$ + 511) / 512
    dw 0, 2, 0, 0xFFFF
    dw 0x0010, 0x0100, 0        ; SS, SP, checksum
    dw start - segment1, 1      ; IP, CS
    dw 0x1C, 0
    times 32 - ($ - $$) db 0
    times 16 db 0
segment1:
start:
    push cs
    pop ds
    mov dx, msg - segment1
    mov ah, 9
    int 21h
    call thunk
    mov ax, 4C00h
    int 21h
afterExit:
    nop
thunk:
    jmp helper
    times 0x20 - ($ - segment1) db 0x90
helper:
    mov ah, 2
    mov dl, '!'
    int 21h
    ret
msg: db 'Hello$'
fileEnd:
)";

// Load-module addresses of the program above.
constexpr std::uint64_t entryAddress = 0x10;
// segment1 starts at load-module address 0x10, and each label adds its offset there. The code up
// to the exit takes 0x11 bytes, so afterExit is 0x21, and the one-byte nop puts thunk at 0x22. The
// helper is padded to offset 0x20, and its 7 bytes of code put the text at 0x37. A change to the
// assembly text moves these values, so both must be edited together.
constexpr std::uint64_t afterExitAddress = 0x21;
constexpr std::uint64_t thunkAddress = 0x22;
constexpr std::uint64_t helperAddress = 0x30;
constexpr std::uint64_t messageAddress = 0x37;

// The flat bin format adds nothing of its own, so the header written in the source becomes the
// header of the file. The bytes are read into the return value while the folder object still
// exists.
Bytes assembleProgram() {
    const test::TemporaryFolder folder;
    test::writeFileText(folder / "p.asm", programSource);
    test::runChecked("nasm -f bin -o " + test::shellQuoted((folder / "p.exe").string()) + " " +
                     test::shellQuoted((folder / "p.asm").string()));
    return test::readFileBytes(folder / "p.exe");
}

// Bytes that no format accepts give a null pointer, so callers assert the result before they use
// it.
AnalyzerPtr analyzerOf(const Bytes& bytes) {
    const auto inspection = inspectExecutable(bytes);
    if (!inspection) return nullptr;
    return makeExecutableAnalyzer(*inspection);
}

// An analyzer over a bare header: the inspection a DOS program gives.
std::shared_ptr<const MZExecutableAnalyzer> analyzerOf(const MZHeader& header, std::int64_t fileSize) {
    // No file bytes are needed here: the header supplies segments and entry, and fileSize alone
    // says where the mapped bytes end. The cast gives null if the factory picks another kind of
    // analyzer.
    ExecutableInspection inspection;
    inspection.executable = MZExecutable{header};
    inspection.fileSize = fileSize;
    return std::dynamic_pointer_cast<const MZExecutableAnalyzer>(makeExecutableAnalyzer(inspection));
}

// The decode result is dereferenced without a check, so the hex text must hold one complete
// instruction. AddressMode real16 gives it 16-bit operands by default, and it is decoded as if it
// lay at address 0.
X86DecodedInstruction decodeReal(const char* hex) {
    const Bytes bytes = test::hexBytes(hex);
    return *X86InstructionDecoder(ByteView(bytes), 0, 0, X86AddressMode::real16).decode();
}

// Takes one real program through the whole chain: static answers from the header, then labels and
// ownership from the code flow, then the call graph, and at last the thunk targets of a listing.
TEST(MZAnalyzer, AssembledProgramEntryLabelsAndExit) {
    const Bytes bytes = assembleProgram();
    const auto analyzer = analyzerOf(bytes);
    ASSERT_TRUE(analyzer);
    EXPECT_EQ(analyzer->architecture(), ExecutableAnalyzer::Architecture::realMode16);
    EXPECT_EQ(analyzer->entryPoint(), entryAddress);
    // The screen is placed by file offset, not by load address: 0x20 header bytes plus load
    // address 0x10 give 0x30.
    EXPECT_EQ(analyzer->entryDisassembly(), (EntryDisassembly{0x30, "DOS Entry Point"}));
    EXPECT_EQ(analyzer->addressText(entryAddress), "0001:0000");
    // The offset counts from the initial code segment, whose base is 1 * 16 = 0x10, so 0x30 reads
    // as 0001:0020.
    EXPECT_EQ(analyzer->addressText(helperAddress), "0001:0020");

    const auto shared = std::make_shared<const Bytes>(bytes);
    const auto withFlow = analyzer->withCodeFlow(shared);
    // An address without a label yields the name of a default CodeLabel, so a missing label shows
    // up as a failed comparison instead of a bad dereference.
    const auto name = [&](std::uint64_t address) { return withFlow->label(address).value_or(CodeLabel{}).name; };
    EXPECT_EQ(name(entryAddress), "entrypoint");
    // The thunk is named after the place it jumps to, 0001:0020, and not after its own address,
    // 0001:0012.
    EXPECT_EQ(name(thunkAddress), "sub_0001_0020_thunk");
    // The thunk's jump makes the helper a function of its own.
    EXPECT_EQ(name(helperAddress), "sub_0001_0020");
    EXPECT_EQ(withFlow->addressForName("sub_0001_0020_thunk"), thunkAddress);

    // DS = CS, so the text the program prints is a data label, not code.
    EXPECT_EQ(name(messageAddress), "data_0001_0027");
    // Before the walk the text counts as possible code because it is mapped. The analyzer with the
    // flow knows what was reached and says no for the same address.
    EXPECT_TRUE(analyzer->isExecutableAddress(messageAddress));
    EXPECT_FALSE(withFlow->isExecutableAddress(messageAddress));
    EXPECT_TRUE(withFlow->isExecutableAddress(helperAddress + 2));

    // int 21h with AH 9 goes on to the call; with AH 4Ch the stream ends.
    const auto flow = std::dynamic_pointer_cast<const CodeFlowAnalysis>(withFlow->codeFlow());
    ASSERT_TRUE(flow);
    EXPECT_TRUE(flow->instructions.find(thunkAddress));
    // The nop directly behind the second int 21h is mapped and decodable, so its absence proves
    // that the walk stopped at the exit.
    EXPECT_FALSE(flow->instructions.find(afterExitAddress));
    // The address is the second instruction of the helper. owningFunction goes back to the start
    // of the function around it, while functionStart returns the address it was given.
    EXPECT_EQ(withFlow->owningFunction(helperAddress + 2), helperAddress);
    EXPECT_EQ(withFlow->functionStart(helperAddress + 2), helperAddress + 2);

    // The call graph walks the same code: the entry calls the thunk.
    const auto graph = analyzer->buildCallGraph(shared, {});
    ASSERT_TRUE(graph);
    EXPECT_TRUE(graph->functionStarts.contains(thunkAddress));
    EXPECT_TRUE(std::any_of(graph->edges.begin(), graph->edges.end(), [](const CallGraph::Edge& edge) {
        return edge.caller == entryAddress && edge.callee == thunkAddress;
    }));

    // The thunk decoded in its own segment leads to the helper.
    std::vector<X86DecodedInstruction> listing;
    // The walk covers entry to helper, whose code is 7 bytes long. Where the flow holds no
    // instruction, as at the unreached nop or in the padding, it moves one byte on. After a hit it
    // must move by the whole length, so that it continues at the next instruction.
    for (std::uint64_t address = entryAddress; address < helperAddress + 7;) {
        const auto instruction = flow->instructions.find(address);
        if (!instruction) { ++address; continue; }
        listing.push_back(*instruction);
        address += instruction->length();
    }
    // The pointers refer to elements of listing, so they are taken only after it is complete. A
    // later push_back could move the elements and leave them dangling.
    std::vector<const DecodedInstruction*> pointers;
    for (const auto& instruction : listing) pointers.push_back(&instruction);
    // Both ends are cut to the file size, so a request that runs past the end returns fewer bytes,
    // or none.
    const auto read = [&](std::int64_t offset, std::int64_t count) {
        const auto start = static_cast<std::size_t>(std::min<std::int64_t>(offset, std::int64_t(bytes.size())));
        const auto end = static_cast<std::size_t>(std::min<std::int64_t>(offset + count, std::int64_t(bytes.size())));
        return Bytes(bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(end));
    };
    const auto thunks = disassemblyThunkTargets(pointers, read, ExecutableAnalyzerQueries(withFlow));
    // The whole map is compared, so the call in the entry code and the helper itself must not be
    // reported as thunks.
    EXPECT_EQ(thunks, (std::map<std::uint64_t, std::uint64_t>{{thunkAddress, helperAddress}}));
}

TEST(MZAnalyzer, MutatedProgramsNeverFail) {
    test::mutateAndAnalyze(assembleProgram(), 0x60, 29, 300);
}

// A DOS custom name changes only the label. It answers neither the search by name nor symbolName,
// and it creates no known function start. The Mach-O analyzers differ: there a custom name is
// found both ways.
TEST(MZAnalyzer, CustomNamesAreNotSearchedButLabelled) {
    const auto analyzer = analyzerOf(assembleProgram())->withCustomNames({{entryAddress, "main"}});
    EXPECT_FALSE(analyzer->addressForName("main"));
    EXPECT_EQ(analyzer->label(entryAddress)->name, "main");
    EXPECT_FALSE(analyzer->symbolName(entryAddress));
    EXPECT_TRUE(analyzer->knownFunctionStarts().empty());
}

// The file offset is headerParagraphs * 16 plus the 20-bit sum of cs * 16 and ip. An entry point
// is given only if that offset lies inside the file, but the offset itself is reported in every
// case here.
TEST(MZAnalyzer, EntryOffsetWrapsAndMayLieOutsideTheFile) {
    struct Case {
        std::uint16_t headerParagraphs, cs, ip;
        std::int64_t fileSize;
        std::int64_t entryOffset;
        std::optional<std::uint64_t> entryPoint;
    };
    // First row: 0x20 paragraphs are 0x200 bytes, plus ip 0x100 gives offset 0x300. Second row:
    // 0xFFFF0 + 0x20 = 0x100010, cut to 0x10, gives 0x210. The third row has the same offset in a
    // file of exactly 0x210 bytes, so the offset equals the size and there is no entry point.
    const Case cases[] = {
        {0x20, 0x0000, 0x0100, 0x1000, 0x300, 0x100},
        {0x20, 0xFFFF, 0x0020, 0x1000, 0x210, 0x10}, // past 1 MiB, cut to 20 bits
        {0x20, 0xFFFF, 0x0020, 0x0210, 0x210, std::nullopt},
        {0x20, 0x0000, 0x0000, 0x0100, 0x200, std::nullopt}, // past the end
    };
    for (const Case& c : cases) {
        MZHeader header;
        header.headerParagraphs = c.headerParagraphs;
        header.initialCS = c.cs;
        header.initialIP = c.ip;
        const auto analyzer = analyzerOf(header, c.fileSize);
        ASSERT_TRUE(analyzer);
        EXPECT_EQ(analyzer->entryFileOffset(), c.entryOffset);
        EXPECT_EQ(analyzer->entryPoint(), c.entryPoint);
        // The entry screen exists even in the rows without an entry point, where it still carries
        // the computed offset.
        EXPECT_EQ(analyzer->entryDisassembly()->fileOffset, c.entryOffset);
    }
}

// Without a flow the segment is chosen from the address alone. The initial segment serves for the
// 64 KiB from its base; outside them the address divided by 16 becomes the segment and the
// remainder the offset.
TEST(MZAnalyzer, SegmentOfAnAddressWithoutFlow) {
    MZHeader header;
    header.headerParagraphs = 2;
    header.initialCS = 0x1000;
    const auto analyzer = analyzerOf(header, 0x40000);
    // The initial base is 0x1000 * 16 = 0x10000, so 0x12345 leaves offset 0x2345. 0x23456 lies
    // beyond 0x1FFFF and splits into 0x2345 and 6.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0x12345, "1000:2345"}, // inside the initial segment's 64 KiB
        {0x23456, "2345:0006"}, // above it
        {0x0FFF0, "0fff:0000"}, // below its base
    };
    for (const auto& [address, text] : cases) EXPECT_EQ(analyzer->addressText(address), text) << text;
    // With no segment the linear address is printed as plain hex. With segment 0x1234 the base
    // 0x12340 is taken off, which leaves 5.
    EXPECT_EQ(analyzer->formatAddress(0x12345, std::nullopt), "12345");
    EXPECT_EQ(analyzer->formatAddress(0x12345, 0x1234), "1234:0005");
    // The disassembler must use the same segment as the address text, or listing and labels would
    // disagree. std::get throws if the variant holds another disassembler.
    const auto disassembler = std::get<RealMode16Disassembler>(analyzer->disassemblerForAddress(0x23456));
    EXPECT_EQ(disassembler.codeSegment, 0x2345u);
}

TEST(MZAnalyzer, ProgramTermination) {
    MZHeader header;
    header.headerParagraphs = 2;
    const auto analyzer = analyzerOf(header, 0x100);
    // The first number holds the bits of AX and the second says which of them are known. With
    // 0xFF00 only AH is known, which is the part that selects the DOS function.
    const auto withAH = [](std::uint64_t value, std::uint64_t known) {
        MachineState state;
        state.gpr[0] = KnownBits{value, known};
        return state;
    };
    struct Case {
        const char* hex;
        MachineState state;
        bool ends;
    };
    // The three AH values 4Ch, 31h and 00h end a program through int 21h. The fifth row has 4Ch in
    // its value, but only the low half of AH is known, so the call may be another function and the
    // walk must go on. The int 10h row shows that AH counts only for int 21h.
    const Case cases[] = {
        {"CD21", withAH(0x4C00, 0xFF00), true},
        {"CD21", withAH(0x3100, 0xFFFF), true},
        {"CD21", withAH(0x0000, 0xFF00), true},
        {"CD21", withAH(0x0900, 0xFF00), false},
        {"CD21", withAH(0x4C00, 0x0F00), false}, // AH only partly known
        {"CD21", MachineState(), false},
        {"CD20", MachineState(), true},
        {"CD27", MachineState(), true},
        {"CD10", withAH(0x4C00, 0xFF00), false},
        {"F4", MachineState(), true}, // hlt
        {"C3", MachineState(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(analyzer->isProgramTermination(decodeReal(c.hex), c.state), c.ends) << c.hex;
}

TEST(MZAnalyzer, EntryStateAndExecutableTest) {
    MZHeader header;
    header.headerParagraphs = 2;
    header.initialCS = 0x10;
    header.initialSS = 0x20;
    header.initialSP = 0xFFFE;
    const auto analyzer = analyzerOf(header, 0x100);
    const MachineState state = analyzer->entryState();
    // Segment registers are indexed in the processor's order ES, CS, SS, DS. CS and SS come
    // straight from the header, as if the load module started at segment 0.
    EXPECT_EQ(state.segments[1], KnownBits::exact(0x10));
    EXPECT_EQ(state.segments[2], KnownBits::exact(0x20));
    // DOS starts an EXE with ES and DS pointing at the program segment prefix. Its address is not
    // in the file, so these two registers carry a symbol and not a number.
    EXPECT_EQ(state.segmentSymbols, (std::map<int, std::string>{{0, "PSP"}, {3, "PSP"}}));
    // Only the low 16 bits of the stack pointer are known, as the mask 0xFFFF says.
    EXPECT_EQ(state.gpr[MachineState::stackPointer], (KnownBits{0xFFFE, 0xFFFF}));
    // Without a flow every mapped address may be code.
    EXPECT_TRUE(analyzer->isExecutableAddress(0));
    // Of the 0x100 file bytes 0x20 are header, which leaves load addresses 0 to 0xDF.
    EXPECT_TRUE(analyzer->isExecutableAddress(0xDF));
    EXPECT_FALSE(analyzer->isExecutableAddress(0xE0));
    EXPECT_EQ(analyzer->functionStart(0x40), 0x40u);
    EXPECT_FALSE(analyzer->functionStart(0xE0));
}

} // namespace mz_analyzer
} // namespace
} // namespace kx
