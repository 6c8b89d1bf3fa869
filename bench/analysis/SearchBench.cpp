// String search over the bytes of a large library (libLLVM, about 110 MB,
// in 4 MiB steps), with a query that never matches so that every step is
// scanned, and the ranked symbol search over 200,000 names.

#include "analysis/IndexedSymbol.h"
#include "analysis/StringScanner.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

const kx::Bytes& libraryBytes() {
    static const kx::Bytes bytes = [] {
        std::ifstream in("/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1", std::ios::binary);
        kx::Bytes read{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A stream that failed to open yields no characters, so an empty vector covers both a
        // missing and an empty file. The substitute is 64 * 1,048,576 = 67,108,864 bytes.
        if (read.empty()) read.assign(64u << 20, 'a'); // one long text run when the library is missing
        return read;
    }();
    return bytes;
}

// Every byte maps, nothing is code: the scan's cost alone.
class FlatQueries : public kx::AnalyzerQueries {
public:
    bool isMapped(std::uint64_t) const override { return true; }
    bool isExecutableAddress(std::uint64_t) const override { return false; }
    // Addresses and file offsets are the same number here, so converting there and back changes
    // nothing.
    std::optional<std::int64_t> fileOffset(std::uint64_t a) const override { return std::int64_t(a); }
    std::optional<std::uint64_t> virtualAddress(std::int64_t o) const override { return std::uint64_t(o); }
    std::optional<std::int64_t> regionEnd(std::int64_t) const override { return std::nullopt; }
    std::unique_ptr<kx::DecodedInstruction> firstInstruction(std::uint64_t, kx::ByteView) const override {
        return nullptr;
    }
};

void scan(benchmark::State& state, const char* query) {
    const kx::Bytes& bytes = libraryBytes();
    const FlatQueries queries;
    const kx::CancelFlag cancel;
    const kx::StringScanner::ChunkReader read = [&](std::uint64_t offset, std::size_t count) {
        // Shortens the last chunk to what is left: with 10 bytes, offset 8 and count 4, the end is
        // min(10, 12) = 10 and 2 bytes are returned. The offset must not lie past the end of the
        // bytes, or the range would run backwards.
        const std::size_t end = std::min<std::size_t>(bytes.size(), offset + count);
        return kx::Bytes(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(end));
    };
    for (auto _ : state) {
        auto hits = kx::StringScanner::search(query, bytes.size(), 500, read, queries, cancel);
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_StringScanAscii(benchmark::State& state) { scan(state, "no such text here"); }
// The escapes are the UTF-8 bytes of two accented letters. A hex escape takes in all hex digits
// that follow it; the space and the x end these two.
void BM_StringScanAccented(benchmark::State& state) { scan(state, "n\xC3\xB6 such t\xC3\xA9xt"); }

void BM_SymbolSearch(benchmark::State& state) {
    std::vector<std::pair<std::uint64_t, std::string>> symbols;
    // 7919 shares no factor with 200,000, so the product modulo 200,000 gives each number exactly
    // once, in scrambled order: i = 1 gives 7919, i = 26 gives 205,894 and so 5894. Names are
    // therefore unique but not sorted by address.
    for (std::uint64_t i = 0; i < 200'000; ++i)
        symbols.emplace_back(0x401000 + 16 * i, "function_" + std::to_string(i * 7919 % 200'000) + "_Impl");
    // Built once outside the loop, so that only the search is timed.
    const auto index = kx::IndexedSymbol::buildIndex(symbols);
    for (auto _ : state) {
        // The query begins inside the word "function" and fits numbers starting with 12: 1 + 10 +
        // 100 + 1,000 + 10,000 = 11,111 names contain it.
        auto hits = kx::IndexedSymbol::search("ction_12", index, 500);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(index.size()));
}

} // namespace

BENCHMARK(BM_StringScanAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringScanAccented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SymbolSearch)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
