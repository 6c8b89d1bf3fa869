// Listings of functions of PE programs built with their PDBs at test time:
// golden row dumps, a patch staged and read back by llvm-objdump, and a user
// name kept in the names file.
#include "CodeViewTestSupport.h"
#include "PEFixtures.h"

#include "analysis/AddressMapQueries.h"
#include "analysis/CustomNamesFile.h"
#include "analysis/DisassemblyAnnotations.h"
#include "analysis/ExecutableAnalyzerFactory.h"
#include "codeviews/CodePatchPlan.h"
#include "codeviews/CodePatchSheet.h"
#include "codeviews/NameEditSheet.h"
#include "debuginfo/PDBLocator.h"
#include "executables/ExecutableFormat.h"
#include "isa/x86/X86Assembler.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kx;

namespace {

constexpr const char* librarySource = R"(
__declspec(dllexport) int libTwice(int x) { return x * 2; }
__declspec(dllexport) int libSquare(int x) { return x * x; }
)";

// measure has locals, a virtual call, a call through the import slot, one
// through the linker's thunk, a conditional branch and a string.
constexpr const char* programSource = R"(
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

struct Fixture {
    test::TemporaryFolder folder;
    std::filesystem::path exe;
    std::shared_ptr<const Bytes> bytes;
    ExecutableInspection inspection;
    AnalyzerPtr analyzer;
    std::map<std::uint64_t, test::Procedure> procedures;
    bool is64 = false;

    std::uint64_t procedure(const std::string& name) const {
        for (const auto& [address, p] : procedures)
            if (p.name == name) return address;
        ADD_FAILURE() << "no procedure " << name;
        return 0;
    }
    X86AddressMode mode() const { return is64 ? X86AddressMode::long64 : X86AddressMode::protected32; }

    // From the start of the code section to the end of the function.
    CodeDisassemblyView listing(const std::string& function) const {
        const std::uint64_t end = procedure(function) + procedures.at(procedure(function)).size;
        const std::uint64_t start = procedures.begin()->first;
        const auto offset = *analyzer->fileOffset(start);
        const Bytes code(bytes->begin() + offset, bytes->begin() + offset + std::ptrdiff_t(end - start));
        const X86Listing decoded(code, start, mode(), std::nullopt);
        CodeDisassemblyView view;
        std::vector<const DecodedInstruction*> pointers;
        std::vector<std::uint64_t> addresses;
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            view.instructions.push_back(std::make_shared<X86DecodedInstruction>(decoded[i]));
            pointers.push_back(view.instructions.back().get());
            addresses.push_back(decoded.address(i));
        }
        const AddressMapQueries queries(analyzer->addressMap(), mode(), analyzer->codeFlow().get());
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
        view.virtualCalls = analyzer->virtualCalls(addresses, [&](std::uint64_t a, std::size_t n) -> std::optional<Bytes> {
            const auto at = analyzer->fileOffset(a);
            if (!at) return std::nullopt;
            return read(*at, std::int64_t(n));
        });
        view.onCycleBranch = [](std::uint64_t) {};
        view.onRename = [](std::uint64_t, const std::string&) {};
        return view;
    }
};

const Fixture& fixture(const test::PEToolchainTarget& target) {
    static std::map<std::string, std::unique_ptr<Fixture>> built;
    auto& slot = built[target.machine];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    Fixture& f = *slot;
    const auto& dir = f.folder.path();
    test::writeFileText(dir / "lib.c", librarySource);
    test::writeFileText(dir / "app.cpp", programSource);
    test::buildPE(dir, target, {"lib.c"}, "lib.dll", "/dll /noentry /implib:" + (dir / "lib.lib").string());
    const std::string typeInfo = target.is64() ? "kxTypeInfoTable" : "_kxTypeInfoTable";
    test::buildPE(dir, target, {"app.cpp"}, "app.exe",
                  "/entry:mainCRTStartup /subsystem:console \"/alternatename:??_7type_info@@6B@=" + typeInfo + "\" " +
                      test::shellQuoted((dir / "lib.lib").string()));
    f.exe = dir / "app.exe";
    f.is64 = target.is64();
    f.bytes = std::make_shared<const Bytes>(test::readFileBytes(f.exe));
    f.inspection = *inspectExecutable(*f.bytes);
    const CodeViewInfo& cv = *f.inspection.codeView;
    auto outcome = PDBLocator::locate({(dir / "app.pdb").string()},
                                      std::vector<std::uint8_t>(cv.signature.begin(), cv.signature.end()), cv.age,
                                      f.inspection.sections, !target.is64());
    EXPECT_EQ(outcome.kind, PDBLocator::Outcome::Kind::found);
    auto symbols = std::make_shared<const DebugSymbols>(std::move(*outcome.symbols));
    f.procedures = test::pdbProcedures(dir / "app.pdb", *f.inspection.imageBase, f.inspection.sections);
    f.analyzer = makeExecutableAnalyzer(f.inspection)->withDebugSymbols(symbols)->withCodeFlow(f.bytes);
    return f;
}

class PEListing : public testing::TestWithParam<test::PEToolchainTarget> {
protected:
    const Fixture& image() const { return fixture(GetParam()); }
};

// The dump matches the one kept beside the test; KX_UPDATE_GOLDEN=1 rewrites it.
void expectGolden(const std::string& name, const std::string& dump) {
    const std::filesystem::path path = std::filesystem::path(KX_GOLDEN_DIR) / name;
    if (std::getenv("KX_UPDATE_GOLDEN")) test::writeFileText(path, dump);
    const Bytes stored = test::readFileBytes(path);
    EXPECT_EQ(dump, std::string(stored.begin(), stored.end())) << "golden file " << path;
}

TEST_P(PEListing, GoldenRowsOfAFunction) {
    const auto view = image().listing("measure");
    const std::string dump = test::dumpRows(view.listingNodes());
    // What the dump must show, whatever the compiler's choices.
    for (const char* part : {";  Section 1: .text", "measure: {orange}", ";  int measure(Shape* shape, int scale)",
                             "app.cpp:11", "virtuell: ", "\"measured the shape\"", "lib.dll:libTwice",
                             "[branch: both]", "scale (int)", "this (Square*)"})
        EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
    expectGolden(std::string("measure-") + GetParam().machine + ".txt", dump);
}

TEST_P(PEListing, PatchStagesExactlyTheChosenEncoding) {
    const Fixture& f = image();
    const auto view = f.listing("measure");
    // The first instruction that takes 3 or more bytes.
    std::size_t index = 0;
    while (view.instructions[index]->bytes().size() < 3) ++index;
    const auto& target = view.instructions[index];
    const int capacity = patchCapacity(view.instructions, index, f.analyzer.get());
    const auto assembler = std::make_shared<const X86Assembler>(f.mode());
    Bytes staged;
    CodePatchSheet sheet(target, capacity, f.analyzer->addressText(target->address()), assembler,
                         [&](const Bytes& bytes, const std::string&) {
                             staged = *patchFill(bytes, capacity, *assembler);
                         },
                         [] {});
    // The sheet starts from the instruction itself.
    ASSERT_NE(sheet.selectedAssembly(), nullptr);
    EXPECT_EQ(sheet.selectedAssembly()->bytes, Bytes(target->bytes().begin(), target->bytes().end()));

    sheet.setText("inc eax");
    ASSERT_NE(sheet.selectedAssembly(), nullptr);
    for (const auto& candidate : sheet.candidates()) EXPECT_EQ(sheet.fits(candidate), std::ssize(candidate.bytes) <= capacity);
    const Bytes chosen = sheet.selectedAssembly()->bytes;
    sheet.stage();
    ASSERT_EQ(std::ssize(staged), capacity);
    EXPECT_TRUE(std::equal(chosen.begin(), chosen.end(), staged.begin()));
    EXPECT_TRUE(std::all_of(staged.begin() + std::ssize(chosen), staged.end(), [](auto b) { return b == 0x90; }));

    Bytes patched = *f.bytes;
    const auto at = *f.analyzer->fileOffset(target->address());
    std::copy(staged.begin(), staged.end(), patched.begin() + at);
    const auto copy = f.folder.path() / "patched.exe";
    test::writeFileBytes(copy, patched);
    char range[96];
    std::snprintf(range, sizeof range, " --start-address=0x%llx --stop-address=0x%llx ",
                  static_cast<unsigned long long>(target->address()),
                  static_cast<unsigned long long>(target->address() + std::uint64_t(capacity)));
    const std::string text = test::runChecked("llvm-objdump-14 -d --no-show-raw-insn -M intel" + std::string(range) +
                                              test::shellQuoted(copy.string()));
    EXPECT_NE(text.find("inc\teax"), std::string::npos) << text;
    // Nothing but the patch changed.
    for (std::size_t i = 0; i < patched.size(); ++i) {
        if (i >= std::size_t(at) && i < std::size_t(at + capacity)) continue;
        ASSERT_EQ(patched[i], (*f.bytes)[i]) << i;
    }
}

TEST_P(PEListing, UserNameRoundTripsThroughTheNamesFile) {
    const Fixture& f = image();
    const std::uint64_t imageBase = *f.inspection.imageBase;
    const std::uint64_t address = f.procedure("measure");
    test::TemporaryFolder names;
    auto stored = namesWithCustomName({}, imageBase, address, std::optional<std::string>("  my measure "));
    ASSERT_TRUE(stored);
    // Far above the base as well: the names are not cut to 32 bits.
    stored = namesWithCustomName(*stored, imageBase, imageBase + 0x100000010, std::optional<std::string>("far"));
    ASSERT_TRUE(CustomNamesFile::save(names.path(), *stored, "app-1", "app.exe"));
    const auto loaded = CustomNamesFile::load(names.path(), "app-1");
    EXPECT_EQ(loaded, (CustomNamesFile::Names{{address - imageBase, "my_measure"}, {0x100000010, "far"}}));

    std::map<std::uint64_t, std::string> byAddress;
    for (const auto& [rva, name] : loaded) byAddress[imageBase + rva] = name;
    CodeDisassemblyView view = f.listing("measure");
    view.analyzer = f.analyzer->withCustomNames(byAddress);
    const std::string dump = test::dumpRows(view.listingNodes());
    EXPECT_NE(dump.find("~my_measure: {purple}"), std::string::npos) << dump;

    // Removing both names empties the file away.
    auto removed = namesWithCustomName(loaded, imageBase, address, std::nullopt);
    removed = namesWithCustomName(*removed, imageBase, imageBase + 0x100000010, std::optional<std::string>("  "));
    EXPECT_TRUE(removed->empty());
    EXPECT_EQ(namesWithCustomName({}, imageBase, imageBase - 1, std::optional<std::string>("below")), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Targets, PEListing,
                         testing::Values(test::PEToolchainTarget{"i686-pc-windows-msvc", "x86"},
                                         test::PEToolchainTarget{"x86_64-pc-windows-msvc", "x64"}),
                         [](const auto& info) { return std::string(info.param.machine); });

} // namespace
