// Undecorates the decorated names of the corpus object files, beside
// llvm-undname over the same list in the same run.
#include "debuginfo/NameUndecorator.h"

#include "BenchCommand.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kx::bench::runCommand;

struct Corpus {
    std::string folder;
    std::string listFile;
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
        listFile = folder + "/names.txt";
        FILE* file = fopen(listFile.c_str(), "w");
        // Repeat the list so that process start-up does not dominate the reference's time.
        for (int round = 0; round < 50; ++round) {
            for (const auto& name : names) fprintf(file, "%s\n", name.c_str());
        }
        fclose(file);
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

void undecorateCorpus(benchmark::State& state) {
    const auto& names = corpus().names;
    for (auto _ : state) {
        for (const auto& name : names) benchmark::DoNotOptimize(kx::NameUndecorator::undecorateName(name));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}
BENCHMARK(undecorateCorpus)->Unit(benchmark::kMicrosecond);

void llvmUndnameCorpus(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) benchmark::DoNotOptimize(runCommand("llvm-undname-14 < " + c.listFile + " 2>/dev/null").size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.names.size() * 50));
}
BENCHMARK(llvmUndnameCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
