// Builds the libFuzzer harnesses with clang's fuzzer and address sanitizer
// and runs each for a few seconds.
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kx {
namespace {

using testing::runCommand;
using testing::TemporaryFolder;
using testing::toolExists;

void buildAndRun(const std::string& harness, const std::vector<std::string>& sources,
                 const std::vector<std::string>& seeds) {
    ASSERT_TRUE(toolExists("clang++-14"));
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string command = "clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I" KX_SOURCE_DIR
                          "/core " KX_SOURCE_DIR "/tests/debuginfo/fuzz/" +
                          harness;
    for (const auto& source : sources) command += " " KX_SOURCE_DIR "/core/debuginfo/" + source;
    command += " -o " + folder.path() + "/fuzzer 2>&1";
    int code = 0;
    const std::string buildLog = runCommand(command, &code);
    ASSERT_EQ(code, 0) << buildLog;
    const std::string corpus = folder.path() + "/corpus";
    runCommand("mkdir -p " + corpus);
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream(corpus + "/seed" + std::to_string(i), std::ios::binary) << seeds[i];
    }
    const std::string log = runCommand("cd " + folder.path() + " && ./fuzzer -max_total_time=8 -rss_limit_mb=1024 " +
                                           "-timeout=5 -max_len=4096 corpus 2>&1",
                                       &code);
    EXPECT_EQ(code, 0) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
}

TEST(Fuzz, NameUndecorator) {
    buildAndRun("UndecoratorFuzzer.cpp", {"NameUndecorator.cpp", "NameUndecoratorTypes.cpp", "Utf8Text.cpp"},
                {"?f@@YAXPBDQAH@Z", "?x@@3V?$Foo@$0BA@$0?0$D0$1?y@@3HA@@A", "??$?0H@Foo@@QAE@H@Z",
                 "?x@?1??func@@YAXXZ@4HA", "??_R1A@?0A@EA@Foo@@8", "?f@@YAXP8Foo@@BEHH@Z@Z"});
}

} // namespace
} // namespace kx
