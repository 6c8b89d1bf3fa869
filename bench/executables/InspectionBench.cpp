// Inspection speed of a linked DLL, a linked Mach-O executable and a DOS
// header that spends the whole work budget on its relocation table.
#include "executables/ExecutableFormat.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

namespace {

kx::Bytes seed(const char* name) {
    std::ifstream in(std::string(KX_FIXTURE_DIR) + "/executables/seeds/" + name, std::ios::binary);
    return kx::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void inspectLinkedDLL(benchmark::State& state) {
    const auto bytes = seed("pe64-dll.bin");
    for (auto _ : state) benchmark::DoNotOptimize(kx::inspectExecutable(bytes));
}
BENCHMARK(inspectLinkedDLL);

void inspectMachO(benchmark::State& state) {
    const auto bytes = seed("macho-x86_64.bin");
    for (auto _ : state) benchmark::DoNotOptimize(kx::inspectExecutable(bytes));
}
BENCHMARK(inspectMachO);

void inspectFullBudget(benchmark::State& state) {
    kx::Bytes bytes(0x40 + 4 * 30000, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[6] = 0x30; // 30000 relocations
    bytes[7] = 0x75;
    bytes[8] = 2;
    bytes[24] = 0x40;
    for (auto _ : state) benchmark::DoNotOptimize(kx::inspectExecutable(bytes));
}
BENCHMARK(inspectFullBudget);

} // namespace

BENCHMARK_MAIN();
