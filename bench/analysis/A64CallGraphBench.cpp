// Call graph and code flow of a large ARM64 code: the .text of the arm64 C library
// (libc6-arm64-cross) mapped at its own address, seeded with every function symbol.
// Counter: decoded instructions per second (compare BM_CallGraph of bench_analysis_flow).
#include "analysis/A64CallGraphBuilder.h"
#include "analysis/A64CodeFlowBuilder.h"
#include "executables/ExecutableAddressMap.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* library = "/usr/aarch64-linux-gnu/lib/libc.so.6";

// The file mapped as one executable range from base on.
class TextMap : public kx::ExecutableAddressMap {
public:
    TextMap(std::uint64_t base, std::uint64_t size) : base_(base), size_(size) {}
    kx::VirtualAddress imageBase() const override { return base_; }
    // The end offset itself, equal to size_, has no address, just as base_ + size_ has no offset
    // in fileOffset.
    std::optional<kx::VirtualAddress> virtualAddress(kx::FileOffset offset) const override {
        if (offset.value >= size_) return std::nullopt;
        return base_ + offset.value;
    }
    std::optional<kx::FileOffset> fileOffset(kx::VirtualAddress address) const override {
        if (!isMapped(address)) return std::nullopt;
        return address.value - base_;
    }
    bool isMapped(kx::VirtualAddress address) const override {
        // The first test keeps the unsigned subtraction from wrapping for addresses below base_.
        // Comparing the difference also avoids computing base_ + size_, which could overflow. With
        // base 0x1000 and size 0x20, 0x101F gives 0x1F and is mapped, 0x1020 gives 0x20 and is
        // not.
        return address.value >= base_ && address.value - base_ < size_;
    }
    // The optional is filled in either case: an unmapped address answers false, not nullopt.
    std::optional<bool> isExecutable(kx::VirtualAddress address) const override { return isMapped(address); }
    std::optional<kx::FileOffset> regionEnd(kx::FileOffset offset) const override {
        if (offset.value >= size_) return std::nullopt;
        return size_;
    }
    std::vector<kx::AddressRegion<kx::VirtualAddress>> executableRanges() const override {
        return {{kx::VirtualAddress(base_), size_}};
    }

private:
    std::uint64_t base_;
    std::uint64_t size_;
};

// The map must be built with the size of bytes, so that every offset it hands out is a valid index
// into them.
struct Text {
    std::shared_ptr<const kx::Bytes> bytes;
    std::shared_ptr<const TextMap> map;
    std::vector<std::uint64_t> seeds;
};

// The static initializer runs on the first call, which both benchmarks make before their timed
// loops. If it throws, the static stays unset and the next call extracts again.
const Text& libcText() {
    static const Text text = [] {
        const std::string dir = "/tmp/kx-a64-bench";
        // The raw binary output has no ELF headers, so offset 0 of text.bin is the first byte of
        // .text, as TextMap expects.
        const std::string command = "mkdir -p " + dir + " && llvm-objcopy-14 -O binary --only-section=.text " + library +
                                    " " + dir + "/text.bin && llvm-readelf-14 -S " + library +
                                    " | awk '$2==\".text\"{print $4}' > " + dir + "/base.txt && llvm-nm-14 -D --defined-only " +
                                    library + " | awk '$2==\"T\"||$2==\"t\"{print $1}' > " + dir + "/seeds.txt";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot extract the ARM64 code");
        std::ifstream in(dir + "/text.bin", std::ios::binary);
        auto bytes = std::make_shared<const kx::Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::ifstream baseText(dir + "/base.txt");
        std::string word;
        baseText >> word;
        // The text is parsed as hexadecimal with or without a 0x prefix. If no word was read,
        // stoull throws here instead of going on with a base of zero.
        const std::uint64_t base = std::stoull(word, nullptr, 16);
        std::vector<std::uint64_t> seeds;
        std::ifstream seedText(dir + "/seeds.txt");
        while (seedText >> word) seeds.push_back(std::stoull(word, nullptr, 16));
        // The size has to be read here, before the next line moves bytes away.
        auto map = std::make_shared<const TextMap>(base, bytes->size());
        return Text{std::move(bytes), std::move(map), std::move(seeds)};
    }();
    return text;
}

void BM_A64CallGraph(benchmark::State& state) {
    const Text& text = libcText();
    std::int64_t instructions = 0;
    std::int64_t functions = 0;
    for (auto _ : state) {
        const auto graph = kx::A64CallGraphBuilder(text.bytes, text.map).run(text.seeds, {}, nullptr);
        // Summed over the iterations because kIsRate divides the total by the measured time: 3
        // iterations of 1,000,000 instructions in 1.5 s show 2,000,000 per second. The function
        // count is a plain counter, so it is overwritten instead.
        instructions += graph->instructionCount;
        functions = graph->functionCount;
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["functions"] = static_cast<double>(functions);
}
BENCHMARK(BM_A64CallGraph)->Unit(benchmark::kMillisecond);

void BM_A64CodeFlow(benchmark::State& state) {
    const Text& text = libcText();
    std::int64_t instructions = 0;
    for (auto _ : state) {
        // A new builder for each iteration, so that each run starts without the results of the
        // last one. Its construction and destruction are timed too.
        kx::A64CodeFlowBuilder builder(text.bytes, text.map);
        builder.run(text.seeds);
        instructions += builder.instructionCount;
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_A64CodeFlow)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
