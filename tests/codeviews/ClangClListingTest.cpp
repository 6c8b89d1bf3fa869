// The listing of a clang-cl program linked by lld-link with its PDB, read
// the way a disk window loads it: the names the PDB gives to code and data.
#include "CodeViewTestSupport.h"

#include "analysis/DisassemblyAnnotations.h"
#include "analysis/ExecutableAnalyzerFactory.h"
#include "analysis/ExecutableAnalyzerQueries.h"
#include "debuginfo/PDBLocator.h"
#include "executables/ExecutableFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace kx;

namespace {

// helper is inlined into entry, so nothing in the code calls it.
constexpr const char* helloSource = R"(const char* volatile lastText;
int helper(int x) { return x + 1; }
int entry(void) {
    lastText = "KESTREL_STRING_MARKER";
    return helper(2);
}
)";

// Builds a small C program for x64 and for ARM64 and checks which names its listing takes from the
// PDB. The fixture's listing() compiles and links in a temporary folder, locates the PDB through
// the executable's CodeView record, decodes the first section and dumps the rows as text. It keeps
// the result per machine, because the tests of one target read the same listing. The tests then
// search that text, and use the analyzer handed back beside it to check addresses and references.
// clang-cl-14 and lld-link-14 must be on the path.
struct Target {
    const char* triple;
    const char* machine;
};

class ClangClListing : public testing::TestWithParam<Target> {
protected:
    // The rows of the whole code section, with the session's annotations.
    static std::string listing(const Target& target, AnalyzerPtr& analyzer) {
        // Compiling and linking is slow, so each machine is built once per process. The machine
        // name is the key and must differ between targets.
        static std::map<std::string, std::pair<std::string, AnalyzerPtr>> built;
        auto& slot = built[target.machine];
        // The slot is filled in one step at the very end, so a null analyzer means that no build
        // for this machine has been completed.
        if (slot.second) {
            analyzer = slot.second;
            return slot.first;
        }
        const test::TemporaryFolder folder;
        const std::string d = test::shellQuoted(folder.path().string());
        test::writeFileText(folder.path() / "hello.c", helloSource);
        // /O2 inlines helper into entry, /Z7 puts the debug information into the object for the
        // linker to turn into a PDB, and /GS- avoids stack cookie code, which would need runtime
        // symbols.
        test::runChecked("cd " + d + " && clang-cl-14 --target=" + target.triple +
                         " /nologo /c /Z7 /GS- /O2 /Fohello.obj -- hello.c");
        // No runtime library is linked, so the program's own entry function has to be named as the
        // entry point.
        test::runChecked("cd " + d + " && lld-link-14 /nologo /debug /entry:entry /subsystem:console /nodefaultlib /machine:" +
                         target.machine + " /out:hello.exe /pdb:hello.pdb hello.obj");
        const auto bytes = std::make_shared<const Bytes>(test::readFileBytes(folder.path() / "hello.exe"));
        const ExecutableInspection inspection = *inspectExecutable(*bytes);
        const CodeViewInfo& cv = *inspection.codeView;
        auto outcome = PDBLocator::locate({(folder.path() / "hello.pdb").string()},
                                          std::vector<std::uint8_t>(cv.signature.begin(), cv.signature.end()), cv.age,
                                          inspection.sections, false);
        EXPECT_EQ(outcome.kind, PDBLocator::Outcome::Kind::found);
        auto symbols = std::make_shared<const DebugSymbols>(std::move(*outcome.symbols));
        // The symbols go in before the code flow, so the flow is computed on an analyzer that
        // already knows the PDB's functions.
        analyzer = makeExecutableAnalyzer(inspection)->withDebugSymbols(symbols)->withCodeFlow(bytes);

        const ExecutableSection& text = inspection.sections.at(0);
        // The raw size is padded to the file alignment and the virtual size can exceed the bytes
        // in the file; the smaller one covers just code that is really there.
        const Bytes code(bytes->begin() + std::ptrdiff_t(text.rawOffset),
                         bytes->begin() + std::ptrdiff_t(text.rawOffset + std::min(text.virtualSize, text.rawSize)));
        CodeDisassemblyView view;
        // The disassembler is a variant whose alternatives return different instruction types.
        // Each instruction is copied into a shared pointer of its own concrete type, so the view
        // can hold them through the common base.
        std::visit(
            [&](const auto& d) {
                const auto decoded = d.disassemble(code, *inspection.imageBase + text.rva);
                for (std::size_t i = 0; i < decoded.size(); ++i)
                    view.instructions.push_back(std::make_shared<std::decay_t<decltype(decoded[i])>>(decoded[i]));
            },
            analyzer->disassembler());
        // These are borrowed from view.instructions, which must keep its elements until the string
        // comments are made.
        std::vector<const DecodedInstruction*> pointers;
        for (const auto& instruction : view.instructions) pointers.push_back(instruction.get());
        // A start outside the file gives no bytes, and a range that runs past its end is cut
        // short.
        const ImageBytesReader read = [&](std::int64_t at, std::int64_t count) {
            if (at < 0 || std::uint64_t(at) >= bytes->size()) return Bytes();
            const auto end = std::min<std::uint64_t>(bytes->size(), std::uint64_t(at) + std::uint64_t(count));
            return Bytes(bytes->begin() + at, bytes->begin() + std::ptrdiff_t(end));
        };
        const ExecutableAnalyzerQueries queries(analyzer);
        view.analyzer = analyzer;
        view.addressDigits = 16;
        view.stringComments = disassemblyStringComments(pointers, read, queries);
        slot = {test::dumpRows(view.listingNodes()), analyzer};
        return slot.first;
    }
};

// helper is inlined into entry, so no call names it; the PDB still does.
TEST_P(ClangClListing, LabelsAFunctionOnlyThePDBNames) {
    AnalyzerPtr analyzer;
    const std::string dump = listing(GetParam(), analyzer);
    // Label row and prototype row are searched as one string, so they must follow each other
    // directly.
    const std::string rows = "  helper: {orange}  ?int helper(int x)\n   | ;  int helper(int x)  ?int helper(int x)\n";
    const auto at = dump.find(rows);
    ASSERT_NE(at, std::string::npos) << dump;
    // The label stands right above helper's first instruction.
    const auto address = analyzer->addressForName("helper");
    ASSERT_TRUE(address);
    char title[32];
    std::snprintf(title, sizeof title, "  %016llXh  ", static_cast<unsigned long long>(*address));
    // The text right after the two rows must be the address column of helper's first instruction,
    // which rules out a row in between.
    EXPECT_EQ(dump.compare(at + rows.size(), std::strlen(title), title), 0) << dump;
    // No references to the label confirms that the name cannot have come from a call in the code.
    EXPECT_TRUE(analyzer->label(*address)->xrefs.empty());
}

// The PDB names a string literal only "`string'": the operand shows its text.
TEST_P(ClangClListing, NamesAStringOperandByItsText) {
    AnalyzerPtr analyzer;
    const std::string dump = listing(GetParam(), analyzer);
    EXPECT_EQ(dump.find("`string'"), std::string::npos) << dump;
    const std::string link = "[\"KESTREL_STRING_MARKER\"|orange]";
    const auto at = dump.find(link);
    ASSERT_NE(at, std::string::npos) << dump;
    // Not previewed a second time on the same row.
    const std::string row = dump.substr(at, dump.find('\n', at) - at);
    // The search starts behind the link itself, so it finds just a second copy of the text on that
    // row.
    EXPECT_EQ(row.find("KESTREL", link.size()), std::string::npos) << row;
}

// The machine names the test cases because GoogleTest accepts letters, digits and underscores
// there; the hyphens in a triple would be rejected.
INSTANTIATE_TEST_SUITE_P(Targets, ClangClListing,
                         testing::Values(Target{"x86_64-pc-windows-msvc", "X64"}, Target{"aarch64-pc-windows-msvc", "ARM64"}),
                         [](const auto& info) { return std::string(info.param.machine); });

} // namespace
