// Undecorates the decorated names of the corpus object files, beside
// llvm-undname over the same list in the same run.
#include "debuginfo/NameUndecorator.h"

#include "BenchCommand.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kx::bench::runCommand;

struct Corpus {
    std::string folder;
    std::map<int, std::string> listFiles;
    std::vector<std::string> names;

    Corpus() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        std::set<std::string> unique;
        for (const char* target : {"x86_64", "i686"}) {
            const std::string object = folder + "/" + target + ".obj";
            runCommand(std::string("clang-cl-14 --target=") + target + "-pc-windows-msvc /nologo /c /GR /EHsc /std:c++17 /Fo" +
                object + " -- " KX_FIXTURE_DIR "/debuginfo/NameCorpus.cpp 2>&1");
            std::istringstream lines(runCommand("llvm-nm-14 " + object));
            std::string line;
            while (std::getline(lines, line)) {
                const auto blank = line.rfind(' ');
                const std::string name = blank == std::string::npos ? line : line.substr(blank + 1);
                if (name.starts_with("?")) unique.insert(name);
            }
        }
        names.assign(unique.begin(), unique.end());
    }
    // The list repeated rounds times, so that process start-up does not
    // dominate the reference's time.
    const std::string& listFile(int rounds) {
        auto& file = listFiles[rounds];
        if (!file.empty()) return file;
        file = folder + "/names-" + std::to_string(rounds) + ".txt";
        FILE* out = fopen(file.c_str(), "w");
        for (int round = 0; round < rounds; ++round) {
            for (const auto& name : names) fprintf(out, "%s\n", name.c_str());
        }
        fclose(out);
        return file;
    }
    ~Corpus() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Corpus& corpus() {
    static Corpus instance;
    return instance;
}

// Both undecorate the corpus list repeated state.range(0) times; both
// report processor time, ours of this process, the peer's of its process.
void undecorateCorpus(benchmark::State& state) {
    const auto& names = corpus().names;
    const auto rounds = state.range(0);
    for (auto _ : state) {
        const double before = kx::bench::ownCpuSeconds();
        for (std::int64_t round = 0; round < rounds; ++round)
            for (const auto& name : names) benchmark::DoNotOptimize(kx::NameUndecorator::undecorateName(name));
        state.SetIterationTime(kx::bench::ownCpuSeconds() - before);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size() * rounds));
}
BENCHMARK(undecorateCorpus)->Arg(50)->Arg(250)->Unit(benchmark::kMillisecond)->UseManualTime();

void llvmUndnameCorpus(benchmark::State& state) {
    auto& c = corpus();
    const auto rounds = static_cast<int>(state.range(0));
    const std::string& list = c.listFile(rounds);
    for (auto _ : state) {
        const double before = kx::bench::childCpuSeconds();
        benchmark::DoNotOptimize(runCommand("llvm-undname-14 < " + list + " 2>/dev/null").size());
        state.SetIterationTime(kx::bench::childCpuSeconds() - before);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.names.size() * rounds));
}
BENCHMARK(llvmUndnameCorpus)->Arg(50)->Arg(250)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    return kx::bench::runWithRatios(
        argc, argv, "Processor time undecorating the corpus, ours / llvm-undname-14's:",
        [](const kx::bench::RatioReporter& reporter) {
            for (const char* rounds : {"50", "250"}) {
                std::printf("%zu names: ", corpus().names.size() * std::stoul(rounds));
                reporter.printRatio(std::string("undecorateCorpus/") + rounds + "/manual_time",
                                    std::string("llvmUndnameCorpus/") + rounds + "/manual_time",
                                    "(goal at most 0.33x, 3x faster)", false);
            }
        });
}
