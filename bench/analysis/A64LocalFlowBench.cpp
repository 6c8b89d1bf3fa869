// Local flow of one generated 2,000-instruction ARM64 function (goal: under 5 ms), and a state
// query answered from the cached flow.
#include "A64TestSupport.h"

#include <benchmark/benchmark.h>

namespace {

using kx::test::A64WordSource;

// Prologue, then blocks of arithmetic, stack loads and stores, forward branches, a call and now
// and then a loop back to the block's start; epilogue.
std::vector<std::uint32_t> generatedFunction(std::size_t count) {
    std::vector<std::uint32_t> code{0xA9BD7BFD, 0x910003FD}; // stp x29, x30, [sp, #-48]!; mov x29, sp
    int block = 0;
    while (code.size() + 16 < count) {
        const std::size_t start = code.size();
        for (std::uint32_t word : {
                 0xF9400FE0u, // ldr x0, [sp, #24]
                 0x8B000021u, // add x1, x1, x0
                 0xCA010C42u, // eor x2, x2, x1, lsl #3
                 0xF101905Fu, // cmp x2, #100
                 0x5400004Bu, // b.lt #8
                 0xD1000463u, // sub x3, x3, #1
                 0xF9000FE0u, // str x0, [sp, #24]
                 0x9B027C24u, // mul x4, x1, x2
                 0xB5000061u, // cbnz x1, #12
                 0x94040000u, // bl #0x100000
                 0xA90153F3u, // stp x19, x20, [sp, #16]
                 0xA94153F3u, // ldp x19, x20, [sp, #16]
             })
            code.push_back(word);
        if (++block % 10 == 0) {
            // b.ne back to the block's start
            const std::int32_t back = -static_cast<std::int32_t>(code.size() - start);
            code.push_back(0x54000001u | (static_cast<std::uint32_t>(back) & 0x7FFFF) << 5);
        }
    }
    while (code.size() + 2 < count) code.push_back(0x91000400); // add x0, x0, #1
    code.push_back(0xA8C37BFD); // ldp x29, x30, [sp], #48
    code.push_back(0xD65F03C0); // ret
    return code;
}

void BM_A64LocalFlow2000(benchmark::State& state) {
    const A64WordSource source(generatedFunction(2000));
    for (auto _ : state) {
        const kx::A64LocalFlow flow = kx::A64LocalFlow::build(source.base, source.base, source.starts, source);
        benchmark::DoNotOptimize(flow.covered.size());
    }
    state.counters["instructions"] = double(source.words.size());
}
BENCHMARK(BM_A64LocalFlow2000)->Unit(benchmark::kMillisecond);

void BM_A64StateQueryCached(benchmark::State& state) {
    A64WordSource source(generatedFunction(2000));
    const std::uint64_t last = source.base + 4 * (source.words.size() - 2);
    source.at(last); // builds and caches the flow
    for (auto _ : state) benchmark::DoNotOptimize(source.at(last));
}
BENCHMARK(BM_A64StateQueryCached)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
