// Call graph and code flow of a large generated PE32+ (about 50,000
// functions; make_large_pe.py builds it once into $KX_BENCH_DIR or /tmp).
// Counters: decoded instructions per second and the process's peak memory.
#include "ImageHosts.h"

#include "analysis/CallGraphBuilder.h"
#include "analysis/X86CodeFlowBuilder.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

std::shared_ptr<const kx::Bytes> largeImage() {
    static const std::shared_ptr<const kx::Bytes> image = [] {
        const char* folder = std::getenv("KX_BENCH_DIR");
        const std::string dir = std::string(folder ? folder : "/tmp") + "/kx-large-pe";
        const std::string command = std::string("python3 '") + KX_BENCH_SOURCE_DIR + "/make_large_pe.py' '" + dir + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot build the large image");
        std::ifstream in(dir + "/large.exe", std::ios::binary);
        return std::make_shared<const kx::Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return image;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CallGraph(benchmark::State& state) {
    const auto bytes = largeImage();
    const auto host = std::make_shared<kx::test::PEHost>(*bytes);
    std::int64_t instructions = 0;
    std::int64_t functions = 0;
    for (auto _ : state) {
        const auto graph = kx::CallGraphBuilder(bytes, host).run([](std::int64_t) { return true; });
        instructions += graph->instructionCount;
        functions = graph->functionCount;
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["functions"] = static_cast<double>(functions);
    state.counters["peak MB"] = peakMegabytes();
}
BENCHMARK(BM_CallGraph)->Unit(benchmark::kMillisecond);

void BM_CodeFlow(benchmark::State& state) {
    const auto bytes = largeImage();
    const auto host = std::make_shared<kx::test::PEHost>(*bytes);
    std::int64_t instructions = 0;
    for (auto _ : state) {
        const kx::CodeFlowAnalysis flow = kx::X86CodeFlowBuilder::buildCodeFlow(bytes, host);
        instructions += static_cast<std::int64_t>(flow.instructions.size());
        state.counters["streams"] = static_cast<double>(flow.streamInitialState.size());
        state.counters["anchors"] = static_cast<double>(flow.anchorStates.size());
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["peak MB"] = peakMegabytes();
}
BENCHMARK(BM_CodeFlow)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
BENCHMARK_MAIN();
