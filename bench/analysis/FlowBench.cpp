// Call graph and code flow of large generated PE32+ images (make_large_pe.py
// builds each once into $KX_BENCH_DIR or /tmp): a growth series over 1, 4 and
// 16 copies of 12,500 functions. Counters: decoded
// instructions per second and the process's peak memory so far. At the end
// the median and the fastest CPU times (steadier than wall time on a shared
// machine), their growth per 4x (linear is 4.0) and the instructions per
// second are printed, then the growth of paired rounds, which a host whose
// speed drifts over minutes moves less. Also the PE analyzer's own first flow
// and its RTTI scan on the 4x image. The code flow is measured twice: runs
// one after another in this process, and first builds in fresh processes.
#include "ImageHosts.h"

#include "analysis/CallGraphBuilder.h"
#include "analysis/ExecutableAnalyzerFactory.h"
#include "analysis/PEAnalyzer.h"
#include "analysis/RTTIVTables.h"
#include "analysis/X86CodeFlowBuilder.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t baseFunctions = 12500;
// Runs per size of each growth series. On a shared host a run is only ever
// slowed, by a spell that can cover several runs in a row: the fastest of
// fifteen finds the undisturbed time where the fastest of seven often does not.
// Where the host itself runs faster or slower for minutes, the paired rounds
// below compare sizes better. KX_BENCH_GROWTH_RUNS sets another number, 1
// for a count of executed instructions under callgrind, which needs no repeats.
int growthRunsFromEnvironment() {
    const char* text = std::getenv("KX_BENCH_GROWTH_RUNS");
    const int runs = text ? std::atoi(text) : 0;
    return runs > 0 ? runs : 15;
}
const int growthRuns = growthRunsFromEnvironment();

// The image with copies times the base number of functions.
std::shared_ptr<const kx::Bytes> largeImage(std::int64_t copies) {
    static std::map<std::int64_t, std::shared_ptr<const kx::Bytes>> images;
    auto& image = images[copies];
    if (image) return image;
    const char* folder = std::getenv("KX_BENCH_DIR");
    const std::string dir = std::string(folder ? folder : "/tmp") + "/kx-large-pe-" + std::to_string(baseFunctions);
    const std::string command = std::string("python3 '") + KX_BENCH_SOURCE_DIR + "/make_large_pe.py' '" + dir + "' " +
                                std::to_string(baseFunctions) + " " + std::to_string(copies) + " >&2";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot build the large image");
    std::ifstream in(dir + (copies == 1 ? "/large.exe" : "/large-x" + std::to_string(copies) + ".exe"),
                     std::ios::binary);
    image = std::make_shared<const kx::Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return image;
}

// Seconds of each run and instructions per run, by operation and copies.
struct Series {
    std::map<std::int64_t, std::vector<double>> seconds;
    std::map<std::int64_t, std::int64_t> instructions;
};
std::map<std::string, Series>& series() {
    static std::map<std::string, Series> all;
    return all;
}

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median and, since a busy machine only ever adds time, the fastest run.
void printGrowth() {
    for (const auto& [name, s] : series()) {
        for (const bool fastest : {false, true}) {
            std::printf("%s, %s:", name.c_str(), fastest ? "fastest" : "median");
            double previous = 0;
            for (const auto& [copies, runs] : s.seconds) {
                const double m = fastest ? *std::min_element(runs.begin(), runs.end()) : median(runs);
                std::printf("  %lldx %.3f s", static_cast<long long>(copies), m);
                if (previous > 0) std::printf(" (%.2fx)", m / previous);
                if (const auto it = s.instructions.find(copies); it != s.instructions.end() && m > 0)
                    std::printf(" %.2f M instr/s", static_cast<double>(it->second) / m / 1e6);
                previous = m;
            }
            std::printf("\n");
        }
    }
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CallGraph(benchmark::State& state) {
    const std::int64_t copies = state.range(0);
    const auto bytes = largeImage(copies);
    const auto host = std::make_shared<kx::test::PEHost>(*bytes);
    Series& record = series()["call graph"];
    std::int64_t instructions = 0;
    std::int64_t functions = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        const auto graph = kx::CallGraphBuilder(bytes, host).run([](std::int64_t) { return true; });
        record.seconds[copies].push_back(cpuSeconds() - start);
        record.instructions[copies] = graph->instructionCount;
        instructions += graph->instructionCount;
        functions = graph->functionCount;
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["functions"] = static_cast<double>(functions);
    state.counters["peak MB"] = peakMegabytes();
}
// One build per run at every size, as the code flow: repeated builds of the small
// images would find the memory of the last one warm, a lone build of the large one never.
BENCHMARK(BM_CallGraph)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Repetitions(growthRuns);

void BM_CodeFlow(benchmark::State& state) {
    const std::int64_t copies = state.range(0);
    const auto bytes = largeImage(copies);
    const auto host = std::make_shared<kx::test::PEHost>(*bytes);
    Series& record = series()["code flow"];
    std::int64_t instructions = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        const kx::CodeFlowAnalysis flow = kx::X86CodeFlowBuilder::buildCodeFlow(bytes, host);
        record.seconds[copies].push_back(cpuSeconds() - start);
        record.instructions[copies] = static_cast<std::int64_t>(flow.instructions.size());
        instructions += static_cast<std::int64_t>(flow.instructions.size());
        state.counters["streams"] = static_cast<double>(flow.streamInitialState.size());
        state.counters["anchors"] = static_cast<double>(flow.anchorStates.size());
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["peak MB"] = peakMegabytes();
}
BENCHMARK(BM_CodeFlow)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Repetitions(growthRuns);

// A first build of the code flow, in a child process of its own, whose
// memory comes new from the system, where builds one after another in one
// process reuse what malloc kept of the last one's smaller allocations.
struct FirstBuild {
    double seconds = 0;
    double peakMegabytes = 0;
    std::int64_t instructions = 0;
};
FirstBuild buildInChild(const std::shared_ptr<const kx::Bytes>& bytes,
                        const std::shared_ptr<const kx::test::PEHost>& host) {
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("no fork");
    if (child == 0) {
        close(channel[0]);
        const double start = cpuSeconds();
        const kx::CodeFlowAnalysis flow = kx::X86CodeFlowBuilder::buildCodeFlow(bytes, host);
        const FirstBuild result{cpuSeconds() - start, peakMegabytes(), static_cast<std::int64_t>(flow.instructions.size())};
        const bool written = write(channel[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    FirstBuild result;
    const bool read = ::read(channel[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the child failed");
    return result;
}

// The code flow as the program builds it, once per image.
void BM_CodeFlowFirstBuild(benchmark::State& state) {
    const std::int64_t copies = state.range(0);
    const auto bytes = largeImage(copies);
    const auto host = std::make_shared<kx::test::PEHost>(*bytes);
    Series& record = series()["code flow, first build"];
    for (auto _ : state) {
        const FirstBuild result = buildInChild(bytes, host);
        state.SetIterationTime(result.seconds);
        record.seconds[copies].push_back(result.seconds);
        record.instructions[copies] = result.instructions;
        state.counters["child peak MB"] = result.peakMegabytes;
    }
}
BENCHMARK(BM_CodeFlowFirstBuild)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->Repetitions(growthRuns)
    ->UseManualTime();

// Growth in paired rounds. The series above compare runs minutes apart, and
// this host's speed drifts over minutes by more than the growth they look
// for (a series' median 1x run once took 40 % longer than its fastest). A round
// builds each size in the order 1x 4x 16x 4x 1x, so that the two builds of
// a size stand as far before the middle of the round as after it, and takes
// its ratios from their means: a steady drift slows both sides alike; the median over the rounds
// leaves out a spell that covers one of them.
enum class GrowthOperation { callGraph, codeFlow, codeFlowFirstBuild };
struct GrowthRatios {
    std::vector<double> fourToOne, sixteenToFour;
};
std::map<std::string, GrowthRatios>& growthRounds() {
    static std::map<std::string, GrowthRatios> all;
    return all;
}

double buildSeconds(GrowthOperation operation, std::int64_t copies) {
    static std::map<std::int64_t, std::shared_ptr<const kx::test::PEHost>> hosts;
    const auto bytes = largeImage(copies);
    auto& host = hosts[copies];
    if (!host) host = std::make_shared<kx::test::PEHost>(*bytes);
    if (operation == GrowthOperation::codeFlowFirstBuild) return buildInChild(bytes, host).seconds;
    // As in the series, the result is freed after the time is taken.
    const double start = cpuSeconds();
    if (operation == GrowthOperation::callGraph) {
        const auto graph = kx::CallGraphBuilder(bytes, host).run([](std::int64_t) { return true; });
        return cpuSeconds() - start;
    }
    const kx::CodeFlowAnalysis flow = kx::X86CodeFlowBuilder::buildCodeFlow(bytes, host);
    return cpuSeconds() - start;
}

void BM_GrowthRound(benchmark::State& state) {
    const auto operation = static_cast<GrowthOperation>(state.range(0));
    const char* name = operation == GrowthOperation::callGraph ? "call graph"
                       : operation == GrowthOperation::codeFlow ? "code flow"
                                                                : "code flow, first build";
    GrowthRatios& ratios = growthRounds()[name];
    for (auto _ : state) {
        const double one = buildSeconds(operation, 1), four = buildSeconds(operation, 4);
        const double sixteen = buildSeconds(operation, 16);
        const double fourAgain = buildSeconds(operation, 4), oneAgain = buildSeconds(operation, 1);
        ratios.fourToOne.push_back((four + fourAgain) / (one + oneAgain));
        ratios.sixteenToFour.push_back(2 * sixteen / (four + fourAgain));
    }
}
BENCHMARK(BM_GrowthRound)
    ->Unit(benchmark::kMillisecond)
    ->Arg(static_cast<int>(GrowthOperation::callGraph))
    ->Arg(static_cast<int>(GrowthOperation::codeFlow))
    ->Arg(static_cast<int>(GrowthOperation::codeFlowFirstBuild))
    ->Iterations(1)
    ->Repetitions(growthRuns);

void printGrowthRounds() {
    for (const auto& [name, ratios] : growthRounds()) {
        std::printf("%s, paired rounds:", name.c_str());
        for (const auto& [label, values] : {std::pair{"4x/1x", &ratios.fourToOne}, std::pair{"16x/4x", &ratios.sixteenToFour}})
            std::printf("  %s median %.2fx (%.2f-%.2f)", label, median(*values),
                        *std::min_element(values->begin(), values->end()),
                        *std::max_element(values->begin(), values->end()));
        std::printf("\n");
    }
}

// The PE analyzer's first flow: the RTTI scan of the data sections, then the
// flow with the analyzer's labels.
void BM_AnalyzerCodeFlow(benchmark::State& state) {
    const auto bytes = largeImage(4);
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
    const auto bytes = largeImage(4);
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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("CPU time per run, growth per 4x in parentheses:\n");
    printGrowth();
    printGrowthRounds();
    return 0;
}
