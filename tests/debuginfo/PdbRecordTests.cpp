// Records clang does not emit (frame-relative locals, trampolines, labels),
// from a PDB written by llvm-pdbutil yaml2pdb.
#include "debuginfo/DebugSymbols.h"
#include "debuginfo/PDBLocator.h"

#include "PdbFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace kx {
namespace {

using test::readFileBytes;
using test::runCommand;
using test::TemporaryFolder;
using test::toolExists;
using test::writeFileBytes;

// Turns the S_BPREL32 record named prefix+rest into an S_REGREL32 record
// relative to register; its name becomes rest.
void patchRegisterRelative(Bytes& file, const std::string& prefixedName, std::uint16_t reg) {
    const std::string needle = prefixedName + std::string(1, '\0');
    auto it = std::search(file.begin(), file.end(), needle.begin(), needle.end());
    ASSERT_NE(it, file.end()) << prefixedName;
    const auto nameAt = static_cast<size_t>(it - file.begin());
    const size_t recordStart = nameAt - 12;
    ASSERT_EQ(file[recordStart + 2], 0x0B);
    file[recordStart + 2] = 0x11;  // S_BPREL32 0x110B -> S_REGREL32 0x1111
    file[nameAt] = static_cast<std::uint8_t>(reg & 0xFF);
    file[nameAt + 1] = static_cast<std::uint8_t>(reg >> 8);
}

class PdbRecords : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(toolExists("llvm-pdbutil-14"));
        const std::string pdb = (folder / "records.pdb").string();
        const auto [code, log] =
            runCommand("llvm-pdbutil-14 yaml2pdb -pdb=" + pdb + " " KX_FIXTURE_DIR "/debuginfo/records.yaml 2>&1");
        ASSERT_EQ(code, 0) << log;
        Bytes bytes = readFileBytes(pdb);
        patchRegisterRelative(bytes, "RSvalue", 335);
        patchRegisterRelative(bytes, "BPspare", 22);
        patchRegisterRelative(bytes, "AXignored", 17);
        patchRegisterRelative(bytes, "BPextra", 22);
        patchRegisterRelative(bytes, "SPlocal", 21);
        path = (folder / "patched.pdb").string();
        writeFileBytes(path, bytes);
        auto pdbFile = PDBLocator::openPDB(path);
        ASSERT_TRUE(pdbFile.has_value());
        ASSERT_EQ(pdbFile->msf.blockSize(), 1024);
        EXPECT_EQ(pdbFile->age, 7u);
        ExecutableSection text;
        text.name = ".text";
        text.rva = 0x1000;
        text.virtualSize = 0x2000;
        symbols.emplace(pdbFile->makeDebugSymbols("patched.pdb", {text}, true));
    }

    TemporaryFolder folder;
    std::string path;
    std::optional<DebugSymbols> symbols;
};

TEST_F(PdbRecords, ParameterNamesFromFrameAndRegisterRecords) {
    auto framed = symbols->symbolAtRVA(0x1010);
    ASSERT_TRUE(framed.has_value());
    EXPECT_EQ(framed->name, "framed");
    EXPECT_EQ(framed->size, 64u);
    // The block's record and the negative offset are no parameters.
    EXPECT_EQ(framed->parameterNames, (std::vector<std::string>{"count", "text"}));
    EXPECT_EQ(symbols->signature(0x1010), "int __stdcall framed(int count, char* text)");

    // Without frame parameters the register-relative names stand in, as many
    // as there are parameters.
    auto registered = symbols->symbolAtRVA(0x1080);
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(registered->parameterNames, (std::vector<std::string>{"value"}));
    EXPECT_EQ(symbols->signature(0x1080), "void registered(int value)");

    auto label = symbols->symbolAtRVA(0x1028);
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(label->kind, DebugSymbol::Kind::label);
    EXPECT_EQ(label->name, "retry");
}

TEST_F(PdbRecords, LocalsAreReadOnDemand) {
    auto framed = symbols->symbolAtRVA(0x1010);
    ASSERT_TRUE(framed.has_value());
    const std::vector<DebugLocal> expectedFramed = {
        {"count", 0x74, 8, 5, true},
        {"text", 0x470, 12, 5, true},
        {"total", 0x74, -4, 5, false},
        {"inner", 0x74, 16, 5, true},
    };
    EXPECT_EQ(symbols->locals(*framed), expectedFramed);
    EXPECT_EQ(symbols->locals(*framed), expectedFramed);  // from the cache

    // As many leading register-relative records as the function has
    // parameters are its parameters, and so is any above EBP.
    const std::vector<DebugLocal> expectedRegistered = {
        {"value", 0x74, 40, 4, true},
        {"spare", 0x74, -8, 5, false},
        {"extra", 0x74, 12, 5, true},
        {"local", 0x74, 4, 4, false},
    };
    auto registered = symbols->symbolAtRVA(0x1080);
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(symbols->locals(*registered), expectedRegistered);

    EXPECT_EQ(symbols->localAt(0x1085, 4, 40)->name, "value");
    EXPECT_EQ(symbols->localAt(0x1085, 5, -8)->name, "spare");
    EXPECT_FALSE(symbols->localAt(0x1085, 0, 4).has_value());
    EXPECT_EQ(symbols->localAt(0x1011, 5, -4)->name, "total");
    EXPECT_FALSE(symbols->localAt(0x10A0, 4, 40).has_value());  // past the procedure
}

TEST_F(PdbRecords, IncrementalLinkingThunksNameTheirTargets) {
    std::vector<DebugSymbol> thunks;
    for (const auto& s : symbols->symbols()) {
        if (s.kind == DebugSymbol::Kind::thunk) thunks.push_back(s);
    }
    ASSERT_EQ(thunks.size(), 2u);  // the one leading to a label has no name to take
    EXPECT_EQ(thunks[0].name, "registered (ILT+-2)");
    EXPECT_EQ(thunks[0].rva, 0x1003u);
    EXPECT_EQ(thunks[0].targetRVA, 0x1080u);
    EXPECT_EQ(thunks[1].name, "framed (ILT+4096)");
    EXPECT_EQ(thunks[1].rva, 0x2005u);
    EXPECT_EQ(thunks[1].size, 5u);
    EXPECT_EQ(symbols->rvaForName("framed"), 0x1010u);
}

TEST_F(PdbRecords, LineTablesShareSourceFilesAcrossModules) {
    EXPECT_EQ(symbols->sourceFiles(), (std::vector<std::string>{"C:\\src\\a.cpp", "C:\\src\\b.cpp"}));
    EXPECT_EQ(symbols->modules(), (std::vector<DebugModule>{{"records.obj", "records.lib"}, {"second.obj", "second.obj"}}));
    const std::pair<std::uint32_t, std::optional<std::pair<std::string, std::uint32_t>>> cases[] = {
        {0x1010, std::make_pair("C:\\src\\b.cpp", 10u)},
        {0x1014, std::make_pair("C:\\src\\b.cpp", 10u)},  // the 0xFEEFEE entry is left out
        {0x1018, std::make_pair("C:\\src\\b.cpp", 12u)},
        {0x1030, std::make_pair("C:\\src\\a.cpp", 40u)},
        {0x104F, std::make_pair("C:\\src\\a.cpp", 40u)},
        {0x1050, std::nullopt},  // past the block
        {0x1100, std::make_pair("C:\\src\\a.cpp", 7u)},
        {0x1110, std::nullopt},
        {0x100F, std::nullopt},
        // The first line of a block also covers the bytes before its entry.
        {0x1120, std::make_pair("C:\\src\\a.cpp", 9u)},
        {0x1125, std::make_pair("C:\\src\\a.cpp", 9u)},
        {0x1126, std::make_pair("C:\\src\\a.cpp", 9u)},
        {0x112A, std::make_pair("C:\\src\\a.cpp", 11u)},
        {0x112F, std::make_pair("C:\\src\\a.cpp", 11u)},
        {0x1130, std::nullopt},
    };
    for (const auto& [rva, expected] : cases) EXPECT_EQ(symbols->sourceLine(rva), expected) << rva;
}

} // namespace
} // namespace kx
