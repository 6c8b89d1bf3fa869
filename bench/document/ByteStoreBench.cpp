// The document byte store on large files: opening to the first screen,
// typing in the middle, saving beside `cp` of the same file, and the memory
// the process needs for all of it. Each prints its ratio to its goal (below
// 1 meets it); the save also prints its ratio to `cp` and to `cp` + sync.
//
// Files go to a private folder under $TMPDIR (default /tmp): a sparse 6 GiB
// file, a 2 GiB file of real data and its copies (about 6 GiB of disk).

#include "document/ByteSearch.h"
#include "document/ByteStoreSectorSource.h"
#include "document/DocumentFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// One screen of a large window: 60 rows of 32 bytes.
constexpr std::int64_t kScreenBytes = 60 * 32;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Files {
    fs::path folder;
    fs::path sparse;  // 6 GiB, no data written
    fs::path data;    // 2 GiB of random bytes

    Files() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "kx-bytestore-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        sparse = folder / "sparse.bin";
        data = folder / "data.bin";
        const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(6 * kGiB)) != 0) std::abort();
        ::close(fd);
        writeRandom(data, 2 * kGiB);
    }
    ~Files() { fs::remove_all(folder); }

    static void writeRandom(const fs::path& path, std::uint64_t size) {
        kx::Bytes block(std::size_t{8} << 20);
        std::mt19937_64 rng(1);
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        for (std::uint64_t done = 0; done < size; done += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const auto v = rng();
                std::memcpy(block.data() + i, &v, 8);
            }
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
        }
        ::close(fd);
    }
};

Files& files() {
    static Files f;
    return f;
}

std::shared_ptr<kx::ByteStore> open(const fs::path& path) {
    auto opening = kx::openDocumentFile(path);
    if (!opening.store) std::abort();
    return opening.store;
}

// Scattered one-byte overwrites and inserts, the same for every run.
void scatterEdits(kx::ByteStore& store, int count) {
    std::mt19937_64 rng(9);
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(store.size()));
        const std::uint8_t byte = static_cast<std::uint8_t>(rng());
        store.replace(at, i % 2 == 0 ? at + 1 : at, kx::ByteView(&byte, 1));
    }
}

// Times each iteration by hand, so that the mean can be set against a goal.
template <typename Step>
void timeAgainstGoal(benchmark::State& state, double goalSeconds, const char* counter, Step step) {
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        step();
        const double elapsed = seconds(Clock::now() - start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    state.counters[counter] = total / static_cast<double>(state.iterations()) / goalSeconds;
}

void BM_OpenSixGiBToFirstScreen(benchmark::State& state) {
    const auto& f = files();
    timeAgainstGoal(state, 0.2, "ratio_to_0.2s_goal", [&] {
        auto store = open(f.sparse);
        benchmark::DoNotOptimize(store->read(0, kScreenBytes));
    });
}
BENCHMARK(BM_OpenSixGiBToFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InsertByteInTheMiddleOfTwoGiB(benchmark::State& state) {
    auto store = open(files().sparse);
    store->replace(0, static_cast<std::int64_t>(4 * kGiB), {});  // 2 GiB left
    scatterEdits(*store, 1000);
    const std::uint8_t byte = 0x41;
    timeAgainstGoal(state, 1e-3, "ratio_to_1ms_goal",
                    [&] { store->replace(store->size() / 2, store->size() / 2, kx::ByteView(&byte, 1)); });
    state.counters["pieces"] = static_cast<double>(store->snapshot().pieceCount());
}
BENCHMARK(BM_InsertByteInTheMiddleOfTwoGiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One save of the 2 GiB file with 1,000 edits, then `cp` of the same file
// and `cp` followed by a sync of the copy, each from a warm page cache and
// with no earlier writes still going to the disk. A save syncs its file
// before it renames it, so `cp` + sync is the like-for-like figure.
void BM_SaveTwoGiBWithThousandEditsBesideCp(benchmark::State& state) {
    const auto& f = files();
    const fs::path target = f.folder / "saved.bin";
    const fs::path copy = f.folder / "copied.bin";
    auto run = [](const std::string& command) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) std::abort();
        return seconds(Clock::now() - start);
    };
    const std::string quotedData = "'" + f.data.string() + "'";
    const std::string quotedCopy = "'" + copy.string() + "'";
    run("cat " + quotedData + " > /dev/null");
    double save = 0, cp = 0, cpSync = 0;
    for (auto _ : state) {
        fs::copy_file(f.data, target, fs::copy_options::overwrite_existing);
        auto store = open(target);
        scatterEdits(*store, 1000);
        ::sync();
        const auto start = Clock::now();
        const auto outcome = kx::saveDocumentFile(store->snapshot(), target);
        save = seconds(Clock::now() - start);
        if (outcome.kind != kx::DocumentSaveOutcome::Kind::saved) std::abort();
        state.SetIterationTime(save);
        fs::remove(copy);
        ::sync();
        cp = run("cp " + quotedData + " " + quotedCopy);
        fs::remove(copy);
        ::sync();
        cpSync = run("cp " + quotedData + " " + quotedCopy + " && sync " + quotedCopy);
    }
    fs::remove(copy);
    fs::remove(target);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kGiB));
    state.counters["cp_s"] = cp;
    state.counters["cp_sync_s"] = cpSync;
    state.counters["ratio_to_cp"] = save / cp;
    state.counters["ratio_to_cp_sync"] = save / cpSync;
    state.counters["ratio_to_1.5x_cp_goal"] = save / (1.5 * cp);
}
BENCHMARK(BM_SaveTwoGiBWithThousandEditsBesideCp)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

// The 6 GiB file open and edited: thousands of edits, screens read all over
// it, and one search through the whole of it. Reports the process's peak
// resident memory so far (every benchmark above included).
void BM_PeakMemoryWithSixGiBOpenAndEdited(benchmark::State& state) {
    for (auto _ : state) {
        auto store = open(files().sparse);
        scatterEdits(*store, 10000);
        std::mt19937_64 rng(3);
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(store->read(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(store->size())), kScreenBytes));
        kx::ByteStoreSectorSource source(store->snapshot());
        const kx::Bytes pattern{0x4B, 0x58, 0x21, 0x07};
        benchmark::DoNotOptimize(kx::findPatternInSource(source, pattern, 0, kx::HexSearchDirection::forward, store->size(),
                                                         kx::searchChunkSize, static_cast<std::int64_t>(pattern.size()) - 1));
    }
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const double megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["peak_rss_MB"] = megabytes;
    state.counters["ratio_to_200MB_goal"] = megabytes / 200.0;
}
BENCHMARK(BM_PeakMemoryWithSixGiBOpenAndEdited)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
