#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kx::bench {

// Keeps each benchmark's times (the median when repeated) and prints the
// ratios of ours to the peer's at the end. A benchmark that runs its peer in
// a child process reports the child's processor time as its manual time, so
// "time" compares the time the benchmark reports and "CPU" the processor
// time of this process's thread.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || median)) {
                times_[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints ours / peer's on the time the benchmarks report, and on their
    // CPU time when both measure their own thread's; the goal in words.
    void printRatio(const std::string& ours, const std::string& peer, const char* goal = "",
                    bool cpuToo = true) const {
        const auto a = times_.find(ours), b = times_.find(peer);
        if (a == times_.end() || b == times_.end() || b->second.time <= 0) return;
        std::printf("%-44s / %-34s time %6.2fx", ours.c_str(), peer.c_str(), a->second.time / b->second.time);
        if (cpuToo && b->second.cpu > 0) std::printf("  CPU %6.2fx", a->second.cpu / b->second.cpu);
        std::printf("  %s\n", goal);
    }

    // Prints how many times faster ours is: the peer's time / ours, on the
    // time and on the CPU time the benchmarks report.
    void printSpeedup(const std::string& ours, const std::string& peer, const char* goal = "") const {
        const auto a = times_.find(ours), b = times_.find(peer);
        if (a == times_.end() || b == times_.end() || a->second.time <= 0 || a->second.cpu <= 0) return;
        std::printf("%-44s vs %-34s time %6.2fx  CPU %6.2fx faster  %s\n", ours.c_str(), peer.c_str(),
                    b->second.time / a->second.time, b->second.cpu / a->second.cpu, goal);
    }

private:
    struct Times {
        double time = 0;
        double cpu = 0;
    };
    std::map<std::string, Times> times_;
};

// main() of a benchmark program that prints ratios after the runs: `ratios`
// is called with the reporter once every benchmark has run.
template <typename PrintRatios>
int runWithRatios(int argc, char** argv, const char* heading, PrintRatios ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%s\n", heading);
    ratios(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace kx::bench
