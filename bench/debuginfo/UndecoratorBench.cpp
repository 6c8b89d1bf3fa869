// Undecorates two lists of names beside LLVM's demangler (llvm::microsoftDemangle, the library
// llvm-undname calls) in the same process, each timed by this process's processor time:
//   corpus: the decorated names of the corpus object files;
//   pdb: the public names of the PDBs of a program on the C++ standard library, linked for
//        x86_64 and i686, as a PDB load undecorates them.
// Each list is undecorated rounds times per iteration; run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving to interleave the two sides.
#include "debuginfo/NameUndecorator.h"

#include "BenchCommand.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <llvm/Demangle/Demangle.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kx::bench::runCommand;

// Names of the objects the compiler writes for the corpus source.
std::vector<std::string> corpusNames(const std::string& folder) {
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
    return {unique.begin(), unique.end()};
}

// Decorated public names of the PDBs lld-link writes for a program on the standard library.
// The headers are the system's libstdc++ ones; a 32-bit build only lacks glibc's stub list.
std::vector<std::string> pdbNames(const std::string& folder) {
    std::filesystem::create_directories(folder + "/include/gnu");
    std::ofstream(folder + "/include/gnu/stubs-32.h").flush();
    const std::string headers = " -D__GCC_ATOMIC_TEST_AND_SET_TRUEVAL=1 -imsvc " + folder +
                                "/include -imsvc /usr/include/c++/12 -imsvc /usr/include/x86_64-linux-gnu/c++/12"
                                " -imsvc /usr/include -imsvc /usr/include/x86_64-linux-gnu";
    std::vector<std::string> names;
    for (const auto& [target, machine] : {std::pair{"x86_64", "x64"}, std::pair{"i686", "x86"}}) {
        const std::string base = folder + "/library-" + target;
        runCommand(std::string("clang-cl-14 --target=") + target + "-pc-windows-msvc /nologo /c /GR /EHsc /std:c++17" +
                   headers + " /Fo" + base + ".obj -- " KX_FIXTURE_DIR "/debuginfo/StandardLibraryProgram.cpp 2>&1");
        runCommand(std::string("lld-link-14 /machine:") + machine + " /dll /noentry /nodefaultlib /force:unresolved /debug /out:" +
                   base + ".dll " + base + ".obj 2>&1");
        std::istringstream lines(runCommand("llvm-pdbutil-14 dump -publics " + base + ".pdb"));
        std::string line;
        while (std::getline(lines, line)) {
            const auto open = line.find("`?");
            const auto close = open == std::string::npos ? open : line.find('`', open + 1);
            if (close != std::string::npos) names.push_back(line.substr(open + 1, close - open - 1));
        }
    }
    return names;
}

struct Corpora {
    std::string folder;
    std::vector<std::string> corpus;
    std::vector<std::string> pdb;

    Corpora() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        corpus = corpusNames(folder);
        pdb = pdbNames(folder);
        if (const char* dump = std::getenv("KX_BENCH_UNDECORATOR_NAMES")) {
            // The names, for comparing the texts of two builds.
            std::ofstream out(dump);
            for (const auto* list : {&corpus, &pdb})
                for (const auto& name : *list) out << name << '\n';
        }
    }
    ~Corpora() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    const std::vector<std::string>& list(std::int64_t which) const { return which == 0 ? corpus : pdb; }
};

Corpora& corpora() {
    static Corpora instance;
    return instance;
}

constexpr std::int64_t rounds = 50;

// Arguments: the list (0 corpus, 1 pdb).
void undecorateOurs(benchmark::State& state) {
    const auto& names = corpora().list(state.range(0));
    for (auto _ : state) {
        const double before = kx::bench::ownCpuSeconds();
        for (std::int64_t round = 0; round < rounds; ++round)
            for (const auto& name : names) benchmark::DoNotOptimize(kx::NameUndecorator::undecorateName(name));
        state.SetIterationTime(kx::bench::ownCpuSeconds() - before);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size() * rounds));
}
BENCHMARK(undecorateOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// As llvm-undname calls it: one text per name, in a buffer the demangler allocates.
void undecorateLLVM(benchmark::State& state) {
    const auto& names = corpora().list(state.range(0));
    for (auto _ : state) {
        const double before = kx::bench::ownCpuSeconds();
        for (std::int64_t round = 0; round < rounds; ++round)
            for (const auto& name : names) {
                int status = 0;
                char* text = llvm::microsoftDemangle(name.c_str(), nullptr, nullptr, nullptr, &status);
                benchmark::DoNotOptimize(text);
                std::free(text);
            }
        state.SetIterationTime(kx::bench::ownCpuSeconds() - before);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size() * rounds));
}
BENCHMARK(undecorateLLVM)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    return kx::bench::runWithRatios(
        argc, argv, "Processor time undecorating in one process, ours / LLVM's demangler (llvm::microsoftDemangle):",
        [](const kx::bench::RatioReporter& reporter) {
            const char* labels[] = {"corpus", "pdb"};
            for (int which = 0; which < 2; ++which) {
                std::printf("%s, %zu names: ", labels[which], corpora().list(which).size() * rounds);
                reporter.printRatio("undecorateOurs/" + std::to_string(which) + "/manual_time",
                                    "undecorateLLVM/" + std::to_string(which) + "/manual_time",
                                    "(goal at most 0.67x, 1.5x faster)", false);
            }
        });
}
