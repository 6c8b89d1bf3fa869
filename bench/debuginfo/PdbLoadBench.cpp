// Loads the PDB of a generated program with thousands of functions, beside
// llvm-pdbutil dumping the symbols and types of the same file in the same run;
// each side's time is its processor time (ours of this process, the tool's of
// its child processes), and the ratio is printed at the end.
// KX_BENCH_PDB_FUNCTIONS sets the number of functions (default 4000, a PDB of
// about 3.4 MB; 60000 makes one of about 48 MB).
#include "debuginfo/PDBLocator.h"
#include "executables/ExecutableInspector.h"

#include "BenchCommand.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using kx::bench::childCpuSeconds;
using kx::bench::ownCpuSeconds;
using kx::bench::runCommand;

// An unset variable gives 4000; a set one is raised to at least 40, which also catches text that
// atoi reads as 0. Forty is also the fewest groups used below, so no group is left without a
// function.
int functionCount() {
    const char* count = std::getenv("KX_BENCH_PDB_FUNCTIONS");
    return count ? std::max(40, std::atoi(count)) : 4000;
}

struct LargeProgram {
    // The :: is needed, since the member hides the free function of the same name.
    const int functionCount = ::functionCount();
    std::string folder;
    std::string exe;
    std::string pdb;
    kx::ExecutableInspection inspection;
    std::string buildLog;

    LargeProgram() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-bench-pdb-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        const std::string source = folder + "/large.cpp";
        {
            // The inner block closes the stream, so the whole source is written out before the
            // compiler opens it.
            std::ofstream out(source);
            // The link takes no default libraries, so the source brings its own _fltused, memcpy
            // and memset for references the compiler may emit.
            out << "struct Item { int a; double b; const char* name; };\n"
                   "template <typename T, int N> struct Holder { T values[N]; T at(int i) const { return values[i]; } };\n"
                   "extern \"C\" int _fltused = 0;\n"
                   "extern \"C\" void* memcpy(void* d, const void* s, decltype(sizeof 0) n) {\n"
                   "  auto* p = static_cast<unsigned char*>(d); auto* q = static_cast<const unsigned char*>(s);\n"
                   "  while (n--) *p++ = *q++; return d; }\n"
                   "extern \"C\" void* memset(void* d, int c, decltype(sizeof 0) n) {\n"
                   "  auto* p = static_cast<unsigned char*>(d); while (n--) *p++ = static_cast<unsigned char>(c); return d; }\n";
            // One caller per namespace, each calling at most a hundred
            // functions, keeps each frame small (no stack probes to link).
            const int groups = std::max(40, functionCount / 100);
            // Function i goes to namespace i % groups and uses a Holder of i % 16 + 1 ints: with
            // 60000 functions there are 600 groups, and f601 lands in n1 with Holder<int, 10>.
            for (int i = 0; i < functionCount; ++i) {
                out << "namespace n" << i % groups << " { int __stdcall f" << i
                    << "(int a, double b, Item item, const char* text) { int local = a + " << i
                    << "; Holder<int, " << (i % 16 + 1) << "> h{}; return local + h.at(0) + item.a + (text ? 1 : 0) + "
                       "static_cast<int>(b); } }\n";
            }
            for (int group = 0; group < groups; ++group) {
                out << "int call" << group << "() { Item item{1, 2.0, \"x\"}; int total = 0;\n";
                // Steps through the same functions that the modulo above put in this namespace:
                // with 4000 functions and 40 groups, call3 calls f3, f43 and so on to f3963, a
                // hundred in all.
                for (int i = group; i < functionCount; i += groups) {
                    out << "total += n" << group << "::f" << i << "(1, 2.0, item, \"t\");\n";
                }
                out << "return total; }\n";
            }
            out << "extern \"C\" int entry() { int total = 0;\n";
            for (int group = 0; group < groups; ++group) out << "total += call" << group << "();\n";
            out << "return total; }\n";
        }
        // The linker runs only if the compiler succeeds, and both send their errors into buildLog.
        // /Z7 keeps the debug records in the object, from which the linker writes the PDB; the --
        // stops a source path starting with a slash from being taken for an option.
        buildLog = runCommand("cd " + folder + " && clang-cl-14 --target=i686-pc-windows-msvc /nologo /c /Z7 /GS- /Od /Folarge.obj -- " +
            source + " 2>&1 && lld-link-14 /nologo /debug /entry:entry /subsystem:console /nodefaultlib /machine:X86 "
            "/out:large.exe /pdb:large.pdb large.obj 2>&1");
        exe = folder + "/large.exe";
        pdb = folder + "/large.pdb";
        std::ifstream in(exe, std::ios::binary);
        const kx::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        inspection = kx::ExecutableInspector::inspect(bytes);
    }
    ~LargeProgram() {
        // The overload with an error code reports a failed removal instead of throwing, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Built on the first call and shared, so the build runs once, before either benchmark takes its
// first time reading.
LargeProgram& program() {
    static LargeProgram instance;
    return instance;
}

void loadPdb(benchmark::State& state) {
    auto& p = program();
    if (!p.inspection.codeView) {
        fprintf(stderr, "%s\n", p.buildLog.c_str());
        state.SkipWithError("no CodeView record; did clang-cl and lld-link run?");
        return;
    }
    const auto& cv = *p.inspection.codeView;
    const std::vector<std::uint8_t> guid(cv.signature.begin(), cv.signature.end());
    size_t symbolCount = 0;
    for (auto _ : state) {
        const double before = ownCpuSeconds();
        auto outcome = kx::PDBLocator::locate({p.pdb}, guid, cv.age, p.inspection.sections, true);
        symbolCount = outcome.symbols ? outcome.symbols->symbols().size() : 0;
        benchmark::DoNotOptimize(symbolCount);
        // outcome is still alive at this second reading, so freeing the symbols is not part of the
        // time.
        state.SetIterationTime(ownCpuSeconds() - before);
    }
    state.counters["symbols"] = static_cast<double>(symbolCount);
    state.counters["pdb_MB"] = static_cast<double>(std::filesystem::file_size(p.pdb)) / 1e6;
}
BENCHMARK(loadPdb)->Unit(benchmark::kMillisecond)->UseManualTime();

void llvmPdbutilDump(benchmark::State& state) {
    auto& p = program();
    if (!std::filesystem::exists(p.pdb)) {
        state.SkipWithError("no PDB was made");
        return;
    }
    for (auto _ : state) {
        const double before = childCpuSeconds();
        // wc reduces the dump to a count, so this process does not take in the text. runCommand
        // waits for the shell in pclose before the second reading is taken.
        benchmark::DoNotOptimize(runCommand("llvm-pdbutil-14 dump -symbols -types " + p.pdb + " | wc -c").size());
        state.SetIterationTime(childCpuSeconds() - before);
    }
}
BENCHMARK(llvmPdbutilDump)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    return kx::bench::runWithRatios(argc, argv, "Ratio (processor time of ours / llvm-pdbutil's):",
                                    [](const kx::bench::RatioReporter& reporter) {
        // UseManualTime adds /manual_time to the reported names, so these must be the function
        // names plus that suffix.
        reporter.printRatio("loadPdb/manual_time", "llvmPdbutilDump/manual_time", "", false);
    });
}
