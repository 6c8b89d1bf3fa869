/*
 * Times one formatMessage call that fills four placeholders: two 64-bit decimals, a zero-padded
 * hexadecimal number and a string.
 */
#include "foundation/MessageFormatter.h"

#include <benchmark/benchmark.h>

static void BM_FormatMessage(benchmark::State& state) {
    for (auto _ : state) {
        auto text = kx::formatMessage("Sector %llu of %llu (%08X): %@", {std::uint64_t{1234567}, std::uint64_t{99999999}, 0xBEEFu, "name"});
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_FormatMessage);

BENCHMARK_MAIN();
