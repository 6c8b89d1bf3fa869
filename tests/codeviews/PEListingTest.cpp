// Listings of functions of PE programs built with their PDBs at test time:
// golden row dumps, a patch staged and read back by llvm-objdump, and a user
// name kept in the names file.
#include "PEListingFixture.h"

#include "analysis/CustomNamesFile.h"
#include "codeviews/CodePatchPlan.h"
#include "codeviews/CodePatchSheet.h"
#include "codeviews/NameEditSheet.h"
#include "isa/x86/X86Assembler.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kx;

namespace {

// Each test in this class runs once per target named in the instantiation at the end. image()
// hands out a const reference, so a test that wants to change something copies the view or the
// bytes first.
class PEListing : public testing::TestWithParam<test::PEToolchainTarget> {
protected:
    const test::PEListingFixture& image() const { return test::peListingFixture(GetParam()); }
};

// The dump matches the one kept beside the test; KX_UPDATE_GOLDEN=1 rewrites it.
void expectGolden(const std::string& name, const std::string& dump) {
    const std::filesystem::path path = std::filesystem::path(KX_SOURCE_DIR) / "tests/codeviews/golden" / name;
    // Only the presence of the variable counts, so an empty value or 0 rewrites the file as well.
    // The file is read back afterwards, so an update run compares the dump with what was just
    // written.
    if (std::getenv("KX_UPDATE_GOLDEN")) test::writeFileText(path, dump);
    const Bytes stored = test::readFileBytes(path);
    EXPECT_EQ(dump, std::string(stored.begin(), stored.end())) << "golden file " << path;
}

TEST_P(PEListing, GoldenRowsOfAFunction) {
    const auto view = image().listing("measure");
    const std::string dump = test::dumpRows(view.listingNodes());
    // What the dump must show, whatever the compiler's choices.
    for (const char* part : {";  Section 1: .text", "measure: {orange}", ";  int measure(Shape* shape, int scale)",
                             "app.cpp:11", "virtual: ", "\"measured the shape\"", "lib.dll:libTwice",
                             "[branch: both]", "scale (int)", "this (Square*)"})
        EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
    // Each machine has its own file, measure-x86.txt and measure-x64.txt. The loop above also runs
    // when the files are being rewritten, so a dump that lacks one of those parts still fails the
    // test.
    expectGolden(std::string("measure-") + GetParam().machine + ".txt", dump);
}

// The patch goes the whole way: text typed into the sheet, an encoding chosen and padded, the
// bytes written into a copy of the program, and that copy disassembled by a separate tool.
TEST_P(PEListing, PatchStagesExactlyTheChosenEncoding) {
    const test::PEListingFixture& f = image();
    // The search below relies on measure holding an instruction of at least 3 bytes. The view must
    // stay alive through the test because target refers into its instruction list.
    const auto view = f.listing("measure");
    // The first instruction that takes 3 or more bytes.
    std::size_t index = 0;
    while (view.instructions[index]->bytes().size() < 3) ++index;
    const auto& target = view.instructions[index];
    const int capacity = patchCapacity(view.instructions, index, f.analyzer.get());
    const auto assembler = std::make_shared<const X86Assembler>(f.mode());
    // Declared before the sheet because the sheet's callback writes into it by reference.
    Bytes staged;
    CodePatchSheet sheet(target, capacity, f.analyzer->addressText(target->address()), assembler,
                         [&](const Bytes& bytes, const std::string&) {
                             // The sheet hands over the bare encoding, and patchFill brings it up
                             // to the full capacity. The result is dereferenced unchecked, so only
                             // an encoding that fits may be staged here.
                             staged = *patchFill(bytes, capacity, *assembler);
                         },
                         [] {});
    // The sheet starts from the instruction itself.
    ASSERT_NE(sheet.selectedAssembly(), nullptr);
    EXPECT_EQ(sheet.selectedAssembly()->bytes, Bytes(target->bytes().begin(), target->bytes().end()));

    // This has more than one encoding in 32-bit code, 40 and FF C0, while in 64-bit code 40 is a
    // prefix. The candidates therefore depend on the assembler's mode.
    sheet.setText("inc eax");
    ASSERT_NE(sheet.selectedAssembly(), nullptr);
    for (const auto& candidate : sheet.candidates()) EXPECT_EQ(sheet.fits(candidate), std::ssize(candidate.bytes) <= capacity);
    // Copied before staging, so the comparison below does not depend on what the sheet holds
    // afterwards.
    const Bytes chosen = sheet.selectedAssembly()->bytes;
    sheet.stage();
    ASSERT_EQ(std::ssize(staged), capacity);
    EXPECT_TRUE(std::equal(chosen.begin(), chosen.end(), staged.begin()));
    // The rest is filled with one-byte NOPs, so a 2-byte encoding in a capacity of 3 leaves one 90
    // and no stray tail of the old instruction.
    EXPECT_TRUE(std::all_of(staged.begin() + std::ssize(chosen), staged.end(), [](auto b) { return b == 0x90; }));

    // The fixture's own bytes stay untouched and serve as the baseline for the comparison at the
    // end.
    Bytes patched = *f.bytes;
    // The patch is placed by file offset while the disassembler is asked by address, so a wrong
    // mapping between the two would show up here.
    const auto at = *f.analyzer->fileOffset(target->address());
    std::copy(staged.begin(), staged.end(), patched.begin() + at);
    const auto copy = f.folder.path() / "patched.exe";
    test::writeFileBytes(copy, patched);
    char range[96];
    // With two 16-digit addresses the text takes 70 characters and its terminator, which fits the
    // buffer. The stop address is exclusive, so the range covers exactly the patched bytes.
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
    const test::PEListingFixture& f = image();
    const std::uint64_t imageBase = *f.inspection.imageBase;
    const std::uint64_t address = f.procedure("measure");
    test::TemporaryFolder names;
    // The outer spaces are dropped and the inner one becomes an underscore, giving my_measure in
    // the loaded names.
    auto stored = namesWithCustomName({}, imageBase, address, std::optional<std::string>("  my measure "));
    ASSERT_TRUE(stored);
    // Far above the base as well: the names are not cut to 32 bits.
    stored = namesWithCustomName(*stored, imageBase, imageBase + 0x100000010, std::optional<std::string>("far"));
    ASSERT_TRUE(CustomNamesFile::save(names.path(), *stored, "app-1", "app.exe"));
    const auto loaded = CustomNamesFile::load(names.path(), "app-1");
    // The file keeps distances from the image base, not absolute addresses.
    EXPECT_EQ(loaded, (CustomNamesFile::Names{{address - imageBase, "my_measure"}, {0x100000010, "far"}}));

    std::map<std::uint64_t, std::string> byAddress;
    // The analyzer is given absolute addresses, so the base is added back to each distance.
    for (const auto& [rva, name] : loaded) byAddress[imageBase + rva] = name;
    CodeDisassemblyView view = f.listing("measure");
    // Only the analyzer is replaced. The instructions are those of the golden test, so the new
    // label comes from the custom name alone.
    view.analyzer = f.analyzer->withCustomNames(byAddress);
    const std::string dump = test::dumpRows(view.listingNodes());
    // A user's name is marked with a tilde and its own colour, where the golden test expects the
    // plain label in orange.
    EXPECT_NE(dump.find("~my_measure: {purple}"), std::string::npos) << dump;

    // Removing both names empties the file away.
    auto removed = namesWithCustomName(loaded, imageBase, address, std::nullopt);
    // A blank text removes a name just as a missing one does.
    removed = namesWithCustomName(*removed, imageBase, imageBase + 0x100000010, std::optional<std::string>("  "));
    EXPECT_TRUE(removed->empty());
    // An address below the base is refused. Subtracting it unsigned would wrap round to a huge
    // distance.
    EXPECT_EQ(namesWithCustomName({}, imageBase, imageBase - 1, std::optional<std::string>("below")), std::nullopt);
}

// The last argument names the runs by machine, such as
// Targets/PEListing.GoldenRowsOfAFunction/x64, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Targets, PEListing,
                         testing::Values(test::PEToolchainTarget{"i686-pc-windows-msvc", "x86"},
                                         test::PEToolchainTarget{"x86_64-pc-windows-msvc", "x64"}),
                         [](const auto& info) { return std::string(info.param.machine); });

} // namespace
