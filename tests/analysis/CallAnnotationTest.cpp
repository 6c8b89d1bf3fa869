// Call annotations: names and argument rows of Windows API calls in images
// built by clang and lld-link, and the texts of value origins.
#include "ImageHosts.h"
#include "TrackingTestSupport.h"
#include "TestSupport.h"

#include "analysis/ExecutableAnalyzerFactory.h"
#include "analysis/X86CallAnnotator.h"
#include "analysis/X86CodeFlowBuilder.h"

#include <gtest/gtest.h>

namespace kx {
namespace {
namespace call_annotation {
using kx::test::PEHost;
using Row = MachineState::DisplayRow;

// Each call exercises one way to reach or describe an import. The address of exportedHandler goes
// in as lParam to test naming by export. Adding 1 to the result of GetLastError keeps the last
// call from becoming a tail jump under -O2, which the test's loop over `call` instructions would
// skip.
constexpr const char* programSource = R"(#define IMPORT __declspec(dllimport)
IMPORT void __stdcall Sleep(unsigned long);
IMPORT int __stdcall MessageBoxA(void*, const char*, const char*, unsigned);
IMPORT void* __stdcall CreateFileA(const char*, unsigned long, unsigned long, void*, unsigned long, unsigned long, void*);
IMPORT unsigned long __stdcall GetLastError(void);
IMPORT __INTPTR_TYPE__ __stdcall SendMessageA(void*, unsigned, __UINTPTR_TYPE__, __INTPTR_TYPE__);
unsigned long __stdcall WaitForSingleObject(void*, unsigned long); /* called through a jump thunk */
__declspec(dllexport) int exportedHandler(int x) { return x + 1; }
int mainCRTStartup(void) {
    SendMessageA((void*)0x10, 0xC, 0, (__INTPTR_TYPE__)exportedHandler);
    Sleep(0xFFFFFFFF);
    MessageBoxA(0, "Hello there", "Title", 0x24);
    void* h = CreateFileA("input.txt", 0x80000000, 1, 0, 3, 0x80, 0);
    WaitForSingleObject(h, 0xFFFFFFFF);
    return (int)GetLastError() + 1;
}
)";

// The same target as clang, lld-link and llvm-dlltool each spell it. `is64` selects the annotator
// format, the width of the expected values and whether import names carry a stdcall suffix.
// PrintTo is found by GoogleTest and shows the machine name in failure messages.
struct Target {
    const char* triple;
    const char* machine;
    const char* dlltoolMachine;
    bool is64;
    friend void PrintTo(const Target& target, std::ostream* out) { *out << target.machine; }
};

class CallAnnotationFixture : public testing::TestWithParam<Target> {};

// Import libraries made from .def files, so that no Windows SDK is needed.
void writeImportLibrary(const std::filesystem::path& folder, const Target& target, const std::string& library,
                        const std::vector<std::pair<std::string, int>>& functions) {
    // For the 32-bit target a line reads "Sleep@4", the stdcall decoration that clang's object
    // file refers to; for the 64-bit one it is plain "Sleep".
    std::string def = "LIBRARY " + library + ".dll\nEXPORTS\n";
    for (const auto& [name, argumentBytes] : functions)
        def += name + (target.is64 ? "" : "@" + std::to_string(argumentBytes)) + "\n";
    test::writeFileText(folder / (library + ".def"), def);
    // The -k option drops the @n suffix from the name put in the import table, so both targets
    // import "Sleep" and the expected names below hold for both.
    test::runChecked(std::string("llvm-dlltool-14 -k -m ") + target.dlltoolMachine + " -d " +
                     test::shellQuoted((folder / (library + ".def")).string()) + " -l " +
                     test::shellQuoted((folder / (library + ".lib")).string()));
}

// Builds the program, walks all call instructions of its code flow and collects the rows by
// annotation text. A PE and a Mach-O annotator read the same calls, so any difference between them
// is due to the format alone. At the end the complete analyzer must give the same rows as the
// annotator used directly.
TEST_P(CallAnnotationFixture, WindowsCallsGetTheirArgumentRows) {
    const Target target = GetParam();
    const test::TemporaryFolder folder;
    const std::string d = folder.path().string();
    test::writeFileText(folder.path() / "app.c", programSource);
    // The numbers are the bytes of stack arguments under stdcall, four for each parameter:
    // CreateFileA has seven, so 28. They are ignored for the 64-bit target.
    writeImportLibrary(folder.path(), target, "KERNEL32",
                       {{"Sleep", 4}, {"CreateFileA", 28}, {"GetLastError", 0}, {"WaitForSingleObject", 8}});
    writeImportLibrary(folder.path(), target, "USER32", {{"MessageBoxA", 16}, {"SendMessageA", 16}});
    test::runChecked(std::string("clang-14 --target=") + target.triple + " -O2 -c " + d + "/app.c -o " + d + "/app.obj");
    // With /nodefaultlib the imports can be resolved only from the two libraries made above, and
    // the entry point is the program's own mainCRTStartup.
    test::runChecked(std::string("lld-link-14 /machine:") + target.machine +
                     " /entry:mainCRTStartup /subsystem:console /nodefaultlib /out:" + d + "/app.exe " + d +
                     "/app.obj " + d + "/KERNEL32.lib " + d + "/USER32.lib");
    const Bytes bytes = test::readFileBytes(folder.path() / "app.exe");
    const auto host = std::make_shared<PEHost>(bytes);
    // Has to be set before the flow is built from this host: the 32-bit calls take their arguments
    // from tracked stack words.
    host->analysisSettings.tracksStack = true;
    const CodeFlowAnalysis flow = X86CodeFlowBuilder::buildCodeFlow(std::make_shared<const Bytes>(bytes), host);

    X86CallAnnotator::PENames names;
    // Points into the host, which therefore has to outlive both annotators.
    names.addressMap = &host->map;
    // Answers for exported addresses only; for others it gives nothing, so a note on such a value
    // has to come from somewhere else.
    names.plainSymbolName = [&](std::uint64_t address) -> std::optional<std::string> {
        const auto it = host->inspection.exportsByAddress.find(address);
        if (it == host->inspection.exportsByAddress.end()) return std::nullopt;
        return it->second;
    };
    const X86CallAnnotator annotator(target.is64 ? X86CallAnnotator::Format::pe64 : X86CallAnnotator::Format::pe32,
                                     host->inspection.importsByAddress, &flow, names);
    // Given the same imports, flow and names as the PE annotator; only the format differs.
    const X86CallAnnotator machO(target.is64 ? X86CallAnnotator::Format::machO64 : X86CallAnnotator::Format::machO32,
                                 host->inspection.importsByAddress, &flow, names);
    // The key is the function name with its parameter names, not the argument values, so a second
    // call of the same function would replace the rows of the first. The program calls each
    // function once.
    std::map<std::string, std::vector<Row>> annotations;
    std::map<std::string, std::vector<Row>> machOAnnotations;
    // Kept apart from the annotations, because a call can have a name and still get no rows.
    std::set<std::string> called;
    for (const std::uint64_t address : flow.instructions.sortedAddresses()) {
        const X86DecodedInstruction call = flow.instructions.at(address);
        if (call.mnemonic() != "call") continue;
        // The state belongs to the call's own address, where the argument registers and stack
        // words have been filled in but the callee has not yet run.
        const auto state = flow.machineState(address, annotator.mode());
        ASSERT_TRUE(state);
        if (const auto name = annotator.callTargetName(call, &*state)) called.insert(*name);
        if (const auto annotation = annotator.callAnnotation(call, *state))
            annotations[annotation->callText] = annotation->rows;
        if (const auto annotation = machO.callAnnotation(call, *state))
            machOAnnotations[annotation->callText] = annotation->rows;
    }
    // GetLastError has no parameters and so no annotation, but its call is named.
    EXPECT_TRUE(called.contains("KERNEL32.dll:GetLastError"));
    EXPECT_FALSE(annotations.contains("GetLastError()"));
    // The declaration lacks dllimport, so the call goes to a jump thunk in the image. Its name is
    // found by following the thunk through the code flow.
    EXPECT_TRUE(called.contains("KERNEL32.dll:WaitForSingleObject"));

    // The expected text has the full width of an argument word: 0xFFFFFFFF is "00000000FFFFFFFF"
    // for the 64-bit target and "FFFFFFFF" for the 32-bit one.
    const auto hex = [&](std::uint64_t value) {
        return KnownBits::exact(value).byteText(target.is64 ? 8 : 4);
    };
    // Checked first because operator[] on the map would quietly insert an empty list for a missing
    // call.
    ASSERT_TRUE(annotations.contains("Sleep(dwMilliseconds)"));
    EXPECT_EQ(annotations["Sleep(dwMilliseconds)"],
              (std::vector<Row>{{"dwMilliseconds", hex(0xFFFFFFFF), false, "INFINITE"}}));
    const auto& box = annotations["MessageBoxA(hWnd, lpText, lpCaption, uType)"];
    // A missing annotation would show up here as an empty list, so the size is asserted before any
    // row is indexed.
    ASSERT_EQ(box.size(), 4u);
    EXPECT_EQ(box[0], (Row{"hWnd", hex(0), false, std::nullopt}));
    // String arguments are addresses in read-only data, named by a preview of the text there.
    EXPECT_EQ(box[1].note, "\"Hello there\"");
    // The linker chooses the string's address, so the test asks only that every digit of it is
    // known.
    EXPECT_EQ(box[1].value.find('?'), std::string::npos);
    EXPECT_EQ(box[2].note, "\"Title\"");
    // 0x24 is 0x20 (MB_ICONQUESTION) plus 0x04 (MB_YESNO), so the note has to split the value into
    // its two flags.
    EXPECT_EQ(box[3], (Row{"uType", hex(0x24), false, "MB_YESNO | MB_ICONQUESTION"}));
    // An address that names an export: the PE analyzers name it, the Mach-O ones
    // only render constants.
    const auto& send = annotations["SendMessageA(hWnd, Msg, wParam, lParam)"];
    ASSERT_EQ(send.size(), 4u);
    EXPECT_EQ(send[1], (Row{"Msg", hex(0xC), false, "WM_SETTEXT"}));
    // The note comes from plainSymbolName, which finds the passed address among the exports.
    EXPECT_EQ(send[3].note, "exportedHandler");
    const auto& machOSend = machOAnnotations["SendMessageA(hWnd, Msg, wParam, lParam)"];
    ASSERT_EQ(machOSend.size(), 4u);
    EXPECT_EQ(machOSend[1].note, "WM_SETTEXT");
    // The value is the same as in the PE row, and only the export's name is absent.
    EXPECT_EQ(machOSend[3], (Row{"lParam", send[3].value, false, std::nullopt}));
    // The text preview is absent too: the string's address is no constant with a name.
    EXPECT_EQ(machOAnnotations["MessageBoxA(hWnd, lpText, lpCaption, uType)"][1].note, std::nullopt);

    const auto& create = annotations["CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, "
                                     "dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile)"];
    ASSERT_EQ(create.size(), 7u);
    EXPECT_EQ(create[0].note, "\"input.txt\"");
    // The value is 0x80000000, the top bit of a 32-bit word, which must be matched as an unsigned
    // flag.
    EXPECT_EQ(create[1].note, "GENERIC_READ");
    EXPECT_EQ(create[2].note, "FILE_SHARE_READ");
    if (target.is64) {
        // clang stores the 32-bit stack arguments with 4-byte moves: a cell
        // narrower than the 8-byte argument word is not taken as its value.
        EXPECT_EQ(create[4], (Row{"dwCreationDisposition", std::string(16, '?'), false, std::nullopt}));
        // The last parameter is a pointer, so its zero is stored with a full 8-byte move and is
        // known, unlike the narrower arguments before it.
        EXPECT_EQ(create[6], (Row{"hTemplateFile", hex(0), false, std::nullopt}));
    } else {
        // Here an argument word is 4 bytes, as wide as the stored values, so 3 and 0x80 are known
        // and get their names.
        EXPECT_EQ(create[4].note, "OPEN_EXISTING");
        EXPECT_EQ(create[5].note, "FILE_ATTRIBUTE_NORMAL");
    }
    const auto& wait = annotations["WaitForSingleObject(hHandle, dwMilliseconds)"];
    // The handle row is left unchecked beyond its presence, as its value is whatever CreateFileA
    // returned at run time.
    ASSERT_EQ(wait.size(), 2u);
    EXPECT_EQ(wait[1], (Row{"dwMilliseconds", hex(0xFFFFFFFF), false, "INFINITE"}));

    // The PE analyzer answers the same through its own annotator and names.
    const auto analyzer = makeExecutableAnalyzer(host->inspection)->withTracksStack(true)->withCodeFlow(
        std::make_shared<const Bytes>(bytes));
    // The analyzer hands out its flow through a more general type; the cast gives access to the
    // x86 instructions that the loop reads.
    const auto analyzerFlow = std::dynamic_pointer_cast<const CodeFlowAnalysis>(analyzer->codeFlow());
    ASSERT_TRUE(analyzerFlow);
    std::map<std::string, std::vector<Row>> answered;
    for (const std::uint64_t address : analyzerFlow->instructions.sortedAddresses()) {
        const X86DecodedInstruction call = analyzerFlow->instructions.at(address);
        if (call.mnemonic() != "call") continue;
        // Asks the analyzer rather than the flow, so its own state lookup is tested along with its
        // annotator.
        const auto state = analyzer->machineState(address, nullptr);
        ASSERT_TRUE(state);
        if (const auto annotation = analyzer->callAnnotation(call, *state))
            answered[annotation->callText] = annotation->arguments;
    }
    // The lists in `annotations` were shown above to be filled, so this comparison cannot succeed
    // by finding both sides empty.
    for (const char* text : {"Sleep(dwMilliseconds)", "MessageBoxA(hWnd, lpText, lpCaption, uType)",
                             "SendMessageA(hWnd, Msg, wParam, lParam)"})
        EXPECT_EQ(answered[text], annotations[text]) << text;
}

// The last argument names the instances x64 and x86. Test names may hold only letters, digits and
// underscores, which rules out the triples with their hyphens.
INSTANTIATE_TEST_SUITE_P(Targets, CallAnnotationFixture,
                         testing::Values(Target{"x86_64-pc-windows-msvc", "x64", "i386:x86-64", true},
                                         Target{"i686-pc-windows-msvc", "x86", "i386", false}),
                         [](const auto& info) { return std::string(info.param.machine); });

using test::decodeHex;

// call dword ptr [0x402008], at 0x401000.
X86DecodedInstruction callThroughSlot() { return decodeHex(test::P32, "FF 15 08 20 40 00", 0x401000); }

// Import slots by address, 4 bytes apart as in a 32-bit import table. callThroughSlot reads the
// first. The names have the form library:function, of which the annotation text keeps only the
// function.
const std::map<std::uint64_t, std::string> sleepAndBox = {{0x402008, "KERNEL32.dll:Sleep"},
                                                          {0x40200C, "USER32.dll:MessageBoxA"}};

// A 32-bit stack word as tracking stores it.
StackValue word(KnownBits bits, std::optional<Origin> origin = std::nullopt) { return {bits, origin, 4, std::nullopt}; }

// Without a code flow, a name can come only from the import slot that the call reads or from the
// origin of the register it goes through. Everything else must give no name rather than a guess.
TEST(CallAnnotation, CallTargetNames) {
    const X86CallAnnotator annotator(X86CallAnnotator::Format::pe32, sleepAndBox, nullptr);
    EXPECT_EQ(annotator.callTargetName(callThroughSlot(), nullptr), "KERNEL32.dll:Sleep");
    // jmp dword ptr [0x402008]: not a call, whatever it reaches.
    EXPECT_FALSE(annotator.callTargetName(decodeHex(test::P32, "FF 25 08 20 40 00", 0x401000), nullptr));
    // A direct call needs the code flow to see the thunk at its target.
    EXPECT_FALSE(annotator.callTargetName(decodeHex(test::P32, "E8 00 01 00 00", 0x401000), nullptr));
    // call eax: named only by a symbol origin of eax.
    const X86DecodedInstruction callEax = decodeHex(test::P32, "FF D0", 0x401000);
    // A fresh state has no origin for eax, so the call stays unnamed, just as it does with no
    // state at all.
    MachineState state;
    EXPECT_FALSE(annotator.callTargetName(callEax, &state));
    EXPECT_FALSE(annotator.callTargetName(callEax, nullptr));
    // Knowing which stack slot eax was loaded from does not tell which function it holds.
    state.origins[0] = Origin::local(5, -8);
    EXPECT_FALSE(annotator.callTargetName(callEax, &state));
    state.origins[0] = Origin::symbol("KERNEL32.dll:GetProcAddress");
    EXPECT_EQ(annotator.callTargetName(callEax, &state), "KERNEL32.dll:GetProcAddress");
}

// Feeds hand-made states to the annotator, so that each kind of argument can be seen on its own:
// fully known, partly known, known only by origin, and unknown.
TEST(CallAnnotation, ArgumentRowsByFormat) {
    MachineState state;
    // At the call, before the return address is pushed, the first argument is at the stack
    // pointer. The four arguments of MessageBoxA are thus the words at -0x20, -0x1C, -0x18 and
    // -0x14.
    state.spDelta = -0x20;
    state.stackMemory[-0x20] = word(KnownBits::exact(0));
    state.stackMemory[-0x1C] = word({0x1234, 0xFFFF});                      // high bytes unknown
    state.stackMemory[-0x18] = word(KnownBits::unknown(), Origin::local(5, -0x10));
    state.stackMemory[-0x14] = word(KnownBits::exact(0x24));
    const auto box = [&](X86CallAnnotator::Format format) {
        const std::map<std::uint64_t, std::string> imports = {{0x402008, "USER32.dll:MessageBoxA"}};
        return X86CallAnnotator(format, imports, nullptr).callAnnotation(callThroughSlot(), state);
    };
    const auto pe32 = box(X86CallAnnotator::Format::pe32);
    ASSERT_TRUE(pe32);
    EXPECT_EQ(pe32->callText, "MessageBoxA(hWnd, lpText, lpCaption, uType)");
    EXPECT_EQ(pe32->rows, (std::vector<Row>{{"hWnd", "00000000", false, std::nullopt},
                                             {"lpText", "????1234", false, std::nullopt},
                                             {"lpCaption", "= [ebp-10h]", true, std::nullopt},
                                             {"uType", "00000024", false, "MB_YESNO | MB_ICONQUESTION"}}));
    // No argument here is an address with a name, so the Mach-O format has nothing to leave out
    // and the rows are equal.
    EXPECT_EQ(box(X86CallAnnotator::Format::machO32)->rows, pe32->rows);
    // The mz format still names the call and its parameters, but takes no values from these stack
    // words, not even the known ones.
    const auto mz = box(X86CallAnnotator::Format::mz);
    ASSERT_TRUE(mz);
    for (const Row& row : mz->rows) EXPECT_EQ(row, (Row{row.name, "????????", false, std::nullopt}));

    // Without stack entries PE32 knows nothing; PE64 still reads rcx, rdx, r8 and r9.
    MachineState registers;
    registers.spDelta = -0x28;
    // Register numbers follow the instruction encoding: 1 is rcx, 2 is rdx, 8 and 9 are r8 and r9.
    // This is also the order in which Windows x64 passes the first four arguments.
    registers.gpr[1] = KnownBits::exact(0);
    registers.gpr[2] = KnownBits::exact(0x401000);
    registers.gpr[8] = KnownBits::exact(0x401010);
    registers.gpr[9] = KnownBits::exact(0x24);
    const std::map<std::uint64_t, std::string> imports = {{0x402008, "KERNEL32.dll:CreateFileW"}};
    const auto pe32Create = X86CallAnnotator(X86CallAnnotator::Format::pe32, imports, nullptr)
                                .callAnnotation(callThroughSlot(), registers);
    ASSERT_TRUE(pe32Create);
    for (const Row& row : pe32Create->rows) EXPECT_EQ(row.value, "????????");
    // The bytes differ from callThroughSlot because FF 15 is relative to rip in 64-bit mode; FF 14
    // 25 encodes the absolute address 0x402008, the slot in `imports`.
    const auto pe64Create = X86CallAnnotator(X86CallAnnotator::Format::machO64, imports, nullptr)
                                .callAnnotation(decodeHex(test::L64, "FF 14 25 08 20 40 00", 0x401000), registers);
    ASSERT_TRUE(pe64Create);
    ASSERT_EQ(pe64Create->rows.size(), 7u);
    // The third argument comes from r8. Its value matches no share mode flags, so there is no
    // note.
    EXPECT_EQ(pe64Create->rows[2], (Row{"dwShareMode", "0000000000401010", false, std::nullopt}));
    EXPECT_EQ(pe64Create->rows[3].value, "0000000000000024");
    // Arguments five to seven are passed on the stack, where this state has no cells, so all 16
    // digits are unknown.
    for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(pe64Create->rows[i].value, std::string(16, '?'));
}

TEST(CallAnnotation, OriginTexts) {
    X86CallAnnotator::PENames names;
    // Knows a single slot, and only at instruction address 0x401000, the address passed to
    // originText below. A wrong address, base or offset would therefore lose the name.
    names.localVariable = [](std::uint64_t address, int base, std::int64_t offset) -> std::optional<std::string> {
        if (address == 0x401000 && base == 5 && offset == -0x10) return "buffer";
        return std::nullopt;
    };
    // A named map rather than a temporary, so that it lives as long as the two annotators built on
    // it.
    const std::map<std::uint64_t, std::string> none;
    const X86CallAnnotator pe32(X86CallAnnotator::Format::pe32, none, nullptr, names);
    const X86CallAnnotator machO64(X86CallAnnotator::Format::machO64, none, nullptr, names);
    struct Case {
        Origin origin;
        const char* pe32;
        const char* machO64;
    };
    // Offsets are lower-case hex with an h suffix. An offset of zero is written out for a stack
    // slot, "[ebp+0h]", but dropped for a field, "[[ebp-4h]]". A slot's name replaces its whole
    // bracket, so field -4 of `buffer` is "[buffer-4h]".
    const Case cases[] = {
        {Origin::symbol("hInstance"), "hInstance", "hInstance"},
        {Origin::local(5, -8), "[ebp-8h]", "[rbp-8h]"},
        {Origin::local(4, 0x20), "[esp+20h]", "[rsp+20h]"},
        {Origin::local(5, 0), "[ebp+0h]", "[rbp+0h]"},
        {Origin::field(Origin::local(5, 8), 0x1C), "[[ebp+8h]+1ch]", "[[rbp+8h]+1ch]"},
        {Origin::field(Origin::local(5, -4), 0), "[[ebp-4h]]", "[[rbp-4h]]"},
        // Only the PE analyzers ask the debug information for a slot's name.
        {Origin::local(5, -0x10), "buffer", "[rbp-10h]"},
        {Origin::field(Origin::local(5, -0x10), -4), "[buffer-4h]", "[[rbp-10h]-4h]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pe32.originText(c.origin, 0x401000), c.pe32);
        EXPECT_EQ(machO64.originText(c.origin, 0x401000), c.machO64);
    }
}

} // namespace call_annotation
} // namespace
} // namespace kx
