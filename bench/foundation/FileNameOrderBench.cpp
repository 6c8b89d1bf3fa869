// Ordering the names of a big folder, repeated in one process and as the
// first order of a fresh process (what is built once per process included):
// 24,000 names mixing Latin with accents, Cyrillic, Greek, CJK and Arabic
// words, 24,000 random Latin names, and 20,000 names of three Latin shapes.

#include "foundation/FileNameOrder.h"

#include "BenchCommand.h"
#include "FolderNames.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <filesystem>
#include <sys/resource.h>
#include <string>
#include <string_view>
#include <vector>

namespace kx {
namespace {

enum class NameKind { Mixed, Latin, Shapes };
constexpr const char* kKindNames[] = {"mixed", "latin", "shapes"};

// The names as a listing holds them: one after another in memory, in the
// order of the folder's index (by code point, ASCII letters upper-cased).
struct Folder {
    std::string text;
    std::vector<std::string_view> names;
};

// Mixed and Latin: as the folder listing benchmark makes them. Shapes:
// "File N.txt", "report-N.DAT" and "\xC3\x9C" "bung_N".
Folder makeFolder(NameKind kind) {
    std::vector<std::string> names;
    if (kind != NameKind::Shapes) {
        names = bench::randomFolderNames(24000, kind == NameKind::Mixed);
    } else {
        for (int i = 1; i <= 20000; ++i)
            names.push_back(i % 3 == 0   ? std::string("File ") + std::to_string(i) + ".txt"
                            : i % 3 == 1 ? std::string("report-") + std::to_string(i) + ".DAT"
                                         : std::string("\xC3\x9C" "bung_") + std::to_string(i));
    }
    auto upper = [](std::string name) {
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return name;
    };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
    Folder folder;
    for (const std::string& name : names) folder.text += name;
    std::size_t at = 0;
    for (const std::string& name : names) {
        folder.names.emplace_back(folder.text.data() + at, name.size());
        at += name.size();
    }
    return folder;
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The processor time of one order of the names, and the page faults it took.
double timeOrder(const Folder& folder, long* faults = nullptr) {
    const long faultsBefore = pageFaults();
    const double before = processCpuSeconds();
    benchmark::DoNotOptimize(fileNameOrder(folder.names).data());
    const double seconds = processCpuSeconds() - before;
    if (faults) *faults = pageFaults() - faultsBefore;
    return seconds;
}

void repeatedOrder(benchmark::State& state) {
    const Folder folder = makeFolder(static_cast<NameKind>(state.range(0)));
    timeOrder(folder);
    for (auto _ : state) state.SetIterationTime(timeOrder(folder));
}

// This program again, ordering once.
void firstOrder(benchmark::State& state) {
    const std::string command = std::string("exec '") + std::filesystem::read_symlink("/proc/self/exe").string() + "'" +
                                " --order-once " + kKindNames[state.range(0)];
    long allFaults = 0;
    for (auto _ : state) {
        double seconds = 0;
        long faults = 0;
        if (std::sscanf(bench::runCommand(command).c_str(), "%lf %ld", &seconds, &faults) != 2) {
            state.SkipWithError("the child said no time");
            break;
        }
        state.SetIterationTime(seconds);
        allFaults += faults;
    }
    state.counters["faults"] = benchmark::Counter(static_cast<double>(allFaults), benchmark::Counter::kAvgIterations);
}

BENCHMARK(repeatedOrder)->Unit(benchmark::kMillisecond)->UseManualTime()->DenseRange(0, 2)->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(firstOrder)->Unit(benchmark::kMillisecond)->UseManualTime()->DenseRange(0, 2)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace
} // namespace kx

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--order-once") == 0) {
        for (int kind = 0; kind < 3; ++kind)
            if (std::strcmp(argv[2], kx::kKindNames[kind]) == 0) {
                const kx::Folder folder = kx::makeFolder(static_cast<kx::NameKind>(kind));
                // Making the names freed thousands of small blocks, which the
                // next large allocation would gather first: gathered here, as
                // they are no cost of the order.
                malloc_trim(0);
                long faults = 0;
                const double seconds = kx::timeOrder(folder, &faults);
                std::printf("%.6f %ld\n", seconds, faults);
                return 0;
            }
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
