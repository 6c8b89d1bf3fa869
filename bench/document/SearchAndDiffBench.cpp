// Byte search and comparison over 1 GiB buffers, each beside the C library
// primitive doing the same job on the same buffer (memmem / memcmp).

#include "document/ByteDiff.h"
#include "document/ByteSearch.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

constexpr std::size_t kSize = std::size_t{1} << 30;
const kx::Bytes kPattern{0x4B, 0x58, 0x21, 0x07, 0xC3, 0x19, 0xE5, 0x6A};

// Random bytes with the pattern only at the far end from the search start.
const kx::Bytes& haystack() {
    static const kx::Bytes bytes = [] {
        kx::Bytes b(kSize);
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
            const auto v = rng();
            std::memcpy(b.data() + i, &v, 8);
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

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
}

void BM_MemmemForward(benchmark::State& state) {
    const auto& h = haystack();
    for (auto _ : state) {
        const void* hit = memmem(h.data(), h.size(), kPattern.data(), kPattern.size());
        benchmark::DoNotOptimize(hit);
    }
    setBytes(state);
}

void BM_FindPatternForward(benchmark::State& state) {
    const auto& h = haystack();
    kx::CancelFlag cancel;
    for (auto _ : state) {
        auto hit = kx::findPattern(kPattern, h, 0, kx::HexSearchDirection::forward, &cancel);
        benchmark::DoNotOptimize(hit);
    }
    setBytes(state);
}

void BM_FindPatternBackward(benchmark::State& state) {
    const auto& h = haystack();
    kx::CancelFlag cancel;
    const auto last = static_cast<std::int64_t>(h.size()) - 1;
    for (auto _ : state) {
        auto hit = kx::findPattern(kPattern, h, last, kx::HexSearchDirection::backward, &cancel);
        benchmark::DoNotOptimize(hit);
    }
    setBytes(state);
}

void BM_MemcmpScan(benchmark::State& state) {
    const auto& a = haystack();
    const auto& b = changedCopy();
    for (auto _ : state) {
        // Walk to every difference the way a plain memcmp loop would.
        std::size_t differences = 0;
        constexpr std::size_t block = 4096;
        for (std::size_t i = 0; i < a.size(); i += block) {
            const auto n = std::min(block, a.size() - i);
            if (std::memcmp(a.data() + i, b.data() + i, n) != 0) ++differences;
        }
        benchmark::DoNotOptimize(differences);
    }
    setBytes(state);
}

void BM_ComputeByteDiff(benchmark::State& state) {
    const auto& a = haystack();
    const auto& b = changedCopy();
    for (auto _ : state) {
        auto diff = kx::computeByteDiff(a, b);
        benchmark::DoNotOptimize(diff);
    }
    setBytes(state);
}

} // namespace

BENCHMARK(BM_MemmemForward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPatternForward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPatternBackward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcmpScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeByteDiff)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
