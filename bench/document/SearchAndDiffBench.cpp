// Byte search and comparison, each beside the C library primitive doing the
// same job on the same bytes (memmem / memcmp), and the file window's
// comparison of two files beside `cmp -l` on the same files; the ratios are
// printed at the end.

#include "document/ByteDiff.h"
#include "document/ByteSearch.h"
#include "document/DiffModel.h"
#include "document/DocumentFile.h"
#include "foundation/ManualExecutor.h"

#include "CatBaseline.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kSize = std::size_t{1} << 30;
constexpr std::size_t kRepetitiveSize = std::size_t{64} << 20;
const kx::Bytes kPattern{0x4B, 0x58, 0x21, 0x07, 0xC3, 0x19, 0xE5, 0x6A};

// Random bytes with the pattern at both ends: a forward search from offset 1
// and a backward search from just before the last copy each cross the whole
// buffer before they find the copy at the far end.
const kx::Bytes& haystack() {
    static const kx::Bytes bytes = [] {
        kx::Bytes b(kSize);
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
            const auto v = rng();
            std::memcpy(b.data() + i, &v, 8);
        }
        std::copy(kPattern.begin(), kPattern.end(), b.begin());
        std::copy(kPattern.begin(), kPattern.end(), b.end() - static_cast<std::ptrdiff_t>(kPattern.size()));
        if (memmem(b.data() + 1, b.size() - 1, kPattern.data(), kPattern.size()) !=
            b.data() + b.size() - kPattern.size()) {
            std::fprintf(stderr, "the pattern occurs by chance inside the random bytes\n");
            std::abort();
        }
        return b;
    }();
    return bytes;
}

// A copy of the haystack with a few thousand scattered differences.
const kx::Bytes& changedCopy() {
    static const kx::Bytes bytes = [] {
        kx::Bytes b = haystack();
        std::mt19937_64 rng(7);
        for (int i = 0; i < 4000; ++i) b[rng() % b.size()] ^= 0xFF;
        return b;
    }();
    return bytes;
}

// Zeros, and a pattern of zeros with one other byte in its middle: every
// position looks like a match until the middle.
const kx::Bytes& zeros() {
    static const kx::Bytes bytes(kRepetitiveSize, 0);
    return bytes;
}

kx::Bytes zerosWithOneByte(std::size_t n) {
    kx::Bytes pattern(n, 0);
    pattern[n / 2] = 1;
    return pattern;
}

void setBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_MemmemForward(benchmark::State& state) {
    const auto& h = haystack();
    for (auto _ : state) {
        const void* hit = memmem(h.data() + 1, h.size() - 1, kPattern.data(), kPattern.size());
        benchmark::DoNotOptimize(hit);
    }
    setBytes(state, kSize);
}

void BM_FindPatternForward(benchmark::State& state) {
    const auto& h = haystack();
    kx::CancelFlag cancel;
    for (auto _ : state) {
        auto hit = kx::findPattern(kPattern, h, 1, kx::HexSearchDirection::forward, &cancel);
        benchmark::DoNotOptimize(hit);
    }
    setBytes(state, kSize);
}

void BM_FindPatternBackward(benchmark::State& state) {
    const auto& h = haystack();
    kx::CancelFlag cancel;
    const auto start = static_cast<std::int64_t>(h.size() - kPattern.size()) - 1;
    for (auto _ : state) {
        auto hit = kx::findPattern(kPattern, h, start, kx::HexSearchDirection::backward, &cancel);
        benchmark::DoNotOptimize(hit);
    }
    setBytes(state, kSize);
}

void BM_MemmemRepetitive(benchmark::State& state) {
    const auto& h = zeros();
    const auto pattern = zerosWithOneByte(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const void* hit = memmem(h.data(), h.size(), pattern.data(), pattern.size());
        benchmark::DoNotOptimize(hit);
    }
    setBytes(state, kRepetitiveSize);
}

void BM_FindPatternRepetitiveForward(benchmark::State& state) {
    const auto& h = zeros();
    const auto pattern = zerosWithOneByte(static_cast<std::size_t>(state.range(0)));
    kx::CancelFlag cancel;
    for (auto _ : state) {
        auto hit = kx::findPattern(pattern, h, 0, kx::HexSearchDirection::forward, &cancel);
        benchmark::DoNotOptimize(hit);
    }
    setBytes(state, kRepetitiveSize);
}

void BM_FindPatternRepetitiveBackward(benchmark::State& state) {
    const auto& h = zeros();
    const auto pattern = zerosWithOneByte(static_cast<std::size_t>(state.range(0)));
    kx::CancelFlag cancel;
    const auto start = static_cast<std::int64_t>(h.size() - pattern.size());
    for (auto _ : state) {
        auto hit = kx::findPattern(pattern, h, start, kx::HexSearchDirection::backward, &cancel);
        benchmark::DoNotOptimize(hit);
    }
    setBytes(state, kRepetitiveSize);
}

// The difference ranges found with memcmp over 4 KiB blocks, walking bytes
// only inside blocks that differ: the same ranges computeByteDiff gives.
std::vector<kx::ByteRange> memcmpRanges(const kx::Bytes& a, const kx::Bytes& b) {
    std::vector<kx::ByteRange> ranges;
    constexpr std::size_t block = 4096;
    const std::size_t size = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < size) {
        const auto n = std::min(block, size - i);
        if (std::memcmp(a.data() + i, b.data() + i, n) == 0) {
            i += n;
            continue;
        }
        while (a[i] == b[i]) ++i;
        const std::size_t start = i;
        while (i < size && a[i] != b[i]) ++i;
        ranges.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(i)});
    }
    return ranges;
}

void BM_MemcmpDiff(benchmark::State& state) {
    const auto& a = haystack();
    const auto& b = changedCopy();
    if (memcmpRanges(a, b) != kx::computeByteDiff(a, b).ranges) {
        state.SkipWithError("memcmp and computeByteDiff disagree");
        return;
    }
    for (auto _ : state) {
        auto ranges = memcmpRanges(a, b);
        benchmark::DoNotOptimize(ranges);
    }
    setBytes(state, kSize);
}

void BM_ComputeByteDiff(benchmark::State& state) {
    const auto& a = haystack();
    const auto& b = changedCopy();
    for (auto _ : state) {
        auto diff = kx::computeByteDiff(a, b);
        benchmark::DoNotOptimize(diff);
    }
    setBytes(state, kSize);
}

// Two files of the same size in the benchmark's own temporary folder, equal
// but for three bytes; removed at exit.
struct ComparedFiles {
    static constexpr std::size_t kFileSize = std::size_t{1} << 30;
    static constexpr std::size_t kDifferences[] = {1000, kFileSize / 2, kFileSize - 1};
    std::filesystem::path folder, a, b;

    ComparedFiles() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-compare-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        folder = pattern;
        a = folder / "a.bin";
        b = folder / "b.bin";
        std::ofstream outA(a, std::ios::binary), outB(b, std::ios::binary);
        std::mt19937_64 rng(11);
        std::vector<std::uint64_t> block(std::size_t{1} << 17);
        for (std::size_t at = 0; at < kFileSize; at += block.size() * 8) {
            for (auto& v : block) v = rng();
            const auto* bytes = reinterpret_cast<const char*>(block.data());
            const auto n = static_cast<std::streamsize>(block.size() * 8);
            outA.write(bytes, n);
            std::vector<char> changed(bytes, bytes + n);
            for (std::size_t d : kDifferences)
                if (d >= at && d < at + changed.size()) changed[d - at] = static_cast<char>(~changed[d - at]);
            outB.write(changed.data(), n);
        }
        if (!outA || !outB) {
            std::fprintf(stderr, "cannot write the compared files in %s\n", folder.c_str());
            std::abort();
        }
    }
    ~ComparedFiles() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

ComparedFiles& comparedFiles() {
    static ComparedFiles files;
    return files;
}

// cmp -l listing every differing byte; the output goes through a pipe.
void BM_CmpListFiles(benchmark::State& state) {
    const ComparedFiles& files = comparedFiles();
    const std::string command = "cmp -l '" + files.a.string() + "' '" + files.b.string() + "'";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("cannot start cmp");
            return;
        }
        int lines = 0;
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) ++lines;
        pclose(pipe);
        if (lines != static_cast<int>(std::size(ComparedFiles::kDifferences))) {
            state.SkipWithError("cmp did not list the three differences");
            return;
        }
    }
}

// The file window's comparison: the document opened as a file, the other
// file read by the window's model, as Compare does it.
void BM_WindowCompareFiles(benchmark::State& state) {
    const ComparedFiles& files = comparedFiles();
    kx::ManualExecutor executor;
    for (auto _ : state) {
        const kx::DocumentFileOpening document = kx::openDocumentFile(files.a);
        if (!document.store) {
            state.SkipWithError("cannot open the document");
            return;
        }
        kx::DiffModel model(executor);
        model.startComparison(files.b, document.store->snapshot());
        executor.runUntilIdle();
        if (model.diff.get().ranges.size() != std::size(ComparedFiles::kDifferences)) {
            state.SkipWithError("the window's comparison did not find the three differences");
            return;
        }
    }
}

// `cat A B`: the page cache's pace for reading both files.
void BM_CatBothFiles(benchmark::State& state) {
    const ComparedFiles& files = comparedFiles();
    kx::bench::timeCat(state, {files.a.string(), files.b.string()});
}

} // namespace

BENCHMARK(BM_MemmemForward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPatternForward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPatternBackward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemRepetitive)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPatternRepetitiveForward)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPatternRepetitiveBackward)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcmpDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeByteDiff)->Unit(benchmark::kMillisecond);
// Wall-clock time: cmp runs in a process of its own. Both read the files
// from the page cache, which their writing filled.
BENCHMARK(BM_CmpListFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowCompareFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatBothFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return kx::bench::runWithRatios(argc, argv, "Ratios (time of ours / time of the C library doing the same work):",
                                    [](const kx::bench::RatioReporter& reporter) {
        reporter.printRatio("BM_FindPatternForward", "BM_MemmemForward");
        reporter.printRatio("BM_FindPatternBackward", "BM_MemmemForward");
        for (const char* size : {"1024", "4096"}) {
            const std::string memmemName = std::string("BM_MemmemRepetitive/") + size;
            reporter.printRatio(std::string("BM_FindPatternRepetitiveForward/") + size, memmemName);
            reporter.printRatio(std::string("BM_FindPatternRepetitiveBackward/") + size, memmemName);
        }
        reporter.printRatio("BM_ComputeByteDiff", "BM_MemcmpDiff");
        reporter.printRatio("BM_WindowCompareFiles/real_time", "BM_CmpListFiles/real_time", "(goal <= 1.5x)", false);
        reporter.printRatio("BM_WindowCompareFiles/real_time", "BM_CatBothFiles/real_time", "(goal <= 1.25x)", false);
        reporter.printRatio("BM_CmpListFiles/real_time", "BM_CatBothFiles/real_time", "", false);
    });
}
