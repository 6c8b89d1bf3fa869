/*
 * Builds a DLL and a program that uses it, loads the program with its PDB, and turns a stretch of
 * its code into an annotated disassembly view. peListingFixture does the building once per target
 * machine and keeps the result for later calls. Its listing method then decodes from the lowest
 * procedure to the end of the named one and derives the annotations from the same image bytes and
 * analyzer. Views therefore share the fixture's analyzer but own their instructions.
 */
#pragma once

// PE programs (x86, x86-64) built with their PDBs at test time, and the
// listing of one of their functions with every annotation the session adds.
#include "CodeViewTestSupport.h"
#include "../analysis/PEFixtures.h"

#include "analysis/AddressMapQueries.h"
#include "analysis/DisassemblyAnnotations.h"
#include "analysis/ExecutableAnalyzerFactory.h"
#include "debuginfo/PDBLocator.h"
#include "executables/ExecutableFormat.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace kx::test {

// Both functions are exported, but the program declares only libTwice as dllimport. That call goes
// through the import slot, while the plain declaration of libSquare makes the linker supply a
// thunk.
inline constexpr const char* librarySource = R"(
__declspec(dllexport) int libTwice(int x) { return x * 2; }
__declspec(dllexport) int libSquare(int x) { return x * x; }
)";

// measure has locals, a virtual call, a call through the import slot, one
// through the linker's thunk, a conditional branch and a string.
inline constexpr const char* programSource = R"(
extern "C" __declspec(dllimport) int libTwice(int);
extern "C" int libSquare(int);
extern "C" const void* kxTypeInfoTable[2] = {0, 0};
struct Shape { virtual int area(int scale); int base = 1; };
struct Square : Shape { int area(int scale) override; };
int Shape::area(int scale) { return base * scale; }
int Square::area(int scale) { return libSquare(scale); }
const char* volatile lastText;
int measure(Shape* shape, int scale) {
    int total = shape->area(scale);
    if (total > 10)
        total = libTwice(total);
    lastText = "measured the shape";
    return total;
}
Square square;
extern "C" int mainCRTStartup() { return measure(&square, 3); }
)";

// Filled in by peListingFixture. The bytes, procedures and analyzer must describe the same
// executable, because listing takes addresses from one and looks them up in the others.
struct PEListingFixture {
    TemporaryFolder folder;
    std::filesystem::path exe;
    std::shared_ptr<const Bytes> bytes;
    ExecutableInspection inspection;
    AnalyzerPtr analyzer;
    std::map<std::uint64_t, Procedure> procedures;
    bool is64 = false;

    std::uint64_t procedure(const std::string& name) const {
        for (const auto& [address, p] : procedures)
            if (p.name == name) return address;
        // Records a test failure without stopping the test, so the caller goes on with address 0.
        ADD_FAILURE() << "no procedure " << name;
        return 0;
    }
    X86AddressMode mode() const { return is64 ? X86AddressMode::long64 : X86AddressMode::protected32; }

    // From the start of the code section to the end of the function.
    CodeDisassemblyView listing(const std::string& function) const {
        const std::uint64_t end = procedure(function) + procedures.at(procedure(function)).size;
        // The map is ordered by address, so its first key is the lowest procedure.
        const std::uint64_t start = procedures.begin()->first;
        const auto offset = *analyzer->fileOffset(start);
        // Only the start is translated to a file offset; the length comes from the addresses. That
        // holds because the range lies in one section, where both advance together: 0x80 bytes of
        // addresses are 0x80 bytes of file.
        const Bytes code(bytes->begin() + offset, bytes->begin() + offset + std::ptrdiff_t(end - start));
        const X86Listing decoded(code, start, mode(), std::nullopt);
        CodeDisassemblyView view;
        std::vector<const DecodedInstruction*> pointers;
        std::vector<std::uint64_t> addresses;
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            view.instructions.push_back(std::make_shared<X86DecodedInstruction>(decoded[i]));
            // The raw pointers stay valid while the vector grows, since the instructions live on
            // the heap and only their shared pointers move.
            pointers.push_back(view.instructions.back().get());
            addresses.push_back(decoded.address(i));
        }
        const AddressMapQueries queries(analyzer->addressMap(), mode(), analyzer->codeFlow().get());
        // Reads by file offset. A negative offset or one at or past the end gives no bytes, and a
        // read that runs over the end is cut short: 20 bytes asked for at 990 in a 1000-byte file
        // give 10.
        const ImageBytesReader read = [this](std::int64_t at, std::int64_t count) {
            if (at < 0 || std::uint64_t(at) >= bytes->size()) return Bytes();
            const auto end = std::min<std::uint64_t>(bytes->size(), std::uint64_t(at) + std::uint64_t(count));
            return Bytes(bytes->begin() + at, bytes->begin() + std::ptrdiff_t(end));
        };
        view.analyzer = analyzer;
        view.addressDigits = is64 ? 16 : 8;
        view.offset = std::uint64_t(offset);
        view.stringComments = disassemblyStringComments(pointers, read, queries);
        view.thunkTargets = disassemblyThunkTargets(pointers, read, queries);
        // This query asks by address, so each request is first translated to a file offset. An
        // address with no place in the file gives nullopt, unlike a short read, which gives fewer
        // bytes.
        view.virtualCalls = analyzer->virtualCalls(addresses, [&](std::uint64_t a, std::size_t n) -> std::optional<Bytes> {
            const auto at = analyzer->fileOffset(a);
            if (!at) return std::nullopt;
            return read(*at, std::int64_t(n));
        });
        // Both handlers are set but do nothing, so invoking them leaves the shared fixture
        // unchanged.
        view.onCycleBranch = [](std::uint64_t) {};
        view.onRename = [](std::uint64_t, const std::string&) {};
        return view;
    }
};

// Keyed by machine, so tests for one target share a single build. Each fixture is held by pointer,
// which keeps returned references valid when another target is added.
inline const PEListingFixture& peListingFixture(const PEToolchainTarget& target) {
    static std::map<std::string, std::unique_ptr<PEListingFixture>> built;
    auto& slot = built[target.machine];
    if (slot) return *slot;
    slot = std::make_unique<PEListingFixture>();
    PEListingFixture& f = *slot;
    const auto& dir = f.folder.path();
    writeFileText(dir / "lib.c", librarySource);
    writeFileText(dir / "app.cpp", programSource);
    // The DLL has to come first: this link writes lib.lib, which the program's link takes as
    // input.
    buildPE(dir, target, {"lib.c"}, "lib.dll", "/dll /noentry /implib:" + (dir / "lib.lib").string());
    // 32-bit x86 puts an underscore before C symbol names; x86-64 does not.
    const std::string typeInfo = target.is64() ? "kxTypeInfoTable" : "_kxTypeInfoTable";
    // The type descriptors of the polymorphic classes refer to the type_info vtable, which
    // normally comes from the C++ runtime. The alternate name lets that symbol resolve to the
    // program's own table. The inner quotes keep the shell from interpreting the question marks.
    buildPE(dir, target, {"app.cpp"}, "app.exe",
                  "/entry:mainCRTStartup /subsystem:console \"/alternatename:??_7type_info@@6B@=" + typeInfo + "\" " +
                      shellQuoted((dir / "lib.lib").string()));
    f.exe = dir / "app.exe";
    f.is64 = target.is64();
    f.bytes = std::make_shared<const Bytes>(readFileBytes(f.exe));
    f.inspection = *inspectExecutable(*f.bytes);
    const CodeViewInfo& cv = *f.inspection.codeView;
    // The signature and age recorded in the executable identify the PDB that belongs to this very
    // build.
    auto outcome = PDBLocator::locate({(dir / "app.pdb").string()},
                                      std::vector<std::uint8_t>(cv.signature.begin(), cv.signature.end()), cv.age,
                                      f.inspection.sections, !target.is64());
    EXPECT_EQ(outcome.kind, PDBLocator::Outcome::Kind::found);
    auto symbols = std::make_shared<const DebugSymbols>(std::move(*outcome.symbols));
    f.procedures = pdbProcedures(dir / "app.pdb", *f.inspection.imageBase, f.inspection.sections);
    // Symbols are attached before the code flow, so the flow is added to an analyzer that already
    // has them.
    f.analyzer = makeExecutableAnalyzer(f.inspection)->withDebugSymbols(symbols)->withCodeFlow(f.bytes);
    return f;
}

} // namespace kx::test
