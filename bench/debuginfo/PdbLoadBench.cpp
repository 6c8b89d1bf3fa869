// Loads the PDB of a generated program with thousands of functions, beside
// llvm-pdbutil dumping the symbols and types of the same file in the same run.
#include "debuginfo/PDBLocator.h"
#include "executables/ExecutableInspector.h"

#include "BenchCommand.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using kx::bench::runCommand;

struct LargeProgram {
    static constexpr int functionCount = 4000;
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
            std::ofstream out(source);
            out << "struct Item { int a; double b; const char* name; };\n"
                   "template <typename T, int N> struct Holder { T values[N]; T at(int i) const { return values[i]; } };\n"
                   "extern \"C\" int _fltused = 0;\n"
                   "extern \"C\" void* memcpy(void* d, const void* s, decltype(sizeof 0) n) {\n"
                   "  auto* p = static_cast<unsigned char*>(d); auto* q = static_cast<const unsigned char*>(s);\n"
                   "  while (n--) *p++ = *q++; return d; }\n"
                   "extern \"C\" void* memset(void* d, int c, decltype(sizeof 0) n) {\n"
                   "  auto* p = static_cast<unsigned char*>(d); while (n--) *p++ = static_cast<unsigned char>(c); return d; }\n";
            for (int i = 0; i < functionCount; ++i) {
                out << "namespace n" << i % 40 << " { int __stdcall f" << i
                    << "(int a, double b, Item item, const char* text) { int local = a + " << i
                    << "; Holder<int, " << (i % 16 + 1) << "> h{}; return local + h.at(0) + item.a + (text ? 1 : 0) + "
                       "static_cast<int>(b); } }\n";
            }
            // One caller per namespace keeps each frame small.
            for (int group = 0; group < 40; ++group) {
                out << "int call" << group << "() { Item item{1, 2.0, \"x\"}; int total = 0;\n";
                for (int i = group; i < functionCount; i += 40) {
                    out << "total += n" << group << "::f" << i << "(1, 2.0, item, \"t\");\n";
                }
                out << "return total; }\n";
            }
            out << "extern \"C\" int entry() { int total = 0;\n";
            for (int group = 0; group < 40; ++group) out << "total += call" << group << "();\n";
            out << "return total; }\n";
        }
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
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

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
        auto outcome = kx::PDBLocator::locate({p.pdb}, guid, cv.age, p.inspection.sections, true);
        symbolCount = outcome.symbols ? outcome.symbols->symbols().size() : 0;
        benchmark::DoNotOptimize(symbolCount);
    }
    state.counters["symbols"] = static_cast<double>(symbolCount);
}
BENCHMARK(loadPdb)->Unit(benchmark::kMillisecond)->UseRealTime();

void llvmPdbutilDump(benchmark::State& state) {
    auto& p = program();
    for (auto _ : state) {
        benchmark::DoNotOptimize(runCommand("llvm-pdbutil-14 dump -symbols -types " + p.pdb + " | wc -c").size());
    }
}
BENCHMARK(llvmPdbutilDump)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
