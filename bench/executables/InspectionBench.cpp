// Inspection speed of a linked DLL, a linked Mach-O executable, a DOS
// header with a full relocation table, crafted PEs whose exception directory
// is read through a very long section table, and the first open of the
// crafted files in a fresh process.
#include "executables/ExecutableFormat.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

void inspectLongRelocationTable(benchmark::State& state) {
    kx::Bytes bytes(0x40 + 4 * 30000, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[6] = 0x30; // 30000 relocations
    bytes[7] = 0x75;
    bytes[8] = 2;
    bytes[24] = 0x40;
    for (auto _ : state) benchmark::DoNotOptimize(kx::inspectExecutable(bytes));
}
BENCHMARK(inspectLongRelocationTable);

void put(kx::Bytes& b, std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) b[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// PE32+ x64 with many sections, the last of which holds an exception
// directory (1,000,000 entries are 12 MB).
kx::Bytes manySectionsAndRuntimeFunctions(std::size_t sectionCount, std::size_t entryCount) {
    constexpr std::size_t o = 0x58;           // optional header
    constexpr std::size_t t = o + 112 + 128;  // section table
    const std::size_t headerSize = (t + 40 * sectionCount + 0xFFF) & ~std::size_t(0xFFF);
    kx::Bytes b(headerSize + 12 * entryCount, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put(b, 8, 4, 2);
    put(b, 60, 0x40, 4);
    put(b, 0x40, 0x00004550, 4);
    put(b, 0x44, 0x8664, 2);
    put(b, 0x46, sectionCount, 2);
    put(b, 0x54, 112 + 128, 2);
    put(b, o, 0x20B, 2);
    put(b, o + 24, 0x140000000, 8);
    put(b, o + 60, headerSize, 4);
    put(b, o + 108, 16, 4);
    const std::uint32_t pdataRVA = 0x100000 + static_cast<std::uint32_t>(sectionCount - 1) * 0x1000;
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::size_t e = t + 40 * i;
        const bool last = i == sectionCount - 1;
        b[e] = '.';
        b[e + 1] = last ? 'p' : 's';
        put(b, e + 8, last ? 12 * entryCount : 0x1000, 4);
        put(b, e + 12, 0x100000 + i * 0x1000, 4);
        put(b, e + 16, last ? 12 * entryCount : 0, 4);
        put(b, e + 20, last ? headerSize : 0, 4);
        put(b, e + 36, 0x40000040, 4);
    }
    for (std::size_t i = 0; i < entryCount; ++i) {
        const std::size_t e = headerSize + 12 * i;
        put(b, e, 0x1000 + 16 * i, 4);
        put(b, e + 4, 0x1008 + 16 * i, 4);
        put(b, e + 8, pdataRVA, 4); // unwind information read through the table
    }
    put(b, o + 112 + 8 * 3, pdataRVA, 4);
    put(b, o + 112 + 8 * 3 + 4, 12 * entryCount, 4);
    return b;
}

void inspectManySectionsAndRuntimeFunctions(benchmark::State& state) {
    const auto bytes = manySectionsAndRuntimeFunctions(static_cast<std::size_t>(state.range(0)),
                                                       static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(kx::inspectExecutable(bytes));
}
BENCHMARK(inspectManySectionsAndRuntimeFunctions)
    ->Args({20000, 1000000})
    ->Args({96, 1000000})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

// A PE whose DOS header claims the most relocations (e_crlc 65535), with a
// file long enough that the work budget lets all of them be read.
kx::Bytes longRelocationCountOnPE() {
    kx::Bytes b = manySectionsAndRuntimeFunctions(96, 100000);
    put(b, 6, 0xFFFF, 2);
    put(b, 24, 0x40, 2);
    return b;
}

// The first open of a crafted file, as a fresh process sees it: one
// inspection, with the allocator and caches still cold. Run each alone for
// a fresh process, e.g. --benchmark_filter=firstOpen/65535Sections.
// Target: under 50 ms each.
// Page faults are counted too: on a virtual machine each can cost tens of
// microseconds, which then dominates the first open.
// Page faults are exact; times vary with the machine's load. Measured on the
// shared 8-core build VM, pinned to one core (taskset -c 7) that other builds
// also used, load average 17-19; nine interleaved single runs each, min /
// median, against the tree before the section records shrank:
//   20000 sections, 10^6 runtime functions: 856 faults (was 1,246),
//     81 / 132 ms (was 75 / 152);
//   65,535 sections: 793 faults (was 2,072), 57 / 85 ms (was 95 / 153);
//   e_crlc 65535 on a PE: 203 faults (was 270), 21 / 36 ms (was 24 / 38).
// At a load of about 12 the best of three single runs were 41, 27 and 12 ms.
// On the quiet machine (load about 3, pinned to core 7), seven fresh
// processes each, min / median / max: 45.8 / 48.7 / 49.7 ms, 22.9 / 23.7 /
// 25.8 ms and 10.0 / 10.2 / 10.7 ms.
// What 65,535 sections still touch is the 32-byte section records (512
// pages) and the section index's stretches (about 180); 10^6 runtime
// functions take about 550 pages of their compact table; about 70 pages
// are the string tables, which the program loads once at start.
void firstOpen(benchmark::State& state, kx::Bytes (*make)()) {
    const kx::Bytes bytes = make();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) benchmark::DoNotOptimize(kx::inspectExecutable(bytes));
    getrusage(RUSAGE_SELF, &after);
    state.counters["page_faults"] = static_cast<double>(after.ru_minflt - before.ru_minflt);
}
BENCHMARK_CAPTURE(firstOpen, 20000SectionsMillionRuntimeFunctions,
                  [] { return manySectionsAndRuntimeFunctions(20000, 1000000); })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstOpen, 65535Sections, [] { return manySectionsAndRuntimeFunctions(65535, 1); })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstOpen, 65535DOSRelocations, longRelocationCountOnPE)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
