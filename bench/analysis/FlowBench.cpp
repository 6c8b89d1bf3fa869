// Call graph and code flow of a large generated PE32+ (about 50,000
// functions; make_large_pe.py builds it once into $KX_BENCH_DIR or /tmp).
// Counters: decoded instructions per second and the process's peak memory.
// Also the PE analyzer's own first flow and its RTTI scan.
#include "ImageHosts.h"

#include "analysis/CallGraphBuilder.h"
#include "analysis/ExecutableAnalyzerFactory.h"
#include "analysis/PEAnalyzer.h"
#include "analysis/RTTIVTables.h"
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

// The PE analyzer's first flow: the RTTI scan of the data sections, then the
// flow with the analyzer's labels.
void BM_AnalyzerCodeFlow(benchmark::State& state) {
    const auto bytes = largeImage();
    const auto analyzer = kx::makeExecutableAnalyzer(*kx::inspectExecutable(*bytes));
    std::int64_t labels = 0;
    for (auto _ : state) {
        const auto built = analyzer->withCodeFlow(bytes);
        labels = static_cast<std::int64_t>(dynamic_cast<const kx::PEAnalyzer&>(*built).x86CodeFlow()->labels.size());
    }
    state.counters["labels"] = static_cast<double>(labels);
    state.counters["peak MB"] = peakMegabytes();
}
BENCHMARK(BM_AnalyzerCodeFlow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RTTIScan(benchmark::State& state) {
    const auto bytes = largeImage();
    const auto analyzer = kx::makeExecutableAnalyzer(*kx::inspectExecutable(*bytes));
    const auto& pe = dynamic_cast<const kx::PEAnalyzer&>(*analyzer);
    const auto memory = *pe.imageMemory(bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(kx::RTTIVTables::find(memory, pe.inspection().sections, bytes->size(), true));
    state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes->size()) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RTTIScan)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
