// The search bar's search through a document over a large file (read chunk
// by chunk from the file, as the search runs in the background), beside a
// loop that preads the file 4 MiB at a time into a page-aligned buffer and
// memmem()s each piece, and beside `cat FILE > /dev/null`, the page cache's
// own pace. The file is read once first, so all read from the page cache.
// Wall-clock time is what the ratios take; CPU time is the whole process's,
// since the search reads on two threads. Run interleaved and repeated:
//   bench_document_search --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// The file (1 GiB by default, KX_BENCH_SEARCH_MIB sets it) goes to a private
// folder under $TMPDIR (default /tmp).

#include "document/ByteSearch.h"
#include "document/ByteStoreSectorSource.h"
#include "document/DocumentFile.h"

#include "CatBaseline.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const kx::Bytes kPattern{0x4B, 0x58, 0x21, 0x07, 0xC3, 0x19, 0xE5, 0x6A};

// Random bytes with the pattern only in the last 8 bytes.
struct File {
    fs::path folder;
    fs::path path;
    std::uint64_t size = 0;

    File() {
        const char* mib = std::getenv("KX_BENCH_SEARCH_MIB");
        size = std::uint64_t(mib ? std::max(1, std::atoi(mib)) : 1024) << 20;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "kx-search-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        path = folder / "data.bin";
        kx::Bytes block(std::size_t{8} << 20);
        std::mt19937_64 rng(5);
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        for (std::uint64_t done = 0; done < size; done += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const auto v = rng();
                std::memcpy(block.data() + i, &v, 8);
            }
            if (done + block.size() >= size) std::memcpy(block.data() + block.size() - kPattern.size(), kPattern.data(), kPattern.size());
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
        }
        ::close(fd);
    }
    ~File() { fs::remove_all(folder); }
};

File& file() {
    static File f;
    return f;
}

// pread 4 MiB at a time into one page-aligned buffer, keeping the last n - 1 bytes of
// each piece before the next, and memmem() over it.
std::int64_t preadMemmem(const fs::path& path) {
    constexpr std::size_t chunk = std::size_t{4} << 20;
    const std::size_t keep = kPattern.size() - 1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    // The carry goes in the page before the one the reads start on.
    constexpr std::size_t page = 4096;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> storage(
        static_cast<std::uint8_t*>(std::aligned_alloc(page, page + chunk)), &std::free);
    if (!storage || keep > page) std::abort();
    std::size_t carry = 0;
    std::uint64_t offset = 0;
    std::int64_t found = -1;
    for (;;) {
        std::uint8_t* const read = storage.get() + page;
        const ssize_t n = ::pread(fd, read, chunk, static_cast<off_t>(offset));
        if (n <= 0) break;
        std::uint8_t* const buffer = read - carry;
        const std::size_t length = carry + static_cast<std::size_t>(n);
        if (const void* hit = memmem(buffer, length, kPattern.data(), kPattern.size())) {
            found = static_cast<std::int64_t>(offset - carry) + (static_cast<const std::uint8_t*>(hit) - buffer);
            break;
        }
        carry = std::min(keep, length);
        std::memmove(read - carry, buffer + length - carry, carry);
        offset += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return found;
}

void BM_PreadMemmem(benchmark::State& state) {
    const auto& f = file();
    const auto expected = static_cast<std::int64_t>(f.size - kPattern.size());
    for (auto _ : state) {
        if (preadMemmem(f.path) != expected) state.SkipWithError("memmem missed the pattern");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void BM_SearchDocument(benchmark::State& state) {
    const auto& f = file();
    const auto expected = static_cast<std::int64_t>(f.size - kPattern.size());
    auto opening = kx::openDocumentFile(f.path);
    if (!opening.store) {
        state.SkipWithError("the document did not open");
        return;
    }
    for (auto _ : state) {
        kx::ByteStoreSectorSource source(opening.store->snapshot());
        const auto result = kx::findPatternInSource(source, kPattern, 0, kx::HexSearchDirection::forward,
                                                    opening.store->size(), kx::searchChunkSize,
                                                    static_cast<std::int64_t>(kPattern.size()) - 1);
        if (result.position != expected) state.SkipWithError("the search missed the pattern");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void BM_CatFile(benchmark::State& state) {
    kx::bench::timeCat(state, {file().path.string()});
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file().size));
}

} // namespace

BENCHMARK(BM_PreadMemmem)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SearchDocument)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_CatFile)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Into the page cache before the first timing.
    preadMemmem(file().path);
    return kx::bench::runWithRatios(argc, argv, "Ratios (ours / pread + memmem, and each / cat):",
                                    [](const kx::bench::RatioReporter& reporter) {
        reporter.printRatio("BM_SearchDocument/process_time/real_time", "BM_PreadMemmem/process_time/real_time",
                            "goal: CPU <= 1.5x");
        reporter.printRatio("BM_SearchDocument/process_time/real_time", "BM_CatFile/real_time", "goal <= 1.25x", false);
        reporter.printRatio("BM_PreadMemmem/process_time/real_time", "BM_CatFile/real_time", "", false);
    });
}
