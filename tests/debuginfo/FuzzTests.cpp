// Builds the libFuzzer harnesses with clang's fuzzer and address sanitizer
// and runs each for a fixed number of inputs from a fixed seed, so that a
// run is repeatable.
#include "PdbFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kx {
namespace {

using test::runCommand;
using test::TemporaryFolder;
using test::toolExists;

// Caps the input length in each buildAndRun call. The tests here share it, so one that raises it
// puts 4096 back before it ends.
size_t maxLength = 4096;

// Returns void because the ASSERT_ macros need that. A failed ASSERT_ leaves only this function,
// and the calling test goes on with its next statement.
void buildAndRun(const std::string& harness, const std::vector<std::string>& sources,
                 const std::vector<std::string>& seeds, const std::vector<std::string>& seedFiles = {}) {
    ASSERT_TRUE(toolExists("clang++-14"));
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // Objects are compiled side by side, then linked.
    const std::string flags = "-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I" KX_SOURCE_DIR "/core";
    std::string command = "cd " + folder.path().string() + " && (clang++-14 " + flags + " -c " KX_SOURCE_DIR
                          "/tests/debuginfo/fuzz/" + harness + " -o harness.o &";
    std::string objects = " harness.o";
    for (size_t i = 0; i < sources.size(); ++i) {
        // Objects are numbered, so a source in a subfolder such as debuginfo/ still gives a flat
        // name: sources[0] becomes part0.o.
        const std::string object = "part" + std::to_string(i) + ".o";
        command += " clang++-14 " + flags + " -c " KX_SOURCE_DIR "/core/" + sources[i] + " -o " + object + " &";
        objects += " " + object;
    }
    // The link needs finished objects, so wait comes first. A plain wait returns 0 even if a
    // compile failed; the link then stops on the absent object and buildCode is nonzero.
    command += " wait) 2>&1 && clang++-14 -fsanitize=fuzzer,address,undefined" + objects + " -o fuzzer 2>&1";
    const auto [buildCode, buildLog] = runCommand(command);
    ASSERT_EQ(buildCode, 0) << buildLog;
    ASSERT_TRUE(std::filesystem::exists(folder / "fuzzer")) << buildLog;
    const std::string corpus = (folder / "corpus").string();
    runCommand("mkdir -p " + corpus);
    for (size_t i = 0; i < seeds.size(); ++i) {
        // The temporary stream closes at the end of this statement, so the seed is on disk before
        // the fuzzer starts.
        std::ofstream(corpus + "/seed" + std::to_string(i), std::ios::binary) << seeds[i];
    }
    for (size_t i = 0; i < seedFiles.size(); ++i) runCommand("cp " + seedFiles[i] + " " + corpus + "/file" + std::to_string(i));
    // The memory and time limits turn runaway allocation or a hang on one input into a nonzero
    // exit code, just like a sanitizer report.
    const auto [code, log] = runCommand("cd " + folder.path().string() +
                                        " && ./fuzzer -seed=1 -runs=40000 -rss_limit_mb=1024 -timeout=5 -max_len=" +
                                        std::to_string(maxLength) + " corpus 2>&1");
    // Shows the last 6000 characters at most. The size is compared first because the unsigned
    // subtraction would wrap for a shorter log.
    EXPECT_EQ(code, 0) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
}

TEST(Fuzz, NameUndecorator) {
    buildAndRun("UndecoratorFuzzer.cpp",
                {"debuginfo/NameUndecorator.cpp", "debuginfo/NameUndecoratorTypes.cpp", "debuginfo/Utf8Text.cpp",
                 "foundation/TextDecoding.cpp"},
                {"?f@@YAXPBDQAH@Z", "?x@@3V?$Foo@$0BA@$0?0$D0$1?y@@3HA@@A", "??$?0H@Foo@@QAE@H@Z",
                 "?x@?1??func@@YAXXZ@4HA", "??_R1A@?0A@EA@Foo@@8", "?f@@YAXP8Foo@@BEHH@Z@Z"});
}

TEST(Fuzz, PdbContainerTypesAndStreams) {
    ASSERT_TRUE(toolExists("llvm-pdbutil-14"));
    TemporaryFolder seeds;
    const std::string records = (seeds / "records.pdb").string();
    ASSERT_EQ(runCommand("llvm-pdbutil-14 yaml2pdb -pdb=" + records + " " KX_FIXTURE_DIR "/debuginfo/records.yaml 2>&1")
                  .exitCode,
              0);
    // With 4096-byte blocks the superblock alone would use up the default limit, so this run
    // allows 65536 bytes.
    maxLength = 1 << 16;
    buildAndRun("PdbFuzzer.cpp",
                {"foundation/ByteReader.cpp", "debuginfo/MSFFile.cpp", "debuginfo/TypeTable.cpp",
                 "debuginfo/TypeTableText.cpp", "debuginfo/Utf8Text.cpp", "debuginfo/PDBFile.cpp",
                 "debuginfo/PDBFileBuilder.cpp", "debuginfo/DebugSymbols.cpp", "debuginfo/PathComponents.cpp",
                 "debuginfo/NameUndecorator.cpp", "debuginfo/NameUndecoratorTypes.cpp", "foundation/TextDecoding.cpp",
                 "executables/SectionName.cpp"},
                {}, {records});
    maxLength = 4096;
}

} // namespace
} // namespace kx
