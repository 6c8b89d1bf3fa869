// Assembling one typed line (the patch sheet does it as the user types; the goal is under
// 5 ms a line), over the lines of the round-trip corpus.
//   build/bench/isa_arm64/bench_isa_arm64_assembler

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "isa/arm64/A64Assembler.h"
#include "isa/arm64/A64InstructionSet.h"

namespace {

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        std::ifstream in(KX_SOURCE_DIR "/tests/isa_arm64/assembler-lines.txt");
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#') out.push_back(line);
        return out;
    }();
    return lines;
}

void BM_AssembleOneLine(benchmark::State& state) {
    const auto& lines = corpus();
    if (lines.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    kx::A64InstructionSet::table();
    const kx::A64Assembler assembler;
    assembler.assemble("nop", 0); // the form index, built once
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(assembler.assemble(lines[next], 0x10000).size());
        next = (next + 1) % lines.size();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_AssembleOneLine)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
